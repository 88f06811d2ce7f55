#pragma once

class QPoint;
class QRect;
class QScreen;
class QSize;

// Fitting the window to a screen's available area. First as pure geometry
// over one axis at a time, free of Qt's screens so that every case is
// testable without a window: lengths and places are in Qt's logical pixels;
// `ratio` is the screen's device pixel ratio and `origin` the screen's
// top-left corner on the axis, which Qt keeps in place when it scales.
namespace desktop::screen_fit {

// Where Qt puts a logical place and length in the screen's pixels: it scales
// each on its own and rounds it (half away from zero), so a window's far
// edge may land a pixel beyond the scaled far edge of its logical rectangle.
int native_start(int start, int origin, double ratio);
// The logical place Qt reports for a window whose corner is at `native`.
int logical_start(int native, int origin, double ratio);
int native_length(int length, double ratio);

// The largest logical length that fits in the screen's pixels that the area's
// logical `length` stands for: at a fractional scale that length is rounded
// from the screen's pixels and may stand for half a pixel more than there is.
int whole_length(int length, double ratio);

// The place nearest to `start` that puts a window of `length` inside the
// area [area_start, area_end), all in the screen's own pixels: a window
// against an edge ends exactly at it. The area's start when the window is
// the larger.
int start_inside(int start, int length, int area_start, int area_end);

// The same where only logical places can be asked for: the logical place
// nearest to `start` whose pixels fall inside the area [area_start,
// area_start + area_length) as the screen really shows it. At a fractional
// scale the places stand more than a pixel apart, so the window may stop
// short of the edge.
int logical_start_inside(int start, int length, int area_start, int area_length, int origin, double ratio);

// The panel's rows' spacing on a screen `excess` pixels too short for the
// whole panel: each of the `gaps` between rows gives up its share, down to
// `tightest`.
int tightened_spacing(int excess, int gaps, int spacing, int tightest);

// Then over Qt's screens.

// The screen that holds most of `frame`; `fallback` when none holds any of it
// (its screen went away, and Qt has moved the window to `fallback`).
const QScreen *screen_holding(const QRect &frame, const QScreen *fallback);

// The largest window, at most `ceiling`, that fits the available area of
// `screen` in the pixels the screen really shows; `ceiling` without a screen.
QSize largest_size_on(const QScreen *screen, const QSize &ceiling);

// The least move of `frame`'s top-left corner that puts it inside the
// available area of `screen`; the corner itself when it is inside already or
// there is no screen.
QPoint place_inside(const QRect &frame, const QScreen *screen);

// The same in the screen's own pixels, for a window whose `frame` and the
// `area` it belongs in are known in them.
QPoint place_inside(const QRect &frame, const QRect &area);

} // namespace desktop::screen_fit
