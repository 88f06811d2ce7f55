// The hotkey grammar: a text is either accepted, and then named by a
// canonical text that parses back to the same combination, or rejected with
// a reason. Nothing else: no crash, no exception, no time beyond linear.
// The same text read as a portal trigger names a combination or nothing,
// and every combination's trigger reads back as itself.

#include "fuzz_check.h"
#include "key_names.h"
#include "portal_trigger.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);

    std::string error;
    const std::optional<hotkeys::KeyCombination> combination = hotkeys::parse_key_combination(text, &error);
    if (const auto from_trigger = hotkeys::parse_portal_trigger(text))
        FUZZ_CHECK(hotkeys::parse_portal_trigger(hotkeys::portal_trigger(*from_trigger)) == from_trigger);

    // Names are matched without regard to ASCII case.
    std::string upper = text;
    for (char &c : upper) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    FUZZ_CHECK(hotkeys::parse_key_combination(upper) == combination);

    if (!combination) {
        FUZZ_CHECK(!error.empty());
        return 0;
    }
    const std::string canonical = hotkeys::canonical_text(*combination);
    std::string canonical_error;
    const auto reparsed = hotkeys::parse_key_combination(canonical, &canonical_error);
    FUZZ_CHECK(reparsed == combination);
    FUZZ_CHECK(hotkeys::canonical_text(*reparsed) == canonical);
    for (char c : canonical)
        FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));
    FUZZ_CHECK(!hotkeys::key_name(combination->key).empty());
    FUZZ_CHECK(hotkeys::parse_portal_trigger(hotkeys::portal_trigger(*combination)) == combination);
    return 0;
}
