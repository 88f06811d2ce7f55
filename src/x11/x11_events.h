#pragma once

// A connection of the program's own to the X server that Qt's connection is
// on, for the events the program selects for itself: they arrive on its own
// socket, so that Qt's event handling never sees them and no filter has to
// look at every event Qt gets; Qt's own selections stay as Qt made them.

#include <xcb/xcb.h>

#include <functional>
#include <map>

class QSocketNotifier;

namespace x11 {

class EventConnection {
  public:
    using Handler = std::function<void(const xcb_generic_event_t &)>;

    // The one connection, opened at the first call and closed with the
    // application; null where Qt runs on no X server, or where this one
    // cannot be opened or reaches another server than Qt's.
    static EventConnection *instance();

    xcb_connection_t *connection() const { return connection_; }
    // The root window of the screen Qt's windows are on.
    xcb_window_t root() const { return root_; }

    // Calls `handler` with each event that arrives, until removed.
    int add_handler(Handler handler);
    void remove_handler(int id);

    // Handles the events that have arrived. Events that came in while a
    // reply was waited for are no longer announced by the socket: after a
    // reply, call dispatch_later(), which handles them from the event loop.
    void dispatch_pending();
    void dispatch_later();

    ~EventConnection();
    EventConnection(const EventConnection &) = delete;
    EventConnection &operator=(const EventConnection &) = delete;

  private:
    EventConnection(xcb_connection_t *connection, xcb_window_t root);

    xcb_connection_t *connection_;
    xcb_window_t root_;
    QSocketNotifier *notifier = nullptr;
    std::map<int, Handler> handlers;
    int next_id = 0;
};

} // namespace x11
