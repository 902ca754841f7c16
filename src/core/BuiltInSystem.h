#pragma once

#include "core/SystemDriver.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace zephyrola {

// One row of the fixed catalogue of systems the front end knows.
struct BuiltInSystem
{
    QString key;           // unique; stored in disabledSystems and GameSystem::key
    QString displayName;   // shown to the user
    QString hyperspinName; // folder under Media and Databases, and the game-list file name
    SystemDriver driver;
    QStringList romExtensions; // without the dot, in the order ROM files are looked for
    QString romFolder;         // folder under Roms
    QString videoFolder;       // folder under Media whose Video folder holds game previews

    // The six rows, in the order of the system wheel.
    static const QList<BuiltInSystem> &all();
    // The row whose key equals the text exactly, or none.
    static std::optional<BuiltInSystem> find(const QString &key);

    friend bool operator==(const BuiltInSystem &a, const BuiltInSystem &b)
    {
        return a.key == b.key && a.displayName == b.displayName &&
               a.hyperspinName == b.hyperspinName && a.driver == b.driver &&
               a.romExtensions == b.romExtensions && a.romFolder == b.romFolder &&
               a.videoFolder == b.videoFolder;
    }
    friend bool operator!=(const BuiltInSystem &a, const BuiltInSystem &b) { return !(a == b); }
};

size_t qHash(const BuiltInSystem &system, size_t seed = 0);

} // namespace zephyrola
