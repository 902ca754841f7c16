#include "core/ArtFilter.h"

#include <QDateTime>
#include <QFile>
#include <QImageReader>
#include <QMutexLocker>
#include <QScopeGuard>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace zephyrola {

namespace {

// Bytes some tools leave after the end of an image (padding to a block); they do not make the
// picture incomplete. Past them, a PNG's chunks are walked to find its end.
constexpr qint64 maxPadding = 512;

// Up to length bytes of the file from offset; fewer at its end.
qsizetype readAt(int fd, char *into, qsizetype length, off_t offset)
{
    qsizetype done = 0;
    while (done < length) {
        const ssize_t count = ::pread(fd, into + done, size_t(length - done), offset + done);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        done += count;
    }
    return done;
}

// The last bytes of `bytes` that can hold an end marker, without trailing zero padding.
QByteArrayView withoutPadding(QByteArrayView bytes)
{
    bytes = bytes.last(qMin<qsizetype>(bytes.size(), maxPadding + 12));
    qsizetype end = bytes.size();
    while (end > 0 && bytes.at(end - 1) == 0)
        --end;
    return bytes.first(end);
}

// The file's last bytes without trailing zero padding.
QByteArray tail(int fd, off_t size)
{
    const qint64 length = qMin<qint64>(size, maxPadding + 12);
    QByteArray bytes(length, Qt::Uninitialized);
    bytes.truncate(readAt(fd, bytes.data(), length, off_t(size - length)));
    bytes.truncate(withoutPadding(bytes).size());
    return bytes;
}

// The IEND chunk: zero length, its type, and its fixed CRC.
QByteArrayView pngEnd()
{
    return QByteArrayView("\0\0\0\0IEND\xAE\x42\x60\x82", 12);
}

// Whether a JPEG's segments and scans, followed from its start, reach an end-of-image marker
// inside the file after image data: what a decoder reads before it stops (bytes after the marker
// are ignored). Segments are skipped by their lengths, so the end marker of a thumbnail inside one
// does not count. Read through once, on the rare file whose last bytes are not the end marker.
bool jpegReachesEnd(int fd, off_t size)
{
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle) || !file.seek(0))
        return false;
    const auto next = [&file](uchar &byte) {
        char c;
        if (!file.getChar(&c))
            return false;
        byte = uchar(c);
        return true;
    };
    uchar first = 0, second = 0;
    if (!next(first) || !next(second) || first != 0xFF || second != 0xD8)
        return false;
    bool inScan = false, scanned = false;
    for (;;) {
        uchar byte = 0;
        if (!next(byte))
            return false;
        if (byte != 0xFF) {
            // Entropy-coded data, inside a scan only; elsewhere a marker must follow.
            if (inScan)
                continue;
            return false;
        }
        uchar marker = 0;
        do {
            if (!next(marker))
                return false;
        } while (marker == 0xFF); // fill bytes
        // A stuffed zero or a restart marker belongs to the scan.
        if (inScan && (marker == 0x00 || (marker >= 0xD0 && marker <= 0xD7)))
            continue;
        if (marker == 0xD9)
            return scanned;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue; // markers without a length
        uchar high = 0, low = 0;
        if (!next(high) || !next(low))
            return false;
        const int length = high << 8 | low;
        if (length < 2 || file.pos() + length - 2 > size || !file.seek(file.pos() + length - 2))
            return false;
        inScan = marker == 0xDA;
        scanned = scanned || inScan;
    }
}

bool endsComplete(int fd, off_t size, const QByteArray &format)
{
    if (format == "png")
        return tail(fd, size).endsWith(pngEnd());
    if (format == "jpeg" || format == "jpg")
        return tail(fd, size).endsWith("\xFF\xD9") || jpegReachesEnd(fd, size);
    return true;
}

quint32 bigEndian32(const char *bytes)
{
    const auto *b = reinterpret_cast<const uchar *>(bytes);
    return quint32(b[0]) << 24 | quint32(b[1]) << 16 | quint32(b[2]) << 8 | b[3];
}

