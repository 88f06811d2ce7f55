#pragma once

class QSettings;
class QString;

// Whether the value stored for `key` is of a type the program reads. The
// Windows registry holds types that Qt's registry backend hands over as if
// they were text (a REG_BINARY value comes as a string of its bytes): only
// REG_SZ, REG_DWORD and REG_QWORD, what the program writes or a user could
// sensibly hand-edit, count there. Every other store's values are text, and
// an absent value has no type to refuse: true.
bool stored_type_is_readable(const QSettings &settings, const QString &key);
