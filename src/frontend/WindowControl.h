#pragma once

#include <QObject>
#include <QWindow>
#include <QtQml/qqml.h>

namespace zephyrola {

// Window operations the views ask for (a QML singleton).
class WindowControl : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;

    // Puts the window into or out of full screen on the next turn of the event loop, also where no
    // window manager runs; asking for the state it is in changes nothing.
    Q_INVOKABLE static void setFullScreen(QWindow *window, bool fullScreen);
};

} // namespace zephyrola
