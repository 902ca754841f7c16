#pragma once

#include <QString>

namespace zephyrola {

// Reads a zip archive's central directory without unpacking anything and decides whether the
// archive is safe to hand to unzip: no encrypted entry (unzip would ask for a password), no
// symbolic link, no absolute name or ".." component (also in the Unicode name field unzip
// prefers), a single volume, and at most `maxEntries` entries and `maxBytes` declared unpacked.
struct ZipInspector
{
    bool ok = false;
    QString problem; // why the archive was refused, for the log
    int entries = 0;
    qint64 unpackedBytes = 0;

    static ZipInspector inspect(const QString &path, qint64 maxBytes, int maxEntries);
};

} // namespace zephyrola
