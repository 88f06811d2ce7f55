/*
 * Runs a callback on events of one type by way of a small filter object per call. Each function
 * here makes an EventHook, which installs itself on the watched object and belongs to `owner`, so
 * callers keep no pointer to it. The filter returns false throughout, leaving the event to its
 * receiver.
 */
#include "event_hook.h"

#include <QPointer>

#include <utility>

namespace {

class EventHook final : public QObject {
  public:
    EventHook(QObject *watched, QEvent::Type type, bool once, QObject *owner, std::function<bool(QEvent *)> wanted,
              std::function<void(QEvent *)> handler)
        : QObject(owner)
        , watched(watched)
        , type(type)
        , once(once)
        , wanted(std::move(wanted))
        , handler(std::move(handler))
    {
        watched->installEventFilter(this);
    }

    ~EventHook() override
    {
        if (watched)
            watched->removeEventFilter(this);
    }

    Q_DISABLE_COPY_MOVE(EventHook)

    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (object != watched || event->type() != type || done || (wanted && !wanted(event)))
            return false;
        // Set before the handler runs: a matching event sent from inside it must not call a
        // one-time handler again.
        done = once;
        handler(event);
        if (done) {
            watched->removeEventFilter(this);
            // Deferred, because the hook is still inside its own eventFilter.
            deleteLater();
        }
        return false;
    }

  private:
    // Turns null if the watched object dies first; the destructor checks for that.
    QPointer<QObject> watched;
    const QEvent::Type type;
    const bool once;
    bool done = false;
    // Empty accepts every event of the type; a refused event doesn't use up a one-time hook.
    const std::function<bool(QEvent *)> wanted;
    const std::function<void(QEvent *)> handler;
};

} // namespace

void on_event(QObject *watched, QEvent::Type type, QObject *owner, std::function<void(QEvent *)> handler)
{
    new EventHook(watched, type, false, owner, {}, std::move(handler));
}

void on_first_event(QObject *watched, QEvent::Type type, QObject *owner, std::function<void(QEvent *)> handler)
{
    new EventHook(watched, type, true, owner, {}, std::move(handler));
}

void on_first_event(QObject *watched, QEvent::Type type, QObject *owner, std::function<bool(QEvent *)> wanted,
                    std::function<void(QEvent *)> handler)
{
    new EventHook(watched, type, true, owner, std::move(wanted), std::move(handler));
}
