/*
 * Checks a zip archive before it is unpacked, reading only its end record and central directory.
 * It finds the end of central directory record, following the zip64 locator whenever a field is
 * saturated, and then bounds and reads the directory. Each entry is walked in turn: encryption,
 * unsafe names, links and special files are refused, and declared unpacked sizes are summed
 * against the caller's limit. The result lists the plain files with their sizes, or holds ok false
 * and the problem text of the first refusal.
 */
#include "themes/ZipInspector.h"

#include "base/RegularFile.h"

#include <QByteArray>
#include <QFile>
#include <QStringList>

#include <limits>

namespace zephyrola {

namespace {

constexpr quint32 kEndOfDirectory = 0x06054b50;
constexpr quint32 kZip64End = 0x06064b50;
constexpr quint32 kZip64Locator = 0x07064b50;
constexpr quint32 kDirectoryEntry = 0x02014b50;
// A directory larger than 64 MiB is refused before it is read into memory.
constexpr qint64 kMaxDirectoryBytes = 64LL * 1024 * 1024;

// Zip fields are little-endian; the uchar casts keep high bytes from being sign-extended.
quint16 u16(const char *p)
{
    return quint16(uchar(p[0]) | uchar(p[1]) << 8);
}
quint32 u32(const char *p)
{
    return quint32(u16(p)) | quint32(u16(p + 2)) << 16;
}
quint64 u64(const char *p)
{
    return quint64(u32(p)) | quint64(u32(p + 4)) << 32;
}

// A name unzip would write outside its folder, or that names a drive or device.
bool unsafeName(const QByteArray &name)
{
    if (name.isEmpty() || name.contains('\0'))
        return true;
    if (name.startsWith('/') || name.startsWith('\\'))
        return true;
    // A colon as the second byte marks a drive, as in "C:foo".
    if (name.size() >= 2 && name[1] == ':')
        return true;
    QByteArray normalized = name;
    normalized.replace('\\', '/');
    // Once backslashes become slashes, any ".." component is refused, as in "a/../../b" or
    // "a\..\b"; a component such as "..x" passes.
    for (const QByteArray &part : normalized.split('/')) {
        if (part == "..")
            return true;
    }
    return false;
}

ZipInspector refuse(ZipInspector result, const QString &why)
{
    result.ok = false;
    result.problem = why;
    return result;
}

} // namespace

ZipInspector ZipInspector::inspect(const QString &path, qint64 maxBytes, int maxEntries)
{
    ZipInspector result;
    QFile file;
    if (!RegularFile::open(file, path))
        return refuse(result, QStringLiteral("not a readable regular file"));
    const qint64 fileSize = file.size();
    // 22 bytes is the size of the end record with an empty comment.
    if (fileSize < 22)
        return refuse(result, QStringLiteral("too short for a zip archive"));

    // The end record lies in the last 22 bytes plus a comment of at most 65535 bytes.
    const qint64 tailSize = qMin<qint64>(fileSize, 22 + 65535);
    file.seek(fileSize - tailSize);
    const QByteArray tail = file.read(tailSize);
    if (tail.size() != tailSize)
        return refuse(result, QStringLiteral("cannot read"));
    qint64 endAt = -1;
    // Scanning backwards finds the record nearest the end of the file; a 100-byte file has a tail
    // of 100 bytes, and the scan starts at offset 78.
    for (qint64 i = tail.size() - 22; i >= 0; --i) {
        if (u32(tail.constData() + i) == kEndOfDirectory) {
            endAt = i;
            break;
        }
    }
    if (endAt < 0)
        return refuse(result, QStringLiteral("no end of central directory"));
    const char *end = tail.constData() + endAt;
    // The disk number must be 0, or 0xFFFF when the zip64 record holds the real value.
    if (u16(end + 4) != 0 && u16(end + 4) != 0xFFFF)
        return refuse(result, QStringLiteral("multi-volume archive"));
    quint64 count = u16(end + 10);
    quint64 directorySize = u32(end + 12);
    quint64 directoryOffset = u32(end + 16);

    // A saturated field means the real values are in the zip64 end record, found through the
    // 20-byte locator right before the end record.
    if (count == 0xFFFF || directorySize == 0xFFFFFFFF || directoryOffset == 0xFFFFFFFF) {
        const qint64 locatorAt = fileSize - tailSize + endAt - 20;
        if (locatorAt < 0)
            return refuse(result, QStringLiteral("zip64 locator missing"));
        file.seek(locatorAt);
        const QByteArray locator = file.read(20);
        if (locator.size() != 20 || u32(locator.constData()) != kZip64Locator)
            return refuse(result, QStringLiteral("zip64 locator missing"));
        const quint64 recordAt = u64(locator.constData() + 8);
        if (recordAt > quint64(fileSize) - 56 || !file.seek(qint64(recordAt)))
            return refuse(result, QStringLiteral("zip64 record out of range"));
        // The 56 bytes are the fixed part of the zip64 record, ending with the directory offset at
        // byte 48.
        const QByteArray record = file.read(56);
        if (record.size() != 56 || u32(record.constData()) != kZip64End)
            return refuse(result, QStringLiteral("zip64 record missing"));
        count = u64(record.constData() + 32);
        directorySize = u64(record.constData() + 40);
        directoryOffset = u64(record.constData() + 48);
    }
    if (count > quint64(maxEntries))
        return refuse(result, QStringLiteral("too many entries"));
    // The subtraction keeps offset plus size from overflowing; for example, offset 900 with size
    // 200 in a 1000-byte file is refused.
    if (directorySize > quint64(kMaxDirectoryBytes) || directoryOffset > quint64(fileSize) ||
        directorySize > quint64(fileSize) - directoryOffset)
        return refuse(result, QStringLiteral("central directory out of range"));
    file.seek(qint64(directoryOffset));
    const QByteArray directory = file.read(qint64(directorySize));
    if (directory.size() != qint64(directorySize))
        return refuse(result, QStringLiteral("cannot read central directory"));

    // Walk the whole directory, not just the declared count: a 16-bit count can wrap at 65,536
    // and hide every entry beyond it.
    const char *p = directory.constData();
    const char *const limit = p + directory.size();
    quint64 seen = 0;
    // The walk stops at the first bytes that are not an entry signature.
    while (limit - p >= 4 && u32(p) == kDirectoryEntry) {
        if (limit - p < 46)
            return refuse(result, QStringLiteral("broken central directory"));
        // Counting the entries seen bounds the walk whatever count the archive declares.
        if (++seen > quint64(maxEntries))
            return refuse(result, QStringLiteral("too many entries"));
        const quint16 madeBy = u16(p + 4);
        const quint16 flags = u16(p + 8);
        quint64 unpacked = u32(p + 24);
        const quint16 nameLength = u16(p + 28);
        const quint16 extraLength = u16(p + 30);
        const quint16 commentLength = u16(p + 32);
        const quint32 external = u32(p + 38);
        // 46 bytes is the fixed entry header, followed by the name, the extra field and the
        // comment.
        const qint64 entrySize = 46LL + nameLength + extraLength + commentLength;
        if (limit - p < entrySize)
            return refuse(result, QStringLiteral("broken central directory"));
        const QByteArray name(p + 46, nameLength);
        // Bit 0 of the general-purpose flags marks an encrypted entry.
        if (flags & 0x0001)
            return refuse(result, QStringLiteral("encrypted entry ") + QString::fromUtf8(name));
        if (unsafeName(name))
            return refuse(result, QStringLiteral("unsafe name ") + QString::fromUtf8(name));
        // A file type in the high half of the external attributes: Info-ZIP's unzip honours it
        // for many made-by hosts (Unix, VMS, Atari, BeOS, AtheOS, ...), so whatever the host,
        // anything but a plain file or folder is refused.
        const quint32 type = (external >> 16) & 0170000;
        if (type == 0120000)
            return refuse(result, QStringLiteral("symbolic link (host %1): ").arg(madeBy >> 8) +
                                      QString::fromUtf8(name));
        if (type != 0 && type != 0100000 && type != 0040000)
            return refuse(
                result, QStringLiteral("not a plain file or folder (host %1): ").arg(madeBy >> 8) +
                            QString::fromUtf8(name));

        const char *extra = p + 46 + nameLength;
        const char *const extraEnd = extra + extraLength;
        while (extraEnd - extra >= 4) {
            const quint16 id = u16(extra);
            const quint16 size = u16(extra + 2);
            const char *data = extra + 4;
            // A field that runs past the end of the extra data ends the scan without a refusal.
            if (extraEnd - data < size)
                break;
            // The zip64 extra field (id 0x0001) holds the real size only when the 32-bit field is
            // saturated; its first 8 bytes are then the uncompressed size.
            if (id == 0x0001 && u32(p + 24) == 0xFFFFFFFF && size >= 8)
                unpacked = u64(data);
            // Id 0x7075 is the Info-ZIP Unicode path field: a version byte and a CRC precede the
            // name, hence the offset of 5.
            if (id == 0x7075 && size >= 5 && unsafeName(QByteArray(data + 5, size - 5)))
                return refuse(result, QStringLiteral("unsafe Unicode name"));
            extra = data + size;
        }

        // Folders, marked by their type or a trailing slash, count toward the total size but are
        // not listed.
        if (type != 0040000 && !name.endsWith('/'))
            result.files.append(
                {name,
                 qint64(qMin<quint64>(unpacked, quint64(std::numeric_limits<qint64>::max())))});
        // Each entry adds at most maxBytes + 1, so the sum cannot overflow and one huge entry
        // alone exceeds the limit; with maxBytes 100, an entry of 2^63 bytes adds 101.
        result.unpackedBytes += qint64(qMin<quint64>(unpacked, quint64(maxBytes) + 1));
        if (result.unpackedBytes > maxBytes)
            return refuse(result, QStringLiteral("unpacked size over the limit"));
        p += entrySize;
    }
    // A mismatch, such as 3 declared and 2 held, shows a wrapped 16-bit count or stray bytes after
    // the last entry.
    if (seen != count)
        return refuse(result, QStringLiteral("entry count does not match the directory: "
                                             "declares %1, holds %2")
                                  .arg(count)
                                  .arg(seen));
    // The cast to int holds because seen never exceeds maxEntries.
    result.entries = int(seen);
    result.ok = true;
    return result;
}

} // namespace zephyrola
