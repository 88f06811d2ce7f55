#pragma once

#include <QPoint>
#include <QString>
#include <QVariant>

#include <optional>

class QSettings;

// Stored values read by their meaning, whatever type the store hands back:
// a hand-edited registry holds numbers as DWORDs, an INI file holds
// everything as text. What has no such meaning (binary data, lists, broken
// points, an absent key) counts as absent and gives the fallback.

// The value stored for `key`, or an invalid one where the store holds it as a
// type the program never writes nor a user would hand-edit.
QVariant stored_value(const QSettings &settings, const QString &key);

// Text, or an integral number written as text.
QString stored_text(const QVariant &value, const QString &fallback);

// A boolean, 0 or 1, or the text true/false/1/0 in any case.
bool stored_bool(const QVariant &value, bool fallback);

// An integral number, or numeric text ("30", "30.0", " +30 "), rounded and
// kept within int.
int stored_int(const QVariant &value, int fallback);

// A point, as the store writes one.
std::optional<QPoint> stored_point(const QVariant &value);
