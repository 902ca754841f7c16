#include "core/ArtFilter.h"

#include "base/RegularFile.h"

#include <QFile>
#include <QImageReader>

namespace zephyrola {

namespace {

// Bytes some tools leave after the end of an image (padding to a block); they do not make the
// picture incomplete.
constexpr qint64 maxPadding = 512;

// The file's last bytes without trailing zero padding.
QByteArray tail(QFile &file)
{
    const qint64 size = file.size();
    const qint64 length = qMin<qint64>(size, maxPadding + 12);
    if (!file.seek(size - length))
        return {};
    QByteArray bytes = file.read(length);
    qsizetype end = bytes.size();
    while (end > 0 && bytes.at(end - 1) == 0)
        --end;
    bytes.truncate(end);
    return bytes;
}

bool endsComplete(QFile &file, const QByteArray &format)
{
    if (format == "png") {
        // The IEND chunk: zero length, its type, and its fixed CRC.
        static const QByteArray iend("\0\0\0\0IEND\xAE\x42\x60\x82", 12);
        return tail(file).endsWith(iend);
    }
    if (format == "jpeg" || format == "jpg")
        return tail(file).endsWith("\xFF\xD9");
    return true;
}

} // namespace

bool readsAsImage(const QString &path)
{
    // A FIFO, device or folder named like a picture is no art (and must never block the reader).
    QFile file;
    if (!RegularFile::open(file, path))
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
    return endsComplete(file, format);
}

} // namespace zephyrola
