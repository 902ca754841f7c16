/*
 * Holds the fixed table of systems the program knows without any configuration. Each row names the
 * system, chooses its driver and lists its ROM extensions and folders. all() returns the whole
 * table, find() looks up one row by key, and qHash() mixes every field of a row.
 */
#include "core/BuiltInSystem.h"

namespace zephyrola {

const QList<BuiltInSystem> &BuiltInSystem::all()
{
    // A function-local static is built once, on first use, and the reference returned stays valid
    // for the rest of the run. MAME and NeoGeo use the MAME arcade driver, Vectrex uses MAME's
    // console driver, and the three Nintendo and Sega rows go through ares.
    static const QList<BuiltInSystem> rows = {
        {"MAME", "Arcade", "MAME", SystemDriver::mameArcade(), {"zip", "7z"}, "MAME", "MAME"},
        {"Vectrex",
         "Vectrex",
         "GCE Vectrex",
         SystemDriver::mameConsole("vectrex"),
         {"zip", "vec", "bin", "7z"},
         "GCE Vectrex",
         "GCE Vectrex"},
        // Neo-Geo's HyperSpin name and ROM folder differ, and its previews live with MAME's.
        {"NeoGeo",
         "Neo-Geo",
         "Snk Neo-Geo",
         SystemDriver::mameArcade(),
         {"zip", "7z"},
         "Snk - Neo Geo",
         "MAME"},
        {"NES",
         "Nintendo (NES)",
         "Nintendo Entertainment System",
         SystemDriver::ares("Famicom"),
         {"nes", "zip", "7z"},
         "Nintendo Entertainment System",
         "Nintendo Entertainment System"},
        {"SNES",
         "Super Nintendo",
         "Super Nintendo Entertainment System",
         SystemDriver::ares("Super Famicom"),
         {"sfc", "smc", "zip", "7z"},
         "Super Nintendo Entertainment System",
         "Super Nintendo Entertainment System"},
        {"SMS",
         "Master System",
         "Sega Master System",
         SystemDriver::ares("Master System"),
         {"sms", "zip", "7z"},
         "Sega Master System",
         "Sega Master System"},
    };
    return rows;
}

std::optional<BuiltInSystem> BuiltInSystem::find(const QString &key)
{
    // A linear scan over the rows with an exact, case-sensitive match: "nes" gives nothing,
    // because the key is "NES". The row is returned as a copy.
    for (const BuiltInSystem &row : all()) {
        if (row.key == key)
            return row;
    }
    return std::nullopt;
}

size_t qHash(const BuiltInSystem &system, size_t seed)
{
    // Every field goes into the hash, so rows that share a key but differ elsewhere hash
    // differently.
    return qHashMulti(seed, system.key, system.displayName, system.hyperspinName, system.driver,
                      system.romExtensions, system.romFolder, system.videoFolder);
}

} // namespace zephyrola
