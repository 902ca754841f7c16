#pragma once

#include "editor/PackageState.h"
#include "themes/ThemePackage.h"

#include <QString>
#include <QStringList>

namespace zephyrola {

// Packs a theme folder into the package that replaces the old one, so that the user's package is
// never lost: zip writes a fresh archive, and its own scratch file, into a private folder beside
// the package under a name no lookup picks up (".<package>.saving-<owner>-<random>"); the archive
// is checked (zip exited 0, it is intact, holds exactly the files packed and passes the safety
// inspection within the caps the caller gives, those the package was opened with), flushed to disk
// and renamed over the package in one step. Any failure, or the process ending at any moment,
// leaves the old package as it was. A package that is a link stays one: the file it points to is
// replaced, in its own folder. A package that no longer holds what it held when it was read (a
// sync or another editor changed it) is never replaced. The new package keeps the old one's
// permissions (and group, where the user may set it). zip and unzip are killed when the program
// ends. What saves whose owner no longer runs left beside a package is removed by the next save of
// that package and when the editor next lists the Themes folder.
class ThemePackageWriter
{
public:
    // The programs a save runs and its time limit (tests hand in a failing zip).
    struct Options
    {
        QString zipProgram;   // empty: /usr/bin/zip, else zip on the PATH
        QString unzipProgram; // empty: /usr/bin/unzip, else unzip on the PATH
        int timeoutMs = 120000;
    };

    // The package as the editor last read or wrote it: a save replaces it only while it still
    // holds that, and records what it holds afterwards.
    struct Known
    {
        PackageState state;
        bool changedOnDisk = false; // set when a save was refused because the package changed
    };

    // Packs every file of `folder` (top-level names beginning with "." or "__MACOSX" excepted),
    // each at its own path, into a new package at `package`, which must stay within `limits`
    // (bytes and entries unpacked), with the programs and time limit of `tools`. With `known`, only
    // while the package still holds `known->state`. False, with the reason in `problem`, when the
    // package was not replaced.
    static bool repack(const QString &folder, const QString &package,
                       const ThemePackage::Limits &limits, const Options &tools,
                       QString *problem = nullptr, Known *known = nullptr);
    // The same with the standard programs and time limit.
    static bool repack(const QString &folder, const QString &package,
                       const ThemePackage::Limits &limits, QString *problem = nullptr);

    // The relative paths of the files repack() puts into the package, sorted; false when the
    // folder holds a link or anything else that is not a plain file or folder.
    static bool filesToPack(const QString &folder, QStringList &files);

    // Removes what interrupted saves of `package` left beside it (never a running save's file).
    static void removeStaleTemporaries(const QString &package);
    // The same for every package of a Themes folder.
    static void removeDeadTemporaries(const QString &themesFolder);
    // A fresh name for the folder of a save of `package` (beside it), marked with this process as
    // its owner.
    static QString temporaryFor(const QString &package);
    // The file a save of `package` replaces: the package itself, or the file it links to.
    static QString replacedFile(const QString &package);
    // Why a save that found the package changed was refused.
    static QString changedOnDiskProblem();
};

} // namespace zephyrola
