#include "whole_number.h"

#include <QChar>

#include <array>
#include <bit>
#include <cmath>
#include <string>

namespace {

bool is_ascii_digit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// The digits of a whole-number text without sign and leading zeros (at
// least one digit), and whether it is negative.
struct Digits {
    QStringView digits;
    bool negative = false;
};

std::optional<Digits> split_whole_number(QStringView text)
{
    text = text.trimmed();
    bool negative = false;
    if (!text.isEmpty() && (text.front() == u'+' || text.front() == u'-')) {
        negative = text.front() == u'-';
        text = text.mid(1);
    }
    if (text.isEmpty())
        return std::nullopt;
    for (QChar c : text) {
        if (!is_ascii_digit(c))
            return std::nullopt;
    }
    qsizetype first = 0;
    while (first + 1 < text.size() && text[first] == u'0')
        ++first;
    text = text.mid(first);
    if (text == u"0")
        negative = false;
    return Digits{text, negative};
}

} // namespace

std::optional<QString> canonical_whole_number(QStringView text)
{
    const auto parts = split_whole_number(text);
    if (!parts)
        return std::nullopt;
    QString result;
    result.reserve(parts->digits.size() + 1);
    if (parts->negative)
        result += u'-';
    result += parts->digits;
    return result;
}

std::optional<WholeNumber> parse_whole_number(QStringView text)
{
    const auto parts = split_whole_number(text);
    if (!parts)
        return std::nullopt;
    // Small values, by far the usual case, skip the general conversion.
    if (parts->digits.size() <= 18) {
        std::int64_t value = 0;
        for (QChar c : parts->digits)
            value = value * 10 + (c.unicode() - u'0');
        return WholeNumber(parts->negative ? -value : value);
    }
    WholeNumber value(parts->digits.toLatin1().toStdString());
    if (parts->negative)
        value = -value;
    return value;
}

QString to_decimal(const WholeNumber &value)
{
    return QString::fromStdString(value.str());
}

std::mt19937_64 &random_generator()
{
    static std::mt19937_64 generator = [] {
        std::random_device device;
        std::array<std::random_device::result_type, 8> seed{};
        for (auto &word : seed)
            word = device();
        std::seed_seq sequence(seed.begin(), seed.end());
        return std::mt19937_64(sequence);
    }();
    return generator;
}

WholeNumber draw_uniform(const WholeNumber &low, const WholeNumber &high, std::mt19937_64 &generator)
{
    const WholeNumber span = high - low;
    if (span.is_zero())
        return low;
    if (span <= std::numeric_limits<std::uint64_t>::max()) {
        const auto limit = span.convert_to<std::uint64_t>();
        // Mask to the span's bit length and reject: at most two tries on average.
        const int bits = std::bit_width(limit);
        const std::uint64_t mask = bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
        std::uint64_t candidate;
        do {
            candidate = generator() & mask;
        } while (candidate > limit);
        return low + candidate;
    }
    const unsigned bits = boost::multiprecision::msb(span) + 1;
    const unsigned words = (bits + 63) / 64;
    const unsigned top_bits = bits - (words - 1) * 64;
    const std::uint64_t top_mask = top_bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << top_bits) - 1;
    std::vector<std::uint64_t> limbs(words);
    WholeNumber candidate;
    do {
        for (auto &limb : limbs)
            limb = generator();
        limbs.back() &= top_mask;
        // Little-endian words, least significant first.
        boost::multiprecision::import_bits(candidate, limbs.rbegin(), limbs.rend(), 64);
    } while (candidate > span);
    return low + candidate;
}

WholeNumber draw_uniform(const WholeNumber &low, const WholeNumber &high)
{
    return draw_uniform(low, high, random_generator());
}

namespace {

// A non-negative whole number rounded to the nearest double, ties to even.
double to_double_rounded(const WholeNumber &value)
{
    if (value.is_zero())
        return 0.0;
    const unsigned bits = boost::multiprecision::msb(value) + 1;
    if (bits <= 53)
        return value.convert_to<double>();
    const unsigned shift = bits - 53;
    WholeNumber mantissa = value >> shift;
    const WholeNumber rest = value - (mantissa << shift);
    const WholeNumber half = WholeNumber(1) << (shift - 1);
    if (rest > half || (rest == half && bit_test(mantissa, 0)))
        ++mantissa;
    return std::ldexp(mantissa.convert_to<double>(), static_cast<int>(shift));
}

} // namespace

double normalized_position(const WholeNumber &value, const WholeNumber &low, const WholeNumber &high)
{
    const WholeNumber offset = value - low;
    const WholeNumber span = high - low;
    constexpr std::int64_t exact_limit = std::int64_t{1} << 53;
    if (span <= exact_limit)
        return offset.convert_to<double>() / span.convert_to<double>();
    if (offset.is_zero())
        return 0.0;
    // Scale the quotient to 64 significant bits or more and keep a sticky bit
    // for the remainder, so that rounding it once gives the exact quotient's
    // nearest double.
    const long shift = static_cast<long>(boost::multiprecision::msb(span)) -
                       static_cast<long>(boost::multiprecision::msb(offset)) + 66;
    WholeNumber quotient;
    WholeNumber remainder;
    boost::multiprecision::divide_qr(WholeNumber(offset << shift), span, quotient, remainder);
    if (!remainder.is_zero())
        quotient |= 1;
    return std::ldexp(to_double_rounded(quotient), static_cast<int>(-shift));
}
