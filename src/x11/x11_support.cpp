/*
 * Gets the XCB connection from Qt's native interface, and looks up atoms on whichever connection
 * the caller passes.
 */
#include "x11_support.h"

#include <QGuiApplication>

namespace x11 {

xcb_connection_t *qt_connection()
{
    // Looked up once: the connection lasts as long as the application.
    static xcb_connection_t *found = nullptr;
    // Null is not remembered: a call made too early leaves later ones free to look again.
    if (found || !qGuiApp)
        return found;
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    found = x11 ? x11->connection() : nullptr;
    return found;
}

xcb_atom_t intern_atom(xcb_connection_t *connection, std::string_view name)
{
    // Sent with its length, the name needs no terminating null but must fit 16 bits.
    const auto reply = take_reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.data()), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

} // namespace x11
