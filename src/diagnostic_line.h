#pragma once

#include <QString>

// `text` with every control character written as an escape (\n, \t, \x1b,
// \u2028) and the backslash doubled, so that text from the store or a field
// can neither break a line nor pass for an escape: a typed "\t" reads \\t,
// a real tab \t.
QString escape_control_characters(const QString &text);

// Writes one diagnostic line to standard output at once: one event, one line,
// whatever `line` holds.
void print_line(const QString &line);
