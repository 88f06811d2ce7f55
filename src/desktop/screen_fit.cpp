#include "screen_fit.h"

#include <algorithm>
#include <cmath>

namespace screen_fit {

int native_start(int start, int origin, double ratio)
{
    return origin + static_cast<int>(std::lround((start - origin) * ratio));
}

int logical_start(int native, int origin, double ratio)
{
    return origin + static_cast<int>(std::lround((native - origin) / ratio));
}

int native_length(int length, double ratio)
{
    return static_cast<int>(std::lround(length * ratio));
}

int whole_length(int length, double ratio)
{
    const double pixels = length * ratio;
    return pixels == std::floor(pixels) ? length : length - 1;
}

int start_inside(int start, int length, int area_start, int area_end)
{
    return std::max(area_start, std::min(start, area_end - length));
}

int logical_start_inside(int start, int length, int area_start, int area_length, int origin, double ratio)
{
    int inside = std::max(area_start, std::min(start, area_start + area_length - length));
    // The pixels the area really has end no later than its scaled far edge
    // rounded down.
    const int area_end = origin + static_cast<int>(std::floor((area_start + area_length - origin) * ratio));
    const int pixels = native_length(length, ratio);
    while (inside > area_start && native_start(inside, origin, ratio) + pixels > area_end)
        --inside;
    return inside;
}

int tightened_spacing(int excess, int gaps, int spacing, int tightest)
{
    if (excess <= 0)
        return spacing;
    gaps = std::max(1, gaps);
    return std::max(tightest, spacing - (excess + gaps - 1) / gaps);
}

} // namespace screen_fit
