/*
 * Turns hotkey text into a KeyCombination and back. The parser cuts the text at each "+", trims
 * the piece and has look_up classify it as a modifier or a key, then checks the finished
 * combination; the first problem ends the parse with a message. The way back joins modifier and
 * key names with "+", taking the first table entry that matches. Both directions read the same two
 * constant tables, so the order of entries matters as well as their content. Letters, digits and
 * function keys are computed from their position in the Key enum, which must therefore keep those
 * runs contiguous and in front.
 */
#include "key_names.h"

#include <array>

namespace hotkeys {
namespace {

struct KeyName {
    std::string_view name;
    Key key;
};

// The first name of each key is its canonical one.
constexpr KeyName named_keys[] = {
    {"space", Key::Space},
    {"tab", Key::Tab},
    {"enter", Key::Enter},
    {"return", Key::Enter},
    {"esc", Key::Escape},
    {"escape", Key::Escape},
    {"backspace", Key::Backspace},
    {"delete", Key::Delete},
    {"del", Key::Delete},
    {"insert", Key::Insert},
    {"ins", Key::Insert},
    {"home", Key::Home},
    {"end", Key::End},
    {"pageup", Key::PageUp},
    {"pgup", Key::PageUp},
    {"pagedown", Key::PageDown},
    {"pgdn", Key::PageDown},
    {"up", Key::Up},
    {"down", Key::Down},
    {"left", Key::Left},
    {"right", Key::Right},
    {"printscreen", Key::PrintScreen},
    {"print screen", Key::PrintScreen},
    {"pause", Key::Pause},
    {"plus", Key::Plus},
    {"minus", Key::Minus},
    {"-", Key::Minus},
    {"equal", Key::Equal},
    {"=", Key::Equal},
    {"comma", Key::Comma},
    {",", Key::Comma},
    {"period", Key::Period},
    {".", Key::Period},
    {"slash", Key::Slash},
    {"/", Key::Slash},
    {"backslash", Key::Backslash},
    {"\\", Key::Backslash},
    {"semicolon", Key::Semicolon},
    {";", Key::Semicolon},
    {"apostrophe", Key::Apostrophe},
    {"quote", Key::Apostrophe},
    {"'", Key::Apostrophe},
    {"grave", Key::Grave},
    {"backtick", Key::Grave},
    {"`", Key::Grave},
    {"bracketleft", Key::BracketLeft},
    {"[", Key::BracketLeft},
    {"bracketright", Key::BracketRight},
    {"]", Key::BracketRight},
};

struct ModifierName {
    std::string_view name;
    Modifier modifier;
};

// Several names may share one bit. modifier_name returns the first match, so "ctrl" and "win" must
// stay ahead of their aliases or every canonical text changes.
constexpr ModifierName modifier_names[] = {
    {"ctrl", ModCtrl}, {"control", ModCtrl}, {"alt", ModAlt},  {"shift", ModShift},
    {"win", ModWin},   {"super", ModWin},    {"meta", ModWin}, {"cmd", ModWin},
};

// Longer than every name above; a longer name is unknown without a look-up.
constexpr std::size_t max_name_length = 16;

// A fixed ASCII test does not depend on the locale, and unlike std::isspace it is defined for
// negative char values, as bytes of UTF-8 text can be.
constexpr bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

constexpr char to_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && is_space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_space(s.back()))
        s.remove_suffix(1);
    return s;
}

// A name as it is quoted in an error: long input is cut so that a message
// stays one short line.
std::string quoted(std::string_view name)
{
    constexpr std::size_t shown = 24;
    // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict)
    // about "\"" + std::string(...).
    std::string text;
    // Room for the cut name, two quotation marks and three dots: 24 + 5 = 29 characters at most.
    text.reserve(shown + 5);
    text += '"';
    text.append(name.substr(0, shown));
    if (name.size() > shown)
        text += "...";
    text += '"';
    return text;
}

