// Whether an X11 screen has a compositing manager. A compositor announces
// itself by owning the selection _NET_WM_CM_S<screen number> (EWMH,
// "Compositing Managers"), and XFixes reports every change of a selection's
// owner, so a compositor that starts or stops later is noticed without
// polling: the idle program wakes only when the owner really changes.

#include "compositor_watch.h"
#include "x11_support.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QGuiApplication>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdlib>
#include <string_view>

namespace {

using x11::take_reply;

// The screen the program's windows go to: the one $DISPLAY names, as Qt's
// own connection chose it.
int default_screen_number()
{
    char *host = nullptr;
    int display = 0;
    int screen = 0;
    const int parsed = xcb_parse_display(nullptr, &host, &display, &screen);
    std::free(host);
    return parsed ? screen : 0;
}

xcb_screen_t *screen_of(xcb_connection_t *connection, int number)
{
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; it.rem > 0; xcb_screen_next(&it), ++i) {
        if (i == number)
            return it.data;
    }
    return nullptr;
}

class X11CompositorWatch final : public CompositorWatch, public QAbstractNativeEventFilter {
public:
    X11CompositorWatch(bool compositing, xcb_atom_t selection, uint8_t selection_notify)
        : CompositorWatch(compositing)
        , selection(selection)
        , selection_notify(selection_notify)
    {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }

    ~X11CompositorWatch() override
    {
        if (QCoreApplication *app = QCoreApplication::instance())
            app->removeNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray &event_type, void *message, qintptr *) override
    {
        if (event_type != "xcb_generic_event_t")
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        if ((event->response_type & 0x7f) != selection_notify)
            return false;
        const auto *notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t *>(event);
        if (notify->selection == selection)
            set_compositing(notify->subtype == XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER &&
                            notify->owner != XCB_NONE);
        // Qt tracks the same selection for itself: the event goes on to it.
        return false;
    }

private:
    const xcb_atom_t selection;
    const uint8_t selection_notify;
};

bool selection_has_owner(xcb_connection_t *connection, xcb_atom_t selection)
{
    const auto reply =
        take_reply(xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr));
    return reply && reply->owner != XCB_NONE;
}

} // namespace

std::unique_ptr<CompositorWatch> create_platform_compositor_watch()
{
    xcb_connection_t *connection = x11::qt_connection();
    // Wayland and the other platforms Qt offers here always composite.
    if (!connection)
        return create_steady_compositor_watch(true);

    const int screen_number = default_screen_number();
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screen_number);
    const xcb_atom_t selection = x11::intern_atom(connection, std::string_view(name.constData(), static_cast<std::size_t>(name.size())));
    const xcb_screen_t *screen = screen_of(connection, screen_number);
    if (selection == XCB_ATOM_NONE || !screen)
        return create_steady_compositor_watch(true);
    // XFixes wants its version negotiated before any other request. Qt has
    // done so on this connection already; the server keeps the version of
    // the latest query, so asking again must not ask for less than Qt did.
    const xcb_query_extension_reply_t *xfixes = xcb_get_extension_data(connection, &xcb_xfixes_id);
    bool watching = false;
    if (xfixes && xfixes->present &&
        take_reply(xcb_xfixes_query_version_reply(
            connection, xcb_xfixes_query_version(connection, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION),
            nullptr))) {
        const xcb_void_cookie_t cookie =
            xcb_xfixes_select_selection_input_checked(connection, screen->root, selection,
                                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
        xcb_generic_error_t *error = xcb_request_check(connection, cookie);
        watching = !error;
        std::free(error);
    }
    // Looked at after asking for the notifications, so that no change of
    // owner falls between the two.
    const bool compositing = selection_has_owner(connection, selection);
    if (!watching)
        return create_steady_compositor_watch(compositing);
    return std::make_unique<X11CompositorWatch>(
        compositing, selection, static_cast<uint8_t>(xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY));
}
