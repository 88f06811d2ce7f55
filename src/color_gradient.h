#pragma once

#include "whole_number.h"

#include <QString>

#include <optional>

struct Rgb {
    int r = 0;
    int g = 0;
    int b = 0;
    friend bool operator==(const Rgb &, const Rgb &) = default;
};

// The gradient's colour at `normalized` in [0, 1]: red, orange, yellow,
// yellow-green, green, each channel start + t * (end - start) truncated.
Rgb gradient_color(double normalized);

// The colour of `number` in [min_val, max_val] (ordered bounds; a number
// outside is clamped), or nothing when the range holds one value only.
std::optional<Rgb> gradient_color_for(const WholeNumber &number, const WholeNumber &min_val, const WholeNumber &max_val,
                                      bool inverse);

// The label's style sheet: "color: white;" or "color: rgb(r, g, b);".
QString label_style_sheet(const std::optional<Rgb> &color);
