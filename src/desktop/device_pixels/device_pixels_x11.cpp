// The X server places windows in its own pixels. At a device pixel ratio
// other than 1 (Xft.dpi 120 or 144) Qt's logical places stand 1.25 or 1.5 of
// them apart; at 1 both are the same and the program keeps Qt's.

#include "device_pixels.h"
#include "pixel_scale.h"
#include "x11_support.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <array>
#include <cmath>
#include <cstring>

namespace desktop {

namespace {

using x11::take_reply;

// The window's X id where the program places it in the server's pixels.
xcb_window_t scaled_window(QWindow *window, xcb_connection_t *connection)
{
    if (!connection || !window || !window->handle() || window->devicePixelRatio() == 1.0)
        return XCB_WINDOW_NONE;
    return static_cast<xcb_window_t>(window->winId());
}

xcb_window_t root(xcb_connection_t *connection)
{
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    return screen ? screen->root : xcb_window_t(XCB_WINDOW_NONE);
}

// XInput 2's pointer events as the protocol lays them out (and XCB, which
// puts the full sequence after the first 32 bytes); xinput.h is not
// everywhere.
struct XiPointerEvent {
    uint8_t response_type;
    uint8_t extension;
    uint16_t sequence;
    uint32_t length;
    uint16_t event_type;
    uint16_t deviceid;
    xcb_timestamp_t time;
    uint32_t detail;
    xcb_window_t root;
    xcb_window_t event;
    xcb_window_t child;
    uint32_t full_sequence;
    int32_t root_x; // 16.16 fixed point
    int32_t root_y;
};
constexpr uint16_t XI_BUTTON_PRESS = 4;
constexpr uint16_t XI_MOTION = 6;

// The pointer's place at the last pointer events Qt was handed: Qt turns
// each into a mouse event of the same time after it has passed the filter.
class PointerRecord final : public QAbstractNativeEventFilter {
  public:
    explicit PointerRecord(xcb_connection_t *connection)
    {
        const char name[] = "XInputExtension";
        const auto reply = take_reply(
            xcb_query_extension_reply(connection, xcb_query_extension(connection, sizeof(name) - 1, name), nullptr));
        xinput = reply && reply->present ? reply->major_opcode : 0;
    }

    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        switch (event->response_type & 0x7f) {
        case XCB_BUTTON_PRESS:
        case XCB_BUTTON_RELEASE:
        case XCB_MOTION_NOTIFY: {
            // The three share their layout up to the root's place.
            const auto *core = static_cast<const xcb_button_press_event_t *>(message);
            note(core->time, QPoint(core->root_x, core->root_y));
            break;
        }
        case XCB_GE_GENERIC: {
            XiPointerEvent xi{};
            std::memcpy(&xi, message, sizeof(xi));
            if (xinput != 0 && xi.extension == xinput && xi.event_type >= XI_BUTTON_PRESS && xi.event_type <= XI_MOTION)
                note(xi.time, QPoint(xi.root_x >> 16, xi.root_y >> 16));
            break;
        }
        default:
            break;
        }
        return false;
    }

    std::optional<QPoint> at(quint64 time) const
    {
        // The newest of that time: a motion and the press it led to share it.
        for (std::size_t i = 0; i < seen.size(); ++i) {
            const Seen &entry = seen[(next + seen.size() - 1 - i) % seen.size()];
            if (entry.valid && entry.time == time)
                return entry.at;
        }
        return std::nullopt;
    }

  private:
    void note(xcb_timestamp_t time, QPoint at)
    {
        seen[next] = Seen{true, time, at};
        next = (next + 1) % seen.size();
    }

    struct Seen {
        bool valid = false;
        quint64 time = 0;
        QPoint at;
    };
    // More than Qt hands on in one go before its mouse events are sent.
    std::array<Seen, 64> seen{};
    std::size_t next = 0;
    uint8_t xinput = 0;
};

PointerRecord *record = nullptr;

} // namespace

std::optional<QRect> device_geometry(QWindow *window)
{
    xcb_connection_t *connection = x11::qt_connection();
    const xcb_window_t id = scaled_window(window, connection);
    if (id == XCB_WINDOW_NONE)
        return std::nullopt;
    // The place asked of the server: during the window manager's move Qt is
    // not told. The size is the one Qt asked for last, which the window
    // manager may not have granted yet (the panel just opened).
    const auto corner = take_reply(xcb_translate_coordinates_reply(
        connection, xcb_translate_coordinates(connection, id, root(connection), 0, 0), nullptr));
    if (!corner)
        return std::nullopt;
    const qreal ratio = window->devicePixelRatio();
    const QSize size = window->size();
    return QRect(corner->dst_x, corner->dst_y, static_cast<int>(std::lround(size.width() * ratio)),
                 static_cast<int>(std::lround(size.height() * ratio)));
}

std::optional<QRect> device_available_area(QWindow *window)
{
    xcb_connection_t *connection = x11::qt_connection();
    if (scaled_window(window, connection) == XCB_WINDOW_NONE)
        return std::nullopt;
    const QScreen *screen = window->screen();
    const xcb_screen_t *server = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (!screen || !server)
        return std::nullopt;
    // Qt's logical rectangles are the server's scaled and rounded, which
    // cannot be undone to the pixel (1366 pixels at 150 % are 911 logical
    // ones, which stand for 1366.5): the screen is scaled back and bounded
    // by the root window, the area is the window manager's own.
    const QRect logical = screen->geometry();
    const qreal ratio = screen->devicePixelRatio();
    const int left = logical.x();
    const int top = logical.y();
    QRect pixels(QPoint(left, top), QPoint(pixel_scale::to_pixels(logical.x() + logical.width(), left, ratio) - 1,
                                           pixel_scale::to_pixels(logical.y() + logical.height(), top, ratio) - 1));
    pixels &= QRect(0, 0, server->width_in_pixels, server->height_in_pixels);
    const xcb_atom_t workarea = x11::intern_atom(connection, "_NET_WORKAREA");
    const auto reply = take_reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, server->root, workarea, XCB_ATOM_CARDINAL, 0, 4), nullptr));
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply.get()) == 16) {
        const auto *area = static_cast<const uint32_t *>(xcb_get_property_value(reply.get()));
        const QRect work(static_cast<int>(area[0]), static_cast<int>(area[1]), static_cast<int>(area[2]),
                         static_cast<int>(area[3]));
        if (work.intersects(pixels))
            pixels &= work;
    }
    return pixels;
}

std::optional<QPoint> device_pointer(QWindow *window, quint64 timestamp)
{
    if (!record || !reads_device_pointer(window))
        return std::nullopt;
    return record->at(timestamp);
}

bool reads_device_pointer(QWindow *window)
{
    return record && scaled_window(window, x11::qt_connection()) != XCB_WINDOW_NONE;
}

bool move_in_device_pixels(QWindow *window, QPoint at)
{
    xcb_connection_t *connection = x11::qt_connection();
    const xcb_window_t id = scaled_window(window, connection);
    if (id == XCB_WINDOW_NONE)
        return false;
    const int32_t values[] = {at.x(), at.y()};
    xcb_configure_window(connection, id, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
    xcb_flush(connection);
    return true;
}

void keep_device_place(QWindow *window)
{
    xcb_connection_t *connection = x11::qt_connection();
    if (record || !connection || !window)
        return;
    // The application owns the filter from its first window on; the ratio
    // may change later with the screen.
    record = new PointerRecord(connection);
    QCoreApplication::instance()->installNativeEventFilter(record);
}

} // namespace desktop
