// The interval timer and the system-wide hotkey.

#include "vartel_rng.h"

#include "application_identity.h"
#include "escape_line_edit.h"
#include "hotkey_binding.h"
#include "hotkey_facility.h"
#include "whole_number.h"

#include <QEvent>
#include <QTimer>

#include <limits>

// Must run before anything calls update_timer, which uses the timer without a null check.
void VartelRNG::setup_timer()
{
    timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &VartelRNG::generate_number);
    update_timer();
}

// Takes the period from the field's current text. Starting a QTimer that already runs restarts its
// countdown, so each call with a positive interval puts the next draw a full interval away.
void VartelRNG::update_timer()
{
    const std::optional<WholeNumber> seconds = parse_whole_number(interval_input->text());
    if (!seconds || *seconds <= 0) {
        timer->stop();
        return;
    }
    // QTimer counts in signed 32-bit milliseconds: longer intervals run at
    // the longest period it allows, and the field keeps what was typed.
    constexpr int longest = std::numeric_limits<int>::max();
    // Multiplied and compared as a WholeNumber and converted to int only below the limit: 2147483
    // seconds give 2147483000 ms, which fits, while 2147484 seconds give 2147484000 ms, past
    // 2147483647, and run at the longest period.
    const WholeNumber milliseconds = *seconds * 1000;
    timer->start(milliseconds >= longest ? longest : milliseconds.convert_to<int>());
}

// Replaces text that does not parse, or a negative number, with "0", which stops the timer. The
// nesting ends after one level, because "0" passes the check. update_timer reads the field again
// instead of taking this text, so the outer call also works with the replaced value.
void VartelRNG::validate_interval(const QString &text)
{
    const std::optional<WholeNumber> seconds = parse_whole_number(text);
    // Writing "0" runs this chain again, nested, before it goes on here.
    if (!seconds || *seconds < 0)
        interval_input->setText(QStringLiteral("0"));
    update_timer();
}

// The handlers capture this window, so the binding must not call them once the window is gone. The
// success branch of the answer goes through the hotkey_binding member, which therefore has to hold
// the binding before an answer arrives.
std::unique_ptr<HotkeyBinding> VartelRNG::bind_hotkeys(std::unique_ptr<hotkeys::HotkeyFacility> facility)
{
    return std::make_unique<HotkeyBinding>(std::move(facility), this,
                                           HotkeyBinding::Handlers{
                                               .activated = [this] { generate_number(); },
                                               .print_line = [](const QString &line) { print_line(line); },
                                               .answered =
                                                   [this](const std::optional<hotkeys::HotkeyError> &failure) {
                                                       // The store holds the field's text already: a start with
                                                       // nothing changed writes nothing.
                                                       if (failure)
                                                           show_problem(hotkey_input, hotkey_problem_text(*failure));
                                                       else
                                                           show_hotkey_limitation();
                                                   },
                                           });
}

void VartelRNG::setup_hotkey()
{
    hotkey_binding->start(stored_hotkey(), QStringLiteral("Failed to register hotkey: "));
}

void VartelRNG::update_hotkey(const QString &new_hotkey)
{
    hotkey_binding->change(new_hotkey, QStringLiteral("Failed to register new hotkey: "));
}

void VartelRNG::changeEvent(QEvent *event)
{
    // ActivationChange comes both when the window gains and when it loses activation;
    // isActiveWindow keeps the retry to the gain. The binding is used unchecked, so it must exist
    // before the window can be activated.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        hotkey_binding->retry_if_taken();
    QWidget::changeEvent(event);
}

void VartelRNG::show_hotkey_limitation()
{
    // With no limitation the text is empty, and show_problem is still called, so that a successful
    // answer also updates what an earlier failure set for the field.
    const std::optional<hotkeys::HotkeyLimitation> limitation = hotkey_binding->limitation();
    show_problem(hotkey_input, limitation ? hotkey_limitation_text(*limitation) : QString(), ProblemLevel::Limited);
}