quint32 crc32(const char *bytes, qsizetype length)
{
    quint32 crc = 0xFFFFFFFF;
    for (qsizetype i = 0; i < length; ++i) {
        crc ^= uchar(bytes[i]);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    return ~crc;
}

constexpr char pngSignature[] = "\x89PNG\r\n\x1A\n";
constexpr qsizetype pngHeaderBytes = 33; // signature and the IHDR chunk
// The first read of a file: the header, and the whole of a small file.
constexpr qsizetype firstReadBytes = 4096;

// What a PNG reader checks before it reports a size: an IHDR chunk first, intact, with a width
// and height.
bool pngHeaderValid(const char *head)
{
    const char *chunk = head + 8;
    if (bigEndian32(chunk) != 13 || std::memcmp(chunk + 4, "IHDR", 4) != 0)
        return false;
    if (crc32(chunk + 4, 17) != bigEndian32(chunk + 21))
        return false;
    const quint32 width = bigEndian32(chunk + 8);
    const quint32 height = bigEndian32(chunk + 12);
    return width > 0 && height > 0 && width <= 0x7FFFFFFF && height <= 0x7FFFFFFF;
}

// Whether the PNG's chunks, followed by their lengths from the first after the signature, hold
// image data and reach an intact IEND chunk inside the file: what a decoder reads before it stops.
// One small read per chunk; a file cut short runs out before IEND.
bool pngChunksReachEnd(int fd, off_t size)
{
    // More chunks than any picture has: a file made of empty chunks is no wheel art.
    constexpr int mostChunks = 1 << 16;
    bool imageData = false;
    off_t offset = 8;
    for (int chunks = 0; chunks < mostChunks; ++chunks) {
        char header[12];
        if (offset + 12 > size || readAt(fd, header, 8, offset) != 8)
            return false;
        const quint32 length = bigEndian32(header);
        const char *type = header + 4;
        if (length > 0x7FFFFFFF)
            return false;
        for (int i = 0; i < 4; ++i) {
            const char c = type[i];
            if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
                return false;
        }
        if (std::memcmp(type, "IEND", 4) == 0) {
            if (!imageData || readAt(fd, header, 12, offset) != 12)
                return false;
            return QByteArrayView(header, 12) == pngEnd();
        }
        if (std::memcmp(type, "IDAT", 4) == 0)
            imageData = true;
        offset += off_t(12) + off_t(length);
    }
    return false;
}

ArtFilter::Stamp stampOf(const struct stat &status)
{
    return {status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
}

// Judges the file at path; *stamp (when given) is set to the file's stamp as it was opened, or
// left as it is when the file could not be opened. A wheel folder holds thousands of files, so a
// PNG costs one open, one status call and one read (two when it is longer than the first read).
bool judge(const QString &path, ArtFilter::Stamp *stamp)
{
    // O_NONBLOCK: a FIFO named like a picture must never block the open (reads of a regular file
    // ignore the flag). A FIFO, device or folder is no art.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const auto closeFile = qScopeGuard([fd] { ::close(fd); });
    struct stat status
    {
    };
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    if (stamp)
        *stamp = stampOf(status);
    // PNG, what wheel art nearly always is, is judged from its first and last bytes directly; a
    // small file is read whole at once.
    char head[firstReadBytes];
    const qsizetype got = readAt(fd, head, qMin<qint64>(status.st_size, firstReadBytes), 0);
    if (got >= 8 && std::memcmp(head, pngSignature, 8) == 0) {
        if (got < pngHeaderBytes || !pngHeaderValid(head))
            return false;
        const bool endsWithIend = got == status.st_size
                                      ? withoutPadding(QByteArrayView(head, got)).endsWith(pngEnd())
                                      : tail(fd, status.st_size).endsWith(pngEnd());
        // Bytes after IEND (text, padding) are ignored by decoders: such a file is walked to see
        // whether its chunks reach IEND.
        return endsWithIend || pngChunksReachEnd(fd, status.st_size);
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return false;
    QByteArray format;
    {
        QImageReader reader(&file);
        if (!reader.canRead())
            return false;
        format = reader.format();
        if (reader.supportsOption(QImageIOHandler::Size)) {
            const QSize size = reader.size();
            if (!size.isValid() || size.isEmpty())
                return false;
        }
    }
    return endsComplete(fd, status.st_size, format);
}

} // namespace

bool readsAsImage(const QString &path)
{
    return judge(path, nullptr);
}

bool ArtFilter::Stamp::operator==(const Stamp &other) const
{
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
           changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
}

bool ArtFilter::readsAsImage(const QString &path)
{
    std::optional<Verdict> kept;
    {
        QMutexLocker lock(&m_mutex);
        const auto it = m_verdicts.constFind(path);
        if (it != m_verdicts.constEnd())
            kept = *it;
    }
    // A file judged before is looked at once more; any other is opened and judged at once.
    if (kept) {
        struct stat status
        {
        };
        if (::stat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode))
            return false;
        if (kept->stamp == stampOf(status))
            return kept->image;
    }
    Stamp stamp;
    stamp.inode = 0;
    const bool image = judge(path, &stamp);
    ++m_filesRead;
    const qint64 changedMs = qint64(stamp.changed.tv_sec) * 1000 + stamp.changed.tv_nsec / 1000000;
    if (stamp.inode != 0 && QDateTime::currentMSecsSinceEpoch() - changedMs >= m_settleMs) {
        QMutexLocker lock(&m_mutex);
        if (m_verdicts.size() >= kMostKept)
            m_verdicts.clear();
        m_verdicts.insert(path, {stamp, image});
    }
    return image;
}

int ArtFilter::judgeUnjudged(const QStringList &paths, const std::atomic<bool> &stop)
{
    int judged = 0;
    for (const QString &path : paths) {
        if (stop.load(std::memory_order_relaxed))
            break;
        {
            QMutexLocker lock(&m_mutex);
            if (m_verdicts.contains(path))
                continue;
        }
        readsAsImage(path);
        ++judged;
    }
    return judged;
}

} // namespace zephyrola