// The result of one look-up. Only the field that is_modifier selects has a meaning; the other
// holds a filler value.
struct Token {
    bool is_modifier = false;
    Modifier modifier = ModCtrl;
    Key key = Key::A;
};

// Classifies one name, which the caller has trimmed and found not empty. Computed keys are tried
// before the tables, so single letters and digits never reach them.
std::optional<Token> look_up(std::string_view name)
{
    // Lower case, with runs of inner white space as one blank ("print  screen").
    std::array<char, max_name_length> buffer{};
    std::size_t length = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (is_space(c)) {
            while (i + 1 < name.size() && is_space(name[i + 1]))
                ++i;
            c = ' ';
        }
        // Tested before each write, so the buffer can't overflow. The limit applies after blanks
        // are collapsed: "print", ten spaces and "screen" count as 12 characters and still match.
        if (length == buffer.size())
            return std::nullopt;
        buffer[length++] = to_lower(c);
    }
    const std::string_view lower(buffer.data(), length);

    if (length == 1 && lower[0] >= 'a' && lower[0] <= 'z')
        return Token{false, ModCtrl, static_cast<Key>(static_cast<int>(Key::A) + (lower[0] - 'a'))};
    if (length == 1 && lower[0] >= '0' && lower[0] <= '9')
        return Token{false, ModCtrl, static_cast<Key>(static_cast<int>(Key::Digit0) + (lower[0] - '0'))};
    // A lone "f" was already taken as a letter. The first digit must be 1 to 9, which refuses "f0"
    // and "f05"; "f12" gives 1 * 10 + 2 = 12 and so F1 + 11, while "f25" fails the limit below.
    if ((length == 2 || length == 3) && lower[0] == 'f' && lower[1] >= '1' && lower[1] <= '9') {
        int number = lower[1] - '0';
        if (length == 3) {
            if (lower[2] < '0' || lower[2] > '9')
                return std::nullopt;
            number = number * 10 + (lower[2] - '0');
        }
        if (number > 24)
            return std::nullopt;
        return Token{false, ModCtrl, static_cast<Key>(static_cast<int>(Key::F1) + number - 1)};
    }
    for (const auto &m : modifier_names)
        if (m.name == lower)
            return Token{true, m.modifier, Key::A};
    for (const auto &k : named_keys)
        if (k.name == lower)
            return Token{false, ModCtrl, k.key};
    return std::nullopt;
}

// The range test relies on F1 to F24 being adjacent in the enum.
bool needs_no_modifier(Key key)
{
    return (key >= Key::F1 && key <= Key::F24) || key == Key::PrintScreen || key == Key::Pause;
}

std::string_view modifier_name(Modifier modifier)
{
    for (const auto &m : modifier_names)
        if (m.modifier == modifier)
            return m.name;
    return {};
}

std::optional<KeyCombination> fail(std::string *error, std::string message)
{
    if (error)
        *error = std::move(message);
    return std::nullopt;
}

} // namespace

