#include "window_loss.h"

#include "x11_events.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdint>

namespace desktop {

void when_destroyed_by_others(QWindow *window, QObject *context, std::function<void()> lost)
{
    x11::EventConnection *events = x11::EventConnection::instance();
    if (!events || !window || !context)
        return;
    const auto id = static_cast<xcb_window_t>(window->winId());
    // Selected on the program's own connection: Qt's selections on the
    // window stay as Qt made them.
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(events->connection(), id, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(events->connection());
    const QPointer<QWindow> watched(window);
    const QPointer<QObject> receiver(context);
    const int handler = events->add_handler([id, watched, receiver, lost](const xcb_generic_event_t &event) {
        if ((event.response_type & 0x7f) != XCB_DESTROY_NOTIFY)
            return;
        if (reinterpret_cast<const xcb_destroy_notify_event_t &>(event).window != id)
            return;
        // Qt's own destroy lets go of the platform window first, and a window
        // made anew has another id.
        if (!watched || !watched->handle() || watched->winId() != id || !receiver)
            return;
        QMetaObject::invokeMethod(receiver, lost, Qt::QueuedConnection);
    });
    QObject::connect(context, &QObject::destroyed, [handler] {
        // Null once the application has closed the connection.
        if (x11::EventConnection *open = x11::EventConnection::instance())
            open->remove_handler(handler);
    });
}

} // namespace desktop
