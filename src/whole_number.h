#pragma once

#include "whole_number_text.h"

#include <QString>
#include <QStringView>

#include <boost/multiprecision/cpp_int.hpp>

#include <cstdint>
#include <optional>
#include <random>

// Signed whole numbers of any size: a range field holds up to 32767 digits.
using WholeNumber = boost::multiprecision::cpp_int;

std::optional<WholeNumber> parse_whole_number(QStringView text);

QString to_decimal(const WholeNumber &value);

// draw_uniform_text's draw for numbers already parsed; needs low <= high.
WholeNumber draw_uniform(const WholeNumber &low, const WholeNumber &high, std::mt19937_64 &generator);
WholeNumber draw_uniform(const WholeNumber &low, const WholeNumber &high);

// (value - low) / (high - low) correctly rounded to a double, for
// low <= value <= high and low < high: the same result as dividing the two
// exact differences in floating point wherever that is exact, and finite and
// within [0, 1] for bounds of any size.
double normalized_position(const WholeNumber &value, const WholeNumber &low, const WholeNumber &high);
