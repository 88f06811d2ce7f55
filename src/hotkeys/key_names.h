#pragma once

// The grammar of hotkey texts, shared by every platform layer. Plain C++ on
// purpose: the Windows layer is cross-built and tested without Qt.
//
// A text is key names joined by "+". Names are matched case-insensitively
// (ASCII) and white space around each name is ignored. Zero or more
// modifiers come first, each at most once, then exactly one key:
//   modifiers  ctrl | control, alt, shift, win | super | meta | cmd
//   keys       a-z, 0-9, f1-f24, space, tab, enter | return, esc | escape,
//              backspace, delete | del, insert | ins, home, end,
//              pageup | pgup, pagedown | pgdn, up, down, left, right,
//              print screen | printscreen, pause, and the punctuation keys
//              by symbol or name: plus (only by name, "+" joins names),
//              minus | -, equal | =, comma | ",", period | ., slash | /,
//              backslash | \, semicolon | ;, apostrophe | quote | ',
//              grave | backtick | `, bracketleft | [, bracketright | ]
// A key other than f1-f24, print screen and pause needs ctrl, alt or win:
// grabbing a bare typing or editing key (or one with Shift only) would take
// it away from every application, even while the user is still typing the
// combination into the settings field.
//
// Canonical text: lower case, modifiers in the order ctrl, alt, shift, win,
// then the key by its first name above, punctuation by name ("ctrl+alt+r",
// "ctrl+shift+f5", "win+minus", "alt+printscreen"). Two texts name the same
// combination exactly when their canonical texts are equal.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hotkeys {

enum Modifier : unsigned {
    ModCtrl = 1u << 0,
    ModAlt = 1u << 1,
    ModShift = 1u << 2,
    ModWin = 1u << 3,
};

// Platform-neutral key ids; each layer maps them to its own codes.
enum class Key : std::uint8_t {
    // clang-format off
    A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
    Digit0, Digit1, Digit2, Digit3, Digit4, Digit5, Digit6, Digit7, Digit8, Digit9,
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
    F13, F14, F15, F16, F17, F18, F19, F20, F21, F22, F23, F24,
    Space, Tab, Enter, Escape, Backspace, Delete, Insert, Home, End, PageUp, PageDown,
    Up, Down, Left, Right, PrintScreen, Pause,
    Plus, Minus, Equal, Comma, Period, Slash, Backslash, Semicolon, Apostrophe, Grave,
    BracketLeft, BracketRight,
    // clang-format on
};

struct KeyCombination {
    unsigned modifiers = 0; // Modifier bits
    Key key = Key::A;

    friend bool operator==(const KeyCombination &, const KeyCombination &) = default;
};

// Parses `text`; on failure returns nothing and, when `error` is given, says
// why. Linear in the length of the text.
std::optional<KeyCombination> parse_key_combination(std::string_view text, std::string *error = nullptr);

std::string canonical_text(const KeyCombination &combination);

// The key's canonical name ("r", "f5", "printscreen", "minus").
std::string_view key_name(Key key);

// The character a letter, digit or punctuation key stands for ('r', '7',
// '-', '+'), or 0 for the other keys (f1, space, up, ...). Layers that find
// the key by the character it produces on the current layout use it.
char key_character(Key key);

} // namespace hotkeys
