#include "hotkey_binding.h"

#include <QMetaObject>
#include <QObject>

HotkeyBinding::HotkeyBinding(std::unique_ptr<hotkeys::HotkeyFacility> facility, QObject *context, Handlers handlers)
    : context(context)
    , handlers(std::move(handlers))
    , facility(std::move(facility))
{
}

HotkeyBinding::~HotkeyBinding() = default;

void HotkeyBinding::start(const QString &hotkey, const QString &failure_line)
{
    // A registration can lose (or regain) its reach while the program runs;
    // the field follows it for the text it holds.
    facility->watch_limitations([this](const std::string &text) {
        if (QString::fromStdString(text) == registered)
            handlers.answered(std::nullopt);
    });
    registered = hotkey;
    request(hotkey, failure_line);
}

void HotkeyBinding::change(const QString &hotkey, const QString &failure_line)
{
    release();
    registered = hotkey;
    request(hotkey, failure_line);
}

void HotkeyBinding::release()
{
    facility->unregister_hotkey(registered.toStdString());
}

void HotkeyBinding::retry_if_taken()
{
    if (taken)
        request(registered, QString());
}

std::optional<hotkeys::HotkeyLimitation> HotkeyBinding::limitation() const
{
    return facility->limitation(registered.toStdString());
}

void HotkeyBinding::request(const QString &hotkey, const QString &failure_line)
{
    // The answer may come later than the next edit; only the latest request
    // speaks for the field, while every failure still prints its line.
    const quint64 request = ++requests;
    taken = false;
    // Runs on the facility's thread: it only hands the activation over.
    auto activation = [context = context, activated = handlers.activated] {
        QMetaObject::invokeMethod(context, activated, Qt::QueuedConnection);
    };
    facility->request_hotkey(hotkey.toStdString(), std::move(activation),
                             [this, request, hotkey, failure_line](const std::optional<hotkeys::HotkeyError> &failure) {
                                 if (failure && !failure_line.isEmpty())
                                     handlers.print_line(failure_line + hotkey);
                                 if (request != requests)
                                     return;
                                 taken = failure && failure->kind == hotkeys::HotkeyError::Kind::Taken;
                                 handlers.answered(failure);
                             });
}
