/*
 * Hands creation straight to the Windows layer, ignoring the program names.
 */
#include "hotkey_facility_layers.h"

namespace hotkeys {

std::unique_ptr<HotkeyFacility> create_platform_hotkey_facility(const ProgramNames &)
{
    return create_windows_hotkey_facility();
}

} // namespace hotkeys
