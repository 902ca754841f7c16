#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace zephyrola {

// Reads a zip archive's central directory without unpacking anything: a quick first refusal of
// archives that say outright that they are unsafe. No encrypted entry, nothing but plain files
// and folders (whatever the made-by host), no absolute name or ".." component (also in the
// Unicode name field), a single volume, a declared entry count that matches the directory, and at
// most `maxEntries` entries and `maxBytes` declared unpacked. Declared sizes can lie: the unpacking
// itself (ThemePackage) counts what is really written.
struct ZipInspector
{
    bool ok = false;
    QString problem; // why the archive was refused, for the log
    int entries = 0;
    qint64 unpackedBytes = 0;
    // The files as the directory declares them (stored name, unpacked size), in directory order.
    struct Entry
    {
        QByteArray name;
        qint64 unpackedBytes = 0;
    };
    QList<Entry> files;

    static ZipInspector inspect(const QString &path, qint64 maxBytes, int maxEntries);
};

} // namespace zephyrola
