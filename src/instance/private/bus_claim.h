#pragma once

// The instance on the session bus: the program owns the bus name of its
// desktop entry and serves its application interface there. Where an X
// display decides the instance, the name is only the interface's, taken
// when it is free; without one (a Wayland session without XWayland), the
// name is the instance itself, claimed without queueing so that exactly one
// of two starts gets it. The bus drops a dead owner's name at once.

#include "single_instance.h"

#include <memory>
#include <string>

namespace instance {

class ApplicationInterface;

class BusClaim {
  public:
    enum class Outcome {
        Ours,  // this process owns the name
        Shown, // its owner brought the card to the front
        Hung,  // its owner did not answer in time
        NoBus, // the bus did not answer: as if there were none
    };

    // Connects to the bus at `address` and exports the application interface
    // there. Waits for the bus: call it for a bus that has just answered.
    // Null when no connection could be made.
    static std::unique_ptr<BusClaim> connect(const std::string &address);

    // Gives up the name and whatever else it holds.
    ~BusClaim();
    BusClaim(const BusClaim &) = delete;
    BusClaim &operator=(const BusClaim &) = delete;

    // The name as the instance rule: without queueing, each step within half
    // a second; an owner that is closing or gone lets this start claim
    // again, and once the name is ours, a closing predecessor's claim is
    // waited for, within a few seconds. The launcher's tokens go with the
    // Activate to the owner, which hands the focus on with them; `hung_pid`
    // is the unanswering owner's process, or 0 when unknown.
    Outcome claim_name(const std::string &activation_token, const std::string &startup_id, unsigned *hung_pid);

    // The name for the interface alone, asked for without waiting: queued
    // behind a holder and taken when it lets go.
    void queue_for_name();

    void serve(Requests requests);

    // Gives the name up and holds the closing claim until destroyed.
    void hand_over();

    struct Connection;

  private:
    explicit BusClaim(std::unique_ptr<Connection> connection);
    std::unique_ptr<Connection> connection_;
};

} // namespace instance
