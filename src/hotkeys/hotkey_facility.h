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

// What keeps a registration that holds from working everywhere.
struct HotkeyLimitation {
    enum class Kind {
        // It works only while a window of the X server has the keyboard
        // focus: in a Wayland session that is XWayland's windows, because
        // the desktop offers the program no system-wide shortcut.
        X11FocusOnly,
        // The desktop bound the shortcut to other keys, or to none; the
        // reason is the desktop's own description of what it bound.
        Rebound,
        // For now it reaches nothing: the way to the desktop broke and no
        // other way is left.
        Inactive,
        // The desktop is asking the user whether to bind it; from the end
        // of the portal layer's wait for an answer until the answer, it
        // works as X11FocusOnly does.
        Asking,
    };
    Kind kind = Kind::X11FocusOnly;
    std::string reason;

    friend bool operator==(const HotkeyLimitation &, const HotkeyLimitation &) = default;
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
    // process answer later from the caller's event loop, and say in their
    // own documentation how long they wait at most. An answer still due
    // when its text is unregistered or the facility is destroyed is never
    // given.
    virtual void request_hotkey(const std::string &text, Callback callback, Answer answer)
    {
        HotkeyError error;
        const bool registered = register_hotkey(text, std::move(callback), &error);
        answer(registered ? std::nullopt : std::optional<HotkeyError>(std::move(error)));
    }

    using LimitationWatch = std::function<void(const std::string &text)>;

    // What keeps the registration made for `text` from working everywhere;
    // nothing when it works everywhere, or when nothing is registered for
    // `text`. Known once the registration is answered.
    virtual std::optional<HotkeyLimitation> limitation(const std::string &text) const
    {
        static_cast<void>(text);
        return std::nullopt;
    }

    // From now on `changed` runs, on the calling thread and from its event
    // loop, whenever limitation() of a registration already answered
    // changes (the desktop's shortcut service went away, or came back). One
    // watcher at a time; a later call replaces it. Layers whose
    // registrations never change leave it uncalled.
    virtual void watch_limitations(LimitationWatch changed) { static_cast<void>(changed); }

  protected:
    HotkeyFacility() = default;
    HotkeyFacility(const HotkeyFacility &) = delete;
    HotkeyFacility &operator=(const HotkeyFacility &) = delete;
};

// What a desktop that binds the hotkey itself (the desktop portal) is told
// of the program, and shows in its dialogs and settings.
struct ProgramNames {
    // The desktop entry's file name without ".desktop".
    std::string application_id;
    // Letters, digits and "_": the one name of the program's sessions there.
    std::string session_name;
    // As the program's menu entry shows it, for the advice to start it there.
    std::string display_name;
    // What the hotkey does.
    std::string description;
};

// The facility of the platform the program runs on, chosen at run time where
// one build serves several (X11 or none). Never null: without a usable
// facility every registration fails with a reason.
std::unique_ptr<HotkeyFacility> create_platform_hotkey_facility(const ProgramNames &program);

} // namespace hotkeys
