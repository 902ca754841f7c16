#include "ThemeLoader.h"
#include "ThemeXMLParser.h"

#include <QFile>

#include <cmath>

namespace zephyrola {

namespace {

// Reads the QuickTime / ISO media boxes of MP4, MOV and M4V clips: the first track whose handler
// is "vide" gives its header's width and height and its display matrix.

constexpr qint64 kMaxBoxRead = 64LL * 1024 * 1024;

quint32 be32(const char *p)
{
    return quint32(uchar(p[0])) << 24 | quint32(uchar(p[1])) << 16 | quint32(uchar(p[2])) << 8 |
           quint32(uchar(p[3]));
}
quint64 be64(const char *p)
{
    return quint64(be32(p)) << 32 | be32(p + 4);
}
double fixed16(const char *p)
{
    return double(qint32(be32(p))) / 65536.0;
}

struct Box
{
    QByteArray type;
    qint64 start = 0; // payload start
    qint64 size = 0;  // payload size
};

// The child boxes of a byte range held in memory.
QList<Box> children(const QByteArray &data, qint64 from, qint64 to)
{
    QList<Box> boxes;
    qint64 at = from;
    while (to - at >= 8) {
        qint64 size = be32(data.constData() + at);
        qint64 header = 8;
        if (size == 1) {
            if (to - at < 16)
                break;
            size = qint64(be64(data.constData() + at + 8));
            header = 16;
        } else if (size == 0) {
            size = to - at;
        }
        if (size < header || size > to - at)
            break;
        boxes.append({data.mid(at + 4, 4), at + header, size - header});
        at += size;
    }
    return boxes;
}

std::optional<Box> child(const QByteArray &data, const Box &parent, const char *type)
{
    for (const Box &box : children(data, parent.start, parent.start + parent.size)) {
        if (box.type == type)
            return box;
    }
    return std::nullopt;
}

// The moov box of the file, read whole (it holds only headers and tables).
QByteArray readMovie(QFile &file)
{
    qint64 at = 0;
    const qint64 end = file.size();
    while (end - at >= 8) {
        file.seek(at);
        const QByteArray head = file.read(16);
        if (head.size() < 8)
            break;
        qint64 size = be32(head.constData());
        qint64 header = 8;
        if (size == 1) {
            if (head.size() < 16)
                break;
            size = qint64(be64(head.constData() + 8));
            header = 16;
        } else if (size == 0) {
            size = end - at;
        }
        if (size < header || size > end - at)
            break;
        if (head.mid(4, 4) == "moov") {
            if (size - header > kMaxBoxRead)
                break;
            file.seek(at + header);
            return file.read(size - header);
        }
        at += size;
    }
    return {};
}

} // namespace

QSizeF ThemeLoader::videoNaturalSize(const QString &path)
{
    const QSizeF none(300, 300);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return none;
    const QByteArray movie = readMovie(file);
    if (movie.isEmpty())
        return none;
    for (const Box &track : children(movie, 0, movie.size())) {
        if (track.type != "trak")
            continue;
        const auto media = child(movie, track, "mdia");
        const auto handler = media ? child(movie, *media, "hdlr") : std::nullopt;
        if (!handler || handler->size < 12 || movie.mid(handler->start + 8, 4) != "vide")
            continue;
        const auto header = child(movie, track, "tkhd");
        if (!header)
            return none;
        const char *p = movie.constData() + header->start;
        // Version 1 headers carry 64-bit times: 12 bytes more before the matrix.
        const qint64 matrixAt = p[0] == 1 ? 52 : 40;
        if (header->size < matrixAt + 44)
            return none;
        const char *m = p + matrixAt;
        const double a = fixed16(m), b = fixed16(m + 4), c = fixed16(m + 12), d = fixed16(m + 16);
        const double w = fixed16(m + 36), h = fixed16(m + 40);
        // The size as displayed: the matrix applied, each side as its absolute value.
        double width = std::fabs(a * w + c * h);
        double height = std::fabs(b * w + d * h);
        if (!std::isfinite(width) || width > ThemeXMLParser::maxMagnitude)
            width = 300;
        if (!std::isfinite(height) || height > ThemeXMLParser::maxMagnitude)
            height = 300;
        return QSizeF(width, height);
    }
    return none;
}

} // namespace zephyrola
