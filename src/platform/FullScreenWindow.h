#pragma once

#include <QRect>

class QWindow;

namespace zephyrola {

// Full screen that also holds on an X server without a window manager (a cabinet that starts the
// front end straight from its session): there nobody answers the full-screen request, so the window
// is made frameless and given the screen's geometry itself, and put back when full screen ends.
class FullScreenWindow
{
public:
    static void enter(QWindow *window);
    static void leave(QWindow *window);
    // Enters or leaves full screen when the window is not already in that state.
    static void set(QWindow *window, bool fullScreen);

    // Whether a window manager runs on the display: on X11, one owns the WM_S0 selection or
    // announces itself through _NET_SUPPORTING_WM_CHECK. Other platforms always have a compositor
    // that places windows.
    static bool windowManagerPresent();
};

} // namespace zephyrola
