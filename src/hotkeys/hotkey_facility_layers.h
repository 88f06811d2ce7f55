#pragma once

// The layers behind create_platform_hotkey_facility(), for the platform
// choosers and for the tests that drive one layer directly.

#include "hotkey_facility.h"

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

} // namespace hotkeys
