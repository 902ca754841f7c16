#include "base/RegularFile.h"
#include "themes/ThemeLayerReader.h"
#include "themes/ThemeXMLParser.h"

#include <QFile>

#include <cmath>

namespace zephyrola {

namespace {

// Reads the QuickTime / ISO media boxes of MP4, MOV and M4V clips: the first track whose handler
// is "vide" gives its header's width and height and its display matrix. Only box headers and two
// small boxes are read, straight from the file, and at most kMaxBoxes headers per clip: a clip
// made of millions of tiny boxes costs no more than a real one.

constexpr int kMaxBoxes = 4096; // real clips have a few dozen
constexpr qint64 kHeaderBytesWanted = 96;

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
    qint64 start = 0; // payload start in the file
    qint64 size = 0;  // payload size
};

class BoxWalker
{
public:
    explicit BoxWalker(QFile &file) : m_file(file) {}

    // The first child box of `type` in the byte range [from, to) of the file.
    std::optional<Box> find(qint64 from, qint64 to, const char *type)
    {
        std::optional<Box> found;
        each(from, to, [&](const Box &box) {
            if (box.type == type)
                found = box;
            return found.has_value();
        });
        return found;
    }

    // Calls `visit` for each child box of [from, to) until it returns true or the header budget
    // is spent.
    template <typename Visit> void each(qint64 from, qint64 to, Visit visit)
    {
        qint64 at = from;
        while (to - at >= 8 && m_budget > 0) {
            --m_budget;
            if (!m_file.seek(at))
                return;
            const QByteArray head = m_file.read(16);
            if (head.size() < 8)
                return;
            qint64 size = be32(head.constData());
            qint64 header = 8;
            if (size == 1) {
                if (head.size() < 16 || to - at < 16)
                    return;
                const quint64 large = be64(head.constData() + 8);
                if (large > quint64(to - at))
                    return;
                size = qint64(large);
                header = 16;
            } else if (size == 0) {
                size = to - at;
            }
            if (size < header || size > to - at)
                return;
            if (visit(Box{head.mid(4, 4), at + header, size - header}))
                return;
            at += size;
        }
    }

    QByteArray read(const Box &box, qint64 bytes)
    {
        if (!m_file.seek(box.start))
            return {};
        return m_file.read(qMin(bytes, box.size));
    }

private:
    QFile &m_file;
    int m_budget = kMaxBoxes;
};

} // namespace

QSizeF ThemeLayerReader::videoNaturalSize(const QString &path)
{
    const QSizeF none(300, 300);
    QFile file;
    if (!RegularFile::open(file, path))
        return none;
    BoxWalker walker(file);
    const auto movie = walker.find(0, file.size(), "moov");
    if (!movie)
        return none;
    std::optional<QSizeF> size;
    walker.each(movie->start, movie->start + movie->size, [&](const Box &track) {
        if (track.type != "trak")
            return false;
        const qint64 trackEnd = track.start + track.size;
        const auto media = walker.find(track.start, trackEnd, "mdia");
        const auto handler =
            media ? walker.find(media->start, media->start + media->size, "hdlr") : std::nullopt;
        if (!handler || walker.read(*handler, 12).mid(8, 4) != "vide")
            return false;
        size = none;
        const auto header = walker.find(track.start, trackEnd, "tkhd");
        if (!header)
            return true;
        const QByteArray bytes = walker.read(*header, kHeaderBytesWanted);
        if (bytes.isEmpty())
            return true;
        const char *p = bytes.constData();
        // Version 1 headers carry 64-bit times: 12 bytes more before the matrix.
        const qint64 matrixAt = p[0] == 1 ? 52 : 40;
        if (bytes.size() < matrixAt + 44)
            return true;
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
        size = QSizeF(width, height);
        return true;
    });
    return size.value_or(none);
}

} // namespace zephyrola
