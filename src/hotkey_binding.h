#pragma once

#include "hotkey_facility.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QObject;

// The program's one system-wide hotkey on the platform's facility: what was
// last asked for (which the next change or the close releases), the answer
// of each request, of which only the latest speaks for the field, and a
// combination another program held at the last try, asked for again.
class HotkeyBinding {
  public:
    struct Handlers {
        // Each activation, on the thread of the binding's `context`.
        std::function<void()> activated;
        // A request that failed: its failure line and the text.
        std::function<void(const QString &line)> print_line;
        // The latest request's answer, and each later change of its reach:
        // why it fails, or nothing when it is registered.
        std::function<void(const std::optional<hotkeys::HotkeyError> &failure)> answered;
    };

    // Activations are handed to `context`'s thread and dropped once it is
    // gone; answers run where the facility gives them (the GUI thread).
    HotkeyBinding(std::unique_ptr<hotkeys::HotkeyFacility> facility, QObject *context, Handlers handlers);
    ~HotkeyBinding();
    HotkeyBinding(const HotkeyBinding &) = delete;
    HotkeyBinding &operator=(const HotkeyBinding &) = delete;

    // The first request, for the stored hotkey: prints `failure_line` and
    // the text when it fails, or nothing when the line is empty.
    void start(const QString &hotkey, const QString &failure_line);
    // Releases what was asked for last and asks for `hotkey` instead.
    void change(const QString &hotkey, const QString &failure_line);
    // Releases what was asked for last.
    void release();
    // Asks again, quietly, for a combination another program held at the
    // last answer: it may have let it go since.
    void retry_if_taken();

    // What was asked for last.
    const QString &hotkey() const { return registered; }
    // Where the registered hotkey does not reach, why.
    std::optional<hotkeys::HotkeyLimitation> limitation() const;

  private:
    void request(const QString &hotkey, const QString &failure_line);

    QObject *context;
    Handlers handlers;
    QString registered;
    // Each request's number: only the latest one's answer is reported.
    quint64 requests = 0;
    // The latest request's answer: another program holds the combination.
    bool taken = false;
    // Last, so that it ends first: an answer it gives while it ends finds
    // the rest of the binding still there.
    std::unique_ptr<hotkeys::HotkeyFacility> facility;
};
