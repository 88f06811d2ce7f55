#include "hotkey_facility_layers.h"
#include "hotkey_registry.h"
#include "hotkey_tasks.h"
#include "key_names.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <future>
#include <thread>

namespace hotkeys {
namespace {

// Ids an application may give RegisterHotKey; 0xC000 and up belong to DLLs.
constexpr int first_id = 1;
constexpr int last_id = 0xBFFF;

// Wakes the facility's thread for the tasks queued for it.
constexpr UINT wake_message = WM_APP + 1;

// A registration holds the id it was registered with.
using Registrations = HotkeyRegistry<int>;

UINT virtual_key(Key key)
{
    const int k = static_cast<int>(key);
    // Letters and digits are the same virtual keys on every layout.
    if (key <= Key::Z)
        return 'A' + (k - static_cast<int>(Key::A));
    if (key <= Key::Digit9)
        return '0' + (k - static_cast<int>(Key::Digit0));
    if (key <= Key::F24)
        return VK_F1 + (k - static_cast<int>(Key::F1));
    switch (key) {
    case Key::Space:
        return VK_SPACE;
    case Key::Tab:
        return VK_TAB;
    case Key::Enter:
        return VK_RETURN;
    case Key::Escape:
        return VK_ESCAPE;
    case Key::Backspace:
        return VK_BACK;
    case Key::Delete:
        return VK_DELETE;
    case Key::Insert:
        return VK_INSERT;
    case Key::Home:
        return VK_HOME;
    case Key::End:
        return VK_END;
    case Key::PageUp:
        return VK_PRIOR;
    case Key::PageDown:
        return VK_NEXT;
    case Key::Up:
        return VK_UP;
    case Key::Down:
        return VK_DOWN;
    case Key::Left:
        return VK_LEFT;
    case Key::Right:
        return VK_RIGHT;
    case Key::PrintScreen:
        return VK_SNAPSHOT;
    case Key::Pause:
        return VK_PAUSE;
    default:
        break;
    }
    // Punctuation sits on different keys per layout (VK_OEM_*): ask the
    // layout which key types the character, as the X11 layer asks its map.
    const SHORT scan = VkKeyScanW(static_cast<WCHAR>(key_character(key)));
    return scan == -1 ? 0 : LOBYTE(scan);
}

UINT native_modifiers(unsigned modifiers)
{
    // One WM_HOTKEY per press: a held combination doesn't repeat.
    UINT native = MOD_NOREPEAT;
    if (modifiers & ModCtrl)
        native |= MOD_CONTROL;
    if (modifiers & ModAlt)
        native |= MOD_ALT;
    if (modifiers & ModShift)
        native |= MOD_SHIFT;
    if (modifiers & ModWin)
        native |= MOD_WIN;
    return native;
}

// RegisterHotKey with no window ties a hotkey to the calling thread, whose
// queue then gets its WM_HOTKEY. One thread of the facility therefore owns
// every registration and runs the message loop; the public calls hand their
// work to it and wait for the answer.
class WindowsHotkeyFacility final : public HotkeyFacility {
  public:
    WindowsHotkeyFacility();
    ~WindowsHotkeyFacility() override;

    bool register_hotkey(const std::string &text, Callback callback, HotkeyError *error) override;
    bool unregister_hotkey(const std::string &text, std::string *error) override;

  private:
    bool run_on_thread(std::function<bool()> task, std::string *error);
    void message_loop(std::promise<DWORD> &started);
    void activate(int id);

    bool do_register(const std::string &text, Callback callback, HotkeyError *error);
    bool do_unregister(const std::string &text, std::string *error);

    Registrations registrations_;
    bool stop_ = false;

