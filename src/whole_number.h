#pragma once

#include <QString>
#include <QStringView>

#include <boost/multiprecision/cpp_int.hpp>

#include <cstdint>
#include <optional>
#include <random>

// Signed whole numbers of any size: a range field holds up to 32767 digits.
using WholeNumber = boost::multiprecision::cpp_int;

// The canonical decimal of a whole-number text, or nothing when the text is
// not one. A whole-number text is optional white space, an optional "+" or
// "-", one or more ASCII digits (leading zeros allowed) and optional white
// space; "-0" is "0". Cheap: no arithmetic.
std::optional<QString> canonical_whole_number(QStringView text);

std::optional<WholeNumber> parse_whole_number(QStringView text);

QString to_decimal(const WholeNumber &value);

// The program's generator, seeded once from the system's entropy.
std::mt19937_64 &random_generator();

// A whole number drawn uniformly from the inclusive range between two
// canonical decimals (see canonical_whole_number), given in either order,
// as its canonical decimal. Rejection sampling on random digits: no modulo
// bias, and linear in the number of digits.
QString draw_uniform_text(QStringView a, QStringView b, std::mt19937_64 &generator);
QString draw_uniform_text(QStringView a, QStringView b);

// The same draw for numbers already parsed; needs low <= high.
WholeNumber draw_uniform(const WholeNumber &low, const WholeNumber &high, std::mt19937_64 &generator);
WholeNumber draw_uniform(const WholeNumber &low, const WholeNumber &high);

// (value - low) / (high - low) correctly rounded to a double, for
// low <= value <= high and low < high: the same result as dividing the two
// exact differences in floating point wherever that is exact, and finite and
// within [0, 1] for bounds of any size.
double normalized_position(const WholeNumber &value, const WholeNumber &low, const WholeNumber &high);
