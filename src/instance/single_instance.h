#pragma once

#include <functional>
#include <memory>

// One running card per user session. The first start claims the session's
// instance; a later start finds it taken, asks the running program to bring
// its card to the front, and ends at once, before it has read the store or
// registered the hotkey. One implementation per platform, chosen by CMake
// (and, on Linux, by what the session offers at run time).
namespace instance {

// What other processes may ask of the running program. Each runs on the
// GUI thread.
struct Requests {
    std::function<void()> activate; // bring the card to the front
    std::function<void()> draw;     // draw one number, as the hotkey does
    std::function<void()> close;    // close as the window manager would
};

class SingleInstance {
  public:
    virtual ~SingleInstance() = default;

    // From now on, requests of other processes reach `requests`. Called once
    // the window exists.
    virtual void serve(Requests requests) = 0;

  protected:
    SingleInstance() = default;
    SingleInstance(const SingleInstance &) = delete;
    SingleInstance &operator=(const SingleInstance &) = delete;
};

// Claims the session's instance for this process. Null when another process
// holds it: that one has been asked to come to the front (as far as it
// answers within a second), and this process should end with status 0.
// Needs the GUI application to exist.
std::unique_ptr<SingleInstance> claim_single_instance();

} // namespace instance