// Reads the text from left to right, collecting modifier bits until a key appears. `key_text`
// doubles as the flag that the key was seen and as the user's own spelling for messages; it is a
// view into `text`, so it must not outlive the call.
std::optional<KeyCombination> parse_key_combination(std::string_view text, std::string *error)
{
    // Blank text gets its own message here; otherwise the loop would report a missing key name.
    if (trimmed(text).empty())
        return fail(error, "the hotkey is empty");

    KeyCombination combination;
    std::optional<std::string_view> key_text;
    std::size_t start = 0;
    while (true) {
        const std::size_t plus = text.find('+', start);
        const std::string_view raw = text.substr(start, plus == std::string_view::npos ? text.npos : plus - start);
        const std::string_view name = trimmed(raw);
        if (name.empty())
            return fail(error, "a key name is missing (a \"+\" at an end or two in a row; the key + is \"plus\")");
        const std::optional<Token> token = look_up(name);
        if (!token)
            return fail(error, "unknown key name " + quoted(name));
        // Once there is a key, any further name is an error, and its kind only picks the message:
        // "r+ctrl" has the key too early, "a+b" has two keys.
        if (key_text) {
            if (token->is_modifier)
                return fail(error, "the key " + quoted(*key_text) + " must come last, after the modifiers");
            return fail(error, quoted(*key_text) + " and " + quoted(name) + " are two keys; a hotkey has one");
        }
        if (token->is_modifier) {
            // The test is on the bit, not the spelling, so "ctrl+control+r" is refused as well.
            if (combination.modifiers & token->modifier)
                return fail(error, "the modifier " + quoted(name) + " is given twice");
            combination.modifiers |= token->modifier;
        } else {
            combination.key = token->key;
            key_text = name;
        }
        if (plus == std::string_view::npos)
            break;
        // After a final "+" this equals text.size(), which substr still accepts. The next round
        // then gets an empty name and reports it, so "ctrl+" can't pass as complete.
        start = plus + 1;
    }

    if (!key_text)
        return fail(error, "only modifiers, no key");
    // Shift is left out of the mask on purpose: "shift+a" is refused, while "shift+f5" passes
    // through the first test.
    if (!needs_no_modifier(combination.key) && !(combination.modifiers & (ModCtrl | ModAlt | ModWin)))
        return fail(error, "the key " + quoted(*key_text) + " needs ctrl, alt or win");
    return combination;
}

// The comparisons go upwards through the enum, each relying on the earlier ones having returned.
// The views point to static storage and stay valid; a value outside the enum gives an empty view.
std::string_view key_name(Key key)
{
    static constexpr std::string_view letters = "abcdefghijklmnopqrstuvwxyz";
    static constexpr std::string_view digits = "0123456789";
    static constexpr std::string_view function_keys[] = {
        "f1",  "f2",  "f3",  "f4",  "f5",  "f6",  "f7",  "f8",  "f9",  "f10", "f11", "f12",
        "f13", "f14", "f15", "f16", "f17", "f18", "f19", "f20", "f21", "f22", "f23", "f24",
    };
    const int k = static_cast<int>(key);
    if (key <= Key::Z)
        return letters.substr(k - static_cast<int>(Key::A), 1);
    if (key <= Key::Digit9)
        return digits.substr(k - static_cast<int>(Key::Digit0), 1);
    if (key <= Key::F24)
        return function_keys[k - static_cast<int>(Key::F1)];
    for (const auto &n : named_keys)
        if (n.key == key)
            return n.name;
    return {};
}

// Letters come out in lower case: R is 17 places after A, so 'a' + 17 gives 'r'.
char key_character(Key key)
{
    const int k = static_cast<int>(key);
    if (key <= Key::Z)
        return static_cast<char>('a' + k - static_cast<int>(Key::A));
    if (key <= Key::Digit9)
        return static_cast<char>('0' + k - static_cast<int>(Key::Digit0));
    switch (key) {
    case Key::Plus:
        return '+';
    case Key::Minus:
        return '-';
    case Key::Equal:
        return '=';
    case Key::Comma:
        return ',';
    case Key::Period:
        return '.';
    case Key::Slash:
        return '/';
    case Key::Backslash:
        return '\\';
    case Key::Semicolon:
        return ';';
    case Key::Apostrophe:
        return '\'';
    case Key::Grave:
        return '`';
    case Key::BracketLeft:
        return '[';
    case Key::BracketRight:
        return ']';
    default:
        return 0;
    }
}

// The fixed order of the loop makes the text independent of how the user typed it:
// "Super+Control+R" parses to the same bits as "ctrl+win+r" and is written as the latter.
std::string canonical_text(const KeyCombination &combination)
{
    std::string text;
    for (const Modifier m : {ModCtrl, ModAlt, ModShift, ModWin}) {
        if (combination.modifiers & m) {
            text += modifier_name(m);
            text += '+';
        }
    }
    text += key_name(combination.key);
    return text;
}

} // namespace hotkeys
