/*
 * Turns the variants a settings store hands back into text, booleans, integers and points, going
 * by the type each one holds. stored_value fetches, and gives an invalid variant for a key whose
 * type is not readable. That variant matches no type test in the readers, so they return the
 * fallback, or nullopt for a point.
 */
#include "stored_value.h"

#include "store_types.h"

#include <QLocale>
#include <QSettings>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace {

bool is_integer_type(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

} // namespace

QVariant stored_value(const QSettings &settings, const QString &key)
{
    return stored_type_is_readable(settings, key) ? settings.value(key) : QVariant();
}

QString stored_text(const QVariant &value, const QString &fallback)
{
    if (value.typeId() == QMetaType::QString)
        return value.toString();
    // Read unsigned, since a value above the qlonglong maximum would come out negative through the
    // signed path below.
    if (value.typeId() == QMetaType::ULongLong)
        return QString::number(value.toULongLong());
    if (is_integer_type(value))
        return QString::number(value.toLongLong());
    return fallback;
}

bool stored_bool(const QVariant &value, bool fallback)
{
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    if (is_integer_type(value)) {
        const qlonglong number = value.toLongLong();
        // Any other number, such as 2, gives the fallback instead of counting as true.
        return number == 0 || number == 1 ? number == 1 : fallback;
    }
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString().trimmed();
        for (const auto &[name, meaning] :
             {std::pair{u"true", true}, std::pair{u"1", true}, std::pair{u"false", false}, std::pair{u"0", false}}) {
            if (text.compare(name, Qt::CaseInsensitive) == 0)
                return meaning;
        }
    }
    return fallback;
}

int stored_int(const QVariant &value, int fallback)
{
    double number = 0;
    bool ok = false;
    if (is_integer_type(value) || value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float) {
        number = value.toDouble(&ok);
    } else if (value.typeId() == QMetaType::QString) {
        number = QLocale::c().toDouble(value.toString().trimmed(), &ok);
    }
    // Text such as "nan" can parse with ok set, and a NaN would pass through the clamp into the
    // cast.
    if (!ok || !std::isfinite(number))
        return fallback;
    constexpr double lowest = std::numeric_limits<int>::min();
    constexpr double highest = std::numeric_limits<int>::max();
    // Clamped while still a double, as casting one outside int's range is undefined: 3000000000
    // becomes 2147483647. Halves round away from zero, so -2.5 gives -3.
    return static_cast<int>(std::round(std::clamp(number, lowest, highest)));
}

std::optional<QPoint> stored_point(const QVariant &value)
{
    if (value.typeId() != QMetaType::QPoint)
        return std::nullopt;
    return value.toPoint();
}
