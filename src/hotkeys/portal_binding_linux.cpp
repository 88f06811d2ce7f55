#include "portal_binding_linux.h"

#include "portal_trigger.h"

#include <utility>

namespace hotkeys {
namespace {

// The program's one hotkey is the one shortcut of its session.
const QString shortcut_id = QStringLiteral("draw");
const std::string asking_reason = "the desktop is asking you to allow the shortcut";
// A desktop that binds without asking answers BindShortcuts within a few
// dozen milliseconds; one still silent after this has a person to ask.
constexpr std::chrono::milliseconds dialog_wait{250};

constexpr uint response_success = 0;
constexpr uint response_cancelled = 1;

} // namespace

std::string seconds_text(std::chrono::milliseconds wait)
{
    const auto tenths = (wait.count() + 50) / 100;
    std::string text = std::to_string(tenths / 10);
    if (tenths % 10)
        text += "." + std::to_string(tenths % 10);
    return text + " s";
}

bool describes(const std::optional<QString> &description, const KeyCombination &combination)
{
    if (!description)
        return true;
    if (description->trimmed().isEmpty())
        return false;
    const std::optional<KeyCombination> trigger = parse_portal_trigger(description->toStdString());
    return !trigger || *trigger == combination;
}

PortalBinding::PortalBinding(portal::ShortcutsClient &client, const PortalOptions &options, Handlers handlers)
    : client_(client)
    , options_(options)
    , handlers_(std::move(handlers))
{
    answer_timer_.setSingleShot(true);
    // Past the wait the caller may draw otherwise, but the request stays
    // heard: a late answer still binds. BindShortcuts is where desktops
    // show their dialog, and a person takes the time they take.
    connect(&answer_timer_, &QTimer::timeout, this, [this] {
        if (step_ == Step::BindShortcuts)
            handlers_.waiting(asking_reason, HotkeyLimitation::Kind::Asking);
        else
            handlers_.waiting("the desktop's shortcut service has not answered within " +
                                  seconds_text(options_.answer_timeout),
                              HotkeyLimitation::Kind::X11FocusOnly);
    });
    dialog_timer_.setSingleShot(true);
    connect(&dialog_timer_, &QTimer::timeout, this, [this] { handlers_.asking(asking_reason); });
}

void PortalBinding::start(const KeyCombination &combination, bool edit)
{
    combination_ = combination;
    edit_ = edit;
    listed_.reset();
    call(Step::CreateSession);
}

bool PortalBinding::is_ours(const QString &session, const QString &shortcut) const
{
    return !session_.isEmpty() && session == session_ && shortcut == shortcut_id;
}

portal::Shortcuts PortalBinding::shortcuts() const
{
    QVariantMap properties;
    properties.insert(QStringLiteral("description"), QString::fromStdString(options_.description));
    properties.insert(QStringLiteral("preferred_trigger"), QString::fromStdString(portal_trigger(combination_)));
    return {portal::Shortcut{shortcut_id, properties}};
}

// CreateSession carries the shortcut, and BindShortcuts carries it again
// where it is called. KDE Plasma 5.27's backend binds only what
// CreateSession's options carry, and its BindShortcuts opens System
// Settings' shortcut page; later backends bind in BindShortcuts.
void PortalBinding::call(Step step)
{
    step_ = step;
    const auto done = [this](const portal::Outcome &outcome) { answered(outcome); };
    if (step == Step::CreateSession)
        request_ = client_.create_session(QString::fromStdString(options_.session_name), shortcuts(), done);
    else if (step == Step::ListShortcuts)
        request_ = client_.list_shortcuts(session_, done);
    else
        request_ = client_.bind_shortcuts(session_, shortcuts(), done);
    answer_timer_.start(options_.answer_timeout);
    if (step == Step::BindShortcuts && dialog_wait < options_.answer_timeout)
        dialog_timer_.start(dialog_wait);
}

void PortalBinding::answered(const portal::Outcome &outcome)
{
    answer_timer_.stop();
    dialog_timer_.stop();
    request_.clear();
    if (outcome.failure) {
        // The list only spares a question; without it the desktop is asked.
        if (step_ == Step::ListShortcuts)
            call(Step::BindShortcuts);
        else
            refused(*outcome.failure);
        return;
    }
    // An answer that lists the shortcut bound it, whatever its code says:
    // GNOME 48 answers a BindShortcuts that bound with 2.
    const auto listed = portal::listed_shortcut(outcome.results, shortcut_id);
    if (listed)
        listed_ = listed;
    switch (step_) {
    case Step::CreateSession: {
        if (!listed && declined_or_refused(outcome.code))
            return;
        const std::optional<QString> session = portal::string_value(outcome.results, QStringLiteral("session_handle"));
        if (!session || !session->startsWith(u'/')) {
            refused("the desktop's portal made no shortcut session");
            return;
        }
        session_ = *session;
        next_step();
        return;
    }
    case Step::ListShortcuts:
        next_step();
        return;
    case Step::BindShortcuts:
        if (!listed && declined_or_refused(outcome.code))
            return;
        // KDE Plasma 5.27 answers 0 and lists nothing: what CreateSession
        // listed stays bound.
        handlers_.bound(listed_.value_or(std::nullopt));
        return;
    }
}

// Takes what the desktop has bound, or asks it for what it lacks.
void PortalBinding::next_step()
{
    const bool known = listed_.has_value();
    if (known && (!edit_ || describes(*listed_, combination_)))
        handlers_.bound(*listed_);
    else if (!known && !edit_ && step_ == Step::CreateSession)
        call(Step::ListShortcuts);
    else
        call(Step::BindShortcuts);
}

// A Response that bound nothing: the user said no, or the desktop did. The
// user's Cancel answers 1, and GNOME 48's answers BindShortcuts with 2 as
// it does everything: there, an answer without the shortcut is the user's
// unless the desktop could not name the program.
bool PortalBinding::declined_or_refused(uint code)
{
    if (code == response_success)
        return false;
    const bool users = code == response_cancelled || (step_ == Step::BindShortcuts && !client_.registration_problem());
    if (users) {
        abandon();
        handlers_.failed("the shortcut was declined in the desktop's dialog; edit the field, or start the program "
                         "again, to be asked again",
                         false);
    } else {
        refused("the desktop's portal refused the shortcut (answer " + std::to_string(code) + ")");
    }
    return true;
}

void PortalBinding::refused(std::string reason)
{
    // xdg-desktop-portal 1.22 refuses a program it can't name, and GNOME
    // binds nothing for one: the user can mend that, the program can't.
    if (const auto &problem = client_.registration_problem())
        reason = "the desktop knows no installed " + options_.application_name + " (" + *problem + "): start " +
                 options_.application_name + " from its installed menu entry";
    abandon();
    handlers_.failed(std::move(reason), true);
}

void PortalBinding::abandon()
{
    if (!session_.isEmpty())
        client_.close_session(session_);
    forget();
}

void PortalBinding::forget()
{
    if (!request_.isEmpty())
        client_.drop(request_);
    answer_timer_.stop();
    dialog_timer_.stop();
    request_.clear();
    session_.clear();
}

} // namespace hotkeys
