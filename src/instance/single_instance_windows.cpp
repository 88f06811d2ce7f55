// One instance per Windows session: a named mutex of the session's own
// namespace, held by the running program, and a hidden window of a class of
// its own, where others find it. The installer closes a running copy by
// sending WM_CLOSE to that window, so its class name is part of the
// program's interface. Windows hands the mutex of a program that died to
// the next one who waits for it, so a killed program never blocks a start.

#include "single_instance.h"

#include "application_identity.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <utility>

namespace instance {
namespace {

constexpr wchar_t mutex_name[] = L"Local\\VartelRNG.Instance";
// Held by a closing card from before it lets the instance go until its
// last store write is done.
constexpr wchar_t closing_mutex_name[] = L"Local\\VartelRNG.Closing";
constexpr const wchar_t *window_class = identity::instance_window_class;

// How long a second start waits for the running program's window and its
// answer, how long all attempts may take, and how long a new owner waits
// for a closing predecessor's last write.
constexpr DWORD answer_limit_ms = 500;
constexpr ULONGLONG claim_limit_ms = 3000;
constexpr DWORD closing_limit_ms = 5000;
constexpr DWORD look_interval_ms = 20;

// The running program's answer to the activation message.
constexpr LRESULT answer_shown = 1;
constexpr LRESULT answer_closing = 2;

UINT activate_message()
{
    static const UINT message = RegisterWindowMessageW(L"VartelRNG.Activate");
    return message;
}

// Takes the mutex that marks the running program; null when another
// program holds it. A mutex left by a program that died counts as free.
HANDLE take_instance_mutex(bool *unguarded)
{
    HANDLE mutex = CreateMutexW(nullptr, FALSE, mutex_name);
    *unguarded = !mutex;
    if (!mutex)
        return nullptr;
    const DWORD taken = WaitForSingleObject(mutex, 0);
    if (taken == WAIT_OBJECT_0 || taken == WAIT_ABANDONED)
        return mutex;
    CloseHandle(mutex);
    return nullptr;
}

void wait_for_closing_predecessor()
{
    HANDLE closing = OpenMutexW(SYNCHRONIZE, FALSE, closing_mutex_name);
    if (!closing)
        return;
    const DWORD waited = WaitForSingleObject(closing, closing_limit_ms);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED)
        ReleaseMutex(closing);
    CloseHandle(closing);
}

enum class Answer { Shown, Closing, Gone, Hung };

Answer ask_running_program()
{
    // The running program makes its window only once its card exists; give
    // one that is still starting a moment.
    const ULONGLONG deadline = GetTickCount64() + answer_limit_ms;
    HWND running = nullptr;
    while (!(running = FindWindowW(window_class, nullptr)) && GetTickCount64() < deadline)
        Sleep(look_interval_ms);
    if (!running)
        return Answer::Gone;
    DWORD process = 0;
    GetWindowThreadProcessId(running, &process);
    // This process was just started by the user, so it may hand the
    // foreground on.
    AllowSetForegroundWindow(process);
    DWORD_PTR result = 0;
    if (SendMessageTimeoutW(running, activate_message(), 0, 0, SMTO_ABORTIFHUNG, answer_limit_ms, &result))
        return result == answer_shown ? Answer::Shown : Answer::Closing;
    return IsWindow(running) ? Answer::Hung : Answer::Gone;
}

class WindowsInstance final : public SingleInstance {
  public:
    explicit WindowsInstance(HANDLE mutex)
        : mutex_(mutex)
    {
    }

    ~WindowsInstance() override
    {
        if (window_)
            DestroyWindow(window_);
        for (HANDLE held : {mutex_, closing_}) {
            if (held) {
                ReleaseMutex(held);
                CloseHandle(held);
            }
        }
    }

    void serve(Requests requests) override
    {
        requests_ = std::move(requests);
        const HINSTANCE module = GetModuleHandleW(nullptr);
        WNDCLASSEXW description{};
        description.cbSize = sizeof description;
        description.lpfnWndProc = &WindowsInstance::procedure;
        description.hInstance = module;
        description.lpszClassName = window_class;
        RegisterClassExW(&description);
        // A top-level window, never shown: FindWindow finds it by its class,
        // and the session's end reaches it as it reaches the card. No title,
        // so that nothing looking for the card's title finds it instead.
        window_ = CreateWindowExW(WS_EX_TOOLWINDOW, window_class, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, module,
                                  nullptr);
        if (window_)
            SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }

    void hand_over() override
    {
        if (!mutex_)
            return;
        // The closing claim before the instance goes: a start that takes the
        // instance then finds the closing claim held.
        if (!closing_) {
            closing_ = CreateMutexW(nullptr, FALSE, closing_mutex_name);
            if (closing_ && WaitForSingleObject(closing_, 0) == WAIT_TIMEOUT) {
                CloseHandle(closing_);
                closing_ = nullptr;
            }
        }
        if (window_) {
            DestroyWindow(window_);
            window_ = nullptr;
        }
        ReleaseMutex(mutex_);
        CloseHandle(mutex_);
        mutex_ = nullptr;
    }

  private:
    // Runs on the GUI thread, which created the window: Qt's event loop
    // dispatches its messages.
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
    {
        auto *self = reinterpret_cast<WindowsInstance *>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self && message == WM_CLOSE) {
            if (self->requests_.close)
                self->requests_.close();
            return 0;
        }
        if (self && message == activate_message())
            return !self->requests_.activate || self->requests_.activate() ? answer_shown : answer_closing;
        return DefWindowProcW(window, message, wparam, lparam);
    }

    HANDLE mutex_;
    HANDLE closing_ = nullptr;
    HWND window_ = nullptr;
    Requests requests_;
};

} // namespace

struct Claim::State {
    HANDLE mutex = nullptr;
    bool unguarded = false;
};

Claim::Claim(int, char *[])
    : state_(std::make_unique<State>())
{
    State &s = *state_;
    const ULONGLONG deadline = GetTickCount64() + claim_limit_ms;
    while (true) {
        s.mutex = take_instance_mutex(&s.unguarded);
        if (s.mutex) {
            wait_for_closing_predecessor();
            return;
        }
        if (s.unguarded)
            return;
        const Answer answer = ask_running_program();
        // A hung program keeps the card; one that keeps closing or starting
        // past the limit will show its own.
        if (answer == Answer::Shown || answer == Answer::Hung || GetTickCount64() >= deadline) {
            settled_elsewhere_ = true;
            return;
        }
        Sleep(look_interval_ms);
    }
}

Claim::~Claim()
{
    if (state_->mutex) {
        ReleaseMutex(state_->mutex);
        CloseHandle(state_->mutex);
    }
}

std::unique_ptr<SingleInstance> Claim::complete()
{
    State &s = *state_;
    if (settled_elsewhere_)
        return nullptr;
    // Without a mutex (none could be made) nothing would find this one.
    return std::make_unique<WindowsInstance>(std::exchange(s.mutex, nullptr));
}

} // namespace instance
