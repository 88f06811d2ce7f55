/*
 * Each query answers none or false and keeping a place does nothing, so the program places the
 * window in Qt's own pixels.
 */
#include "device_pixels.h"

namespace desktop {

std::optional<QRect> device_geometry(QWindow *)
{
    return std::nullopt;
}

std::optional<QRect> device_available_area(QWindow *)
{
    return std::nullopt;
}

std::optional<QPoint> device_pointer(QWindow *, quint64)
{
    return std::nullopt;
}

bool reads_device_pointer(QWindow *)
{
    return false;
}

bool move_in_device_pixels(QWindow *, QPoint)
{
    return false;
}

void keep_device_place(QWindow *) {}

} // namespace desktop
