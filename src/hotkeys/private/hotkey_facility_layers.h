#pragma once

// The layers behind create_platform_hotkey_facility, for the platform
// choosers and for the tests that drive one layer directly.

#include "hotkey_facility.h"

#include <chrono>
#include <memory>
#include <string>

namespace hotkeys {

// Every registration fails with `reason`.
std::unique_ptr<HotkeyFacility> create_no_hotkey_facility(std::string reason);

// Passive key grabs on the X display named by DISPLAY, served by an X
// connection and a thread of the facility's own; callbacks run on that
// thread. Null, with the reason in `error`, when the display can't be used.
// Only in builds with XCB.
std::unique_ptr<HotkeyFacility> create_x11_hotkey_facility(std::string *error = nullptr);

// RegisterHotKey on a thread of the facility's own, whose message loop
// takes the hotkeys; callbacks run on that thread. Only in Windows builds.
std::unique_ptr<HotkeyFacility> create_windows_hotkey_facility();

struct PortalOptions {
    // The application id the portal is told, where it lets a program
    // outside a sandbox name itself; the shortcut's description.
    std::string application_id;
    std::string description;
    // The one name of the portal's sessions (letters, digits and "_"):
    // KDE's backend names the shortcut's group in its settings after it
    // where the portal knows no application id.
    std::string session_name;
    // How long each answer of the portal is waited for before `fallback`
    // takes the registration; an answer that comes later still moves it to
    // the portal.
    std::chrono::milliseconds answer_timeout{5000};
    // A registration that follows an unregistration within this pause
    // waits until the typing has paused that long before the portal is
    // asked.
    std::chrono::milliseconds typing_pause{1000};
    // The program's name as its menu entry shows it, for the advice to
    // start it from there.
    std::string application_name;
};

// The hotkey as a shortcut of the desktop portal's GlobalShortcuts, on a
// session-bus connection of its own; where the portal can't bind it,
// `fallback` (may be null) registers it instead, limited to X11 windows'
// focus. One registration at a time. A shortcut the desktop has bound
// already (from an earlier run) is taken as it is; a registration that
// follows an unregistration (an edit) asks the desktop to bind the new
// combination, once. Needs a Qt event loop on the calling
// thread, where everything, callbacks included, runs. Only in builds with
// Qt's D-Bus module.
std::unique_ptr<HotkeyFacility> create_portal_hotkey_facility(std::unique_ptr<HotkeyFacility> fallback,
                                                              PortalOptions options);

} // namespace hotkeys
