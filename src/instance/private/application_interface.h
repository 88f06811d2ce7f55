#pragma once

// The program's public face on the session bus, as desktops and
// `gapplication` use it: org.freedesktop.Application (Activate brings the
// card to the front, Open does the same, ActivateAction runs an action) and
// GLib's org.gtk.Actions, with the one action "draw", which has neither a
// parameter nor a state.
//
// Calls are judged where they arrive, on the connection's own thread, and
// read no further than the answer needs: a platform_data of a million keys
// is never taken apart, a name of megabytes is refused with a short error
// that does not repeat it, and the memory of a large call goes back to the
// system. Only requests that pass reach the GUI thread.

#include "application_identity.h"
#include "single_instance.h"

#include <QDBusConnection>
#include <QString>

#include <memory>

namespace instance {

// org.freedesktop.Application lives at the bus name written as a path.
inline const QString application_bus_name = QString::fromLatin1(identity::application_id);
inline const QString application_object_path = QString::fromLatin1(identity::object_path);

class ApplicationInterface {
  public:
    // Exports the interface on `bus`. Construct and destroy on the GUI thread.
    explicit ApplicationInterface(QDBusConnection bus);
    ~ApplicationInterface();
    ApplicationInterface(const ApplicationInterface &) = delete;
    ApplicationInterface &operator=(const ApplicationInterface &) = delete;

    bool exported() const { return exported_; }

    // Requests reach `requests` from now on. Before, an Activate is answered
    // as shown (the card is about to be), and an action waits for this.
    void serve(Requests requests);

    // The card is closing: Activate is answered so from now on, also where
    // it still waits for the GUI thread.
    void closing();

    struct Handler;

  private:
    QDBusConnection bus_;
    Handler *handler_ = nullptr;   // lives on the connection's thread
    std::unique_ptr<QObject> gui_; // the GUI thread's end, where requests run
    std::shared_ptr<Requests> requests_;
    bool exported_ = false;
};

} // namespace instance
