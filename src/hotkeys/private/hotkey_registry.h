#pragma once

// The registrations of a platform layer, found by the combination they name.
// Plain C++ on purpose: the Windows layer is cross-built and tested without Qt.

#include "hotkey_facility.h"
#include "key_names.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace hotkeys {

// Fills in `error` when the caller asked for it; false, for `return fail(...)`.
inline bool fail(HotkeyError *error, HotkeyError::Kind kind, std::string reason)
{
    if (error)
        *error = {kind, std::move(reason)};
    return false;
}

// `Native` is what the layer holds to undo one registration (a hotkey id,
// a set of key grabs).
template <typename Native> struct Registration {
    KeyCombination combination;
    HotkeyFacility::Callback callback;
    Native native;
};

template <typename Native> class HotkeyRegistry {
  public:
    using Entry = Registration<Native>;

    // False, with "... is already registered" in `error`, when `combination`
    // has a registration.
    bool is_free(const KeyCombination &combination, std::string *error) const
    {
        if (!find(combination))
            return true;
        if (error)
            *error = canonical_text(combination) + " is already registered";
        return false;
    }

    void add(const KeyCombination &combination, HotkeyFacility::Callback callback, Native native)
    {
        entries_.push_back({combination, std::move(callback), std::move(native)});
    }

    // Parses `text` and takes out the registration it names, handing back
    // what the layer must release; nothing, with the reason, when there is
    // no such registration.
    std::optional<Native> take(const std::string &text, std::string *error)
    {
        std::string parse_error;
        const std::optional<KeyCombination> combination = parse_key_combination(text, &parse_error);
        if (!combination) {
            if (error)
                *error = "nothing is registered for this text: " + parse_error;
            return std::nullopt;
        }
        const auto found = std::find_if(entries_.begin(), entries_.end(),
                                        [&](const Entry &e) { return e.combination == *combination; });
        if (found == entries_.end()) {
            if (error)
                *error = canonical_text(*combination) + " is not registered";
            return std::nullopt;
        }
        Native native = std::move(found->native);
        entries_.erase(found);
        return native;
    }

    std::vector<Entry> take_all() { return std::exchange(entries_, {}); }

    auto begin() { return entries_.begin(); }
    auto end() { return entries_.end(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

    // Runs the callback of an activated registration.
    static void activate(const Entry &entry)
    {
        // A copy: the callback may unregister, which destroys the original.
        const HotkeyFacility::Callback callback = entry.callback;
        if (callback)
            callback();
    }

  private:
    const Entry *find(const KeyCombination &combination) const
    {
        for (const Entry &e : entries_)
            if (e.combination == combination)
                return &e;
        return nullptr;
    }

    std::vector<Entry> entries_;
};

} // namespace hotkeys
