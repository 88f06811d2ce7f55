#pragma once

// One shortcut on its way to being bound by the desktop through the portal,
// for the portal layer (hotkey_facility_wayland.cpp), which decides what
// else draws meanwhile.
//
// The session always has the same name: desktops keep the user's binding
// per program (KDE's backend in a group of shortcuts named after the
// application, or after the session where the portal knows no application
// id), so one name keeps one group whatever combinations were asked for.
// What the desktop bound already (CreateSession's answer, else
// ListShortcuts) is taken as it is: asking again would show the desktop's
// dialog or settings page at every start. Only an edit asks BindShortcuts
// for the new combination.

#include "hotkey_facility.h"
#include "hotkey_facility_layers.h"
#include "key_names.h"
#include "portal_shortcuts_linux.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace hotkeys {

class PortalBinding final : public QObject {
  public:
    struct Handlers {
        // Bound; the desktop's description of the trigger, when it gave one.
        std::function<void(const std::optional<QString> &description)> bound;
        // Nothing bound, and nothing of it left at the portal. `lasting`:
        // the portal can't bind here (not the user's no).
        std::function<void(std::string reason, bool lasting)> failed;
        // No answer within the wait: why, and whether a person is being
        // asked. The answer, when it comes, is one of the two above.
        std::function<void(std::string reason, HotkeyLimitation::Kind kind)> waiting;
        // BindShortcuts has had no answer for a moment: the desktop is
        // asking the user, and its dialog shows, long before the wait above
        // ends. The answer, when it comes, is one of the first two.
        std::function<void(std::string reason)> asking;
    };

    PortalBinding(portal::ShortcutsClient &client, const PortalOptions &options, Handlers handlers);

    // Asks for `combination`; `edit`: asked even where the desktop has a
    // binding. Only while nothing is asked (!asking()).
    void start(const KeyCombination &combination, bool edit);
    bool asking() const { return !request_.isEmpty(); }
    const QString &session() const { return session_; }
    // Whether an Activated or Deactivated is about the bound shortcut.
    bool is_ours(const QString &session, const QString &shortcut) const;

    // Lets go of what the portal holds or is making: the session is
    // closed, and a session still to come is closed when it comes.
    void abandon();
    // The session, or the portal, ended: nothing is left to let go of.
    void forget();

  private:
    enum class Step { CreateSession, ListShortcuts, BindShortcuts };

    void call(Step step);
    void answered(const portal::Outcome &outcome);
    void next_step();
    bool declined_or_refused(uint code);
    void refused(std::string reason);
    portal::Shortcuts shortcuts() const;

    portal::ShortcutsClient &client_;
    const PortalOptions &options_;
    Handlers handlers_;
    KeyCombination combination_{};
    bool edit_ = false;
    QString session_;
    // The request whose Response is awaited, and which it is.
    QString request_;
    Step step_ = Step::CreateSession;
    // What the desktop has bound, as its answers listed it.
    std::optional<std::optional<QString>> listed_;
    QTimer answer_timer_;
    QTimer dialog_timer_;
};

// Whether a description of a trigger names `combination`, or says too
// little to tell that it doesn't.
bool describes(const std::optional<QString> &description, const KeyCombination &combination);

// A wait in seconds, to a tenth: "0.5 s", "5 s".
std::string seconds_text(std::chrono::milliseconds wait);

} // namespace hotkeys