    HotkeyTasks tasks_;
    DWORD thread_id_ = 0;
    std::thread thread_;
};

WindowsHotkeyFacility::WindowsHotkeyFacility()
{
    std::promise<DWORD> started;
    std::future<DWORD> id = started.get_future();
    thread_ = std::thread([this, &started] { message_loop(started); });
    thread_id_ = id.get();
}

WindowsHotkeyFacility::~WindowsHotkeyFacility()
{
    run_on_thread(
        [this] {
            for (const Registrations::Entry &r : registrations_.take_all())
                UnregisterHotKey(nullptr, r.native);
            stop_ = true;
            return true;
        },
        nullptr);
    thread_.join();
}

bool WindowsHotkeyFacility::register_hotkey(const std::string &text, Callback callback, HotkeyError *error)
{
    std::string reason;
    const bool ran = run_on_thread(
        [this, &text, &callback, error] { return do_register(text, std::move(callback), error); }, &reason);
    // An empty reason means the thread ran the task, which set the error itself.
    return ran || reason.empty() ? ran : fail(error, HotkeyError::Kind::Unavailable, reason);
}

bool WindowsHotkeyFacility::unregister_hotkey(const std::string &text, std::string *error)
{
    return run_on_thread([this, &text, error] { return do_unregister(text, error); }, error);
}

bool WindowsHotkeyFacility::run_on_thread(std::function<bool()> task, std::string *error)
{
    // A callback may register or unregister; waiting for itself would hang.
    if (std::this_thread::get_id() == thread_.get_id())
        return task();
    std::future<bool> result = tasks_.push(std::move(task));
    if (!PostThreadMessageW(thread_id_, wake_message, 0, 0)) {
        // The queue is full; take the task back unless the thread already ran it.
        if (tasks_.take_back()) {
            if (error)
                *error = "the hotkey thread does not answer (error " + std::to_string(GetLastError()) + ")";
            return false;
        }
    }
    return result.get();
}

void WindowsHotkeyFacility::message_loop(std::promise<DWORD> &started)
{
    // A thread has a message queue only once it asks for a message; it
    // must exist before anyone posts to it.
    MSG msg;
    PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    started.set_value(GetCurrentThreadId());

    while (!stop_ && GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (msg.message == WM_HOTKEY)
            activate(static_cast<int>(msg.wParam));
        else if (msg.message == wake_message)
            tasks_.run_all();
        else
            DispatchMessageW(&msg);
    }
}

void WindowsHotkeyFacility::activate(int id)
{
    const auto found = std::find_if(registrations_.begin(), registrations_.end(),
                                    [id](const Registrations::Entry &r) { return r.native == id; });
    if (found != registrations_.end())
        Registrations::activate(*found);
}

bool WindowsHotkeyFacility::do_register(const std::string &text, Callback callback, HotkeyError *error)
{
    std::string reason;
    const std::optional<KeyCombination> combination = parse_key_combination(text, &reason);
    if (!combination)
        return fail(error, HotkeyError::Kind::Invalid, reason);
    if (!registrations_.is_free(*combination, &reason))
        return fail(error, HotkeyError::Kind::Taken, reason);
    const std::string name = canonical_text(*combination);
    const UINT vk = virtual_key(combination->key);
    if (vk == 0)
        return fail(error, HotkeyError::Kind::Invalid,
                    "no key of this keyboard layout types \"" + std::string(key_name(combination->key)) + "\"");
    int id = first_id;
    while (id <= last_id && std::any_of(registrations_.begin(), registrations_.end(),
                                        [id](const Registrations::Entry &r) { return r.native == id; }))
        ++id;
    if (id > last_id)
        return fail(error, HotkeyError::Kind::Unavailable, "too many hotkeys");
    if (!RegisterHotKey(nullptr, id, native_modifiers(combination->modifiers), vk)) {
        const DWORD code = GetLastError();
        if (code == ERROR_HOTKEY_ALREADY_REGISTERED)
            return fail(error, HotkeyError::Kind::Taken, name + " is already taken by another program");
        return fail(error, HotkeyError::Kind::Unavailable,
                    "RegisterHotKey refused " + name + " (error " + std::to_string(code) + ")");
    }
    registrations_.add(*combination, std::move(callback), id);
    return true;
}

bool WindowsHotkeyFacility::do_unregister(const std::string &text, std::string *error)
{
    const std::optional<int> id = registrations_.take(text, error);
    if (!id)
        return false;
    UnregisterHotKey(nullptr, *id);
    return true;
}

} // namespace

std::unique_ptr<HotkeyFacility> create_windows_hotkey_facility()
{
    return std::make_unique<WindowsHotkeyFacility>();
}

} // namespace hotkeys
