#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QVariant>

#include <optional>
#include <utility>

// The store's INI file as QSettings reads and writes it where the store is a
// file (every system but Windows): keys case-sensitive, groups and keys
// written in the order of their names, comments and lines it cannot read
// dropped, every value written again in its own escaping. A write of
// QSettings reads the file as it is on disk, sets its own changes over it and
// writes the whole file in that form; merged() is that write, without
// holding any of it in a QSettings.
namespace ini_text {

// Keys with their group, as QSettings names them ("min", "Other/foo"), and
// the values set for them; none for a key removed (with its own sub-keys).
using Changes = QList<std::pair<QString, std::optional<QVariant>>>;

struct Merged {
    QByteArray text;
    // A line QSettings cannot read (it reports FormatError, and drops it).
    bool format_error = false;
};

// The file QSettings writes when it sets `changes` over a file holding
// `on_disk`, which must stay as it is until merged() returns.
Merged merged(QByteArrayView on_disk, const Changes &changes);

} // namespace ini_text
