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

namespace {

// Draws work on decimal limbs: a 32767-digit bound then costs a pass over its
// digits, where converting a binary number of that size back to decimal
// would take longer than a frame.
constexpr int LIMB_DIGITS = 18;
constexpr std::uint64_t LIMB_BASE = 1'000'000'000'000'000'000ULL;

// Little-endian limbs in base 10^18, no zero limb at the top; empty is 0.
using Magnitude = std::vector<std::uint64_t>;

struct Decimal {
    bool negative = false;
    Magnitude magnitude;
};

Decimal decimal_from_canonical(QStringView text)
{
    Decimal result;
    if (text.startsWith(u'-')) {
        result.negative = true;
        text = text.mid(1);
    }
    result.magnitude.reserve(static_cast<std::size_t>(text.size() / LIMB_DIGITS + 1));
    for (qsizetype end = text.size(); end > 0; end -= LIMB_DIGITS) {
        const qsizetype begin = std::max<qsizetype>(0, end - LIMB_DIGITS);
        std::uint64_t limb = 0;
        for (qsizetype i = begin; i < end; ++i)
            limb = limb * 10 + (text[i].unicode() - u'0');
        result.magnitude.push_back(limb);
    }
    while (!result.magnitude.empty() && result.magnitude.back() == 0)
        result.magnitude.pop_back();
    if (result.magnitude.empty())
        result.negative = false;
    return result;
}

QString decimal_to_text(const Decimal &value)
{
    if (value.magnitude.empty())
        return QStringLiteral("0");
    std::string out;
    out.reserve(value.magnitude.size() * LIMB_DIGITS + 1);
    if (value.negative)
        out += '-';
    out += std::to_string(value.magnitude.back());
    for (auto limb = value.magnitude.rbegin() + 1; limb != value.magnitude.rend(); ++limb) {
        const std::string digits = std::to_string(*limb);
        out.append(LIMB_DIGITS - digits.size(), '0');
        out += digits;
    }
    return QString::fromLatin1(out);
}

int compare_magnitudes(const Magnitude &a, const Magnitude &b)
{
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    for (std::size_t i = a.size(); i-- > 0;) {
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}

int compare_decimals(const Decimal &a, const Decimal &b)
{
    if (a.negative != b.negative)
        return a.negative ? -1 : 1;
    const int by_magnitude = compare_magnitudes(a.magnitude, b.magnitude);
    return a.negative ? -by_magnitude : by_magnitude;
}

Magnitude add_magnitudes(const Magnitude &a, const Magnitude &b)
{
    const Magnitude &longer = a.size() >= b.size() ? a : b;
    const Magnitude &shorter = a.size() >= b.size() ? b : a;
    Magnitude sum;
    sum.reserve(longer.size() + 1);
    std::uint64_t carry = 0;
    for (std::size_t i = 0; i < longer.size(); ++i) {
        std::uint64_t limb = longer[i] + (i < shorter.size() ? shorter[i] : 0) + carry;
        carry = limb >= LIMB_BASE;
        sum.push_back(carry ? limb - LIMB_BASE : limb);
    }
    if (carry)
        sum.push_back(carry);
    return sum;
}

// a - b for a >= b.
Magnitude subtract_magnitudes(const Magnitude &a, const Magnitude &b)
{
    Magnitude difference;
    difference.reserve(a.size());
    std::uint64_t borrow = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const std::uint64_t take = (i < b.size() ? b[i] : 0) + borrow;
        borrow = a[i] < take;
        difference.push_back(borrow ? a[i] + LIMB_BASE - take : a[i] - take);
    }
    while (!difference.empty() && difference.back() == 0)
        difference.pop_back();
    return difference;
}

// high - low for low <= high.
Magnitude span_between(const Decimal &low, const Decimal &high)
{
    if (low.negative == high.negative) {
        return low.negative ? subtract_magnitudes(low.magnitude, high.magnitude)
                            : subtract_magnitudes(high.magnitude, low.magnitude);
    }
    return add_magnitudes(low.magnitude, high.magnitude);
}

Decimal add_offset(const Decimal &low, const Magnitude &offset)
{
    if (!low.negative)
        return {false, add_magnitudes(low.magnitude, offset)};
    if (compare_magnitudes(offset, low.magnitude) >= 0)
        return {false, subtract_magnitudes(offset, low.magnitude)};
    return {true, subtract_magnitudes(low.magnitude, offset)};
}

// Uniform in [0, limit] by rejection on the bits that limit needs.
std::uint64_t uniform_up_to(std::uint64_t limit, std::mt19937_64 &generator)
{
    const int bits = std::bit_width(limit);
    const std::uint64_t mask = bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
    std::uint64_t candidate;
    do {
        candidate = generator() & mask;
    } while (candidate > limit);
    return candidate;
}

// Uniform in [0, span]: every limb below the top uniform in [0, 10^18), the
// top one in [0, top of span]; a candidate above span is drawn again, which
// happens with probability below one half.
Magnitude uniform_up_to(const Magnitude &span, std::mt19937_64 &generator)
{
    if (span.empty())
        return {};
    Magnitude candidate(span.size());
    do {
        for (std::size_t i = 0; i + 1 < span.size(); ++i)
            candidate[i] = uniform_up_to(LIMB_BASE - 1, generator);
        candidate.back() = uniform_up_to(span.back(), generator);
    } while (compare_magnitudes(candidate, span) > 0);
    while (!candidate.empty() && candidate.back() == 0)
        candidate.pop_back();
    return candidate;
}

} // namespace

QString draw_uniform_text(QStringView a, QStringView b, std::mt19937_64 &generator)
{
    Decimal low = decimal_from_canonical(a);
    Decimal high = decimal_from_canonical(b);
    if (compare_decimals(low, high) > 0)
        std::swap(low, high);
    return decimal_to_text(add_offset(low, uniform_up_to(span_between(low, high), generator)));
}

QString draw_uniform_text(QStringView a, QStringView b)
{
    return draw_uniform_text(a, b, random_generator());
}

WholeNumber draw_uniform(const WholeNumber &low, const WholeNumber &high, std::mt19937_64 &generator)
{
    return *parse_whole_number(draw_uniform_text(to_decimal(low), to_decimal(high), generator));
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
    // Set rather than shifted in: g++ 16 sees an overflow in Boost's shift
    // of a one-limb value that cannot happen.
    WholeNumber half;
    bit_set(half, shift - 1);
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
