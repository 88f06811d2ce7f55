#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace hotkeys {

// Why a combination could not be registered.
struct HotkeyError {
    enum class Kind {
        // Not a combination of the key-name grammar, or one that no key of
        // the current keyboard can type.
        Invalid,
        // Another program (or another registration) holds the combination.
        Taken,
        // The desktop offers no system-wide hotkeys, or the way to them broke.
        Unavailable,
    };
    Kind kind = Kind::Unavailable;
    std::string reason;
};

// A system-wide key combination facility. Texts are key names joined by "+"
// (see key_names.h); a registration is found again by the combination it
// names, not by its spelling. Every method is called from one thread (the
// GUI thread); the callback may run on a thread of the facility's own.
class HotkeyFacility {
  public:
    using Callback = std::function<void()>;
    // The outcome of a request: nothing when the combination is registered.
    using Answer = std::function<void(const std::optional<HotkeyError> &failure)>;

    virtual ~HotkeyFacility() = default;

    // Registers `text` so that every activation calls `callback`. Returns
    // false and, when `error` is given, says why; nothing stays registered
    // for `text` then.
    virtual bool register_hotkey(const std::string &text, Callback callback, HotkeyError *error = nullptr) = 0;

    // Removes the registration made for `text`, or drops a request for it
    // still waiting for its answer. Returns false (with a reason) when there
    // is neither.
    virtual bool unregister_hotkey(const std::string &text, std::string *error = nullptr) = 0;

    // The registration for a caller that must not wait: `answer` runs once,
    // on the calling thread, with the outcome. Layers that know at once
    // answer before returning (this default); layers that must ask another
    // process answer later from the caller's event loop. An answer still
    // due when its text is unregistered or the facility is destroyed is
    // never given.
    virtual void request_hotkey(const std::string &text, Callback callback, Answer answer)
    {
        HotkeyError error;
        const bool registered = register_hotkey(text, std::move(callback), &error);
        answer(registered ? std::nullopt : std::optional<HotkeyError>(std::move(error)));
    }

  protected:
    HotkeyFacility() = default;
    HotkeyFacility(const HotkeyFacility &) = delete;
    HotkeyFacility &operator=(const HotkeyFacility &) = delete;
};

// The facility of the platform the program runs on, chosen at run time where
// one build serves several (X11 or none). Never null: without a usable
// facility every registration fails with a reason.
std::unique_ptr<HotkeyFacility> create_platform_hotkey_facility();

} // namespace hotkeys
