// The interval timer and the system-wide hotkey.

#include "vartel_rng.h"

#include "escape_line_edit.h"
#include "hotkey_facility.h"

#include <QTimer>

#include <limits>

void VartelRNG::setup_timer()
{
    timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &VartelRNG::generate_number);
    update_timer();
}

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
    const WholeNumber milliseconds = *seconds * 1000;
    timer->start(milliseconds >= longest ? longest : milliseconds.convert_to<int>());
}

void VartelRNG::validate_interval(const QString &text)
{
    const std::optional<WholeNumber> seconds = parse_whole_number(text);
    // Writing "0" runs this chain again, nested, before it goes on here.
    if (!seconds || *seconds < 0)
        interval_input->setText(QStringLiteral("0"));
    update_timer();
}

std::function<void()> VartelRNG::hotkey_activation()
{
    // Runs on the facility's thread: it only hands one draw to the GUI thread.
    return [this] { QMetaObject::invokeMethod(this, &VartelRNG::generate_number, Qt::QueuedConnection); };
}

void VartelRNG::setup_hotkey()
{
    request_hotkey(stored_hotkey(), QStringLiteral("Failed to register hotkey: "));
}

void VartelRNG::update_hotkey(const QString &new_hotkey)
{
    hotkey_facility->unregister_hotkey(stored_hotkey().toStdString());
    request_hotkey(new_hotkey, QStringLiteral("Failed to register new hotkey: "));
}

void VartelRNG::request_hotkey(const QString &hotkey, const QString &failure_line)
{
    // The answer may come later than the next edit; only the latest request
    // speaks for the field, while every failure still prints its line.
    const quint64 request = ++hotkey_requests;
    hotkey_facility->request_hotkey(
        hotkey.toStdString(), hotkey_activation(),
        [this, request, hotkey, failure_line](const std::optional<hotkeys::HotkeyError> &failure) {
            const bool latest = request == hotkey_requests;
            if (failure) {
                print_line(failure_line + hotkey);
                if (latest)
                    show_problem(hotkey_input, hotkey_problem_text(*failure));
                return;
            }
            if (!latest)
                return;
            settings.setValue(QStringLiteral("hotkey"), hotkey);
            show_problem(hotkey_input, QString());
        });
}
