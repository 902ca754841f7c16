/*
 * Locates the files a launch needs from a LaunchEnvironment: the library root, a system's ROM
 * folder, the emulator roots, the MAME and ares executables, MAME's data folder and a game's ROM.
 * Executable searches go through emulatorRoots, so the resource folder's Emulators is searched
 * before the library's. For each emulator the fixed paths are tried first, then a scan of
 * subfolders, then the system-wide paths. ROM lookups go through the caller's FolderListingCache,
 * so folder and file names may differ in letter case, while executables are checked on disk
 * directly each time.
 */
#include "core/EmulatorDiscovery.h"

#include "base/LibraryRoot.h"
#include "core/FolderListingCache.h"
#include "core/HyperSpinLibrary.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace zephyrola {

namespace {

bool isExecutableFile(const QString &path)
{
    // isFile follows symbolic links, so a link to an executable counts, while a folder with
    // execute permission does not.
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

// Immediate entries of a folder in the file system's order, hidden ones included; none when the
// folder cannot be read.
QStringList unsortedEntries(const QString &folder)
{
    const QDir dir(folder);
    // A missing or unreadable folder gives an empty list, so the subfolder scan simply moves on to
    // the next root.
    if (!dir.exists() || !dir.isReadable())
        return {};
    return dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDir::Unsorted);
}

std::optional<QString> firstExecutableOf(const QStringList &paths)
{
    for (const QString &path : paths) {
        // Paths are tried in list order and the one returned is cleaned, so "/usr//bin/./mame"
        // comes back as "/usr/bin/mame".
        if (isExecutableFile(path))
            return QDir::cleanPath(path);
    }
    return std::nullopt;
}

} // namespace

QString LaunchEnvironment::defaultResourceFolder()
{
    // applicationDirPath needs an application object; without one no resource folder is used.
    if (!QCoreApplication::instance())
        return {};
    const QString folder =
        QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../share/zephyrola");
    // For an executable in /opt/z/bin the candidate is /opt/z/share/zephyrola; when that is not a
    // folder the empty result means no resource folder.
    return QFileInfo(folder).isDir() ? folder : QString();
}

QString libraryRootPath(const LaunchEnvironment &environment)
{
    const QString root = environment.libraryRoot;
    // A relative root such as "lib" is made absolute against the current working folder.
    return QDir(root.isEmpty() ? defaultLibraryRoot() : root).absolutePath();
}

QString romFolderPath(const LaunchEnvironment &environment, const BuiltInSystem &system,
                      FolderListingCache &listings)
{
    // A ROM folder spelled in another letter case (copied from where names ignore case) is used
    // as it is; without one, the folder keeps the catalogue's spelling.
    const QString root = libraryRootPath(environment);
    const QString relative = "Roms/" + system.romFolder;
    const QString found = listings.resolveFolder(root, relative);
    // With root /home/u/Zephyrola and romFolder "snes", a disk folder "ROMS/SNES" found by
    // resolveFolder is returned as spelled on disk; when nothing matches,
    // /home/u/Zephyrola/Roms/snes is returned even though it does not exist.
    return QDir::cleanPath(found.isEmpty() ? root + '/' + relative : found);
}

QStringList emulatorRoots(const LaunchEnvironment &environment)
{
    QStringList roots;
    const QString &resources = environment.resourceFolder;
    if (!resources.isEmpty())
        roots << QDir::cleanPath(resources + "/Emulators");
    // libraryRootPath is already absolute, so only the resource root needs cleaning.
    roots << libraryRootPath(environment) + "/Emulators";
    return roots;
}

std::optional<QString> firstExecutable(const LaunchEnvironment &environment,
                                       const QStringList &relativePaths)
{
    for (const QString &root : emulatorRoots(environment)) {
        for (const QString &relative : relativePaths) {
            // Roots are the outer loop: every relative path is tried under the resource Emulators
            // before any under the library's.
            if (isExecutableFile(root + '/' + relative))
                return QDir::cleanPath(root + '/' + relative);
        }
    }
    return std::nullopt;
}

std::optional<QString> findExecutableInSubfolders(const LaunchEnvironment &environment,
                                                  const QString &name)
{
    for (const QString &root : emulatorRoots(environment)) {
        // Only one level deep is searched, and entries are not sorted, so when two subfolders both
        // hold the name, which one wins depends on the file system.
        for (const QString &entry : unsortedEntries(root)) {
            const QString candidate = root + '/' + entry + '/' + name;
            if (isExecutableFile(candidate))
                return QDir::cleanPath(candidate);
        }
    }
    return std::nullopt;
}

std::optional<QString> findMAMEExecutable(const LaunchEnvironment &environment)
{
    if (auto found =
            firstExecutable(environment, {QStringLiteral("Mame/mame"), QStringLiteral("MAME/mame"),
                                          QStringLiteral("mame/mame"), QStringLiteral("mame")}))
        return found;
    if (auto found = findExecutableInSubfolders(environment, QStringLiteral("mame")))
        return found;
    // The absolute system paths are reached only when neither emulator root holds a match.
    return firstExecutableOf(environment.systemMAMEExecutables);
}

std::optional<QString> findAresExecutable(const LaunchEnvironment &environment)
{
    if (auto found =
            firstExecutable(environment, {QStringLiteral("ares/ares"), QStringLiteral("ares")}))
        return found;
    if (auto found = findExecutableInSubfolders(environment, QStringLiteral("ares")))
        return found;
    return firstExecutableOf(environment.systemAresExecutables);
}

QString mameDataFolder(const LaunchEnvironment &environment, const QString &mameExecutable)
{
    const QString own = QFileInfo(mameExecutable).absolutePath();
    // A "bgfx" folder beside the executable is taken as its own data; otherwise the packaged
    // folder is used when it exists, and the executable's folder is the fallback even without
    // data.
    if (QFileInfo(own + "/bgfx").isDir())
        return QDir::cleanPath(own);
    const QString &system = environment.systemMAMEDataFolder;
    if (!system.isEmpty() && QFileInfo(system).isDir())
        return QDir::cleanPath(system);
    return QDir::cleanPath(own);
}

std::optional<QString> findROM(const LaunchEnvironment &environment, const BuiltInSystem &system,
                               const Game &game, FolderListingCache &listings)
{
    // A rejected name is never joined to a path.
    if (!isSafeGameName(game.name))
        return std::nullopt;
    // romFolderPath and findFirst share one cache, so the folder resolved by case is listed once
    // and the catalogue's extensions are tried in order.
    const QString found = listings.findFirst(romFolderPath(environment, system, listings),
                                             game.name, system.romExtensions);
    // findFirst signals no match with an empty string, which becomes nullopt here.
    if (found.isEmpty())
        return std::nullopt;
    return found;
}

} // namespace zephyrola
