#pragma once

#include <functional>
#include <memory>
#include <string>

namespace hotkeys {

// A system-wide key combination facility. Texts are key names joined by "+"
// (see key_names.h); a registration is found again by the combination it
// names, not by its spelling. Every method is called from one thread (the
// GUI thread); the callback may run on a thread of the facility's own.
class HotkeyFacility {
  public:
    using Callback = std::function<void()>;

    virtual ~HotkeyFacility() = default;

    // Registers `text` so that every activation calls `callback`. Returns
    // false and, when `error` is given, says why; nothing stays registered
    // for `text` then.
    virtual bool register_hotkey(const std::string &text, Callback callback, std::string *error = nullptr) = 0;

    // Removes the registration made for `text`. Returns false (with a reason)
    // when there is none.
    virtual bool unregister_hotkey(const std::string &text, std::string *error = nullptr) = 0;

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
