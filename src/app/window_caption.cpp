/*
 * Empties a window's caption by writing to the X server directly, behind Qt's back. The order
 * matters: Qt creates the native window with its own caption first, and the name properties are
 * overwritten after that.
 */
#include "app/window_caption.h"

#include <QGuiApplication>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace kalivor::app {

namespace {

struct ReplyFree {
    void operator()(void* reply) const noexcept { std::free(reply); }
};

xcb_atom_t atomNamed(xcb_connection_t* connection, const char* name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    const std::unique_ptr<xcb_intern_atom_reply_t, ReplyFree> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr));
    // Without a reply the atom is none, and clearProperty then leaves the window alone.
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

void clearProperty(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                   xcb_atom_t type) {
    if (property != XCB_ATOM_NONE && type != XCB_ATOM_NONE) {
        // Zero elements of 8 bits leave the property present but empty, which differs from
        // deleting it.
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, property, type, 8, 0,
                            nullptr);
    }
}

} // namespace

void showEmptyCaption(QWidget& window) {
    window.setWindowTitle(QString());
    const WId id = window.winId(); // the native window, with Qt's caption on it
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    // Null when Qt runs on a platform other than X11.
    if (x11 == nullptr) {
        return;
    }
    xcb_connection_t* connection = x11->connection();
    const auto xWindow = static_cast<xcb_window_t>(id);
    // The names a window manager reads: the UTF-8 one first, then the old one.
    clearProperty(connection, xWindow, atomNamed(connection, "_NET_WM_NAME"),
                  atomNamed(connection, "UTF8_STRING"));
    clearProperty(connection, xWindow, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
    // Requests wait in xcb's buffer until they are flushed.
    xcb_flush(connection);
}

} // namespace kalivor::app
