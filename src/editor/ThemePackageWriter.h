#pragma once

#include "themes/ThemePackage.h"

#include <QString>
#include <QStringList>

namespace zephyrola {

// Packs a theme folder into the package that replaces the old one, so that the user's package is
// never lost: zip writes a fresh archive beside the package under a name no lookup picks up
// (".<package>.saving-<owner>-<random>", not ending in ".zip"); the archive is checked (zip exited
// 0, it is intact, holds exactly the files packed and passes the safety inspection within the caps
// the caller gives, those the package was opened with),
// flushed to disk and renamed over the package in one step. Any failure, or the process ending at
// any moment, leaves the old package as it was. The new package keeps the old one's permissions
// (and group, where the user may set it). zip and unzip are killed when the program ends.
// Temporaries whose owner no longer runs are removed by the next save of the same package and when
// the editor next lists the Themes folder.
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

    // Packs every file of `folder` (top-level names beginning with "." or "__MACOSX" excepted) into
    // a new package at `package`, which must stay within `limits` (bytes and entries unpacked),
    // with the programs and time limit of `tools`. False, with the reason in `problem`, when the
    // package was not replaced.
    static bool repack(const QString &folder, const QString &package,
                       const ThemePackage::Limits &limits, const Options &tools,
                       QString *problem = nullptr);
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
    // A fresh name for the archive of a save of `package`, marked with this process as its owner.
    static QString temporaryFor(const QString &package);
};

} // namespace zephyrola