std::unique_ptr<hotkeys::HotkeyFacility> create_hotkey_facility()
{
    return hotkeys::create_platform_hotkey_facility({
        .application_id = identity::application_id,
        .session_name = identity::name,
        .display_name = identity::display_name,
        .description = "Draw a new number",
    });
}

// Every kind except X11FocusOnly returns its text from the switch; that one goes on below, where
// the advice depends on the desktop read from the environment.
QString hotkey_limitation_text(const hotkeys::HotkeyLimitation &limitation)
{
    const QString reason = escape_control_characters(QString::fromStdString(limitation.reason));
    switch (limitation.kind) {
    case hotkeys::HotkeyLimitation::Kind::X11FocusOnly:
        break;
    case hotkeys::HotkeyLimitation::Kind::Rebound:
        // For this kind the reason holds the keys the desktop chose, so an empty one means that it
        // chose none.
        if (reason.isEmpty())
            return QStringLiteral("The desktop has bound no keys to the draw: choose them in its shortcut settings");
        return QStringLiteral("The desktop bound the draw to %1 instead: change it in its shortcut settings")
            .arg(reason);
    case hotkeys::HotkeyLimitation::Kind::Inactive:
        return QStringLiteral("Not working at the moment: %1").arg(reason);
    case hotkeys::HotkeyLimitation::Kind::Asking:
        return QStringLiteral("The desktop is asking you to allow the hotkey: answer its dialog");
    }

    // Where each desktop binds a command to a key of its own, and how far
    // XWayland's grab reaches there: KWin 6 passes key combinations with
    // Ctrl, Alt or Meta on to X11 programs by default (its "Legacy X11 App
    // Support"), KWin 5 and the others only to the focused X11 window.
    const QString desktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
    // XDG_CURRENT_DESKTOP may be a colon-separated list, such as "ubuntu:GNOME", so the name is
    // searched for, not compared whole.
    const bool kde = desktop.contains(QLatin1String("KDE"), Qt::CaseInsensitive);
    // An unset or non-numeric version reads as 0, so an unknown KDE gets the more cautious
    // focus-only text.
    const bool kwin_passes_combinations = kde && qEnvironmentVariableIntValue("KDE_SESSION_VERSION") >= 6;
    QString settings = QStringLiteral("your desktop's keyboard settings");
    if (desktop.contains(QLatin1String("GNOME"), Qt::CaseInsensitive))
        settings = QStringLiteral("GNOME Settings > Keyboard > View and Customize Shortcuts > Custom Shortcuts");
    else if (kwin_passes_combinations)
        settings = QStringLiteral("System Settings > Keyboard > Shortcuts > Add New > Command or Script");
    else if (kde)
        settings = QStringLiteral("System Settings > Shortcuts > Add New > Command or Script");
    else if (desktop.contains(QLatin1String("sway"), Qt::CaseInsensitive))
        settings = QStringLiteral("a bindsym line of sway's config");
    // gapplication reaches the program over the session bus, so a key the desktop itself binds to
    // this command does not depend on the X11 grab.
    const QString command =
        QStringLiteral("\"gapplication action %1 draw\"").arg(QString::fromLatin1(identity::application_id));
    const QString why = reason.isEmpty() ? QString() : QStringLiteral(" (") + reason + QLatin1Char(')');
    // The three texts go into one arg call, which fills the places in a single pass: a "%2" inside
    // the reason stays as it is, where chained calls would replace it.
    if (kwin_passes_combinations)
        return QStringLiteral("Works from any window while it has Ctrl, Alt or Meta and KWin lets X11 programs read "
                              "such keys, as it does unless System Settings > Legacy X11 App Support says otherwise%1. "
                              "To be independent of that, bind a key to the command %2 in %3")
            .arg(why, command, settings);
    return QStringLiteral("Works only while an X11 window has the keyboard focus%1. To draw from any window, bind a "
                          "key to the command %2 in %3")
        .arg(why, command, settings);
}
