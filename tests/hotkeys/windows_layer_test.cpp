// The Windows hotkey layer for real: RegisterHotKey and keys typed with
// SendInput. Plain C++ so that it cross-builds with mingw-w64 and runs under
// wine (run_windows_layer_test.sh); exit status 0 when every check holds.
//
// Absence of an activation is shown without sleeping: a marker hotkey is
// typed after the keys under test, and WM_HOTKEY messages arrive in the
// order of the input, so once the marker fired every earlier press is in.

#include "hotkey_facility.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

int failures = 0;

void check(bool ok, const std::string &what, const std::string &why = {})
{
    std::printf("%s - %s%s%s\n", ok ? "ok" : "FAIL", what.c_str(), ok || why.empty() ? "" : ": ",
                ok ? "" : why.c_str());
    std::fflush(stdout);
    if (!ok)
        ++failures;
}

struct Counter {
    std::atomic<int> count{0};
    std::atomic<DWORD> thread{0};

    hotkeys::HotkeyFacility::Callback callback()
    {
        return [this] {
            thread = GetCurrentThreadId();
            ++count;
        };
    }
};

// Virtual-key codes only: wine matches hotkeys by virtual key, and
// scan-code-only input would not trigger them.
void send_keys(const std::vector<std::pair<WORD, bool>> &keys)
{
    std::vector<INPUT> inputs;
    for (const auto &[vk, down] : keys) {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = vk;
        input.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
        inputs.push_back(input);
    }
    const UINT sent = SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
    if (sent != inputs.size())
        check(false, "SendInput sent " + std::to_string(sent) + " of " + std::to_string(inputs.size()) + " events");
}

void tap_ctrl_alt(WORD key)
{
    send_keys({{VK_CONTROL, true}, {VK_MENU, true}, {key, true}, {key, false}, {VK_MENU, false}, {VK_CONTROL, false}});
}

bool wait_for(const std::function<bool()> &condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace

int main()
{
    using hotkeys::HotkeyFacility;
    const auto facility = hotkeys::create_platform_hotkey_facility({});
    Counter hits;
    Counter marker;
    hotkeys::HotkeyError failure;
    std::string error;

    const auto settle = [&] {
        const int before = marker.count;
        tap_ctrl_alt('M');
        check(wait_for([&] { return marker.count == before + 1; }), "the marker ctrl+alt+m fired");
    };

    bool ok = facility->register_hotkey("ctrl+alt+m", marker.callback(), &failure);
    check(ok, "register the marker", failure.reason);
    ok = facility->register_hotkey("ctrl+alt+r", hits.callback(), &failure);
    check(ok, "register ctrl+alt+r", failure.reason);

    tap_ctrl_alt('R');
    settle();
    check(hits.count == 1, "one press, one activation (" + std::to_string(hits.count) + ")");
    check(hits.thread != 0 && hits.thread != GetCurrentThreadId(), "the callback ran on the facility's thread");
    // Not checked here: a held combination repeats as key-down after
    // key-down, which MOD_NOREPEAT silences on Windows, but wine 8 reports
    // every injected key-down of a registered combination.

    ok = !facility->register_hotkey("Alt+Ctrl+R", hits.callback(), &failure);
    check(ok && failure.reason == "ctrl+alt+r is already registered", "a second registration fails", failure.reason);
    {
        // Another owner of hotkeys (a thread of its own) meets the system's refusal.
        const auto rival = hotkeys::create_platform_hotkey_facility({});
        ok = !rival->register_hotkey("ctrl+alt+r", hits.callback(), &failure);
        check(ok && failure.kind == hotkeys::HotkeyError::Kind::Taken &&
                  failure.reason == "ctrl+alt+r is already taken by another program",
              "ERROR_HOTKEY_ALREADY_REGISTERED is reported as taken", failure.reason);
    }

    ok = facility->unregister_hotkey("ALT+ctrl+r", &error);
    check(ok, "unregister by another spelling", error);
    tap_ctrl_alt('R');
    settle();
    check(hits.count == 1, "no activation after unregistering (" + std::to_string(hits.count) + ")");
    ok = !facility->unregister_hotkey("ctrl+alt+r", &error);
    check(ok && error == "ctrl+alt+r is not registered", "a second unregistration fails", error);
    {
        const auto rival = hotkeys::create_platform_hotkey_facility({});
        ok = rival->register_hotkey("ctrl+alt+r", hits.callback(), &failure);
        check(ok, "the combination is free again", failure.reason);
    }

    ok = !facility->register_hotkey("r", hits.callback(), &failure);
    check(ok && failure.kind == hotkeys::HotkeyError::Kind::Invalid && !failure.reason.empty(),
          "a text the grammar rejects fails as invalid", failure.reason);

    std::printf("%s\n", failures ? "FAILED" : "PASSED");
    return failures ? 1 : 0;
}
