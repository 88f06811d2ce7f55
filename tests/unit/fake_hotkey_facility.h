#pragma once

#include "hotkey_facility.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// Records what the window asks of the hotkey facility and can fire an
// activation from a thread of its own, as a real facility does. The state is
// shared so that the test still sees it after the window took the facility.
class FakeHotkeyFacility final : public hotkeys::HotkeyFacility {
public:
    struct State {
        std::mutex mutex;
        std::vector<std::string> calls;
        std::map<std::string, Callback> registered;
        std::set<std::string> rejected;
    };

    explicit FakeHotkeyFacility(std::shared_ptr<State> state)
        : state(std::move(state))
    {
    }

    bool register_hotkey(const std::string &text, Callback callback, std::string *error) override
    {
        std::lock_guard lock(state->mutex);
        state->calls.push_back("register " + text);
        if (state->rejected.count(text) || state->registered.count(text)) {
            if (error)
                *error = "rejected";
            return false;
        }
        state->registered[text] = std::move(callback);
        return true;
    }

    bool unregister_hotkey(const std::string &text, std::string *error) override
    {
        std::lock_guard lock(state->mutex);
        state->calls.push_back("unregister " + text);
        if (state->registered.erase(text) == 0) {
            if (error)
                *error = "not registered";
            return false;
        }
        return true;
    }

    // Runs the registered callback for `text` on another thread; false when
    // nothing is registered for it.
    static bool fire(const std::shared_ptr<State> &state, const std::string &text)
    {
        Callback callback;
        {
            std::lock_guard lock(state->mutex);
            const auto found = state->registered.find(text);
            if (found == state->registered.end())
                return false;
            callback = found->second;
        }
        std::thread(callback).join();
        return true;
    }

private:
    std::shared_ptr<State> state;
};
