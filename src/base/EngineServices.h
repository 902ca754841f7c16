#pragma once

#include <QByteArray>
#include <QLoggingCategory>
#include <QObject>
#include <QVariant>

#include <typeinfo>

namespace zephyrola {

// The services the program hands to one QML engine: whoever builds the engine provides them before
// the first view loads, and the engine's singletons and image providers take them from there, so
// each engine (a test's included) works with the instances it was given. At most one of each type
// per engine; the engine does not own them, and they must outlive it.
template <typename T> QByteArray engineServiceKey()
{
    return QByteArrayLiteral("zephyrola.service.") + typeid(T).name();
}

template <typename T> void provideService(QObject *engine, T *service)
{
    engine->setProperty(engineServiceKey<T>().constData(),
                        QVariant::fromValue(static_cast<void *>(service)));
}

// The service of type T provided to `engine`; null when none was.
template <typename T> T *providedService(const QObject *engine)
{
    if (!engine)
        return nullptr;
    return static_cast<T *>(
        engine->property(engineServiceKey<T>().constData()).template value<void *>());
}

// The service of type T provided to `engine`, for a QML singleton or image provider made there;
// when none was, a warning in `category` names `what` and says what goes without it.
template <typename T>
T *requiredService(const QObject *engine, const QLoggingCategory &(*category)(), const char *what,
                   const char *without)
{
    T *service = providedService<T>(engine);
    if (!service)
        qCWarning(category, "no %s was provided to the engine: %s", what, without);
    return service;
}

} // namespace zephyrola
