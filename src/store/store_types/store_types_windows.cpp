/*
 * Looks up in the registry itself what type the value behind a settings key has. The store's name
 * is split into a root and a path, the key's groups extend that path, and the type alone is
 * queried. Whatever cannot be resolved, opened or found counts as readable, so only a value found
 * with another type is refused.
 */
#include "store_types.h"

#include <QSettings>
#include <QString>
#include <QStringList>

#include <windows.h>

#include <utility>

namespace {

// The registry root that Qt's name of a native store begins with
// ("\HKEY_CURRENT_USER\Software\..."), and the path below it.
bool split_store_name(const QString &name, HKEY *root, QString *path)
{
    static const std::pair<const char *, HKEY> roots[] = {
        {"\\HKEY_CURRENT_USER\\", HKEY_CURRENT_USER},
        {"\\HKEY_LOCAL_MACHINE\\", HKEY_LOCAL_MACHINE},
    };
    for (const auto &[prefix, key] : roots) {
        const QString start = QString::fromLatin1(prefix);
        // "\HKEY_CURRENT_USER\Software\X" leaves "Software\X": the prefix's closing backslash goes
        // too, as a subkey path must not begin with one.
        if (name.startsWith(start, Qt::CaseInsensitive)) {
            *root = key;
            *path = name.mid(start.size());
            return true;
        }
    }
    return false;
}

} // namespace

bool stored_type_is_readable(const QSettings &settings, const QString &key)
{
    HKEY root = nullptr;
    QString path;
    if (settings.format() != QSettings::NativeFormat || !split_store_name(settings.fileName(), &root, &path))
        return true;
    // Qt keeps a key's groups as subkeys and its last part as the value's name.
    QStringList parts = (settings.group().isEmpty() ? key : settings.group() + QLatin1Char('/') + key)
                            .split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return true;
    // "Other/foo" gives the value "foo" under the added subkey "Other"; "min" leaves the path
    // unchanged.
    const QString value_name = parts.takeLast();
    if (!parts.isEmpty())
        path += QLatin1Char('\\') + parts.join(QLatin1Char('\\'));

    HKEY handle = nullptr;
    if (RegOpenKeyExW(root, reinterpret_cast<const wchar_t *>(path.utf16()), 0, KEY_QUERY_VALUE, &handle) !=
        ERROR_SUCCESS)
        return true;
    DWORD type = REG_NONE;
    const LSTATUS status = RegQueryValueExW(handle, reinterpret_cast<const wchar_t *>(value_name.utf16()), nullptr,
                                            &type, nullptr, nullptr);
    // Closed before the status is judged, so neither return below leaks the handle.
    RegCloseKey(handle);
    if (status != ERROR_SUCCESS)
        return true;
    return type == REG_SZ || type == REG_DWORD || type == REG_QWORD;
}
