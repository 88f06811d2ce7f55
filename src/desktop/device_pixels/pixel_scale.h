#pragma once

#include <cmath>

// Qt's mapping between its logical pixels and the screen's own, one axis at
// a time, free of Qt and of any platform: each coordinate is scaled from the
// screen's top-left corner (`origin`), which both share, and rounded half
// away from zero. At 125 % or 150 % (`ratio` 1.25, 1.5) whole logical places
// stand 1.25 or 1.5 pixels apart.
namespace desktop::pixel_scale {

// The pixel that Qt puts the logical coordinate `logical` on.
inline int to_pixels(double logical, int origin, double ratio)
{
    return origin + static_cast<int>(std::lround((logical - origin) * ratio));
}

// The whole logical coordinate Qt reports for the pixel `pixels`.
inline int to_logical(int pixels, int origin, double ratio)
{
    return origin + static_cast<int>(std::lround((pixels - origin) / ratio));
}

// The logical coordinate, between whole ones where need be, that names the
// pixel `pixels` itself: to_pixels gives that pixel back.
inline double exact_logical(int pixels, int origin, double ratio)
{
    return origin + (pixels - origin) / ratio;
}

} // namespace desktop::pixel_scale
