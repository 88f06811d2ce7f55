// Whether an X11 screen has a compositing manager. A compositor announces
// itself by owning the selection _NET_WM_CM_S<screen number> (EWMH,
// "Compositing Managers"), and XFixes reports every change of a selection's
// owner, so a compositor that starts or stops later is noticed without
// polling: the idle program wakes only when the owner really changes.
//
// The start looks at the owner on Qt's connection. The reports are asked for
// half a second later, off the first frame's way, on the program's own
// connection, so that no filter has to look at every event of Qt's; only
// where that connection is not to be had do they come on Qt's, through such
// a filter. Either way the owner is looked at again once they are on.

#include "compositor_watch.h"
#include "x11_events.h"
#include "x11_support.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QGuiApplication>
#include <QTimer>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdlib>
#include <optional>
#include <string_view>

namespace desktop {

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

bool selection_has_owner(xcb_connection_t *connection, xcb_atom_t selection)
{
    const auto reply =
        take_reply(xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr));
    return reply && reply->owner != XCB_NONE;
}

// Asks that `selection`'s owner changes be reported to `connection`; the
// type of those reports, or none where XFixes does not make them. XFixes
// speaks only to a client that asked for its version first; the server keeps
// the latest version asked, so none lower than Qt's is asked on Qt's.
std::optional<uint8_t> report_owner_changes(xcb_connection_t *connection, xcb_window_t root, xcb_atom_t selection)
{
    const xcb_query_extension_reply_t *xfixes = xcb_get_extension_data(connection, &xcb_xfixes_id);
    if (!xfixes || !xfixes->present ||
        !take_reply(xcb_xfixes_query_version_reply(
            connection, xcb_xfixes_query_version(connection, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION),
            nullptr)))
        return std::nullopt;
    const xcb_void_cookie_t cookie = xcb_xfixes_select_selection_input_checked(
        connection, root, selection,
        XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
            XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    xcb_generic_error_t *error = xcb_request_check(connection, cookie);
    if (error) {
        std::free(error);
        return std::nullopt;
    }
    return static_cast<uint8_t>(xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY);
}

class X11CompositorWatch final : public CompositorWatch, public QAbstractNativeEventFilter {
  public:
    static constexpr int REPORTS_DELAY_MS = 500;

    X11CompositorWatch(bool compositing, xcb_atom_t selection, xcb_window_t root)
        : CompositorWatch(compositing)
        , selection(selection)
        , root(root)
    {
        QTimer::singleShot(REPORTS_DELAY_MS, this, &X11CompositorWatch::ask_for_reports);
    }

    ~X11CompositorWatch() override
    {
        if (own)
            own->remove_handler(handler);
        if (filtering)
            if (QCoreApplication *app = QCoreApplication::instance())
                app->removeNativeEventFilter(this);
    }

    X11CompositorWatch(const X11CompositorWatch &) = delete;
    X11CompositorWatch &operator=(const X11CompositorWatch &) = delete;

    bool nativeEventFilter(const QByteArray &event_type, void *message, qintptr *) override
    {
        if (event_type == "xcb_generic_event_t")
            take(*static_cast<const xcb_generic_event_t *>(message));
        // Qt tracks the same selection for itself: the event goes on to it.
        return false;
    }

  private:
    void ask_for_reports()
    {
        x11::EventConnection *events = x11::EventConnection::instance();
        xcb_connection_t *connection = events ? events->connection() : x11::qt_connection();
        if (!connection)
            return;
        const std::optional<uint8_t> type = report_owner_changes(connection, events ? events->root() : root, selection);
        if (!type)
            return;
        report_type = *type;
        if (events) {
            own = events;
            handler = events->add_handler([this](const xcb_generic_event_t &event) { take(event); });
        } else {
            QCoreApplication::instance()->installNativeEventFilter(this);
            filtering = true;
        }
        // A change between the start's look and the reports' start.
        set_compositing(selection_has_owner(connection, selection));
        if (own)
            own->dispatch_later();
    }

    void take(const xcb_generic_event_t &event)
    {
        if ((event.response_type & 0x7f) != report_type)
            return;
        const auto &notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t &>(event);
        if (notify.selection == selection)
            set_compositing(notify.subtype == XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER &&
                            notify.owner != XCB_NONE);
    }

    const xcb_atom_t selection;
    const xcb_window_t root;
    uint8_t report_type = 0;
    x11::EventConnection *own = nullptr;
    int handler = 0;
    bool filtering = false;
};

} // namespace

std::unique_ptr<CompositorWatch> create_platform_compositor_watch()
{
    xcb_connection_t *connection = x11::qt_connection();
    // Wayland and the other platforms Qt offers here always composite.
    if (!connection)
        return create_steady_compositor_watch(true);

    const int screen_number = default_screen_number();
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screen_number);
    const xcb_atom_t selection =
        x11::intern_atom(connection, std::string_view(name.constData(), static_cast<std::size_t>(name.size())));
    const xcb_screen_t *screen = screen_of(connection, screen_number);
    if (selection == XCB_ATOM_NONE || !screen)
        return create_steady_compositor_watch(true);
    return std::make_unique<X11CompositorWatch>(selection_has_owner(connection, selection), selection, screen->root);
}

} // namespace desktop
