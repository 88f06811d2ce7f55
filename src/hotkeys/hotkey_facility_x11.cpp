/*
 * Turns key combinations into passive key grabs on the X root window and runs a registration's
 * callback when one of its grabs sees a key press. The constructor reads the keyboard, then starts
 * a thread that alternates between queued tasks, X events and sleeping in poll. Public calls push
 * a task, wake that thread through an eventfd and block on the result. Registering expands the
 * text into one grab per keycode and lock state and stores them once the server has granted the
 * whole set. A keyboard change recomputes the modifier masks first and then moves the grabs of
 * existing registrations.
 */
#include "hotkey_facility_layers.h"
#include "hotkey_registry.h"
#include "hotkey_tasks.h"
#include "key_names.h"
#include "key_symbols_x11.h"
#include "x11_support.h"

#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
// xkb.h names struct members "explicit"; C++ can't take that as is. Clang
// 21 warns of a keyword hidden by a macro, which is the point here; older
// clangs don't know that warning.
#ifdef __clang__
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wunknown-warning-option"
#pragma clang diagnostic ignored "-Wkeyword-macro"
#endif
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#ifdef __clang__
#pragma clang diagnostic pop
#endif

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

namespace hotkeys {
namespace {

// One passive grab as the server knows it, with the lock bits included in modifiers. Equality
// covers both fields, so the same key under another lock state is a different grab; regrab_all
// relies on this to tell kept grabs from new ones.
struct Grab {
    xcb_keycode_t keycode;
    std::uint16_t modifiers;
    friend bool operator==(const Grab &, const Grab &) = default;
};

// A registration holds the key grabs made for it.
using Registrations = HotkeyRegistry<std::vector<Grab>>;

// Core X error code BadAccess, the answer to a key grab that another client already holds.
constexpr std::uint8_t bad_access = 10;

// All state of the X side (connection, key map, registrations) belongs to one
// thread. The public calls hand their work to it and wait for the answer, so
// they are synchronous for the caller and need no locks around X state; it
// also keeps one reader of the connection, whose events would otherwise pile
// up unseen in xcb's queue when another thread's reply read them.
class X11HotkeyFacility final : public HotkeyFacility {
  public:
    static std::unique_ptr<HotkeyFacility> create(std::string *error);
    ~X11HotkeyFacility() override;

    bool register_hotkey(const std::string &text, Callback callback, HotkeyError *error) override;
    bool unregister_hotkey(const std::string &text, std::string *error) override;

  private:
    // Takes over the connection and the descriptor; the destructor closes both.
    X11HotkeyFacility(xcb_connection_t *connection, xcb_window_t root, int wake_fd);

    // Blocks until the task has run and returns its result, so a task may refer to the caller's
    // locals.
    bool run_on_event_thread(std::function<bool()> task);
    void event_loop();
    void drain_events();
    void handle_event(xcb_generic_event_t *event);
    void handle_key_press(const xcb_key_press_event_t *event);

    bool do_register(const std::string &text, Callback callback, HotkeyError *error);
    bool do_unregister(const std::string &text, std::string *error);
    void reload_keyboard();
    void regrab_all();
    std::vector<Grab> wanted_grabs(const KeyCombination &combination, std::string *error) const;
    bool grab(const std::vector<Grab> &grabs, const KeyCombination &combination, HotkeyError *error);
    void ungrab(const std::vector<Grab> &grabs);
    void enable_detectable_auto_repeat();
    bool connection_lost(std::string *error) const;

    xcb_connection_t *connection_;
    xcb_window_t root_;
    int wake_fd_;
    // Replaced as a whole on an XKB keyboard change, so no pointer to it may be kept across
    // events.
    xcb_key_symbols_t *key_symbols_ = nullptr;
    // Zero while XKB is not in use. X errors arrive with type 0 too, so handle_event tests for
    // zero before comparing types.
    std::uint8_t xkb_first_event_ = 0;
    bool detectable_auto_repeat_ = false;

    // Modifier bits as the server's modifier map has them.
    std::uint16_t alt_mask_ = XCB_MOD_MASK_1;
    std::uint16_t win_mask_ = XCB_MOD_MASK_4;
    // Lock bits to add to a combination, one entry per grab of a keycode.
    std::vector<std::uint16_t> lock_combinations_;
    // Bits left out when a key press is compared with a grab.
    std::uint16_t all_locks_ = 0;

