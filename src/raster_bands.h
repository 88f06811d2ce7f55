#pragma once

#include <functional>

class QPainter;
class QRect;

// Qt's raster engine hands a fill of 96 runs of pixels or more to its thread
// pool and waits for the pool's threads, which a busy machine wakes late:
// under a disk hog a repaint of the card waited milliseconds on them.
// Painted in bands of a few rows, each the same painting clipped to its
// band, a fill stays on the painting thread and its pixels are those of the
// whole.
//
// Calls `paint` once per band of `area` (in the painter's coordinates, its
// world transform the identity), with the band as the painter's clip; or
// once, unclipped, where the painter's scale puts no band edge on a whole
// pixel or the area would take too many bands.
void paint_in_bands(QPainter &painter, const QRect &area, const std::function<void()> &paint);
