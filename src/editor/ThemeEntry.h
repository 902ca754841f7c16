#pragma once

#include <QHashFunctions>
#include <QString>

namespace zephyrola {

// One row of the editor's theme list.
struct ThemeEntry
{
    QString name;  // the package's file name without its extension
    QString title; // the game list's title for that name, else the name

    bool operator==(const ThemeEntry &) const = default;
};

inline size_t qHash(const ThemeEntry &entry, size_t seed = 0)
{
    return qHashMulti(seed, entry.name, entry.title);
}

} // namespace zephyrola