    Registrations registrations_;
    // Key whose further presses count as repeats; 0 means none, as X keycodes start at 8.
    xcb_keycode_t held_keycode_ = 0;
    // Set and read on the event thread alone, so it needs no lock.
    bool stop_ = false;

    HotkeyTasks tasks_;
    std::thread thread_;
};

std::unique_ptr<HotkeyFacility> X11HotkeyFacility::create(std::string *error)
{
    int screen_number = 0;
    // xcb_connect returns an object even when it fails, and that object must still be passed to
    // xcb_disconnect.
    xcb_connection_t *connection = xcb_connect(nullptr, &screen_number);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        if (error)
            *error = "cannot connect to the X display";
        return nullptr;
    }
    // The display name picks the screen: ":0.1" gives screen_number 1, so the loop takes one step.
    // If the list ends first, rem is 0.
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screen_number && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem) {
        xcb_disconnect(connection);
        if (error)
            *error = "the X display has no such screen";
        return nullptr;
    }
    // Non-blocking, so reading the counter can't stall the event loop.
    const int wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd < 0) {
        xcb_disconnect(connection);
        if (error)
            *error = "cannot create an event descriptor";
        return nullptr;
    }
    // The constructor is private, which rules out make_unique. From here on the destructor
    // releases the connection and the descriptor.
    return std::unique_ptr<HotkeyFacility>(new X11HotkeyFacility(connection, screens.data->root, wake_fd));
}

X11HotkeyFacility::X11HotkeyFacility(xcb_connection_t *connection, xcb_window_t root, int wake_fd)
    : connection_(connection)
    , root_(root)
    , wake_fd_(wake_fd)
{
    // The symbol table must exist before reload_keyboard looks keys up in it. The thread starts
    // last, so this setup can use the X state without sharing it.
    key_symbols_ = xcb_key_symbols_alloc(connection_);
    enable_detectable_auto_repeat();
    reload_keyboard();
    thread_ = std::thread([this] { event_loop(); });
}

X11HotkeyFacility::~X11HotkeyFacility()
{
    // Runs as a task because the registrations belong to the event thread. The loop tests stop_
    // right after its tasks and then ends.
    run_on_event_thread([this] {
        for (const Registrations::Entry &r : registrations_.take_all())
            ungrab(r.native);
        stop_ = true;
        return true;
    });
    // The event thread uses the symbol table, the connection and the descriptor, so they can go
    // only once it has ended.
    thread_.join();
    xcb_key_symbols_free(key_symbols_);
    xcb_disconnect(connection_);
    close(wake_fd_);
}

bool X11HotkeyFacility::register_hotkey(const std::string &text, Callback callback, HotkeyError *error)
{
    return run_on_event_thread(
        [this, &text, &callback, error] { return do_register(text, std::move(callback), error); });
}

bool X11HotkeyFacility::unregister_hotkey(const std::string &text, std::string *error)
{
    return run_on_event_thread([this, &text, error] { return do_unregister(text, error); });
}

bool X11HotkeyFacility::run_on_event_thread(std::function<bool()> task)
{
    // A callback may register or unregister; waiting for itself would hang.
    if (std::this_thread::get_id() == thread_.get_id())
        return task();
    // Push before waking: the other way round, the thread could wake, find no task and go back to
    // sleep.
    std::future<bool> result = tasks_.push(std::move(task));
    const std::uint64_t one = 1;
    // An eventfd takes 8-byte writes and adds them up, so several wakes may merge into one. A full
    // counter refuses the write but is readable already, so the loop still wakes.
    [[maybe_unused]] const ssize_t written = write(wake_fd_, &one, sizeof one);
    return result.get();
}

