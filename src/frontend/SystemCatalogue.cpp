/*
 * Turns each BuiltInSystem entry, in the order all() yields them, into a QVariantMap row {key,
 * displayName, runsOnAres} for the views.
 */
#include "frontend/SystemCatalogue.h"

#include "core/BuiltInSystem.h"

#include <QVariantMap>

namespace zephyrola {

QVariantList SystemCatalogue::systems()
{
    QVariantList rows;
    for (const BuiltInSystem &row : BuiltInSystem::all())
        rows.append(QVariantMap{{QStringLiteral("key"), row.key},
                                {QStringLiteral("displayName"), row.displayName},
                                {QStringLiteral("runsOnAres"), row.driver.isAres()}});
    return rows;
}

} // namespace zephyrola
