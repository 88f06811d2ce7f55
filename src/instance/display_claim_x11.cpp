#include "display_claim.h"

#include "x11_support.h"

#include <QSocketNotifier>

#include <xcb/xcb.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace instance {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long a second start waits for the running program's answer, and how
// often it looks meanwhile whether that program has let the instance go.
constexpr auto answer_limit = 500ms;
constexpr auto look_interval = 20ms;
// How long all attempts of one start may take: owners that close or die
// one after another hand the instance on within it.
constexpr auto claim_limit = 3s;
// How long a new owner waits for a closing predecessor's last store write:
// a whole file with two fsyncs, which a busy disk has been seen to hold up
// for 1.6 s.
constexpr auto closing_limit = 5s;

using x11::take_reply;

// The owner answers a request with this message to the requester's window:
// data32[0] the owner's window, data32[1] 1 when the card is coming to the
// front, 0 when it is closing.
constexpr std::uint32_t answer_shown = 1;

enum class Answer { Shown, Closing, Gone, None };

} // namespace

struct DisplayClaim::Connection {
    xcb_connection_t *x = nullptr;
    xcb_window_t window = XCB_NONE;
    xcb_atom_t instance = XCB_ATOM_NONE;
    xcb_atom_t closing = XCB_ATOM_NONE;
    xcb_atom_t request = XCB_ATOM_NONE;
    xcb_atom_t answer = XCB_ATOM_NONE;
    xcb_atom_t pid = XCB_ATOM_NONE;
    std::unique_ptr<QSocketNotifier> notifier;
    std::function<bool()> activate;

    ~Connection()
    {
        notifier.reset();
        if (x)
            xcb_disconnect(x);
    }

    void sync() const { std::free(xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr)); }

    xcb_window_t owner_of(xcb_atom_t selection) const
    {
        const auto reply = take_reply(xcb_get_selection_owner_reply(x, xcb_get_selection_owner(x, selection), nullptr));
        return reply ? reply->owner : xcb_window_t(XCB_NONE);
    }

    // Looking and taking under a server grab: of two programs started at
    // the same moment, exactly one finds the selection free.
    xcb_window_t take_or_find_owner() const
    {
        xcb_grab_server(x);
        const xcb_window_t running = owner_of(instance);
        if (running == XCB_NONE)
            xcb_set_selection_owner(x, window, instance, XCB_CURRENT_TIME);
        xcb_ungrab_server(x);
        xcb_flush(x);
        return running;
    }

    void send_message(xcb_window_t to, xcb_atom_t type, std::uint32_t first, std::uint32_t second) const
    {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = to;
        message.type = type;
        message.data.data32[0] = first;
        message.data.data32[1] = second;
        // No event mask: only the window's creator receives it.
        xcb_send_event(x, 0, to, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&message));
        xcb_flush(x);
    }

    const xcb_client_message_event_t *as_message(const xcb_generic_event_t *event, xcb_atom_t type) const
    {
        if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
            return nullptr;
        const auto *message = reinterpret_cast<const xcb_client_message_event_t *>(event);
        return message->window == window && message->type == type && message->format == 32 ? message : nullptr;
    }

    // Asks `running` to show its card, and waits for its answer.
    Answer ask(xcb_window_t running) const
    {
        send_message(running, request, window, 0);
        const auto deadline = Clock::now() + answer_limit;
        auto next_look = Clock::now() + look_interval;
        while (!xcb_connection_has_error(x)) {
            while (xcb_generic_event_t *event = xcb_poll_for_event(x)) {
                const xcb_client_message_event_t *message = as_message(event, answer);
                const bool from_running = message && message->data.data32[0] == running;
                const bool shown = from_running && message->data.data32[1] == answer_shown;
                std::free(event);
                if (from_running)
                    return shown ? Answer::Shown : Answer::Closing;
            }
            const auto now = Clock::now();
            if (now >= next_look) {
                if (owner_of(instance) != running)
                    return Answer::Gone;
                next_look = now + look_interval;
            }
            if (now >= deadline)
                return Answer::None;
            pollfd fd{xcb_get_file_descriptor(x), POLLIN, 0};
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_look - now);
            poll(&fd, 1, static_cast<int>(std::max<long long>(1, wait.count())));
        }
        return Answer::Gone;
    }

    unsigned pid_of(xcb_window_t running) const
    {
        const auto reply = take_reply(
            xcb_get_property_reply(x, xcb_get_property(x, 0, running, pid, XCB_ATOM_CARDINAL, 0, 1), nullptr));
        if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 4)
            return 0;
        std::uint32_t value = 0;
        std::memcpy(&value, xcb_get_property_value(reply.get()), sizeof value);
        return value;
    }

    void wait_for_closing_predecessor() const
    {
        const auto deadline = Clock::now() + closing_limit;
        while (owner_of(closing) != XCB_NONE && Clock::now() < deadline && !xcb_connection_has_error(x))
            std::this_thread::sleep_for(look_interval);
    }

    void answer_requests()
    {
        while (xcb_generic_event_t *event = xcb_poll_for_event(x)) {
            if (const xcb_client_message_event_t *message = as_message(event, request)) {
                const xcb_window_t requester = message->data.data32[0];
                const bool shown = !activate || activate();
                if (requester != XCB_NONE)
                    send_message(requester, answer, window, shown ? answer_shown : 0);
            }
            std::free(event);
        }
        if (xcb_connection_has_error(x) && notifier)
            notifier->setEnabled(false);
    }
};