void X11HotkeyFacility::event_loop()
{
    pollfd fds[2] = {{xcb_get_file_descriptor(connection_), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    while (true) {
        // Tasks wait for server replies, and xcb may read events into its own queue meanwhile.
        // poll doesn't see that queue, so the events are drained after the tasks and before
        // sleeping.
        tasks_.run_all();
        if (stop_)
            break;
        drain_events();
        xcb_flush(connection_);
        // A broken connection stays readable forever; only the tasks are left.
        if (xcb_connection_has_error(connection_))
            fds[0].fd = -1;
        // An interrupted poll leaves nothing to rely on in revents; the next round looks at tasks
        // and events anyway.
        if (poll(fds, 2, -1) < 0)
            continue;
        // Reading resets the counter, without which poll would return at once each time. It
        // happens before the tasks run, so a task pushed after the read raises the counter again
        // and isn't missed.
        if (fds[1].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t got = read(wake_fd_, &count, sizeof count);
        }
    }
    xcb_flush(connection_);
}

void X11HotkeyFacility::drain_events()
{
    while (const auto event = x11::take_reply<xcb_generic_event_t>(xcb_poll_for_event(connection_)))
        handle_event(event.get());
}

void X11HotkeyFacility::handle_event(xcb_generic_event_t *event)
{
    // The top bit marks events sent by another client with SendEvent; 0x82 becomes 2, a key press.
    const std::uint8_t type = event->response_type & 0x7f;
    if (type == XCB_KEY_PRESS) {
        handle_key_press(reinterpret_cast<xcb_key_press_event_t *>(event));
    } else if (type == XCB_KEY_RELEASE) {
        const auto *release = reinterpret_cast<xcb_key_release_event_t *>(event);
        if (!detectable_auto_repeat_) {
            // Without detectable auto-repeat the server sends each repeat as
            // a release and a press with the same time stamp.
            const auto next = x11::take_reply<xcb_generic_event_t>(xcb_poll_for_event(connection_));
            if (next && (next->response_type & 0x7f) == XCB_KEY_PRESS) {
                const auto *press = reinterpret_cast<xcb_key_press_event_t *>(next.get());
                // A release and a press of keycode 38, both at time 5000, are one repeat: both are
                // dropped and the key stays held.
                if (press->detail == release->detail && press->time == release->time)
                    return;
            }
            if (release->detail == held_keycode_)
                held_keycode_ = 0;
            // The event was already taken off xcb's queue to look at it, so it must be handled
            // here or it would be lost.
            if (next)
                handle_event(next.get());
            return;
        }
        if (release->detail == held_keycode_)
            held_keycode_ = 0;
    } else if (type == XCB_MAPPING_NOTIFY) {
        auto *mapping = reinterpret_cast<xcb_mapping_notify_event_t *>(event);
        // Mouse button mappings have no bearing on key grabs.
        if (mapping->request == XCB_MAPPING_POINTER)
            return;
        // The order matters: reload_keyboard finds the modifiers through the refreshed symbols,
        // and regrab_all builds grabs from the new masks.
        xcb_refresh_keyboard_mapping(key_symbols_, mapping);
        reload_keyboard();
        regrab_all();
    } else if (xkb_first_event_ && type == xkb_first_event_) {
        // A client that speaks XKB gets no core MappingNotify for a new
        // keyboard (e.g. a layout switch), only these.
        const std::uint8_t xkb_type = reinterpret_cast<xcb_xkb_new_keyboard_notify_event_t *>(event)->xkbType;
        // XKB events share one event code and differ in xkbType, which sits at the same offset in
        // each of them.
        if (xkb_type == XCB_XKB_NEW_KEYBOARD_NOTIFY || xkb_type == XCB_XKB_MAP_NOTIFY) {
            // There is no core mapping event here to refresh the table with, so it is built anew.
            xcb_key_symbols_free(key_symbols_);
            key_symbols_ = xcb_key_symbols_alloc(connection_);
            reload_keyboard();
            regrab_all();
        }
    }
}

void X11HotkeyFacility::handle_key_press(const xcb_key_press_event_t *event)
{
    // A held key repeats only while it is the last one pressed, and with
    // detectable auto-repeat it repeats as presses without releases.
    if (event->detail == held_keycode_)
        return;
    // Remembered before the search, so a press that matches no registration also counts as held.
    held_keycode_ = event->detail;
    // The low 8 bits are modifiers; above them come mouse buttons and the keyboard group. With
    // all_locks_ 0x12, a state of 0x1C (Control, Mod1, Mod2) becomes 0x0C, and a grab stored with
    // 0x1C or 0x0C matches it.
    const std::uint16_t modifiers = event->state & 0xff & ~all_locks_;
    for (const Registrations::Entry &r : registrations_) {
        const bool matches = std::any_of(r.native.begin(), r.native.end(), [&](const Grab &g) {
            return g.keycode == event->detail && (g.modifiers & ~all_locks_) == modifiers;
        });
        if (matches) {
            // The callback may register or unregister on this same thread and so change
            // registrations_; the loop must not go on after it.
            Registrations::activate(r);
            return;
        }
    }
}

bool X11HotkeyFacility::connection_lost(std::string *error) const
{
    // An xcb connection that has failed stays failed, so this can't turn false again later.
    if (!xcb_connection_has_error(connection_))
        return false;
    if (error)
        *error = "the connection to the X display is lost";
    return true;
}

// Runs on the event thread. The registry gets its entry last, so each earlier failure leaves it as
// it was.
bool X11HotkeyFacility::do_register(const std::string &text, Callback callback, HotkeyError *error)
{
    std::string reason;
    const std::optional<KeyCombination> combination = parse_key_combination(text, &reason);
    if (!combination)
        return fail(error, HotkeyError::Kind::Invalid, reason);
    // Tested before the key lookup, so that a lost display is reported as Unavailable and not as a
    // key the keyboard lacks.
    if (connection_lost(&reason))
        return fail(error, HotkeyError::Kind::Unavailable, reason);
    if (!registrations_.is_free(*combination, &reason))
        return fail(error, HotkeyError::Kind::Taken, reason);
    std::vector<Grab> grabs = wanted_grabs(*combination, &reason);
    if (grabs.empty())
        return fail(error, HotkeyError::Kind::Invalid, reason);
    if (!grab(grabs, *combination, error))
        return false;
    registrations_.add(*combination, std::move(callback), std::move(grabs));
    // A keycode left here would make handle_key_press drop the next press of that key as a repeat.
    held_keycode_ = 0;
    return true;
}

bool X11HotkeyFacility::do_unregister(const std::string &text, std::string *error)
{
    // Unlike do_register, this doesn't test the connection, so the result depends on the registry
    // alone.
    const std::optional<std::vector<Grab>> grabs = registrations_.take(text, error);
    if (!grabs)
        return false;
    ungrab(*grabs);
    held_keycode_ = 0;
    return true;
}

// Reads which modifier bits NumLock, ScrollLock, Alt and Super sit on; only
// Shift, Lock and Control have fixed bits.
void X11HotkeyFacility::reload_keyboard()
{
    std::uint16_t num_lock = 0;
    std::uint16_t scroll_lock = 0;
    std::uint16_t alt = 0;
    std::uint16_t win = 0;
    const auto map = x11::take_reply<xcb_get_modifier_mapping_reply_t>(
        xcb_get_modifier_mapping_reply(connection_, xcb_get_modifier_mapping(connection_), nullptr));
    // Without a reply the four masks stay 0 and the defaults below apply.
    if (map) {
        const xcb_keycode_t *keycodes = xcb_get_modifier_mapping_keycodes(map.get());
        const int per_modifier = map->keycodes_per_modifier;
        // The reply is a flat table with one row per modifier: Shift, Lock, Control, Mod1 to Mod5.
        // With 4 keycodes per modifier, Mod4 is row 6, entries 24 to 27, and its bit is 0x40.
        for (int modifier = 0; modifier < 8; ++modifier) {
            const auto bit = static_cast<std::uint16_t>(1u << modifier);
            for (int i = 0; i < per_modifier; ++i) {
                const xcb_keycode_t keycode = keycodes[modifier * per_modifier + i];
                // Zero fills the unused places of a row.
                if (keycode == 0)
                    continue;
                // The symbol may sit in a shifted or second-group column, not just the first.
                for (int column = 0; column < 4; ++column) {
                    const xcb_keysym_t sym = xcb_key_symbols_get_keysym(key_symbols_, keycode, column);
                    if (sym == XK_Num_Lock)
                        num_lock |= bit;
                    else if (sym == XK_Scroll_Lock)
                        scroll_lock |= bit;
                    else if (sym == XK_Alt_L || sym == XK_Alt_R)
                        alt |= bit;
                    else if (sym == XK_Super_L || sym == XK_Super_R)
                        win |= bit;
                }
            }
        }
    }
    // A keyboard with no Alt or Super key among its modifiers falls back to the customary Mod1 and
    // Mod4.
    alt_mask_ = alt ? alt : std::uint16_t(XCB_MOD_MASK_1);
    win_mask_ = win ? win : std::uint16_t(XCB_MOD_MASK_4);

    // Needs the final Alt and Super masks, so it comes after them. A lock that no key carries is
    // passed as 0.
    const LockMasks locks = lock_masks(XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | alt_mask_ | win_mask_,
                                       {std::uint16_t(XCB_MOD_MASK_LOCK), num_lock, scroll_lock});
    lock_combinations_ = locks.combinations;
    all_locks_ = locks.all;
}

// Every keycode that carries the key's symbol, each with every state of the
// lock keys, since a passive grab matches the modifier state exactly.
std::vector<Grab> X11HotkeyFacility::wanted_grabs(const KeyCombination &combination, std::string *error) const
{
    std::uint16_t modifiers = 0;
    if (combination.modifiers & ModCtrl)
        modifiers |= XCB_MOD_MASK_CONTROL;
    if (combination.modifiers & ModAlt)
        modifiers |= alt_mask_;
    if (combination.modifiers & ModShift)
        modifiers |= XCB_MOD_MASK_SHIFT;
    if (combination.modifiers & ModWin)
        modifiers |= win_mask_;

    std::vector<xcb_keycode_t> keycodes;
    if (const auto found =
            x11::take_reply<xcb_keycode_t>(xcb_key_symbols_get_keycode(key_symbols_, keysym_of(combination.key)))) {
        // XCB_NO_SYMBOL ends the list. A keycode listed twice is taken once, so no grab is
        // requested twice.
        for (const xcb_keycode_t *k = found.get(); *k != XCB_NO_SYMBOL; ++k)
            if (std::find(keycodes.begin(), keycodes.end(), *k) == keycodes.end())
                keycodes.push_back(*k);
    }
    std::vector<Grab> grabs;
    // Modifiers 0x0C with lock sets 0, 0x02, 0x10 and 0x12 give grabs for 0x0C, 0x0E, 0x1C and
    // 0x1E. Two keycodes would make that eight grabs.
    for (const xcb_keycode_t keycode : keycodes)
        for (const std::uint16_t locks : lock_combinations_)
            grabs.push_back({keycode, static_cast<std::uint16_t>(modifiers | locks)});
    // An empty result is the failure signal; error may be null, as it is from regrab_all.
    if (grabs.empty() && error)
        *error = "no key of this keyboard produces \"" + std::string(key_name(combination.key)) + "\"";
    return grabs;
}

bool X11HotkeyFacility::grab(const std::vector<Grab> &grabs, const KeyCombination &combination, HotkeyError *error)
{
    // All requests go out before the first answer is awaited, which costs about one round trip
    // instead of one per grab.
    std::vector<xcb_void_cookie_t> cookies;
    cookies.reserve(grabs.size());
    // The asynchronous modes keep keyboard and pointer events flowing while a grabbed key is down.
    for (const Grab &g : grabs)
        cookies.push_back(xcb_grab_key_checked(connection_, 1, root_, g.modifiers, g.keycode, XCB_GRAB_MODE_ASYNC,
                                               XCB_GRAB_MODE_ASYNC));
    std::vector<Grab> granted;
    // Keeps the first error code; 0 means that no grab was refused.
    std::uint8_t failure = 0;
    for (std::size_t i = 0; i < grabs.size(); ++i) {
        const auto e = x11::take_reply<xcb_generic_error_t>(xcb_request_check(connection_, cookies[i]));
        if (!e)
            granted.push_back(grabs[i]);
        else if (!failure)
            failure = e->error_code;
    }
    // On a lost connection xcb_request_check returns null, which looks like success, so the
    // connection is tested as well.
    if (!failure && !xcb_connection_has_error(connection_))
        return true;
    // Nothing may stay behind from a registration that failed.
    ungrab(granted);
    if (failure == bad_access)
        return fail(error, HotkeyError::Kind::Taken,
                    canonical_text(combination) + " is already taken by another program");
    if (failure)
        return fail(error, HotkeyError::Kind::Unavailable,
                    "the X server refused to grab " + canonical_text(combination) + " (error " +
                        std::to_string(failure) + ")");
    return fail(error, HotkeyError::Kind::Unavailable, "the connection to the X display is lost");
}

void X11HotkeyFacility::ungrab(const std::vector<Grab> &grabs)
{
    // Sent as a batch like the grabs; an empty list sends nothing.
    std::vector<xcb_void_cookie_t> cookies;
    for (const Grab &g : grabs)
        cookies.push_back(xcb_ungrab_key_checked(connection_, g.keycode, root_, g.modifiers));
    // Waiting for the answers makes the keys free for others once we return.
    for (const xcb_void_cookie_t cookie : cookies)
        std::free(xcb_request_check(connection_, cookie));
}

void X11HotkeyFacility::regrab_all()
{
    // Keycodes may mean other keys after the change, so the held one is forgotten.
    held_keycode_ = 0;
    for (Registrations::Entry &r : registrations_) {
        std::vector<Grab> &grabs = r.native;
        // Empty if the new layout lacks the key. The entry then keeps no grabs, and a later layout
        // that has the key can bring them back.
        std::vector<Grab> wanted = wanted_grabs(r.combination, nullptr);
        // If a key moves from keycode 24 to 38 under four lock states, four grabs are gone and
        // four are added; grabs in both lists are left alone.
        std::vector<Grab> gone;
        for (const Grab &g : grabs)
            if (std::find(wanted.begin(), wanted.end(), g) == wanted.end())
                gone.push_back(g);
        std::vector<Grab> added;
        for (const Grab &g : wanted)
            if (std::find(grabs.begin(), grabs.end(), g) == grabs.end())
                added.push_back(g);
        // One change can bring several events; those that alter nothing cost no grab requests.
        if (gone.empty() && added.empty())
            continue;
        ungrab(gone);
        // Keys taken by others meanwhile are left out; the registration
        // stays so that it can still be unregistered.
        std::vector<xcb_void_cookie_t> cookies;
        for (const Grab &g : added)
            cookies.push_back(xcb_grab_key_checked(connection_, 1, root_, g.modifiers, g.keycode, XCB_GRAB_MODE_ASYNC,
                                                   XCB_GRAB_MODE_ASYNC));
        // The new list is what was kept plus what was granted. A refused grab is absent from it,
        // so the next keyboard change tries it again.
        std::vector<Grab> now;
        for (const Grab &g : grabs)
            if (std::find(gone.begin(), gone.end(), g) == gone.end())
                now.push_back(g);
        for (std::size_t i = 0; i < added.size(); ++i) {
            const auto e = x11::take_reply<xcb_generic_error_t>(xcb_request_check(connection_, cookies[i]));
            if (!e)
                now.push_back(added[i]);
        }
        grabs = std::move(now);
    }
}

// With detectable auto-repeat a held key sends repeated presses but no
// releases in between, which tells a repeat from a new press.
void X11HotkeyFacility::enable_detectable_auto_repeat()
{
    // This reply belongs to the connection and must not be freed, unlike the ones below.
    const xcb_query_extension_reply_t *xkb = xcb_get_extension_data(connection_, &xcb_xkb_id);
    if (!xkb || !xkb->present)
        return;
    // The server expects this version exchange before other XKB requests. If it fails,
    // handle_event falls back to pairing releases and presses.
    const auto use = x11::take_reply<xcb_xkb_use_extension_reply_t>(xcb_xkb_use_extension_reply(
        connection_, xcb_xkb_use_extension(connection_, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr));
    if (!use || !use->supported)
        return;
    xkb_first_event_ = xkb->first_event;
    const std::uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
    const std::uint16_t parts = XCB_XKB_MAP_PART_KEY_SYMS | XCB_XKB_MAP_PART_MODIFIER_MAP;
    // Key symbols and the modifier map are the parts that grabs are computed from. Both event
    // types are selected whole, so no details follow.
    xcb_xkb_select_events(connection_, XCB_XKB_ID_USE_CORE_KBD, events, 0, events, parts, parts, nullptr);
    const std::uint32_t flag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
    const auto flags = x11::take_reply<xcb_xkb_per_client_flags_reply_t>(xcb_xkb_per_client_flags_reply(
        connection_, xcb_xkb_per_client_flags(connection_, XCB_XKB_ID_USE_CORE_KBD, flag, flag, 0, 0, 0), nullptr));
    // The reply holds the flags now in force, so a server that doesn't grant the flag, or doesn't
    // answer, leaves this false.
    detectable_auto_repeat_ = flags && (flags->value & flag);
}

} // namespace

// Returns null if the display can't be used, with the reason in error unless that is null.
std::unique_ptr<HotkeyFacility> create_x11_hotkey_facility(std::string *error)
{
    return X11HotkeyFacility::create(error);
}

} // namespace hotkeys
