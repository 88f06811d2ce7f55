// One instance per Windows session: a named mutex in the session's own
// namespace marks the running program, and a hidden window of a class of
// its own is where others find it. The installer closes a running copy by
// sending WM_CLOSE to that window, so its class name is part of the
// program's interface.

#include "single_instance.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <utility>

namespace instance {
namespace {

constexpr wchar_t mutex_name[] = L"Local\\VartelRNG.Instance";
constexpr wchar_t window_class[] = L"VartelRNG.Instance";

UINT activate_message()
{
    static const UINT message = RegisterWindowMessageW(L"VartelRNG.Activate");
    return message;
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
        if (mutex_)
            CloseHandle(mutex_);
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
        window_ = CreateWindowExW(WS_EX_TOOLWINDOW, window_class, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                  module, nullptr);
        if (window_)
            SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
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
        if (self && message == activate_message()) {
            if (self->requests_.activate)
                self->requests_.activate();
            return 0;
        }
        return DefWindowProcW(window, message, wparam, lparam);
    }

    HANDLE mutex_;
    HWND window_ = nullptr;
    Requests requests_;
};

} // namespace

std::unique_ptr<SingleInstance> claim_single_instance()
{
    HANDLE mutex = CreateMutexW(nullptr, FALSE, mutex_name);
    if (!mutex || GetLastError() != ERROR_ALREADY_EXISTS)
        return std::make_unique<WindowsInstance>(mutex);
    CloseHandle(mutex);
    // The running program makes its window only once its card exists; give
    // one that is still starting a moment.
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (const HWND running = FindWindowW(window_class, nullptr)) {
            DWORD process = 0;
            GetWindowThreadProcessId(running, &process);
            // This process was just started by the user, so it may hand the
            // foreground on.
            AllowSetForegroundWindow(process);
            DWORD_PTR result = 0;
            SendMessageTimeoutW(running, activate_message(), 0, 0, SMTO_ABORTIFHUNG, 500, &result);
            break;
        }
        Sleep(25);
    }
    return nullptr;
}

} // namespace instance
