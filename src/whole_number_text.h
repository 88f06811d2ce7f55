#pragma once

#include <QString>
#include <QStringView>

#include <optional>
#include <random>

// Whole numbers as the fields hold them, without the big integers' header
// (whole_number.h has the arithmetic).

// The canonical decimal of a whole-number text, or nothing when the text is
// not one. A whole-number text is optional white space, an optional "+" or
// "-", one or more ASCII digits (leading zeros allowed) and optional white
// space; "-0" is "0". Cheap: no arithmetic.
std::optional<QString> canonical_whole_number(QStringView text);

// The program's generator, seeded once from the system's entropy.
std::mt19937_64 &random_generator();

// A whole number drawn uniformly from the inclusive range between two
// canonical decimals (see canonical_whole_number), given in either order,
// as its canonical decimal. Rejection sampling on random digits: no modulo
// bias, and linear in the number of digits.
QString draw_uniform_text(QStringView a, QStringView b, std::mt19937_64 &generator);
QString draw_uniform_text(QStringView a, QStringView b);
