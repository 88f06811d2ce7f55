/*
 * Translates key combinations to the portal's trigger text and back, using the same name tables in
 * both directions. Writing joins one name for each modifier set, in a fixed order, to a single key
 * name. Reading splits the text at its last plus, looks up the key, collects the modifiers, and
 * then puts the result through the grammar's own parser, which has the final say. Any part that is
 * not recognised makes the whole reading fail with an empty optional.
 */
#include "portal_trigger.h"

#include <array>
#include <utility>

namespace hotkeys {
namespace {

// Keysym names of the keys that are not letters, digits or function keys.
constexpr std::pair<Key, std::string_view> keysym_names[] = {
    {Key::Space, "space"},
    {Key::Tab, "Tab"},
    {Key::Enter, "Return"},
    {Key::Escape, "Escape"},
    {Key::Backspace, "BackSpace"},
    {Key::Delete, "Delete"},
    {Key::Insert, "Insert"},
    {Key::Home, "Home"},
    {Key::End, "End"},
    {Key::PageUp, "Page_Up"},
    {Key::PageDown, "Page_Down"},
    {Key::Up, "Up"},
    {Key::Down, "Down"},
    {Key::Left, "Left"},
    {Key::Right, "Right"},
    {Key::PrintScreen, "Print"},
    {Key::Pause, "Pause"},
    {Key::Plus, "plus"},
    {Key::Minus, "minus"},
    {Key::Equal, "equal"},
    {Key::Comma, "comma"},
    {Key::Period, "period"},
    {Key::Slash, "slash"},
    {Key::Backslash, "backslash"},
    {Key::Semicolon, "semicolon"},
    {Key::Apostrophe, "apostrophe"},
    {Key::Grave, "grave"},
    {Key::BracketLeft, "bracketleft"},
    {Key::BracketRight, "bracketright"},
};

// Other names the same keysyms go by, in XKB or in desktops' descriptions.
constexpr std::pair<Key, std::string_view> other_names[] = {
    {Key::PageUp, "Prior"},        {Key::PageDown, "Next"},      {Key::PageUp, "PgUp"}, {Key::PageDown, "PgDown"},
    {Key::Enter, "Enter"},         {Key::Escape, "Esc"},         {Key::Delete, "Del"},  {Key::Insert, "Ins"},
    {Key::Backspace, "Backspace"}, {Key::PrintScreen, "SysReq"},
};

// Order matters here: portal_trigger writes the first name it finds for a modifier, so LOGO must
// stay ahead of SUPER and META, which are accepted only when reading.
constexpr std::pair<Modifier, std::string_view> modifier_names[] = {
    {ModCtrl, "CTRL"},    {ModAlt, "ALT"},   {ModShift, "SHIFT"}, {ModWin, "LOGO"},
    {ModCtrl, "CONTROL"}, {ModWin, "SUPER"}, {ModWin, "META"},
};

// Folds ASCII letters only, so the result does not depend on the locale; other bytes must match
// exactly.
bool same_letters(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// The tables are tried before the grammar, so a keysym name such as "Page_Up" is found whether or
// not the grammar knows it.
std::optional<Key> key_of(std::string_view name)
{
    for (const auto &[key, keysym] : keysym_names)
        if (same_letters(name, keysym))
            return key;
    for (const auto &[key, other] : other_names)
        if (same_letters(name, other))
            return key;
    // Letters, digits and f1-f24 as the grammar has them; "Print Screen"
    // and the punctuation symbols too.
    if (name.find('+') != std::string_view::npos)
        return std::nullopt;
    // The grammar parses whole combinations and refuses some keys without a modifier, so "r" is
    // tried as "ctrl+r" and only the key is kept. A plus in the name is turned away first, or a
    // modifier inside it would be lost silently.
    std::string text = "ctrl+";
    text += name;
    const std::optional<KeyCombination> combination = parse_key_combination(text);
    return combination ? std::optional<Key>(combination->key) : std::nullopt;
}

} // namespace

std::string portal_trigger(const KeyCombination &combination)
{
    std::string trigger;
    // This list, not the bit values, fixes the order of the output.
    for (const Modifier m : {ModCtrl, ModAlt, ModShift, ModWin}) {
        if (!(combination.modifiers & m))
            continue;
        for (const auto &[modifier, name] : modifier_names) {
            if (modifier == m) {
                trigger += name;
                trigger += '+';
                // Without this stop, ctrl would come out as "CTRL+CONTROL+".
                break;
            }
        }
    }
    const Key key = combination.key;
    // Relies on F1 to F24 being consecutive in Key. Only the first character of the grammar's name
    // is replaced, so F5 keeps its "5" and becomes "F5".
    if (key >= Key::F1 && key <= Key::F24) {
        std::string_view name = key_name(key);
        trigger += 'F';
        trigger += name.substr(1);
        return trigger;
    }
    for (const auto &[k, keysym] : keysym_names) {
        if (k == key) {
            trigger += keysym;
            return trigger;
        }
    }
    trigger += key_name(key); // a letter or a digit
    return trigger;
}

std::optional<KeyCombination> parse_portal_trigger(std::string_view trigger)
{
    // The key is what follows the last "+", so that "CTRL+plus" and a
    // description's "Ctrl++" both end in the plus key.
    if (trigger.empty())
        return std::nullopt;
    // "CTRL+ALT+r" splits at index 8, into "CTRL+ALT" and "r".
    std::size_t split = trigger.rfind('+');
    std::string_view key_text = split == std::string_view::npos ? trigger : trigger.substr(split + 1);
    std::string_view modifiers_text = split == std::string_view::npos ? std::string_view() : trigger.substr(0, split);
    // In "Ctrl++" the last plus is at 5 with nothing after it and another plus at 4, so the key is
    // "plus" and the modifiers are "Ctrl".
    if (key_text.empty() && split != std::string_view::npos && split > 0 && trigger[split - 1] == '+') {
        key_text = "plus";
        modifiers_text = trigger.substr(0, split - 1);
    }
    const std::optional<Key> key = key_of(key_text);
    if (!key)
        return std::nullopt;

    KeyCombination combination;
    combination.key = *key;
    std::size_t start = 0;
    // The bound includes the end of the text so that an empty name after a trailing plus is still
    // looked at and refused: "CTRL++r" leaves "CTRL+" here.
    while (!modifiers_text.empty() && start <= modifiers_text.size()) {
        const std::size_t plus = modifiers_text.find('+', start);
        const std::string_view name =
            modifiers_text.substr(start, plus == std::string_view::npos ? modifiers_text.npos : plus - start);
        bool known = false;
        for (const auto &[modifier, modifier_name] : modifier_names) {
            if (same_letters(name, modifier_name)) {
                // A modifier may appear once, under whichever name: "SUPER+META+F5" is refused
                // because both set ModWin.
                if (combination.modifiers & modifier)
                    return std::nullopt;
                combination.modifiers |= modifier;
                known = true;
                break;
            }
        }
        if (!known)
            return std::nullopt;
        if (plus == std::string_view::npos)
            break;
        start = plus + 1;
    }
    // Only what the grammar itself accepts.
    if (!parse_key_combination(canonical_text(combination)))
        return std::nullopt;
    // key_of may have found the key with a ctrl the text never had, so the check just above is
    // what refuses a key that lacks a modifier it needs.
    return combination;
}

} // namespace hotkeys
