/*
 * Stands in where no hotkeys can be had: registering fails as Unavailable with the reason given at
 * creation, and unregistering fails too.
 */
#include "hotkey_facility_layers.h"
#include "hotkey_registry.h"

#include <utility>

namespace hotkeys {
namespace {

class NoHotkeyFacility final : public HotkeyFacility {
  public:
    explicit NoHotkeyFacility(std::string reason)
        : reason_(std::move(reason))
    {
    }

    // The callback is dropped uncalled. The inherited request_hotkey comes through here, so its
    // answer carries the same reason before it returns.
    bool register_hotkey(const std::string &, Callback, HotkeyError *error) override
    {
        return fail(error, HotkeyError::Kind::Unavailable, reason_);
    }

    bool unregister_hotkey(const std::string &, std::string *error) override
    {
        if (error)
            *error = "nothing is registered";
        return false;
    }

  private:
    std::string reason_;
};

} // namespace

std::unique_ptr<HotkeyFacility> create_no_hotkey_facility(std::string reason)
{
    return std::make_unique<NoHotkeyFacility>(std::move(reason));
}

} // namespace hotkeys
