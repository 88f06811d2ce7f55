// A pointer through wlroots' virtual-pointer protocol (zwlr_virtual_pointer_v1),
// the way the sway tests move and click: the compositor makes an input
// device of it, so its seat has a pointer for XWayland to follow.
//
//   wlr_pointer WIDTH HEIGHT COMMAND [ARG...] [COMMAND [ARG...]]...
//   wlr_pointer WIDTH HEIGHT -   the same commands, a line of them at a time
//                                from standard input, "done" on standard
//                                output after each line
//     move X Y            the pointer to X, Y of the WIDTH x HEIGHT desktop
//     down|up left|right  a button pressed, or released
//     click left|right    a button pressed and released
//     wait MS             a pause of MS milliseconds
//
// Exits 0 once the compositor has taken every request, 2 on bad usage, 3
// without the protocol.

#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

zwlr_virtual_pointer_manager_v1 *manager = nullptr;
wl_seat *seat = nullptr;

void on_global(void *, wl_registry *registry, std::uint32_t name, const char *interface, std::uint32_t)
{
    if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
        manager = static_cast<zwlr_virtual_pointer_manager_v1 *>(
            wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
    else if (std::strcmp(interface, wl_seat_interface.name) == 0 && !seat)
        seat = static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
}

void on_global_remove(void *, wl_registry *, std::uint32_t) {}

std::uint32_t now_ms()
{
    using namespace std::chrono;
    return static_cast<std::uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

struct Pointer {
    zwlr_virtual_pointer_v1 *device;
    std::uint32_t width;
    std::uint32_t height;
};

// Runs words as commands; false at the first bad one.
bool run(wl_display *display, const Pointer &pointer, const std::vector<std::string> &words)
{
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string &command = words[i];
        const auto arg = [&](std::size_t n) { return i + n < words.size() ? words[i + n] : std::string(); };
        const bool button_command = command == "click" || command == "down" || command == "up";
        if (command == "move" && i + 2 < words.size()) {
            const long x = std::atol(arg(1).c_str());
            const long y = std::atol(arg(2).c_str());
            if (x < 0 || y < 0 || x > long(pointer.width) || y > long(pointer.height)) {
                std::fprintf(stderr, "wlr_pointer: %ld, %ld is off the desktop\n", x, y);
                return false;
            }
            zwlr_virtual_pointer_v1_motion_absolute(pointer.device, now_ms(), std::uint32_t(x), std::uint32_t(y),
                                                    pointer.width, pointer.height);
            zwlr_virtual_pointer_v1_frame(pointer.device);
            i += 2;
        } else if (button_command && (arg(1) == "left" || arg(1) == "right")) {
            // Linux's BTN_LEFT and BTN_RIGHT; wl_pointer's pressed is 1.
            const std::uint32_t button = arg(1) == "left" ? 0x110 : 0x111;
            if (command != "up") {
                zwlr_virtual_pointer_v1_button(pointer.device, now_ms(), button, 1);
                zwlr_virtual_pointer_v1_frame(pointer.device);
            }
            if (command == "click") {
                // A hand's click is not one instant: clients see the press first.
                wl_display_roundtrip(display);
                usleep(30 * 1000);
            }
            if (command != "down") {
                zwlr_virtual_pointer_v1_button(pointer.device, now_ms(), button, 0);
                zwlr_virtual_pointer_v1_frame(pointer.device);
            }
            i += 1;
        } else if (command == "wait" && i + 1 < words.size()) {
            wl_display_roundtrip(display);
            usleep(static_cast<useconds_t>(std::atoi(arg(1).c_str())) * 1000);
            i += 1;
        } else {
            std::fprintf(stderr, "wlr_pointer: bad command %s\n", command.c_str());
            return false;
        }
        // Each command reaches the compositor before the next one is sent.
        wl_display_roundtrip(display);
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: wlr_pointer WIDTH HEIGHT - | COMMAND...\n");
        return 2;
    }
    const Pointer extent{nullptr, std::uint32_t(std::atol(argv[1])), std::uint32_t(std::atol(argv[2]))};
    if (extent.width == 0 || extent.height == 0) {
        std::fprintf(stderr, "wlr_pointer: bad desktop size %s x %s\n", argv[1], argv[2]);
        return 2;
    }
    wl_display *display = wl_display_connect(nullptr);
    if (!display) {
        std::fprintf(stderr, "wlr_pointer: no Wayland display\n");
        return 3;
    }
    wl_registry *registry = wl_display_get_registry(display);
    static const wl_registry_listener listener = {on_global, on_global_remove};
    wl_registry_add_listener(registry, &listener, nullptr);
    wl_display_roundtrip(display);
    if (!manager || !seat) {
        std::fprintf(stderr, "wlr_pointer: the compositor offers no zwlr_virtual_pointer_manager_v1 or no seat\n");
        return 3;
    }
    const Pointer pointer{zwlr_virtual_pointer_manager_v1_create_virtual_pointer(manager, seat), extent.width,
                          extent.height};
    wl_display_roundtrip(display);

    bool ok = true;
    if (argc == 4 && std::string(argv[3]) == "-") {
        std::string line;
        while (ok && std::getline(std::cin, line)) {
            std::istringstream stream(line);
            std::vector<std::string> words;
            for (std::string word; stream >> word;)
                words.push_back(word);
            ok = run(display, pointer, words);
            std::cout << (ok ? "done" : "failed") << std::endl;
        }
    } else {
        ok = run(display, pointer, std::vector<std::string>(argv + 3, argv + argc));
    }
    zwlr_virtual_pointer_v1_destroy(pointer.device);
    wl_seat_destroy(seat);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return ok ? 0 : 2;
}
