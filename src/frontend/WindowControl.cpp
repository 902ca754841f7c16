/*
 * Switches full screen from a zero-delay timer. The QPointer skips the switch if the window is
 * destroyed before the timer fires.
 */
#include "frontend/WindowControl.h"

#include "platform/FullScreenWindow.h"

#include <QPointer>
#include <QTimer>
#include <QWindow>

namespace zephyrola {

void WindowControl::setFullScreen(QWindow *window, bool fullScreen)
{
    if (!window)
        return;
    QTimer::singleShot(0, window, [window = QPointer<QWindow>(window), fullScreen] {
        if (window)
            FullScreenWindow::set(window, fullScreen);
    });
}

} // namespace zephyrola