DisplayClaim::DisplayClaim(std::unique_ptr<Connection> connection)
    : connection_(std::move(connection))
{
}

DisplayClaim::~DisplayClaim() = default;

std::unique_ptr<DisplayClaim> DisplayClaim::claim(const std::string &display, const std::string &key, Outcome *outcome,
                                                  unsigned *hung_pid)
{
    *outcome = Outcome::NoDisplay;
    *hung_pid = 0;
    auto c = std::make_unique<Connection>();
    int screen_number = 0;
    c->x = xcb_connect(display.empty() ? nullptr : display.c_str(), &screen_number);
    if (xcb_connection_has_error(c->x))
        return nullptr;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c->x));
    for (int i = 0; i < screen_number && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem)
        return nullptr;

    // All interned before the first answer is read: one round trip.
    const std::string names[] = {"VARTEL_RNG_INSTANCE" + key, "VARTEL_RNG_CLOSING" + key, "_VARTEL_RNG_ACTIVATE",
                                 "_VARTEL_RNG_ACTIVATED", "_NET_WM_PID"};
    xcb_intern_atom_cookie_t cookies[std::size(names)];
    for (std::size_t i = 0; i < std::size(names); ++i)
        cookies[i] = xcb_intern_atom(c->x, 0, static_cast<uint16_t>(names[i].size()), names[i].data());
    xcb_atom_t *atoms[] = {&c->instance, &c->closing, &c->request, &c->answer, &c->pid};
    for (std::size_t i = 0; i < std::size(names); ++i) {
        const auto reply = take_reply(xcb_intern_atom_reply(c->x, cookies[i], nullptr));
        if (!reply)
            return nullptr;
        *atoms[i] = reply->atom;
    }

    c->window = xcb_generate_id(c->x);
    xcb_create_window(c->x, XCB_COPY_FROM_PARENT, c->window, screens.data->root, -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    // A second start that finds this program hung says which process it is.
    const std::uint32_t pid = static_cast<std::uint32_t>(getpid());
    xcb_change_property(c->x, XCB_PROP_MODE_REPLACE, c->window, c->pid, XCB_ATOM_CARDINAL, 32, 1, &pid);

    const auto deadline = Clock::now() + claim_limit;
    xcb_window_t running = XCB_NONE;
    while (true) {
        running = c->take_or_find_owner();
        if (running == XCB_NONE) {
            c->wait_for_closing_predecessor();
            *outcome = Outcome::Ours;
            return std::unique_ptr<DisplayClaim>(new DisplayClaim(std::move(c)));
        }
        const Answer answer = c->ask(running);
        if (answer == Answer::Shown) {
            *outcome = Outcome::Shown;
            return nullptr;
        }
        if (answer == Answer::None && c->owner_of(c->instance) == running)
            break;
        if (Clock::now() >= deadline)
            break;
        // Closing: it lets the instance go within moments.
        if (answer == Answer::Closing)
            std::this_thread::sleep_for(look_interval);
    }
    *outcome = Outcome::Hung;
    *hung_pid = c->pid_of(running);
    return nullptr;
}

void DisplayClaim::serve(std::function<bool()> activate)
{
    Connection *c = connection_.get();
    c->activate = std::move(activate);
    c->notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(c->x), QSocketNotifier::Read);
    QObject::connect(c->notifier.get(), &QSocketNotifier::activated, c->notifier.get(), [c] { c->answer_requests(); });
    // Requests that came while the program was starting.
    c->answer_requests();
}

void DisplayClaim::hand_over()
{
    Connection *c = connection_.get();
    if (c->notifier) {
        // A request that came since is answered: closing.
        c->activate = [] { return false; };
        c->answer_requests();
        c->notifier.reset();
    }
    // The closing claim first: on one connection the server keeps the order,
    // so a start that finds the instance free finds the closing claim held.
    xcb_set_selection_owner(c->x, c->window, c->closing, XCB_CURRENT_TIME);
    xcb_set_selection_owner(c->x, XCB_NONE, c->instance, XCB_CURRENT_TIME);
    c->sync();
}

} // namespace instance
