#pragma once

#include "hotkey_facility.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Records what the window asks of the hotkey facility and can fire an
// activation from a thread of its own, as a real facility does. The state is
// shared so that the test still sees it after the window took the facility.
// With `deferred` set, requests wait for answer_next(), as they do with a
// facility that asks another process. Texts in `limited` register with that
// limitation, and change_limitation() changes one later, as the desktop's
// shortcut service coming or going does.
class FakeHotkeyFacility final : public hotkeys::HotkeyFacility {
  public:
    struct Request {
        std::string text;
        Callback callback;
        Answer answer;
    };

    struct State {
        std::mutex mutex;
        std::vector<std::string> calls;
        std::map<std::string, Callback> registered;
        // Texts that fail, and how.
        std::map<std::string, hotkeys::HotkeyError::Kind> rejected;
        bool deferred = false;
        std::vector<Request> pending;
        std::map<std::string, hotkeys::HotkeyLimitation> limited;
        LimitationWatch watch;

        void reject(std::initializer_list<std::string> texts,
                    hotkeys::HotkeyError::Kind kind = hotkeys::HotkeyError::Kind::Invalid)
        {
            for (const std::string &text : texts)
                rejected[text] = kind;
        }
    };

    explicit FakeHotkeyFacility(std::shared_ptr<State> state)
        : state(std::move(state))
    {
    }

    bool register_hotkey(const std::string &text, Callback callback, hotkeys::HotkeyError *error) override
    {
        std::lock_guard lock(state->mutex);
        state->calls.push_back("register " + text);
        return add(*state, text, std::move(callback), error);
    }

    void request_hotkey(const std::string &text, Callback callback, Answer answer) override
    {
        std::unique_lock lock(state->mutex);
        state->calls.push_back("register " + text);
        if (state->deferred) {
            state->pending.push_back({text, std::move(callback), std::move(answer)});
            return;
        }
        hotkeys::HotkeyError error;
        const bool ok = add(*state, text, std::move(callback), &error);
        lock.unlock();
        answer(ok ? std::nullopt : std::optional(error));
    }

    bool unregister_hotkey(const std::string &text, std::string *error) override
    {
        std::lock_guard lock(state->mutex);
        state->calls.push_back("unregister " + text);
        const auto dropped = std::erase_if(state->pending, [&](const Request &r) { return r.text == text; });
        if (state->registered.erase(text) == 0 && dropped == 0) {
            if (error)
                *error = "not registered";
            return false;
        }
        return true;
    }

    std::optional<hotkeys::HotkeyLimitation> limitation(const std::string &text) const override
    {
        std::lock_guard lock(state->mutex);
        const auto found = state->limited.find(text);
        if (found == state->limited.end() || !state->registered.count(text))
            return std::nullopt;
        return found->second;
    }

    void watch_limitations(LimitationWatch changed) override
    {
        std::lock_guard lock(state->mutex);
        state->watch = std::move(changed);
    }

    // Gives `text` a new limitation (or none) and tells the watcher, on
    // the calling thread.
    static void change_limitation(const std::shared_ptr<State> &state, const std::string &text,
                                  std::optional<hotkeys::HotkeyLimitation> limitation)
    {
        LimitationWatch watch;
        {
            std::lock_guard lock(state->mutex);
            if (limitation)
                state->limited[text] = *limitation;
            else
                state->limited.erase(text);
            watch = state->watch;
        }
        if (watch)
            watch(text);
    }

    // Answers the oldest waiting request, as the facility's event loop
    // would; false when none waits.
    static bool answer_next(const std::shared_ptr<State> &state)
    {
        std::unique_lock lock(state->mutex);
        if (state->pending.empty())
            return false;
        Request request = std::move(state->pending.front());
        state->pending.erase(state->pending.begin());
        hotkeys::HotkeyError error;
        const bool ok = add(*state, request.text, std::move(request.callback), &error);
        lock.unlock();
        request.answer(ok ? std::nullopt : std::optional(error));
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
    static bool add(State &state, const std::string &text, Callback callback, hotkeys::HotkeyError *error)
    {
        if (const auto found = state.rejected.find(text); found != state.rejected.end()) {
            if (error)
                *error = {found->second, "rejected"};
            return false;
        }
        if (state.registered.count(text)) {
            if (error)
                *error = {hotkeys::HotkeyError::Kind::Taken, "already registered"};
            return false;
        }
        state.registered[text] = std::move(callback);
        return true;
    }

    std::shared_ptr<State> state;
};
