#pragma once

#include <QCoreApplication>
#include <QObject>
#include <QPointer>

#include <utility>

namespace zephyrola {

// A callable that may be called on any thread: it runs f(args...) on the GUI thread, and only if
// receiver still exists by then. Make it on the receiver's own thread (the guard is taken here).
template <typename F> auto guiThreadCallback(QObject *receiver, F f)
{
    return [guard = QPointer<QObject>(receiver), f = std::move(f)](auto... args) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, f, args...]() mutable {
                if (guard)
                    f(args...);
            },
            Qt::QueuedConnection);
    };
}

} // namespace zephyrola
