// QSettings' INI rules, rule for rule: how it cuts the text into lines,
// groups and keys, how it turns a value's text into a value and back, and in
// which order it writes them. Where its rules look odd (a line that ends at a
// semicolon, a byte order mark that becomes part of the first key in Qt 6.4,
// "\x41" that escapes every hex digit after it), they are kept: the file must
// be the one QSettings would have written.

#include "ini_text.h"

#include <QDataStream>
#include <QIODevice>
#include <QLibraryInfo>
#include <QMap>
#include <QPoint>
#include <QRect>
#include <QSet>
#include <QSize>
#include <QStringConverter>
#include <QStringList>
#include <QVersionNumber>

namespace ini_text {
namespace {

constexpr unsigned char SPACE = 1;
constexpr unsigned char SPECIAL = 2;

constexpr unsigned char traits(char c)
{
    switch (c) {
    case '\t':
    case ' ':
        return SPACE;
    case '\n':
    case '\r':
        return SPACE | SPECIAL;
    case '"':
    case ';':
    case '=':
    case '\\':
        return SPECIAL;
    default:
        return 0;
    }
}

bool is_hex(char16_t c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

char upper_hex_digit(unsigned value)
{
    return "0123456789ABCDEF"[value & 0xF];
}

bool is_line_end(char c)
{
    return c == '\n' || c == '\r';
}

// One logical line from `pos` on: where it starts, how long it is and where
// its first '=' outside quotes stands (-1: none). A newline inside quotes or
// after a backslash continues the line; a semicolon at its start makes it a
// comment, skipped, and one outside quotes ends it. False at the end.
struct Line {
    qsizetype start = 0;
    qsizetype length = 0;
    qsizetype equals = -1;
};

bool read_line(QByteArrayView data, qsizetype &pos, Line &line)
{
    const qsizetype size = data.size();
    bool in_quotes = false;
    line.equals = -1;
    qsizetype start = pos;
    while (start < size && (traits(data[start]) & SPACE))
        ++start;
    qsizetype i = start;
    while (i < size) {
        char c = data[i];
        while (!(traits(c) & SPECIAL)) {
            if (++i == size)
                goto done;
            c = data[i];
        }
        ++i;
        if (c == '=') {
            if (!in_quotes && line.equals == -1)
                line.equals = i - 1;
        } else if (is_line_end(c)) {
            if (i == start + 1) {
                ++start;
            } else if (!in_quotes) {
                --i;
                goto done;
            }
        } else if (c == '\\') {
            if (i < size) {
                const char escaped = data[i++];
                if (i < size) {
                    const char next = data[i];
                    if ((escaped == '\n' && next == '\r') || (escaped == '\r' && next == '\n'))
                        ++i;
                }
            }
        } else if (c == '"') {
            in_quotes = !in_quotes;
        } else { // ';'
            if (i == start + 1) {
                while (i < size && !is_line_end(data[i]))
                    ++i;
                while (i < size && (traits(data[i]) & SPACE))
                    ++i;
                start = i;
            } else if (!in_quotes) {
                --i;
                goto done;
            }
        }
    }
done:
    pos = i;
    line.start = start;
    line.length = i - start;
    return line.length > 0;
}

// A key's or group's name: UTF-8, '\' for '/', %XX and %UXXXX for the rest.
void unescape_key(QByteArrayView key, QString &result)
{
    const QString decoded = QString::fromUtf8(key);
    const qsizetype size = decoded.size();
    qsizetype i = 0;
    while (i < size) {
        const char16_t c = decoded[i].unicode();
        if (c == '\\') {
            result += u'/';
            ++i;
            continue;
        }
        if (c != '%' || i == size - 1) {
            result += QChar(c);
            ++i;
            continue;
        }
        qsizetype first_digit = i + 1;
        qsizetype digits = 2;
        if (decoded[i + 1] == u'U') {
            ++first_digit;
            digits = 4;
        }
        bool ok = false;
        const ushort code =
            first_digit + digits > size ? 0 : QStringView(decoded).sliced(first_digit, digits).toUShort(&ok, 16);
        if (!ok) {
            result += u'%';
            ++i;
            continue;
        }
        result += QChar(code);
        i = first_digit + digits;
    }
}

void escape_key(QStringView key, QByteArray &result)
{
    for (const QChar qc : key) {
        const char16_t c = qc.unicode();
        if (c == '/') {
            result += '\\';
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
                   c == '.') {
            result += char(c);
        } else if (c <= 0xFF) {
            result += '%';
            result += upper_hex_digit(c >> 4);
            result += upper_hex_digit(c);
        } else {
            result += "%U";
            for (int shift = 12; shift >= 0; shift -= 4)
                result += upper_hex_digit(c >> shift);
        }
    }
}

void chop_trailing_spaces(QString &text, qsizetype limit)
{
    qsizetype n = text.size() - 1;
    while (n >= limit && (text[n] == u' ' || text[n] == u'\t'))
        text.truncate(n--);
}

// A value's text: one text, or a list where a comma stands outside quotes.
// Returns whether it is a list.
bool unescape_value(QByteArrayView text, QString &single, QStringList &list)
{
    static constexpr char escapes[][2] = {{'a', '\a'}, {'b', '\b'}, {'f', '\f'}, {'n', '\n'},  {'r', '\r'}, {'t', '\t'},
                                          {'v', '\v'}, {'"', '"'},  {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
    enum class State { SkipSpaces, Normal, Hex, Octal, End };
    bool is_list = false;
    bool in_quotes = false;
    bool quoted = false;
    char16_t code = 0;
    qsizetype i = 0;
    const qsizetype size = text.size();
    QStringDecoder from_utf8(QStringDecoder::Utf8);
    State state = State::SkipSpaces;
    while (state != State::End) {
        switch (state) {
        case State::SkipSpaces:
            while (i < size && (text[i] == ' ' || text[i] == '\t'))
                ++i;
            state = State::Normal;
            break;
        case State::Normal: {
            qsizetype chop_limit = single.size();
            state = State::End;
            bool chop_at_end = true;
            while (i < size && state == State::End) {
                const char c = text[i];
                if (c == '\\') {
                    ++i;
                    if (i >= size) {
                        chop_at_end = false;
                        break;
                    }
                    const char escaped = text[i++];
                    bool known = false;
                    for (const auto &[name, meaning] : escapes) {
                        if (escaped == name) {
                            single += QLatin1Char(meaning);
                            known = true;
                            break;
                        }
                    }
                    if (known) {
                        chop_limit = single.size();
                        continue;
                    }
                    if (escaped == 'x') {
                        code = 0;
                        if (i >= size) {
                            chop_at_end = false;
                            break;
                        }
                        if (is_hex(uchar(text[i]))) {
                            state = State::Hex;
                            break;
                        }
                    } else if (escaped >= '0' && escaped <= '7') {
                        code = char16_t(escaped - '0');
                        state = State::Octal;
                        break;
                    } else if (is_line_end(escaped)) {
                        if (i < size && is_line_end(text[i]) && text[i] != escaped)
                            ++i;
                    }
                    chop_limit = single.size();
                } else if (c == '"') {
                    ++i;
                    quoted = true;
                    in_quotes = !in_quotes;
                    if (!in_quotes)
                        state = State::SkipSpaces;
                } else if (c == ',' && !in_quotes) {
                    if (!quoted)
                        chop_trailing_spaces(single, chop_limit);
                    if (!is_list) {
                        is_list = true;
                        list.clear();
                        single.squeeze();
                    }
                    list.append(single);
                    single.clear();
                    quoted = false;
                    ++i;
                    state = State::SkipSpaces;
                } else {
                    qsizetype j = i + 1;
                    while (j < size && text[j] != '\\' && text[j] != '"' && text[j] != ',')
                        ++j;
                    single += from_utf8(text.sliced(i, j - i));
                    i = j;
                }
            }
            if (state == State::End && chop_at_end && !quoted)
                chop_trailing_spaces(single, chop_limit);
            break;
        }
        case State::Hex:
        case State::Octal: {
            const bool hex = state == State::Hex;
            if (i >= size) {
                single += QChar(code);
                state = State::End;
                break;
            }
            const char c = text[i];
            const int digit = hex ? hex_value(c) : (c >= '0' && c <= '7' ? c - '0' : -1);
            if (digit >= 0) {
                code = char16_t((code << (hex ? 4 : 3)) + digit);
                ++i;
            } else {
                single += QChar(code);
                state = State::Normal;
            }
            break;
        }
        case State::End:
            break;
        }
    }
    if (is_list)
        list.append(single);
    return is_list;
}

QStringList split_arguments(const QString &text, qsizetype open)
{
    QStringList result;
    QString item;
    for (qsizetype i = open + 1; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u')') {
            result.append(item);
        } else if (c == u' ') {
            result.append(item);
            item.clear();
        } else {
            item.append(c);
        }
    }
    return result;
}

QVariant string_to_variant(const QString &text)
{
    if (!text.startsWith(u'@'))
        return QVariant(text);
    if (text.endsWith(u')')) {
        if (text.startsWith(QLatin1String("@ByteArray(")))
            return QVariant(QStringView(text).sliced(11).chopped(1).toLatin1());
        if (text.startsWith(QLatin1String("@String(")))
            return QVariant(QStringView(text).sliced(8).chopped(1).toString());
        if (text.startsWith(QLatin1String("@Variant(")) || text.startsWith(QLatin1String("@DateTime("))) {
            const bool date_time = text[1] == u'D';
            QByteArray bytes = QStringView(text).sliced(date_time ? 10 : 9).toLatin1();
            QDataStream stream(&bytes, QIODevice::ReadOnly);
            stream.setVersion(date_time ? QDataStream::Qt_5_6 : QDataStream::Qt_4_0);
            QVariant result;
            stream >> result;
            return result;
        }
        if (text.startsWith(QLatin1String("@Rect("))) {
            const QStringList args = split_arguments(text, 5);
            if (args.size() == 4)
                return QVariant(QRect(args[0].toInt(), args[1].toInt(), args[2].toInt(), args[3].toInt()));
        } else if (text.startsWith(QLatin1String("@Size("))) {
            const QStringList args = split_arguments(text, 5);
            if (args.size() == 2)
                return QVariant(QSize(args[0].toInt(), args[1].toInt()));
        } else if (text.startsWith(QLatin1String("@Point("))) {
            const QStringList args = split_arguments(text, 6);
            if (args.size() == 2)
                return QVariant(QPoint(args[0].toInt(), args[1].toInt()));
        } else if (text == QLatin1String("@Invalid()")) {
            return QVariant();
        }
    }
    if (text.startsWith(QLatin1String("@@")))
        return QVariant(text.sliced(1));
    return QVariant(text);
}

QVariant string_list_to_variant(const QStringList &list)
{
    QStringList result = list;
    for (QString &item : result) {
        if (!item.startsWith(u'@'))
            continue;
        if (item.size() < 2 || item[1] != u'@') {
            QVariantList variants;
            variants.reserve(list.size());
            for (const QString &each : list)
                variants.append(string_to_variant(each));
            return variants;
        }
        item.remove(0, 1);
    }
    return result;
}

QString variant_to_string(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::UnknownType:
        return QStringLiteral("@Invalid()");
    case QMetaType::QByteArray:
        return QLatin1String("@ByteArray(") + QLatin1String(value.toByteArray()) + u')';
    case QMetaType::QKeySequence:
    case QMetaType::QString:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Bool:
    case QMetaType::Float:
    case QMetaType::Double: {
        QString result = value.toString();
        if (result.contains(QChar::Null))
            return QLatin1String("@String(") + result + u')';
        if (result.startsWith(u'@'))
            result.prepend(u'@');
        return result;
    }
    case QMetaType::QRect: {
        const QRect r = value.toRect();
        return QString::asprintf("@Rect(%d %d %d %d)", r.x(), r.y(), r.width(), r.height());
    }
    case QMetaType::QSize: {
        const QSize s = value.toSize();
        return QString::asprintf("@Size(%d %d)", s.width(), s.height());
    }
    case QMetaType::QPoint: {
        const QPoint p = value.toPoint();
        return QString::asprintf("@Point(%d %d)", p.x(), p.y());
    }
    default: {
        const bool date_time = value.userType() == QMetaType::QDateTime;
        QByteArray bytes;
        {
            QDataStream stream(&bytes, QIODevice::WriteOnly);
            stream.setVersion(date_time ? QDataStream::Qt_5_6 : QDataStream::Qt_4_0);
            stream << value;
        }
        return QLatin1String(date_time ? "@DateTime(" : "@Variant(") + QLatin1String(bytes) + u')';
    }
    }
}

void escape_string(const QString &text, QByteArray &result)
{
    bool needs_quotes = false;
    bool escape_next_if_hex = false;
    const bool as_utf8 = !(text.startsWith(QLatin1String("@ByteArray(")) ||
                           text.startsWith(QLatin1String("@Variant(")) || text.startsWith(QLatin1String("@DateTime(")));
    const qsizetype start = result.size();
    QStringEncoder to_utf8(QStringEncoder::Utf8);
    for (const QChar qc : text) {
        const char16_t c = qc.unicode();
        if (c == ';' || c == ',' || c == '=')
            needs_quotes = true;
        if (escape_next_if_hex && is_hex(c)) {
            result += "\\x" + QByteArray::number(c, 16);
            continue;
        }
        escape_next_if_hex = false;
        switch (c) {
        case '\0':
            result += "\\0";
            escape_next_if_hex = true;
            break;
        case '\a':
            result += "\\a";
            break;
        case '\b':
            result += "\\b";
            break;
        case '\f':
            result += "\\f";
            break;
        case '\n':
            result += "\\n";
            break;
        case '\r':
            result += "\\r";
            break;
        case '\t':
            result += "\\t";
            break;
        case '\v':
            result += "\\v";
            break;
        case '"':
        case '\\':
            result += '\\';
            result += char(c);
            break;
        default:
            if (c <= 0x1F || (c >= 0x7F && !as_utf8)) {
                result += "\\x" + QByteArray::number(c, 16);
                escape_next_if_hex = true;
            } else if (as_utf8) {
                result += QByteArray(to_utf8(QStringView(&qc, 1)));
            } else {
                result += char(c);
            }
        }
    }
    if (needs_quotes || (start < result.size() && (result[start] == ' ' || result.back() == ' '))) {
        result.insert(start, '"');
        result += '"';
    }
}

// A value as QSettings writes it after the '='.
QByteArray value_text(const QVariant &value)
{
    QByteArray result;
    const int type = value.metaType().id();
    if (type == QMetaType::QStringList || (type == QMetaType::QVariantList && value.toList().size() != 1)) {
        const QVariantList items = value.toList();
        if (items.isEmpty())
            return QByteArrayLiteral("@Invalid()");
        for (qsizetype i = 0; i < items.size(); ++i) {
            if (i != 0)
                result += ", ";
            escape_string(variant_to_string(items[i]), result);
        }
        return result;
    }
    escape_string(variant_to_string(value), result);
    return result;
}

// A value's text as read, written again. Plain text of printable ASCII,
// without the characters that quoting, escaping, lists or types give a
// meaning, is written as it stands: most of a file, read without a detour
// through QVariant and kept as a view of the file's text, not a copy.
QByteArray rewritten_value(QByteArrayView raw)
{
    qsizetype begin = 0;
    qsizetype end = raw.size();
    while (begin < end && (raw[begin] == ' ' || raw[begin] == '\t'))
        ++begin;
    while (end > begin && (raw[end - 1] == ' ' || raw[end - 1] == '\t'))
        --end;
    bool plain = begin == end || raw[begin] != '@';
    for (qsizetype i = begin; plain && i < end; ++i) {
        const char c = raw[i];
        plain = c >= 0x20 && c < 0x7F && c != '\\' && c != '"' && c != ',' && c != ';' && c != '=' && c != '\t';
    }
    if (plain)
        return QByteArray::fromRawData(raw.data() + begin, end - begin);
    QString single;
    QStringList list;
    return value_text(unescape_value(raw, single, list) ? string_list_to_variant(list) : string_to_variant(single));
}

// Keys by their first group ("" for none) and the rest of their name, each
// level in the order of QString's comparison, as QSettings writes them.
using Groups = QMap<QString, QMap<QString, QByteArray>>;

void insert(Groups &groups, const QString &key, QByteArray text)
{
    const qsizetype slash = key.indexOf(u'/');
    if (slash < 0)
        groups[QString()].insert(key, std::move(text));
    else
        groups[key.left(slash)].insert(key.sliced(slash + 1), std::move(text));
}

void erase(Groups &groups, const QString &key)
{
    const qsizetype slash = key.indexOf(u'/');
    const auto group = groups.find(slash < 0 ? QString() : key.left(slash));
    if (group == groups.end())
        return;
    group->remove(slash < 0 ? key : key.sliced(slash + 1));
    if (group->isEmpty())
        groups.erase(group);
}

// The group of the file (by its name as read, "" or ending in '/') whose
// keys QSettings has read when `key` is asked for: the keys of no group, or
// the last group in the order of names that is a start of the key.
QString group_read_for(const QString &key, const QMap<QString, QList<QByteArrayView>> &group_texts)
{
    if (!key.contains(u'/'))
        return QString();
    auto it = group_texts.upperBound(key);
    if (it == group_texts.cbegin())
        return QString();
    --it;
    return !it.key().isEmpty() && key.startsWith(it.key()) ? it.key() : QString();
}

// A key that QSettings removes: the key itself and those below it, as far
// as it has read them, which is in the groups it reads for the key and for
// the keys below it (a group of another name that holds keys below it, such
// as [a%2Fb] below "a", it has not read, and keeps).
struct Removal {
    QString key;
    QString below;
    QString group;
    QString below_group;

    bool takes(const QString &group_read, const QString &full) const
    {
        return (group_read == group || group_read == below_group) && (full == key || full.startsWith(below));
    }
};

bool read_group(const QString &group, QByteArrayView data, Groups &groups, const QList<Removal> &removals,
                QSet<QString> &removed)
{
    bool ok = true;
    qsizetype pos = 0;
    Line line;
    while (read_line(data, pos, line)) {
        const QByteArrayView text = data.sliced(line.start, line.length);
        if (line.equals == -1) {
            if (!text.startsWith(';'))
                ok = false;
            continue;
        }
        const qsizetype equals = line.equals - line.start;
        QString key = group;
        unescape_key(text.first(equals).trimmed(), key);
        for (const Removal &removal : removals) {
            if (removal.takes(group, key))
                removed.insert(key);
        }
        insert(groups, key, rewritten_value(text.sliced(equals + 1)));
    }
    return ok;
}

} // namespace

Merged merged(QByteArrayView data, const Changes &changes)
{
    Merged result;
    // The text of each group as it comes in the file, a group that comes
    // twice taken together, read in the order of the groups' names.
    QMap<QString, QList<QByteArrayView>> group_texts;
    QString group;
    qsizetype group_start = 0;
    qsizetype pos = 0;
    if (data.startsWith("\xef\xbb\xbf")) {
        // Qt 6.4 skips the mark while it cuts the groups, but leaves it in
        // the text of the first one.
#if QT_VERSION < QT_VERSION_CHECK(6, 5, 0)
        pos = 3;
#else
        data = data.sliced(3);
#endif
    }
    Line line;
    while (read_line(data, pos, line)) {
        const QByteArrayView text = data.sliced(line.start, line.length);
        if (!text.startsWith('['))
            continue;
        group_texts[group].append(data.sliced(group_start, line.start - group_start));
        qsizetype close = text.indexOf(']');
        if (close < 0) {
            result.format_error = true;
            close = text.size();
        }
        const QByteArrayView name = text.first(close).sliced(1).trimmed();
        group.clear();
        if (name.compare("general", Qt::CaseInsensitive) != 0) {
            if (name.compare("%general", Qt::CaseInsensitive) == 0)
                group = QString::fromLatin1(name.sliced(1));
            else
                unescape_key(name, group);
            group += u'/';
        }
        group_start = pos;
    }
    group_texts[group].append(data.sliced(group_start, line.start - group_start));

    QList<Removal> removals;
    for (const auto &[key, value] : changes) {
        if (!value) {
            const QString below = key + u'/';
            removals.append({key, below, group_read_for(key, group_texts), group_read_for(below, group_texts)});
        }
    }
    // Qt 6.9 and later count a group name of more than one level as a line
    // they cannot read too, though they read it as before.
    if (QLibraryInfo::version() >= QVersionNumber(6, 9)) {
        for (auto it = group_texts.keyBegin(); it != group_texts.keyEnd(); ++it) {
            if (it->count(u'/') > 1)
                result.format_error = true;
        }
    }
    Groups groups;
    QSet<QString> removed;
    for (auto it = group_texts.cbegin(); it != group_texts.cend(); ++it) {
        // QSettings joins the pieces of a group with a newline; each ends
        // where a line ends, so reading them one by one is the same.
        for (const QByteArrayView text : it.value()) {
            if (!read_group(it.key(), text, groups, removals, removed))
                result.format_error = true;
        }
    }
    for (const QString &key : std::as_const(removed))
        erase(groups, key);
    for (const auto &[key, value] : changes) {
        if (value)
            insert(groups, key, value_text(*value));
    }

    bool first = true;
    for (auto it = groups.cbegin(); it != groups.cend(); ++it) {
        QByteArray header;
        escape_key(it.key(), header);
        if (header.isEmpty())
            header = QByteArrayLiteral("[General]");
        else if (header.compare("general", Qt::CaseInsensitive) == 0)
            header = QByteArrayLiteral("[%General]");
        else
            header = '[' + header + ']';
        if (!first)
            result.text += '\n';
        first = false;
        result.text += header;
        result.text += '\n';
        for (auto key = it.value().cbegin(); key != it.value().cend(); ++key) {
            escape_key(key.key(), result.text);
            result.text += '=';
            result.text += key.value();
            result.text += '\n';
        }
    }
    return result;
}

} // namespace ini_text
