// The window manager moves the window on X11: a _NET_WM_MOVERESIZE request
// (EWMH), sent where the manager lists it in _NET_SUPPORTED. The request is
// sent here rather than through QWindow::startSystemMove, which names as the
// pointer's place its last position inside the window mapped through the
// window's newest geometry: right after a move() of the same step that is one
// step away from the pointer, and the manager would carry the card with that
// offset for the rest of the drag.

#include "window_manager_move.h"
#include "x11_support.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QPointF>
#include <QScreen>
#include <QWindow>

#include <xcb/xcb.h>

#include <cmath>

namespace drag {

namespace {

using x11::take_reply;

xcb_window_t root_of(xcb_connection_t *connection, xcb_window_t window)
{
    const auto reply = take_reply(xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr));
    return reply ? reply->root : xcb_window_t(XCB_WINDOW_NONE);
}

// Whether the running window manager lists `atom` among what it supports;
// without a manager the root has no such list at all.
bool supported(xcb_connection_t *connection, xcb_window_t root, xcb_atom_t atom)
{
    const xcb_atom_t list = x11::intern_atom(connection, "_NET_SUPPORTED");
    if (list == XCB_ATOM_NONE || atom == XCB_ATOM_NONE)
        return false;
    const auto reply = take_reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, root, list, XCB_ATOM_ATOM, 0, 4096), nullptr));
    if (!reply || reply->format != 32)
        return false;
    const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply.get()));
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    for (int i = 0; i < count; ++i) {
        if (atoms[i] == atom)
            return true;
    }
    return false;
}

// A logical global position in the X server's pixels. Qt keeps a screen's
// top-left corner and scales only what lies beyond it.
QPoint to_native(const QPointF &logical, const QWindow *window)
{
    const QScreen *screen = QGuiApplication::screenAt(logical.toPoint());
    if (!screen)
        screen = window->screen();
    if (!screen)
        return logical.toPoint();
    const QPointF origin = screen->geometry().topLeft();
    const QPointF native = origin + (logical - origin) * screen->devicePixelRatio();
    return QPoint(static_cast<int>(std::lround(native.x())), static_cast<int>(std::lround(native.y())));
}

// A position in the X server's pixels as a logical global one: the inverse of
// to_native.
QPoint to_logical(QPoint native, const QWindow *window)
{
    const QScreen *screen = window->screen();
    for (const QScreen *candidate : QGuiApplication::screens()) {
        const QRect logical = candidate->geometry();
        const QRect pixels(logical.topLeft(), logical.size() * candidate->devicePixelRatio());
        if (pixels.contains(native)) {
            screen = candidate;
            break;
        }
    }
    if (!screen)
        return native;
    const QPointF origin = screen->geometry().topLeft();
    const QPointF logical = origin + (QPointF(native) - origin) / screen->devicePixelRatio();
    return QPoint(static_cast<int>(std::lround(logical.x())), static_cast<int>(std::lround(logical.y())));
}

// Sends a _NET_WM_MOVERESIZE request about `window` to the manager.
void send_move_resize(xcb_connection_t *connection, xcb_window_t root, xcb_atom_t move_resize, xcb_window_t window,
                      QPoint at, uint32_t direction)
{
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = move_resize;
    message.data.data32[0] = static_cast<uint32_t>(at.x());
    message.data.data32[1] = static_cast<uint32_t>(at.y());
    message.data.data32[2] = direction;
    message.data.data32[3] = XCB_BUTTON_INDEX_1;
    message.data.data32[4] = 1; // from an application
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&message));
    xcb_flush(connection);
}

