#pragma once

// What the X11 layer grabs for a combination: the keysym of each key of the
// grammar, and the states of the lock keys a grab must also be made in.
// Free of XCB, so that it can be read (and tested) without a display.

#include "key_names.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace hotkeys {

// The X keysym of `key`; 0 (NoSymbol) for none.
std::uint32_t keysym_of(Key key);

// The lock modifiers (CapsLock, NumLock, ScrollLock) a passive grab must
// also be made with, since it matches the modifier state exactly: every
// subset of the lock bits, leaving out a bit a wanted modifier shares or
// one counted already.
struct LockMasks {
    std::vector<std::uint16_t> combinations;
    std::uint16_t all = 0;
};
LockMasks lock_masks(std::uint16_t wanted, std::initializer_list<std::uint16_t> locks);

} // namespace hotkeys
