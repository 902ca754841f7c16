#pragma once

#include <QString>
#include <QStringList>

namespace zephyrola {

// Packs a theme folder into the package that replaces the old one, so that the user's package is
// never lost: zip writes a fresh archive beside the package under a name no lookup picks up
// (".<package>.saving-<random>", not ending in ".zip"); the archive is checked (zip exited 0, it is
// intact, holds exactly the files packed and passes the theme engine's safety inspection), flushed
// to disk and renamed over the package in one step. Any failure, or the process ending at any
// moment, leaves the old package as it was; temporaries of an interrupted save are removed by the
// next save of the same package.
class ThemePackageWriter
{
public:
    struct Options
    {
        QString zipProgram;   // empty: /usr/bin/zip, else zip on the PATH
        QString unzipProgram; // empty: /usr/bin/unzip, else unzip on the PATH
        int timeoutMs = 120000;
    };
    static Options options();
    // Replaces the programs and the time limit used from now on (tests hand in a failing zip).
    static void setOptions(const Options &options);

    // Packs every file of `folder` (top-level names beginning with "." or "__MACOSX" excepted) into
    // a new package at `package`. False, with the reason in `problem`, when the package was not
    // replaced.
    static bool repack(const QString &folder, const QString &package, QString *problem = nullptr);

    // The relative paths of the files repack() puts into the package, sorted; false when the
    // folder holds a link or anything else that is not a plain file or folder.
    static bool filesToPack(const QString &folder, QStringList &files);

    // Removes what an interrupted save of `package` left beside it.
    static void removeStaleTemporaries(const QString &package);
};

} // namespace zephyrola
