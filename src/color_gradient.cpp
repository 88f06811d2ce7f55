/*
 * Turns a number's place between two bounds into a colour from red to green, and a colour into a
 * label's style sheet text. The number is clamped and normalized first, then blended between two
 * neighbouring entries of one table.
 */
#include "color_gradient.h"

#include <algorithm>
#include <array>

namespace {

struct ColorStep {
    double position;
    Rgb color;
};

// Positions must rise strictly: the search takes the first segment whose end is not below the
// value, and divides by that segment's length.
constexpr std::array<ColorStep, 5> color_steps{{
    {0.0, {255, 0, 0}},
    {0.25, {255, 128, 0}},
    {0.5, {255, 255, 0}},
    {0.75, {128, 255, 0}},
    {1.0, {0, 200, 0}},
}};

int channel(int start, int end, double t)
{
    // start + t * (end - start), truncated: the algebraically equal
    // start * (1 - t) + end * t rounds differently for some values.
    return std::clamp(static_cast<int>(start + t * (end - start)), 0, 255);
}

} // namespace

Rgb gradient_color(double normalized)
{
    for (std::size_t i = 0; i + 1 < color_steps.size(); ++i) {
        const ColorStep &from = color_steps[i];
        const ColorStep &to = color_steps[i + 1];
        // For example, 0.6 lands between 0.5 and 0.75: t is 0.4, red is 255 - 50.8, cut to 204,
        // giving (204, 255, 0).
        if (normalized <= to.position) {
            const double t = (normalized - from.position) / (to.position - from.position);
            return {channel(from.color.r, to.color.r, t), channel(from.color.g, to.color.g, t),
                    channel(from.color.b, to.color.b, t)};
        }
    }
    return color_steps.back().color;
}

std::optional<Rgb> gradient_color_for(const WholeNumber &number, const WholeNumber &min_val, const WholeNumber &max_val,
                                      bool inverse)
{
    // The empty result becomes white in label_style_sheet.
    if (min_val == max_val)
        return std::nullopt;
    const WholeNumber &clamped = number < min_val ? min_val : (number > max_val ? max_val : number);
    double normalized = normalized_position(clamped, min_val, max_val);
    if (inverse)
        normalized = 1 - normalized;
    return gradient_color(normalized);
}

QString label_style_sheet(const std::optional<Rgb> &color)
{
    if (!color)
        return QStringLiteral("color: white;");
    return QStringLiteral("color: rgb(%1, %2, %3);").arg(color->r).arg(color->g).arg(color->b);
}
