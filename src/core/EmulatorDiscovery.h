#pragma once

#include "core/BuiltInSystem.h"
#include "core/Game.h"

#include <QSizeF>
#include <QString>
#include <QStringList>

#include <optional>

namespace zephyrola {

class FolderListingCache;

// Where the launchers look for the library, the emulators and their data, and the screen they fit.
// A value: the program builds one and hands a copy to each launcher; tests build their own with
// temporary folders and stub emulators. Every lookup searches the disk afresh, so nothing found is
// ever remembered.
struct LaunchEnvironment
{
    // The library; empty means ~/Zephyrola, read from HOME at each use.
    QString libraryRoot;
    // The application's own resource folder, whose "Emulators" folder is searched first; empty
    // means none.
    QString resourceFolder = defaultResourceFolder();
    // Emulators installed by the system, tried after the emulator folders.
    QStringList systemMAMEExecutables = {
        QStringLiteral("/usr/games/mame"), QStringLiteral("/usr/bin/mame"),
        QStringLiteral("/usr/local/games/mame"), QStringLiteral("/usr/local/bin/mame")};
    QStringList systemAresExecutables = {
        QStringLiteral("/usr/bin/ares"), QStringLiteral("/usr/games/ares"),
        QStringLiteral("/usr/local/bin/ares"), QStringLiteral("/usr/local/games/ares")};
    // Where a packaged MAME keeps its data (bgfx, hash, plugins...) when the executable's own
    // folder has none.
    QString systemMAMEDataFolder = QStringLiteral("/usr/share/games/mame");
    // The main screen's full frame; none means ask the platform's primary screen.
    std::optional<QSizeF> screenSize;

    // <prefix>/share/zephyrola beside an installed executable's <prefix>/bin, when that exists.
    static QString defaultResourceFolder();
};

// The library folder, absolute and without a trailing separator.
QString libraryRootPath(const LaunchEnvironment &environment);
// <library>/Roms/<romFolder> of a catalogue row, in the letter case found on disk.
QString romFolderPath(const LaunchEnvironment &environment, const BuiltInSystem &system,
                      FolderListingCache &listings);

// The resource folder's "Emulators" (when there is a resource folder), then <library>/Emulators.
QStringList emulatorRoots(const LaunchEnvironment &environment);
// The first <root>/<relative path> that is an executable file, roots outer, paths inner.
std::optional<QString> firstExecutable(const LaunchEnvironment &environment,
                                       const QStringList &relativePaths);
// The first <root>/<entry>/<name> that is an executable file, for each root's entries in the
// order the file system lists them (hidden ones too); an unreadable root is skipped.
std::optional<QString> findExecutableInSubfolders(const LaunchEnvironment &environment,
                                                  const QString &name);
// Mame/mame, MAME/mame, mame/mame, mame under the roots, then <root>/<any folder>/mame, then
// the system's MAME.
std::optional<QString> findMAMEExecutable(const LaunchEnvironment &environment);
// ares/ares, ares under the roots, then <root>/<any folder>/ares, then the system's ares.
std::optional<QString> findAresExecutable(const LaunchEnvironment &environment);
// The folder that really holds MAME's data for the given executable: its own folder when that
// has a "bgfx" folder, else the system's MAME data folder when that exists, else its own folder.
QString mameDataFolder(const LaunchEnvironment &environment, const QString &mameExecutable);
// <ROM folder>/<game name>.<extension> for the row's extensions in order: the first that exists.
// A game name that could leave the folder or read as an option finds nothing.
std::optional<QString> findROM(const LaunchEnvironment &environment, const BuiltInSystem &system,
                               const Game &game, FolderListingCache &listings);

} // namespace zephyrola
