#pragma once

#include <QString>

namespace zephyrola {

// Unpacks a theme package (outside input) the one safe way every reader of packages shares: the
// archive is inspected first (no links, no ".." or absolute names, no encrypted entry, entry and
// size caps), unpacked without a terminal or a password prompt under a time limit and a file-size
// cap, and what was written is checked again (plain files and folders only, within the caps).
class ThemePackage
{
public:
    struct Limits
    {
        qint64 maxUnpackedBytes = 1024LL * 1024 * 1024;
        int maxEntries = 10000;
        int timeoutMs = 60000;
    };

    struct Extraction
    {
        enum Status
        {
            extracted,
            refused, // the archive itself is unsafe or over the caps; nothing was unpacked
            failed,  // unzip missing, failed or timed out, or what it wrote is not acceptable
        };
        Status status = failed;
        QString problem; // why, for the log
        bool ok() const { return status == extracted; }
    };

    // Unpacks `package` into `destFolder`, which must be an empty folder the caller owns. On
    // failure the folder may hold part of the archive; every folder in it is left removable.
    static Extraction extract(const QString &package, const QString &destFolder,
                              const Limits &limits);
    static Extraction extract(const QString &package, const QString &destFolder);

    // Gives the owner full access to every folder below `folder` (never following links), so an
    // unpacked or refused folder can always be removed.
    static void makeRemovable(const QString &folder);
};

} // namespace zephyrola
