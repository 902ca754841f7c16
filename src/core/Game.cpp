/*
 * Compares and hashes Game values field by field, id included, and checks game names before they
 * become file names or emulator arguments.
 */
#include "core/Game.h"

namespace zephyrola {

bool operator==(const Game &a, const Game &b)
{
    return a.id == b.id && a.name == b.name && a.title == b.title &&
           a.manufacturer == b.manufacturer && a.year == b.year && a.genre == b.genre &&
           a.rating == b.rating && a.enabled == b.enabled && a.cloneOf == b.cloneOf;
}

size_t qHash(const Game &game, size_t seed)
{
    // Hashing presence and text apart keeps an absent parent and an empty one distinct, as
    // operator== on the optional does.
    return qHashMulti(seed, game.id, game.name, game.title, game.manufacturer, game.year,
                      game.genre, game.rating, game.enabled, game.cloneOf.has_value(),
                      game.cloneOf.value_or(QString()));
}

bool isSafeGameName(const QString &name)
{
    if (name.isEmpty() || name == u"." || name == u"..")
        return false;
    if (name.startsWith(u'-'))
        return false;
    return !name.contains(u'/') && !name.contains(QChar(u'\0'));
}

} // namespace zephyrola
