#pragma once

// The session's instance on an X display: a selection that the running
// program owns through a window of its own, on an X connection of its own
// (so that none of Qt's events passes through this mechanism). Under a
// server grab exactly one of two starts finds it free. The X server drops a
// dead owner's selection at once, so a killed program never blocks a start.
//
// A second start sends the owner a message naming a window of its own and
// waits, within half a second, for the owner's answer: shown, or closing.
// An owner that is closing, or gone, lets the start claim again.

#include <functional>
#include <memory>
#include <string>

namespace instance {

class DisplayClaim {
  public:
    enum class Outcome {
        Ours,      // this process holds the instance
        Shown,     // the running program brought its card to the front
        Hung,      // the running program did not answer in time
        NoDisplay, // no X display to claim on
    };

    // Claims the instance named by `key` (so that sessions sharing a display
    // but not a bus stay apart) on the X display `display` (empty: the
    // environment's). Once it is ours, waits up to a few seconds for a
    // closing predecessor's claim to go. Null unless the outcome is Ours;
    // `hung_pid` is the unanswering program's process, or 0 when unknown.
    static std::unique_ptr<DisplayClaim> claim(const std::string &display, const std::string &key, Outcome *outcome,
                                               unsigned *hung_pid);

    // Gives up what it still holds.
    ~DisplayClaim();
    DisplayClaim(const DisplayClaim &) = delete;
    DisplayClaim &operator=(const DisplayClaim &) = delete;

    // From now on other starts' requests reach `activate`, on the GUI
    // thread, whose answer they get. Needs the GUI application.
    void serve(std::function<bool()> activate);

    // Gives the instance up and holds the closing claim until destroyed.
    void hand_over();

    struct Connection;

  private:
    explicit DisplayClaim(std::unique_ptr<Connection> connection);
    std::unique_ptr<Connection> connection_;
};

} // namespace instance
