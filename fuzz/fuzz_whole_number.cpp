// The whole-number text rule and the uniform draw over the bounds it reads.
//
// Input: one flag byte, then the text. Flag bit 0 chooses how the bytes are
// read: as UTF-8, or as raw UTF-16 code units (which reaches every QChar,
// lone surrogates included). A "|" splits the text into the two bounds of a
// draw; the text as a whole is checked against the rule as well.

#include "fuzz_check.h"
#include "whole_number.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

// The rule, written out the slow and obvious way: white space (as QChar has
// it) around, an optional sign, one or more ASCII digits.
std::optional<QString> reference_canonical(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin].isSpace())
        ++begin;
    while (end > begin && text[end - 1].isSpace())
        --end;
    bool negative = false;
    if (begin < end && (text[begin] == u'-' || text[begin] == u'+')) {
        negative = text[begin] == u'-';
        ++begin;
    }
    if (begin == end)
        return std::nullopt;
    for (qsizetype i = begin; i < end; ++i) {
        if (text[i].unicode() < u'0' || text[i].unicode() > u'9')
            return std::nullopt;
    }
    while (end - begin > 1 && text[begin] == u'0')
        ++begin;
    QString result = text.mid(begin, end - begin).toString();
    if (negative && result != u"0")
        result.prepend(u'-');
    return result;
}

std::optional<WholeNumber> check_rule(QStringView text)
{
    const std::optional<QString> expected = reference_canonical(text);
    const std::optional<QString> canonical = canonical_whole_number(text);
    const std::optional<WholeNumber> value = parse_whole_number(text);
    FUZZ_CHECK(canonical == expected);
    FUZZ_CHECK(value.has_value() == expected.has_value());
    if (!value)
        return std::nullopt;
    // The canonical decimal is what the number prints as, and reads back as
    // the same number.
    FUZZ_CHECK(to_decimal(*value) == *canonical);
    FUZZ_CHECK(parse_whole_number(*canonical) == value);
    FUZZ_CHECK(canonical_whole_number(*canonical) == canonical);
    return value;
}

std::uint64_t seed_of(const std::uint8_t *data, std::size_t size)
{
    // FNV-1a: the same input always draws the same numbers, so a saved
    // crash replays.
    std::uint64_t hash = 14695981039346656037ull;
    for (std::size_t i = 0; i < size; ++i)
        hash = (hash ^ data[i]) * 1099511628211ull;
    return hash;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const bool utf16 = data[0] & 1;
    const char *bytes = reinterpret_cast<const char *>(data + 1);
    const auto length = static_cast<qsizetype>(size - 1);
    const QString text =
        utf16 ? QString(reinterpret_cast<const QChar *>(bytes), length / 2) : QString::fromUtf8(bytes, length);

    check_rule(text);
    const qsizetype bar = text.indexOf(u'|');
    if (bar < 0)
        return 0;
    const std::optional<WholeNumber> first = check_rule(QStringView(text).left(bar));
    const std::optional<WholeNumber> second = check_rule(QStringView(text).mid(bar + 1));
    if (!first || !second)
        return 0;

    const WholeNumber &low = *first < *second ? *first : *second;
    const WholeNumber &high = *first < *second ? *second : *first;
    std::mt19937_64 generator(seed_of(data, size));
    for (int i = 0; i < 4; ++i) {
        const WholeNumber drawn = draw_uniform(low, high, generator);
        FUZZ_CHECK(low <= drawn && drawn <= high);
        FUZZ_CHECK(parse_whole_number(to_decimal(drawn)) == drawn);
        if (low == high)
            continue;
        const double position = normalized_position(drawn, low, high);
        FUZZ_CHECK(position >= 0.0 && position <= 1.0);
    }
    if (low != high) {
        FUZZ_CHECK(normalized_position(low, low, high) == 0.0);
        FUZZ_CHECK(normalized_position(high, low, high) == 1.0);
    }
    return 0;
}
