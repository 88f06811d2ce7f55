#pragma once

// Key combinations in the form the desktop portal's GlobalShortcuts takes
// them: the XDG shortcuts format, modifiers in capitals joined by "+" to
// the key's XKB keysym name ("CTRL+ALT+r", "SHIFT+LOGO+F5", "CTRL+Page_Up").
// Plain C++, like the grammar it maps from.

#include "key_names.h"

#include <optional>
#include <string>
#include <string_view>

namespace hotkeys {

// The trigger a portal is asked for: modifiers CTRL, ALT, SHIFT and LOGO in
// that order, then the keysym name (letters in lower case, as XKB names the
// unshifted key).
std::string portal_trigger(const KeyCombination &combination);

// Reads a trigger back: the form above, and also the way desktops describe
// their bindings to people ("Ctrl+Alt+R", "Meta+Print"): names of modifiers
// and keys in any case, Control, Super and Meta as modifiers. Nothing for a
// text that names no combination of the grammar (a NUM modifier, an unknown
// key, a key that needs ctrl, alt or win and has none).
std::optional<KeyCombination> parse_portal_trigger(std::string_view trigger);

} // namespace hotkeys
