/*
 * Gives callers a facility object that carries the reason, ignoring the program names.
 */
#include "hotkey_facility_layers.h"

namespace hotkeys {

std::unique_ptr<HotkeyFacility> create_platform_hotkey_facility(const ProgramNames &)
{
    return create_no_hotkey_facility("no system-wide hotkey facility on this platform");
}

} // namespace hotkeys
