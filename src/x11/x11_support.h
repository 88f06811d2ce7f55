#pragma once

// What every X11 mechanism of the program needs from XCB: Qt's own
// connection, atoms by name, and replies that free themselves.

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string_view>

namespace x11 {

// An XCB reply, freed with the owner. XCB hands replies over as malloc'ed
// memory, which the caller frees.
template <typename Reply> using ReplyPointer = std::unique_ptr<Reply, decltype(&std::free)>;

// Takes `reply` (which may be null: the request failed) into a ReplyPointer.
template <typename Reply> ReplyPointer<Reply> take_reply(Reply *reply)
{
    return ReplyPointer<Reply>(reply, &std::free);
}

// The connection Qt's X11 platform opened, or null where the program runs on
// another platform (Wayland, offscreen) or before the GUI application exists.
// Qt owns it: never closed here.
xcb_connection_t *qt_connection();

// The atom of that name, made if need be; XCB_ATOM_NONE when the server
// gives no answer. A round trip.
xcb_atom_t intern_atom(xcb_connection_t *connection, std::string_view name);

} // namespace x11
