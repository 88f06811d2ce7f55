/*
 * Translates platform-neutral keys to X11 keysyms and lists the lock-modifier states that can
 * accompany a wanted modifier mask. Both functions are pure computations and need no display
 * connection.
 */
#include "key_symbols_x11.h"

#include <X11/keysym.h>

namespace hotkeys {

// Letters, digits and function keys are offsets into runs that are contiguous in the enum and in
// the keysyms alike; letters use the lower-case symbols. Other keys are mapped singly, and 0,
// which is NoSymbol in X11, means no match.
std::uint32_t keysym_of(Key key)
{
    const int k = static_cast<int>(key);
    if (key <= Key::Z)
        return XK_a + (k - static_cast<int>(Key::A));
    if (key <= Key::Digit9)
        return XK_0 + (k - static_cast<int>(Key::Digit0));
    if (key <= Key::F24)
        return XK_F1 + (k - static_cast<int>(Key::F1));
    switch (key) {
    case Key::Space:
        return XK_space;
    case Key::Tab:
        return XK_Tab;
    case Key::Enter:
        return XK_Return;
    case Key::Escape:
        return XK_Escape;
    case Key::Backspace:
        return XK_BackSpace;
    case Key::Delete:
        return XK_Delete;
    case Key::Insert:
        return XK_Insert;
    case Key::Home:
        return XK_Home;
    case Key::End:
        return XK_End;
    case Key::PageUp:
        return XK_Prior;
    case Key::PageDown:
        return XK_Next;
    case Key::Up:
        return XK_Up;
    case Key::Down:
        return XK_Down;
    case Key::Left:
        return XK_Left;
    case Key::Right:
        return XK_Right;
    case Key::PrintScreen:
        return XK_Print;
    case Key::Pause:
        return XK_Pause;
    case Key::Plus:
        return XK_plus;
    case Key::Minus:
        return XK_minus;
    case Key::Equal:
        return XK_equal;
    case Key::Comma:
        return XK_comma;
    case Key::Period:
        return XK_period;
    case Key::Slash:
        return XK_slash;
    case Key::Backslash:
        return XK_backslash;
    case Key::Semicolon:
        return XK_semicolon;
    case Key::Apostrophe:
        return XK_apostrophe;
    case Key::Grave:
        return XK_grave;
    case Key::BracketLeft:
        return XK_bracketleft;
    case Key::BracketRight:
        return XK_bracketright;
    default:
        return 0;
    }
}

LockMasks lock_masks(std::uint16_t wanted, std::initializer_list<std::uint16_t> locks)
{
    LockMasks masks;
    std::vector<std::uint16_t> free;
    for (const std::uint16_t lock : locks) {
        // Skips a lock that has no bit, overlaps the wanted modifiers or repeats an earlier one,
        // since it would only produce duplicate masks. The kept masks share no bits, so there are
        // at most 16 and the shift below stays in range.
        if (lock && !(lock & (wanted | masks.all))) {
            free.push_back(lock);
            masks.all |= lock;
        }
    }
    // Each bit of `subset` switches one lock on. With locks 2 and 16 and wanted 4, the masks are
    // 0, 2, 16 and 18; the empty one is always first, and `wanted` itself is not included.
    for (unsigned subset = 0; subset < (1u << free.size()); ++subset) {
        std::uint16_t mask = 0;
        for (std::size_t i = 0; i < free.size(); ++i)
            if (subset & (1u << i))
                mask |= free[i];
        masks.combinations.push_back(mask);
    }
    return masks;
}

} // namespace hotkeys
