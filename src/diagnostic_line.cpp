/*
 * Turns text into one printable line and puts it on stdout: print_line escapes its argument,
 * encodes it as UTF-8 and adds the only raw newline.
 */
#include "diagnostic_line.h"

#include <QByteArray>

#include <cstdio>

QString escape_control_characters(const QString &text)
{
    // Goes by UTF-16 unit: both halves of a surrogate pair fall through to the last branch and are
    // copied unchanged. Code 7 becomes \x07, padded to two digits.
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        const char16_t code = c.unicode();
        if (code == u'\\')
            escaped += QLatin1String("\\\\");
        else if (code == u'\n')
            escaped += QLatin1String("\\n");
        else if (code == u'\r')
            escaped += QLatin1String("\\r");
        else if (code == u'\t')
            escaped += QLatin1String("\\t");
        else if (code < 0x20 || (code >= 0x7f && code < 0xa0))
            escaped += QStringLiteral("\\x%1").arg(unsigned{code}, 2, 16, QLatin1Char('0'));
        // Line and paragraph separators end a line for many readers.
        else if (code == 0x2028 || code == 0x2029)
            escaped += QStringLiteral("\\u%1").arg(unsigned{code}, 4, 16, QLatin1Char('0'));
        else
            escaped += c;
    }
    return escaped;
}

void print_line(const QString &line)
{
    const QByteArray bytes = escape_control_characters(line).toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
    std::fputc('\n', stdout);
    // Without the flush a line could sit in the buffer when stdout is a pipe or file.
    std::fflush(stdout);
}
