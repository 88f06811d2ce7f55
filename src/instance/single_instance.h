#pragma once

#include <functional>
#include <memory>

// One running card per user session. The first start claims the session's
// instance; a later start finds it taken, asks the running program to bring
// its card to the front, and ends at once, before it has read the store or
// registered the hotkey. One implementation per platform, chosen by CMake
// (and, on Linux, by what the session offers at run time).
//
// A card that closes gives the instance up before its store's last write
// and keeps a second, "closing" claim until that write is done (until the
// SingleInstance is destroyed); a new start that takes the instance in
// between waits for the closing claim to go, within a few seconds, before
// it goes on to read the store. A start that finds the instance taken but
// gets no card back (its owner closed or died meanwhile) claims it again.
namespace instance {

// What other processes may ask of the running program. Each runs on the
// GUI thread.
struct Requests {
    // Brings the card to the front; false when the card is closing, so that
    // the one who asked starts a card of its own.
    std::function<bool()> activate;
    std::function<void()> draw;  // draw one number, as the hotkey does
    std::function<void()> close; // close as the window manager would
};

class SingleInstance {
  public:
    // Ends the closing claim, if hand_over() made one.
    virtual ~SingleInstance() = default;

    // From now on, requests of other processes reach `requests`. Called once
    // the window exists.
    virtual void serve(Requests requests) = 0;

    // The card has closed: a new start may take the instance from now on,
    // and waits for this one's destruction before it reads the store.
    virtual void hand_over() = 0;

  protected:
    SingleInstance() = default;
    SingleInstance(const SingleInstance &) = delete;
    SingleInstance &operator=(const SingleInstance &) = delete;
};

// The claim, in two steps around the GUI application's construction: what
// needs no application comes first, so that a second start usually ends
// without one, and a session bus that does not answer within half a second
// is known before Qt's own use of it could wait on it without a limit.
class Claim {
  public:
    // Takes the arguments the GUI application will take (the X display may
    // be named there).
    Claim(int argc, char *argv[]);
    ~Claim();
    Claim(const Claim &) = delete;
    Claim &operator=(const Claim &) = delete;

    // True when this start has already found another program's card and
    // asked it to come to the front (or found it hung and said so on
    // standard error): the process should end with status 0 now.
    bool settled_elsewhere() const { return settled_elsewhere_; }

    // With the GUI application: the rest of the claim. Null when another
    // process holds the instance (it was asked to show itself, as far as it
    // answered within half a second); the process should then end with
    // status 0.
    std::unique_ptr<SingleInstance> complete();

    struct State;

  private:
    std::unique_ptr<State> state_;
    bool settled_elsewhere_ = false;
};

} // namespace instance
