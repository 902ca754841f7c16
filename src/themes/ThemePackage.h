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
        qint64 maxBytes = 256LL * 1024 * 1024; // bytes written, all entries together
        int maxEntries = 10000;                // files and folders, also those a path implies
        int timeoutMs = 30000;                 // the whole unpacking (a very slow disk)
    };

    struct Result
    {
        bool ok = false;
        QString problem;         // why the package was refused, for the log; empty when ok
        qint64 bytesWritten = 0; // file bytes really written, also when refused
        int entries = 0;         // files and folders written, also when refused
    };

    // Unpacks `package` (a regular file; a FIFO or device is refused without blocking) into
    // `destination`, which is created when missing and must be empty. On refusal everything
    // written is removed again and `destination` is left empty.
    static Result unpack(const QString &package, const QString &destination);
    static Result unpack(const QString &package, const QString &destination, const Limits &limits);
};

} // namespace zephyrola
