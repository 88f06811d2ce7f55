#include "store_types.h"

// An INI file holds every value as text, which the readers of stored values
// judge by its meaning.
bool stored_type_is_readable(const QSettings &, const QString &)
{
    return true;
}
