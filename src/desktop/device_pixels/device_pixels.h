#pragma once

#include <QPoint>
#include <QRect>

#include <optional>

class QWindow;

// The window in the screen's own pixels, where the windowing system places
// windows in them and Qt's logical pixels cannot name every one: on Windows
// at 125 % or 150 %, a logical place stands 1.25 or 1.5 pixels from the
// next, and Qt rounds each move and each report; the same on X11 at any
// device pixel ratio but 1 (Xft.dpi 120, 144). None where Qt's pixels are
// the windowing system's own (X11 at 1, Wayland); the program then places
// the window in those. One file a platform; CMake picks it.
namespace desktop {

// The window's rectangle on the desktop, frame included (the card has none);
// none before the window exists.
std::optional<QRect> device_geometry(QWindow *window);

// The available area (the screen less the taskbar) of the screen that holds
// most of the window.
std::optional<QRect> device_available_area(QWindow *window);

// Where the pointer was, global, in the screen's pixels, at the windowing
// system's pointer event of `timestamp` (QInputEvent::timestamp()) to one of
// the kept windows (below); none where the program does not read the
// pointer so, or has not seen that event. Qt reports the event's place
// rounded to a logical one, which may stand for either of two pixels.
std::optional<QPoint> device_pointer(QWindow *window, quint64 timestamp);
// Whether device_pointer reads the pointer for `window`.
bool reads_device_pointer(QWindow *window);

// Moves the window's top-left corner to `at`, its size kept; false where the
// program cannot place it in the screen's pixels.
bool move_in_device_pixels(QWindow *window, QPoint at);

// Keeps the window on the pixel it was put on, from now on until it is
// destroyed. Qt keeps only the window's logical place, and puts the window
// back on that place rounded whenever it resizes it and whenever it paints
// it (a translucent window is drawn together with its place): a pixel off
// where a drag or move_in_device_pixels left it. Those moves, which change
// nothing of the logical place, are refused; Qt's own moves, the system's
// drags and move_in_device_pixels go through. On X11, from the first
// window on, the pointer's events are read for device_pointer.
void keep_device_place(QWindow *window);

} // namespace desktop
