#include "swf/SwfBitmapDecoder.h"

#include "swf/SwfError.h"
#include "swf/SwfInflate.h"
#include "swf/SwfLimits.h"
#include "swf/SwfReader.h"

#include <QBuffer>
#include <QImageReader>

namespace zephyrola {

namespace {

const QByteArray kErroneousHeader("\xFF\xD9\xFF\xD8", 4);

void checkSize(qint64 width, qint64 height)
{
    if (width > SwfLimits::maxBitmapSide || height > SwfLimits::maxBitmapSide ||
        width * height > SwfLimits::maxDecodedPixels)
        throw SwfError("bitmap larger than the limit");
}

// Old encoders put an end-of-image and start-of-image pair at the front or between the tables and
// the picture; an end marker cannot occur inside entropy-coded data, so every such pair is
// dropped.
QByteArray withoutErroneousHeaders(QByteArray data)
{
    qsizetype at = 0;
    while ((at = data.indexOf(kErroneousHeader, at)) >= 0) {
        if (at == 0)
            data.remove(0, 4);
        else
            data.remove(at, 4);
    }
    return data;
}

// The picture stream of a DefineBits tag: tables (start marker, tables, end marker) and picture
// (start marker, frame) make one stream once the tables' end marker and the picture's start
// marker are dropped.
QByteArray definedBitsStream(QByteArrayView body, QByteArrayView jpegTables)
{
    QByteArray tables = withoutErroneousHeaders(jpegTables.toByteArray());
    QByteArray picture = withoutErroneousHeaders(body.toByteArray());
    if (tables.size() < 4)
        return picture;
    if (tables.endsWith("\xFF\xD9"))
        tables.chop(2);
    if (picture.startsWith("\xFF\xD8"))
        picture.remove(0, 2);
    return tables + picture;
}

// The embedded picture of a DefineBitsJPEG3/4 tag and the reader placed at its alpha plane.
QByteArray jpegWithAlpha(int tagCode, SwfReader &reader)
{
    const quint32 alphaOffset = reader.u32();
    if (tagCode == 90)
        reader.u16(); // deblocking strength
    return reader.bytes(qsizetype(alphaOffset)).toByteArray();
}

QSize embeddedSize(QByteArray data)
{
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    const QSize size = reader.size();
    if (!size.isValid())
        throw SwfError("unreadable embedded picture");
    return size;
}

// The scans of a JPEG stream, counted by walking its markers (entropy-coded data is skipped up to
// the next marker); 0 for anything that is not a JPEG.
qint64 jpegScans(QByteArrayView data)
{
    const auto *bytes = reinterpret_cast<const uchar *>(data.data());
    const qsizetype size = data.size();
    if (size < 2 || bytes[0] != 0xFF || bytes[1] != 0xD8)
        return 0;
    qint64 scans = 0;
    qsizetype at = 2;
    while (at + 1 < size) {
        if (bytes[at] != 0xFF) {
            ++at; // garbage between segments: the decoder skips it too
            continue;
        }
        const uchar marker = bytes[at + 1];
        if (marker == 0xFF) {
            ++at; // fill byte
            continue;
        }
        at += 2;
        if (marker == 0xD9)
            break;
        if (marker == 0x00 || marker == 0x01 || marker == 0xD8 ||
            (marker >= 0xD0 && marker <= 0xD7))
            continue;
        if (at + 1 >= size)
            break;
        at += (qsizetype(bytes[at]) << 8) | bytes[at + 1];
        if (marker != 0xDA)
            continue;
        ++scans;
        // Entropy-coded data runs to the next marker that is neither a stuffed 0xFF nor a restart.
        while (at + 1 < size) {
            if (bytes[at] == 0xFF && bytes[at + 1] != 0x00 &&
                !(bytes[at + 1] >= 0xD0 && bytes[at + 1] <= 0xD7))
                break;
            ++at;
        }
    }
    return scans;
}

} // namespace

QImage SwfBitmapDecoder::decodeEmbedded(QByteArray data)
{
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    const QSize size = reader.size();
    if (!size.isValid())
        throw SwfError("unreadable embedded picture");
    checkSize(size.width(), size.height());
    // A progressive JPEG is decoded scan by scan over the whole picture, so a few bytes per scan
    // can keep the decoder busy for ever: scans are counted before it starts.
    const qint64 scans = jpegScans(data);
    if (scans > SwfLimits::maxJpegScans ||
        scans * size.width() * size.height() > SwfLimits::maxJpegScanPixels)
        throw SwfError("JPEG has more scans than the limit");
    QImage image;
    if (!reader.read(&image) || image.size() != size)
        throw SwfError("unreadable embedded picture");
    // Converted in place where the depth allows, so no second copy is held.
    return std::move(image).convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QSize SwfBitmapDecoder::claimedSize(int tagCode, QByteArrayView body, QByteArrayView jpegTables)
{
    switch (tagCode) {
    case 6:
        return embeddedSize(definedBitsStream(body, jpegTables));
    case 21:
        return embeddedSize(withoutErroneousHeaders(body.toByteArray()));
    case 35:
    case 90: {
        SwfReader reader(body);
        return embeddedSize(withoutErroneousHeaders(jpegWithAlpha(tagCode, reader)));
    }
    case 20:
    case 36: {
        SwfReader reader(body);
        reader.u8(); // format
        const int width = reader.u16();
        return QSize(width, reader.u16());
    }
    default:
        throw SwfError("not a bitmap tag");
    }
}

QImage SwfBitmapDecoder::decode(int tagCode, QByteArrayView body, QByteArrayView jpegTables)
{
    switch (tagCode) {
    case 6:
        return decodeEmbedded(definedBitsStream(body, jpegTables));
    case 21:
        return decodeEmbedded(withoutErroneousHeaders(body.toByteArray()));
    case 35:
    case 90: {
        SwfReader reader(body);
        const QByteArray data = jpegWithAlpha(tagCode, reader);
        const bool isJpeg = data.startsWith("\xFF\xD8") || data.startsWith(kErroneousHeader);
        QImage image = decodeEmbedded(withoutErroneousHeaders(data));
        if (!isJpeg || reader.atEnd())
            return image; // PNG and GIF carry their own alpha
        const qsizetype pixels = qsizetype(image.width()) * image.height();
        const QByteArray alpha = SwfInflate::inflate(reader.rest(), pixels);
        if (alpha.size() < pixels)
            throw SwfError("truncated alpha plane");
        // The colour planes hold colours already multiplied by alpha; a colour above its alpha is
        // clamped so the picture stays valid.
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        const auto *a = reinterpret_cast<const uchar *>(alpha.constData());
        for (int y = 0; y < image.height(); ++y) {
            auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                const int av = a[qsizetype(y) * image.width() + x];
                const QRgb p = line[x];
                line[x] = qRgba(std::min(qRed(p), av), std::min(qGreen(p), av),
                                std::min(qBlue(p), av), av);
            }
        }
        return image;
    }
    case 20:
        return decodeLossless(body, false);
    case 36:
        return decodeLossless(body, true);
    default:
        throw SwfError("not a bitmap tag");
    }
}

QImage SwfBitmapDecoder::decodeLossless(QByteArrayView body, bool withAlpha)
{
    SwfReader reader(body);
    const int format = reader.u8();
    const int width = reader.u16();
    const int height = reader.u16();
    checkSize(width, height);
    if (width == 0 || height == 0)
        return QImage();
    int colours = 0;
    if (format == 3)
        colours = reader.u8() + 1;
    qsizetype rowBytes = 0;
    qsizetype tableBytes = 0;
    switch (format) {
    case 3:
        rowBytes = (qsizetype(width) + 3) & ~qsizetype(3);
        tableBytes = qsizetype(colours) * (withAlpha ? 4 : 3);
        break;
    case 4:
        if (withAlpha)
            throw SwfError("15-bit bitmap with alpha");
        rowBytes = (qsizetype(width) * 2 + 3) & ~qsizetype(3);
        break;
    case 5:
        rowBytes = qsizetype(width) * 4;
        break;
    default:
        throw SwfError("unknown lossless bitmap format");
    }
    const qsizetype needed = tableBytes + rowBytes * height;
    const QByteArray data = SwfInflate::inflate(reader.rest(), needed);
    if (data.size() < needed)
        throw SwfError("truncated bitmap data");
    const auto *bytes = reinterpret_cast<const uchar *>(data.constData());

    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        throw SwfError("out of memory for a bitmap");
    std::vector<QRgb> table(256, qRgba(0, 0, 0, 0));
    for (int i = 0; i < colours; ++i) {
        const uchar *c = bytes + qsizetype(i) * (withAlpha ? 4 : 3);
        const int a = withAlpha ? c[3] : 255;
        // Colour tables with alpha are stored premultiplied already.
        table[size_t(i)] =
            qRgba(std::min<int>(c[0], a), std::min<int>(c[1], a), std::min<int>(c[2], a), a);
    }
    for (int y = 0; y < height; ++y) {
        const uchar *row = bytes + tableBytes + rowBytes * y;
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            if (format == 3) {
                line[x] = row[x] < colours ? table[row[x]] : qRgba(0, 0, 0, withAlpha ? 0 : 255);
            } else if (format == 4) {
                const int v = (row[2 * x] << 8) | row[2 * x + 1];
                line[x] = qRgb(((v >> 10) & 31) * 255 / 31, ((v >> 5) & 31) * 255 / 31,
                               (v & 31) * 255 / 31);
            } else {
                const uchar *p = row + 4 * x;
                const int a = withAlpha ? p[0] : 255;
                line[x] = qRgba(std::min<int>(p[1], a), std::min<int>(p[2], a),
                                std::min<int>(p[3], a), a);
            }
        }
    }
    return image;
}

} // namespace zephyrola
