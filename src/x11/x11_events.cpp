#include "x11_events.h"

#include "x11_support.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QSocketNotifier>

#include <string_view>

namespace x11 {

namespace {

xcb_window_t root_of_screen(xcb_connection_t *connection, int number)
{
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; it.rem > 0; xcb_screen_next(&it), ++i) {
        if (i == number)
            return it.data->root;
    }
    return XCB_WINDOW_NONE;
}

// Whether two connections reach the same server: an atom that one of them
// makes is known to the other by the same number. (Root windows of two
// servers often have the same number.)
bool same_server(xcb_connection_t *ours, xcb_connection_t *qts)
{
    constexpr std::string_view probe = "_VARTEL_RNG_EVENTS";
    const xcb_atom_t theirs = intern_atom(qts, probe);
    if (theirs == XCB_ATOM_NONE)
        return false;
    const auto reply = take_reply(xcb_intern_atom_reply(
        ours, xcb_intern_atom(ours, 1, static_cast<uint16_t>(probe.size()), probe.data()), nullptr));
    return reply && reply->atom == theirs;
}

EventConnection *the_connection = nullptr;
bool opened = false;

void close_connection()
{
    delete the_connection;
    the_connection = nullptr;
}

} // namespace

EventConnection *EventConnection::instance()
{
    if (opened)
        return the_connection;
    xcb_connection_t *qt = qt_connection();
    if (!QCoreApplication::instance() || !qt)
        return nullptr;
    opened = true;
    // Qt opens its connection to the display $DISPLAY names, on the screen
    // it names.
    int screen = 0;
    xcb_connection_t *own = xcb_connect(nullptr, &screen);
    const xcb_window_t root =
        xcb_connection_has_error(own) ? xcb_window_t(XCB_WINDOW_NONE) : root_of_screen(own, screen);
    if (root == XCB_WINDOW_NONE || !same_server(own, qt)) {
        xcb_disconnect(own);
        return nullptr;
    }
    the_connection = new EventConnection(own, root);
    // Post routines run first thing in the application's destructor, while
    // the event loop that watches the socket is still there.
    qAddPostRoutine(close_connection);
    return the_connection;
}

EventConnection::EventConnection(xcb_connection_t *connection, xcb_window_t root)
    : connection_(connection)
    , root_(root)
    , notifier(new QSocketNotifier(xcb_get_file_descriptor(connection), QSocketNotifier::Read))
{
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [this] { dispatch_pending(); });
}

EventConnection::~EventConnection()
{
    delete notifier;
    xcb_disconnect(connection_);
}

int EventConnection::add_handler(Handler handler)
{
    handlers.emplace(++next_id, std::move(handler));
    return next_id;
}

void EventConnection::remove_handler(int id)
{
    handlers.erase(id);
}

void EventConnection::dispatch_pending()
{
    while (xcb_generic_event_t *event = xcb_poll_for_event(connection_)) {
        const auto owned = take_reply(event);
        // A handler may remove itself, or another one, as it runs.
        const std::map<int, Handler> now = handlers;
        for (const auto &[id, handler] : now) {
            if (handlers.count(id))
                handler(*event);
        }
    }
    // A broken connection stays readable; nothing more will come.
    if (xcb_connection_has_error(connection_))
        notifier->setEnabled(false);
}

void EventConnection::dispatch_later()
{
    QMetaObject::invokeMethod(
        notifier, [this] { dispatch_pending(); }, Qt::QueuedConnection);
}

} // namespace x11
