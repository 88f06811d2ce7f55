// Keyboard and pointer input through KWin's fake-input protocol
// (org_kde_kwin_fake_input, version 4 for keys), the way the Wayland tests
// press keys while a native Wayland client has the focus: XTest reaches only
// XWayland's own windows.
//
//   kwin_input COMMAND [ARG...] [COMMAND [ARG...]]...
//   kwin_input -          the same commands, a line of them at a time from
//                         standard input, "done" on standard output after
//                         each line; one input device for the whole run
//     tap ctrl+alt+r     the modifiers down, the key down and up, the
//                        modifiers up (names: ctrl, alt, shift, super, and
//                        the keys of `type`)
//     type TEXT          TEXT typed on a US layout (letters, digits, space,
//                        "+", "-", "=")
//     move X Y           the pointer to X, Y of the whole desktop
//     click left|right   a button pressed and released
//     down|up left|right a button pressed, or released
//     wait MS            a pause of MS milliseconds
//
// Runs inside the compositor's session (WAYLAND_DISPLAY); KWin offers the
// protocol to any client only with KWIN_WAYLAND_NO_PERMISSION_CHECKS=1.
// KWin makes an input device of each client, and XWayland tells its X
// clients of each new one (XInput's hierarchy and device changes): a test
// that wants no such news while it runs starts one client before the
// program and keeps it.
// Exits 0 once the compositor has taken every request, 2 on bad usage, 3
// without the protocol.

#include "fake-input-client-protocol.h"

#include <wayland-client.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

org_kde_kwin_fake_input *fake_input = nullptr;

void on_global(void *, wl_registry *registry, std::uint32_t name, const char *interface, std::uint32_t version)
{
    if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4)
        fake_input = static_cast<org_kde_kwin_fake_input *>(
            wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4));
}

void on_global_remove(void *, wl_registry *, std::uint32_t) {}

// Linux evdev key codes (input-event-codes.h).
const std::map<std::string, std::uint32_t> &key_codes()
{
    static const std::map<std::string, std::uint32_t> codes = [] {
        std::map<std::string, std::uint32_t> map = {
            {"ctrl", 29},  {"alt", 56}, {"shift", 42},     {"super", 125}, {"space", 57}, {"minus", 12},
            {"equal", 13}, {"esc", 1},  {"backspace", 14}, {"tab", 15},    {"enter", 28},
        };
        const char *rows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
        const std::uint32_t starts[] = {16, 30, 44};
        for (int row = 0; row < 3; ++row)
            for (std::size_t i = 0; rows[row][i]; ++i)
                map[std::string(1, rows[row][i])] = starts[row] + static_cast<std::uint32_t>(i);
        for (int digit = 1; digit <= 9; ++digit)
            map[std::to_string(digit)] = static_cast<std::uint32_t>(digit + 1);
        map["0"] = 11;
        return map;
    }();
    return codes;
}

void key(std::uint32_t code, bool down)
{
    org_kde_kwin_fake_input_keyboard_key(fake_input, code, down ? 1 : 0);
}

bool tap(const std::string &combination)
{
    std::vector<std::uint32_t> keys;
    std::size_t start = 0;
    while (start <= combination.size()) {
        const std::size_t plus = combination.find('+', start);
        const std::string name = combination.substr(start, plus == std::string::npos ? plus : plus - start);
        const auto found = key_codes().find(name);
        if (found == key_codes().end()) {
            std::fprintf(stderr, "kwin_input: unknown key %s\n", name.c_str());
            return false;
        }
        keys.push_back(found->second);
        if (plus == std::string::npos)
            break;
        start = plus + 1;
    }
    for (const std::uint32_t k : keys)
        key(k, true);
    for (auto k = keys.rbegin(); k != keys.rend(); ++k)
        key(*k, false);
    return true;
}

bool type(const std::string &text)
{
    for (const char c : text) {
        bool shifted = false;
        std::string name(1, c);
        if (c == ' ')
            name = "space";
        else if (c == '-')
            name = "minus";
        else if (c == '=')
            name = "equal";
        else if (c == '+') {
            name = "equal";
            shifted = true;
        }
        const auto found = key_codes().find(name);
        if (found == key_codes().end()) {
            std::fprintf(stderr, "kwin_input: cannot type %c\n", c);
            return false;
        }
        if (shifted)
            key(42, true);
        key(found->second, true);
        key(found->second, false);
        if (shifted)
            key(42, false);
    }
    return true;
}

// Runs argv[1..argc) as commands; false at the first bad one.
bool run(wl_display *display, int argc, char **argv)
{
    bool ok = true;
    for (int i = 1; i < argc && ok; ++i) {
        const std::string command = argv[i];
        const auto arg = [&](int n) { return i + n < argc ? std::string(argv[i + n]) : std::string(); };
        if (command == "tap" && i + 1 < argc) {
            ok = tap(arg(1));
            i += 1;
        } else if (command == "type" && i + 1 < argc) {
            ok = type(arg(1));
            i += 1;
        } else if (command == "move" && i + 2 < argc) {
            org_kde_kwin_fake_input_pointer_motion_absolute(fake_input, wl_fixed_from_int(std::atoi(argv[i + 1])),
                                                            wl_fixed_from_int(std::atoi(argv[i + 2])));
            i += 2;
        } else if (command == "wait" && i + 1 < argc) {
            wl_display_roundtrip(display);
            usleep(static_cast<useconds_t>(std::atoi(argv[i + 1])) * 1000);
            i += 1;
        } else if ((command == "click" || command == "down" || command == "up") &&
                   (arg(1) == "left" || arg(1) == "right")) {
            // Linux's BTN_LEFT and BTN_RIGHT.
            const std::uint32_t button = arg(1) == "left" ? 0x110 : 0x111;
            if (command != "up")
                org_kde_kwin_fake_input_button(fake_input, button, 1);
            if (command != "down")
                org_kde_kwin_fake_input_button(fake_input, button, 0);
            i += 1;
        } else {
            std::fprintf(stderr, "kwin_input: bad command %s\n", command.c_str());
            ok = false;
        }
        // Each command reaches the compositor before the next one is sent.
        wl_display_roundtrip(display);
    }
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    wl_display *display = wl_display_connect(nullptr);
    if (!display) {
        std::fprintf(stderr, "kwin_input: no Wayland display\n");
        return 3;
    }
    wl_registry *registry = wl_display_get_registry(display);
    static const wl_registry_listener listener = {on_global, on_global_remove};
    wl_registry_add_listener(registry, &listener, nullptr);
    wl_display_roundtrip(display);
    if (!fake_input) {
        std::fprintf(stderr, "kwin_input: the compositor offers no org_kde_kwin_fake_input version 4\n");
        return 3;
    }
    org_kde_kwin_fake_input_authenticate(fake_input, "Vartel RNG tests", "to press keys in tests");

    bool ok = true;
    if (argc == 2 && std::string(argv[1]) == "-") {
        std::string line;
        while (ok && std::getline(std::cin, line)) {
            std::istringstream words(line);
            std::vector<std::string> commands{argv[0]};
            for (std::string word; words >> word;)
                commands.push_back(word);
            std::vector<char *> pointers;
            for (std::string &command : commands)
                pointers.push_back(command.data());
            ok = run(display, static_cast<int>(pointers.size()), pointers.data());
            std::cout << (ok ? "done" : "failed") << std::endl;
        }
    } else {
        ok = run(display, argc, argv);
    }
    org_kde_kwin_fake_input_destroy(fake_input);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return ok ? 0 : 2;
}
