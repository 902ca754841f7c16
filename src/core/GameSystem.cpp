/*
 * Builds GameSystem values with fresh random ids and hashes them over the same four fields that
 * operator== compares.
 */
#include "core/GameSystem.h"

namespace zephyrola {

GameSystem GameSystem::make(const QString &key, const QString &name, const QString &displayName)
{
    return GameSystem{QUuid::createUuid(), key, name, displayName};
}

size_t qHash(const GameSystem &system, size_t seed)
{
    return qHashMulti(seed, system.id, system.key, system.name, system.displayName);
}

} // namespace zephyrola
