/*
 * Puts a window into and out of full screen, doing the placing itself when no X11 window manager
 * is there to answer the request. windowManagerPresent() asks the X server through xcb. enter()
 * stores the window's own geometry in a dynamic property before it moves the window. leave()
 * restores the frame and geometry only when that property is set, so the property marks a
 * self-placed window. set() calls either one only when the state actually changes.
 */
#include "platform/FullScreenWindow.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVariant>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace zephyrola {

namespace {

// The geometry the window had before the front end placed it over the screen itself.
constexpr char kSelfPlacedGeometry[] = "zephyrolaSelfPlacedGeometry";

// only_if_exists is set, so an unknown name gives XCB_ATOM_NONE instead of creating the atom; a
// failed reply also gives NONE. xcb allocates the reply, which is why it is freed.
xcb_atom_t atom(xcb_connection_t *connection, const char *name)
{
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 1, uint16_t(std::strlen(name)), name);
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return result;
}

// Present when the first screen's WM_S0 selection has an owner, or when the root window's
// _NET_SUPPORTING_WM_CHECK holds at least four bytes, that is, one window id.
bool x11WindowManagerPresent(xcb_connection_t *connection)
{
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (!screen)
        return false;
    const xcb_atom_t selection = atom(connection, "WM_S0");
    if (selection != XCB_ATOM_NONE) {
        xcb_get_selection_owner_reply_t *owner = xcb_get_selection_owner_reply(
            connection, xcb_get_selection_owner(connection, selection), nullptr);
        const bool owned = owner && owner->owner != XCB_WINDOW_NONE;
        std::free(owner);
        if (owned)
            return true;
    }
    const xcb_atom_t check = atom(connection, "_NET_SUPPORTING_WM_CHECK");
    if (check == XCB_ATOM_NONE)
        return false;
    xcb_get_property_reply_t *property = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, screen->root, check, XCB_ATOM_WINDOW, 0, 1),
        nullptr);
    const bool announced = property && xcb_get_property_value_length(property) >= 4;
    std::free(property);
    return announced;
}

} // namespace

bool FullScreenWindow::windowManagerPresent()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    // Off X11, or without a connection, the window counts as managed, so only showFullScreen() is
    // used.
    if (!x11 || !x11->connection())
        return true;
    return x11WindowManagerPresent(x11->connection());
}

void FullScreenWindow::enter(QWindow *window)
{
    if (!window)
        return;
    const bool managed = windowManagerPresent();
    // A window not shown yet is mapped at the screen's size at once, so its first frame is
    // already full screen; its own size is kept for leaving full screen.
    const bool firstShow = !window->isVisible();
    // Stored only once, so a second enter() never overwrites the original geometry with the
    // full-screen one.
    if ((firstShow || !managed) && !window->property(kSelfPlacedGeometry).isValid())
        window->setProperty(kSelfPlacedGeometry, window->geometry());
    if (!managed)
        window->setFlag(Qt::FramelessWindowHint, true);
    QScreen *screen = window->screen();
    if (firstShow && screen)
        window->setGeometry(screen->geometry());
    window->showFullScreen();
    // Under a window manager the request is enough; without one, the screen geometry is applied
    // again after showFullScreen() and the window is raised itself.
    if (managed)
        return;
    if (screen)
        window->setGeometry(screen->geometry());
    window->raise();
}

void FullScreenWindow::leave(QWindow *window)
{
    if (!window)
        return;
    const QVariant before = window->property(kSelfPlacedGeometry);
    // A window first shown under a manager also had its geometry stored, for example 800x600, and
    // gets it back here. Clearing the property lets a later enter() store a fresh one.
    window->showNormal();
    if (before.isValid()) {
        window->setProperty(kSelfPlacedGeometry, QVariant());
        window->setFlag(Qt::FramelessWindowHint, false);
        window->setGeometry(before.toRect());
        window->show();
    }
}

void FullScreenWindow::set(QWindow *window, bool fullScreen)
{
    // Compares the current full-screen visibility with the wanted one, so set(window, true) on a
    // full-screen window does nothing.
    if (!window || (window->visibility() == QWindow::FullScreen) == fullScreen)
        return;
    if (fullScreen)
        enter(window);
    else
        leave(window);
}

} // namespace zephyrola
