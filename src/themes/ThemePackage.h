#pragma once

#include <QString>

namespace zephyrola {

// Unpacks a theme package, a zip archive that may come from a stranger, safely into a folder.
//
// Everything happens in this process, entry by entry, through libarchive: the directory is first
// checked without unpacking (ZipInspector), then every entry must be a plain file or folder with
// a name that stays inside the folder, and the bytes and entries really written are counted while
// writing, so unpacking stops at a cap instead of after it, whatever sizes the archive declares;
// an entry that grows past its declared size is refused at that point.
// No outside program runs, so nothing is left running when the program is killed.
class ThemePackage
{
public:
    struct Limits
    {
        qint64 maxUnpackedBytes = 256LL * 1024 * 1024; // bytes written, all entries together
        int maxEntries = 10000; // files and folders, also those a path implies
        // This thread's processor time for the whole unpacking; past it the package is refused.
        int processorMs = 30000;
        // The clock's guard, for a disk that has stalled: past it the unpacking is stopped but
        // the package is not refused (a busy machine stretches the clock, not the work).
        int timeoutMs = 120000;
    };

    struct Extraction
    {
        enum Status
        {
            extracted,
            refused, // unsafe or over the caps (whatever it declares); nothing is left
            failed,  // unreadable, damaged or not writable; nothing is left
            stopped, // cut off by the clock's guard; nothing is left, and it may be tried again
        };
        Status status = failed;
        QString problem;         // why, for the log; empty when extracted
        qint64 bytesWritten = 0; // file bytes really written, also when refused
        int entries = 0;         // files and folders written, also when refused
        bool ok() const { return status == extracted; }
    };

    // Unpacks `package` (a regular file; a FIFO or device is refused without blocking) into
    // `destFolder`, which is created when missing and must be an empty folder the caller owns (a
    // link, a file or a folder with anything in it is declined and left untouched), within
    // `limits`. On refusal or failure everything written is removed again and `destFolder` is left
    // empty.
    static Extraction extract(const QString &package, const QString &destFolder,
                              const Limits &limits);

    // Gives the owner full access to every folder below `folder` (never following links), so an
    // unpacked folder can always be removed.
    static void makeRemovable(const QString &folder);
};

} // namespace zephyrola