// The name the running window manager gives itself: _NET_WM_NAME of the
// window that _NET_SUPPORTING_WM_CHECK names (EWMH); empty without one.
QByteArray window_manager_name(xcb_connection_t *connection, xcb_window_t root)
{
    const xcb_atom_t check = x11::intern_atom(connection, "_NET_SUPPORTING_WM_CHECK");
    const xcb_atom_t name = x11::intern_atom(connection, "_NET_WM_NAME");
    const xcb_atom_t utf8 = x11::intern_atom(connection, "UTF8_STRING");
    if (check == XCB_ATOM_NONE || name == XCB_ATOM_NONE || utf8 == XCB_ATOM_NONE)
        return {};
    const auto window_reply = take_reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, root, check, XCB_ATOM_WINDOW, 0, 1), nullptr));
    if (!window_reply || window_reply->format != 32 || xcb_get_property_value_length(window_reply.get()) != 4)
        return {};
    const xcb_window_t manager = *static_cast<const xcb_window_t *>(xcb_get_property_value(window_reply.get()));
    // A name of a sane length; the window may also be gone (an error: no reply).
    const auto name_reply = take_reply(
        xcb_get_property_reply(connection, xcb_get_property(connection, 0, manager, name, utf8, 0, 64), nullptr));
    if (!name_reply || name_reply->format != 8)
        return {};
    return QByteArray(static_cast<const char *>(xcb_get_property_value(name_reply.get())),
                      xcb_get_property_value_length(name_reply.get()));
}

constexpr uint32_t MOVE = 8;
constexpr uint32_t CANCEL = 11;

} // namespace

void drag_pressed(QWindow *)
{
    // The request names the pointer's place in the server's pixels, from
    // which the manager keeps the offset.
}

bool request_window_manager_move(QWindow *window, const QPointF &pointer)
{
    // Wayland's compositor takes the drag at its start (start_system_move).
    xcb_connection_t *connection = x11::qt_connection();
    if (!connection)
        return false;
    const auto id = static_cast<xcb_window_t>(window->winId());
    const xcb_window_t root = root_of(connection, id);
    const xcb_atom_t move_resize = x11::intern_atom(connection, "_NET_WM_MOVERESIZE");
    if (root == XCB_WINDOW_NONE || !supported(connection, root, move_resize))
        return false;
    // A drag seen only after its release (a loaded machine) asks for no
    // move: the manager would grab the pointer and the keyboard for a move
    // that only the release's cancel ends, and keys typed meanwhile would
    // go to the manager. The program moves the window the rest of the way.
    if (!left_button_held())
        return false;
    // The manager takes the pointer with a grab of its own, which the
    // press's implicit grab would block.
    xcb_ungrab_pointer(connection, XCB_CURRENT_TIME);
    send_move_resize(connection, root, move_resize, id, to_native(pointer, window), MOVE);
    return true;
}

bool cancel_window_manager_move(QWindow *window)
{
    xcb_connection_t *connection = x11::qt_connection();
    if (!connection)
        return true;
    const auto id = static_cast<xcb_window_t>(window->winId());
    const xcb_window_t root = root_of(connection, id);
    const xcb_atom_t move_resize = x11::intern_atom(connection, "_NET_WM_MOVERESIZE");
    if (root != XCB_WINDOW_NONE && move_resize != XCB_ATOM_NONE)
        send_move_resize(connection, root, move_resize, id, QPoint(), CANCEL);
    return true;
}

bool window_manager_places_windows(QWindow *window)
{
    xcb_connection_t *connection = x11::qt_connection();
    if (!connection)
        return false;
    const xcb_window_t root = root_of(connection, static_cast<xcb_window_t>(window->winId()));
    return root != XCB_WINDOW_NONE && window_manager_name(connection, root) == "wlroots wm";
}

bool left_button_held()
{
    xcb_connection_t *connection = x11::qt_connection();
    if (!connection)
        return (QGuiApplication::mouseButtons() & Qt::LeftButton) != 0;
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (!screen)
        return false;
    const auto reply =
        take_reply(xcb_query_pointer_reply(connection, xcb_query_pointer(connection, screen->root), nullptr));
    return reply && (reply->mask & XCB_BUTTON_MASK_1);
}

std::optional<QPoint> window_position(QWindow *window)
{
    xcb_connection_t *connection = x11::qt_connection();
    if (!connection)
        return std::nullopt;
    // One round trip: the pointer's place on the root and in the window
    // differ by the window's place.
    const auto id = static_cast<xcb_window_t>(window->winId());
    const auto reply = take_reply(xcb_query_pointer_reply(connection, xcb_query_pointer(connection, id), nullptr));
    if (!reply || !reply->same_screen)
        return std::nullopt;
    return to_logical(QPoint(reply->root_x - reply->win_x, reply->root_y - reply->win_y), window);
}

} // namespace drag
