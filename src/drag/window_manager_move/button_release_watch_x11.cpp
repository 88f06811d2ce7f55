// The end of a window manager's move on X11, from XInput 2's raw button
// events: from XInput 2.1 on they reach every client that selects them on
// the root window, even while the manager's grab keeps the pointer's own
// events from the window. They come on the program's own connection, so that
// nothing looks at the events of Qt's, and are selected only while a move
// lasts. A raw event names the device's button before the button map, so
// each release is followed by a look at the pointer: the move has ended when
// the first (mapped) button is up.
//
// XCB's XInput library is opened at the first move, not linked: mapped at
// every start for the three calls a move makes, it cost the card 120 KiB of
// memory. Where it cannot be opened the drag looks at the button itself.

#include "window_manager_move.h"
#include "x11_events.h"
#include "x11_support.h"

#include <QObject>
#include <QTimer>

#include <xcb/xinput.h>

#include <dlfcn.h>

#include <optional>
#include <utility>

namespace drag {

namespace {

using x11::take_reply;

struct XInputLibrary {
    xcb_extension_t *id;
    decltype(&xcb_input_xi_query_version) query_version;
    decltype(&xcb_input_xi_query_version_reply) query_version_reply;
    decltype(&xcb_input_xi_select_events) select_events;
};

// Opened once and kept for the process's life.
const XInputLibrary *xinput_library()
{
    static const std::optional<XInputLibrary> library = []() -> std::optional<XInputLibrary> {
        void *handle = dlopen("libxcb-xinput.so.0", RTLD_LAZY | RTLD_LOCAL);
        if (!handle)
            return std::nullopt;
        const auto symbol = [handle](const char *name) { return dlsym(handle, name); };
        const XInputLibrary found{
            static_cast<xcb_extension_t *>(symbol("xcb_input_id")),
            reinterpret_cast<decltype(&xcb_input_xi_query_version)>(symbol("xcb_input_xi_query_version")),
            reinterpret_cast<decltype(&xcb_input_xi_query_version_reply)>(symbol("xcb_input_xi_query_version_reply")),
            reinterpret_cast<decltype(&xcb_input_xi_select_events)>(symbol("xcb_input_xi_select_events")),
        };
        if (!found.id || !found.query_version || !found.query_version_reply || !found.select_events) {
            dlclose(handle);
            return std::nullopt;
        }
        return found;
    }();
    return library ? &*library : nullptr;
}

// The XInput extension's opcode on `events` once it has said there that it
// speaks 2.1 or later, else 0. Asked once.
uint8_t xinput_opcode(x11::EventConnection &events, const XInputLibrary &xinput)
{
    static const uint8_t opcode = [&events, &xinput]() -> uint8_t {
        xcb_connection_t *connection = events.connection();
        const xcb_query_extension_reply_t *extension = xcb_get_extension_data(connection, xinput.id);
        if (!extension || !extension->present)
            return 0;
        const auto version =
            take_reply(xinput.query_version_reply(connection, xinput.query_version(connection, 2, 2), nullptr));
        events.dispatch_later();
        const bool raw_events_for_all =
            version && (version->major_version > 2 || (version->major_version == 2 && version->minor_version >= 1));
        return raw_events_for_all ? extension->major_opcode : 0;
    }();
    return opcode;
}

// The raw releases of every device, selected on the root while any watch is
// on: one selection serves them all.
void select_raw_releases(x11::EventConnection &events, const XInputLibrary &xinput, bool on)
{
    static int watches = 0;
    watches += on ? 1 : -1;
    if (watches != (on ? 1 : 0))
        return;
    const struct {
        xcb_input_event_mask_t head;
        uint32_t mask;
    } selection{{XCB_INPUT_DEVICE_ALL, 1}, on ? uint32_t(XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE) : 0u};
    xinput.select_events(events.connection(), events.root(), 1, &selection.head);
    xcb_flush(events.connection());
}

class RawReleaseWatch final : public QObject, public ButtonReleaseWatch {
  public:
    RawReleaseWatch(x11::EventConnection &events, const XInputLibrary &xinput, uint8_t opcode,
                    std::function<void()> released)
        : events(events)
        , xinput(xinput)
        , released(std::move(released))
    {
        handler = events.add_handler([this, opcode](const xcb_generic_event_t &event) {
            if ((event.response_type & 0x7f) != XCB_GE_GENERIC)
                return;
            const auto &generic = reinterpret_cast<const xcb_ge_generic_event_t &>(event);
            if (generic.extension == opcode && generic.event_type == XCB_INPUT_RAW_BUTTON_RELEASE)
                look();
        });
        select_raw_releases(events, xinput, true);
        // A release before the selection took effect would go untold: the
        // pointer is looked at once it has.
        QTimer::singleShot(0, this, &RawReleaseWatch::look);
    }

    ~RawReleaseWatch() override
    {
        events.remove_handler(handler);
        select_raw_releases(events, xinput, false);
    }

    RawReleaseWatch(const RawReleaseWatch &) = delete;
    RawReleaseWatch &operator=(const RawReleaseWatch &) = delete;

  private:
    void look()
    {
        xcb_connection_t *connection = events.connection();
        const auto pointer =
            take_reply(xcb_query_pointer_reply(connection, xcb_query_pointer(connection, events.root()), nullptr));
        events.dispatch_later();
        // No answer: the connection is gone, and with it all news of the button.
        const bool held = pointer && (pointer->mask & XCB_BUTTON_MASK_1);
        if (held || std::exchange(told, true))
            return;
        // Called from a copy, and the last thing done here: it may end the watch.
        const std::function<void()> callback = released;
        callback();
    }

    x11::EventConnection &events;
    const XInputLibrary &xinput;
    const std::function<void()> released;
    int handler = 0;
    bool told = false;
};

} // namespace

std::unique_ptr<ButtonReleaseWatch> watch_left_button_release(std::function<void()> released)
{
    x11::EventConnection *events = x11::EventConnection::instance();
    const XInputLibrary *xinput = xinput_library();
    if (!events || !xinput)
        return nullptr;
    const uint8_t opcode = xinput_opcode(*events, *xinput);
    if (opcode == 0)
        return nullptr;
    return std::make_unique<RawReleaseWatch>(*events, *xinput, opcode, std::move(released));
}

} // namespace drag
