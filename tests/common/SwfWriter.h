/*
 * Builds SWF test files byte by byte. SwfBits packs bit fields and little-endian integers into a
 * byte array; every byte-sized write first pads any partial byte with zero bits. SwfWriter's
 * static helpers use SwfBits to build tag bodies such as rectangles, matrices, fills, shapes,
 * placements, bitmaps and JPEG pieces. tag() appends each body with its record header to m_tags in
 * call order, and fws() or cws() wraps them after the stage size and frame fields into an
 * uncompressed or zlib-compressed file.
 */
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QRect>
#include <QTransform>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

namespace zephyrola::test {

// Bit fields written most significant bit first, bytes little-endian, as SWF stores them.
class SwfBits
{
public:
    SwfBits &ub(quint32 value, int bits)
    {
        // Only the low `bits` bits of value are written, top first; higher bits are dropped, so
        // ub(5, 3) pushes 1, 0, 1 and ub(9, 3) writes 0, 0, 1.
        for (int i = bits - 1; i >= 0; --i) {
            m_byte = quint8((m_byte << 1) | ((value >> i) & 1));
            if (++m_count == 8)
                flush();
        }
        return *this;
    }
    // The cast keeps the two's complement bits, so sb(-1, 2) writes 11 and the reader sign-extends
    // from the field width.
    SwfBits &sb(qint32 value, int bits) { return ub(quint32(value), bits); }
    SwfBits &flush()
    {
        // A partial byte is padded with zeros on the right: three pending bits 101 become 0xA0.
        if (m_count > 0) {
            m_bytes.append(char(m_byte << (8 - m_count)));
            m_byte = 0;
            m_count = 0;
        }
        return *this;
    }
    // Flushing first puts every whole byte on a byte boundary after any pending bit fields.
    SwfBits &u8(int value) { return flush().raw(QByteArray(1, char(value))); }
    // Little-endian: u16(0x1234) appends 0x34 then 0x12.
    SwfBits &u16(int value) { return u8(value & 0xFF).u8((value >> 8) & 0xFF); }
    SwfBits &u32(quint32 value) { return u16(int(value & 0xFFFF)).u16(int(value >> 16)); }
    SwfBits &raw(const QByteArray &bytes)
    {
        flush();
        m_bytes.append(bytes);
        return *this;
    }
    SwfBits &rgb(const QColor &c) { return u8(c.red()).u8(c.green()).u8(c.blue()); }
    SwfBits &rgba(const QColor &c) { return rgb(c).u8(c.alpha()); }
    QByteArray bytes()
    {
        // Returns a copy after padding; later writes keep appending to the same buffer.
        flush();
        return m_bytes;
    }

    // Bits a signed field needs to hold every value.
    static int bitsFor(std::initializer_list<qint64> values)
    {
        int bits = 1;
        for (qint64 v : values) {
            // Finds the smallest n with -2^(n-1) <= v < 2^(n-1): 0 and -1 need 1 bit, 100 needs 8,
            // 2000 needs 12. The result is never below 1.
            int n = 1;
            while (v < -(qint64(1) << (n - 1)) || v >= (qint64(1) << (n - 1)))
                ++n;
            bits = std::max(bits, n);
        }
        return bits;
    }

private:
    QByteArray m_bytes;
    quint8 m_byte = 0;
    int m_count = 0;
};

// Small SWF fixtures, written the way Flash authoring tools write them. Sizes in twips unless a
// name says pixels (20 twips = 1 pixel).
class SwfWriter
{
public:
    // The stage is given in pixels and turned into twips by header().
    explicit SwfWriter(QSize stagePixels = QSize(100, 100), int version = 10)
        : m_stage(stagePixels), m_version(version)
    {
    }

    SwfWriter &tag(int code, const QByteArray &body)
    {
        // Bodies under 63 bytes take a one-word header of code << 6 | length, except that the five
        // listed codes always take the long form of a 0x3F marker followed by a 32-bit length.
        if (body.size() < 0x3F && code != 6 && code != 21 && code != 35 && code != 20 &&
            code != 36) {
            m_tags.append(SwfBits().u16((code << 6) | int(body.size())).bytes());
        } else {
            m_tags.append(SwfBits().u16((code << 6) | 0x3F).u32(quint32(body.size())).bytes());
        }
        m_tags.append(body);
        return *this;
    }
    SwfWriter &showFrame() { return tag(1, {}); }
    SwfWriter &background(const QColor &color) { return tag(9, SwfBits().rgb(color).bytes()); }

    QByteArray header(char first) const
    {
        QByteArray body = rect(QRect(0, 0, m_stage.width() * 20, m_stage.height() * 20));
        // The frame rate is 8.8 fixed point, hence 24 << 8.
        body += SwfBits().u16(24 << 8).u16(1).bytes(); // 24 frames per second, one frame
        body += m_tags;
        body += QByteArray(2, '\0'); // End
        QByteArray file;
        file += first;
        file += "WS";
        file += char(m_version);
        // The length field counts the uncompressed file: the body plus the 8 bytes of signature,
        // version and length, even when the body is compressed.
        file += SwfBits().u32(quint32(body.size() + 8)).bytes();
        if (first == 'C')
            file += zlib(body);
        else
            file += body;
        return file;
    }
    QByteArray fws() const { return header('F'); }
    QByteArray cws() const { return header('C'); }

    // qCompress puts a 4-byte length before the zlib stream; dropping it leaves the plain zlib
    // data the format expects.
    static QByteArray zlib(const QByteArray &data) { return qCompress(data, 9).mid(4); }

    static QByteArray rect(const QRect &twips)
    {
        // QRect's right() is left + width - 1, so the + 1 gives the exclusive edge; QRect(0, 0,
        // 2000, 2000) writes 0 and 2000 in 12-bit fields.
        const int bits =
            SwfBits::bitsFor({twips.left(), twips.right() + 1, twips.top(), twips.bottom() + 1});
        return SwfBits()
            .ub(quint32(bits), 5)
            .sb(twips.left(), bits)
            .sb(twips.right() + 1, bits)
            .sb(twips.top(), bits)
            .sb(twips.bottom() + 1, bits)
            .bytes();
    }
    // QTransform in twips (translation in twips, scale and skew as numbers).
    static QByteArray matrix(const QTransform &m)
    {
        SwfBits bits;
        // Scale and skew are 16.16 fixed point: 1.5 becomes 98304.
        const auto fixed = [](double v) { return qint32(std::lround(v * 65536)); };
        // The scale pair is written only when either term differs from 1, so an identity matrix
        // takes 7 bits, one zero byte after padding.
        const bool scale = m.m11() != 1 || m.m22() != 1;
        bits.ub(scale, 1);
        if (scale) {
            const int n = SwfBits::bitsFor({fixed(m.m11()), fixed(m.m22())});
            bits.ub(quint32(n), 5).sb(fixed(m.m11()), n).sb(fixed(m.m22()), n);
        }
        const bool rotate = m.m12() != 0 || m.m21() != 0;
        bits.ub(rotate, 1);
        if (rotate) {
            const int n = SwfBits::bitsFor({fixed(m.m12()), fixed(m.m21())});
            bits.ub(quint32(n), 5).sb(fixed(m.m12()), n).sb(fixed(m.m21()), n);
        }
        const qint32 x = qint32(std::lround(m.dx()));
        const qint32 y = qint32(std::lround(m.dy()));
        // A zero translation writes a field width of 0 and no coordinates.
        const int n = (x == 0 && y == 0) ? 0 : SwfBits::bitsFor({x, y});
        bits.ub(quint32(n), 5);
        if (n)
            bits.sb(x, n).sb(y, n);
        return bits.bytes();
    }
    static QTransform pixels(double x, double y, double scale = 1)
    {
        // Only the translation is scaled by 20; the scale factor stays a plain number.
        return QTransform(scale, 0, 0, scale, x * 20, y * 20);
    }
    // Multiply terms (256 = unchanged) and add terms, red green blue alpha.
    static QByteArray colorTransform(std::array<int, 4> mult, std::array<int, 4> add,
                                     bool withAlpha = true)
    {
        const int channels = withAlpha ? 4 : 3;
        // One width n serves every term, so it must fit the largest: mult 256 alone needs 10 bits.
        int n = 1;
        for (int i = 0; i < channels; ++i)
            n = std::max(
                {n, SwfBits::bitsFor({mult[size_t(i)]}), SwfBits::bitsFor({add[size_t(i)]})});
        SwfBits bits;
        // Both term sets are always written, in a 4-bit width field, so n above 15 does not fit.
        bits.ub(1, 1).ub(1, 1).ub(quint32(n), 4);
        for (int i = 0; i < channels; ++i)
            bits.sb(mult[size_t(i)], n);
        for (int i = 0; i < channels; ++i)
            bits.sb(add[size_t(i)], n);
        return bits.bytes();
    }

    static QByteArray solidFill(const QColor &c, int shapeVersion = 3)
    {
        SwfBits bits;
        // Fill type byte 0; version 3 and later store the colour with alpha, earlier versions
        // without.
        bits.u8(0x00);
        if (shapeVersion >= 3)
            bits.rgba(c);
        else
            bits.rgb(c);
        return bits.bytes();
    }
    // `type` 0x10 linear, 0x12 radial; stops as (ratio 0-255, colour).
    static QByteArray gradientFill(int type, const QTransform &m,
                                   const std::vector<std::pair<int, QColor>> &stops, int spread = 0)
    {
        SwfBits bits;
        // The stop count goes in a 4-bit field, so only the low four bits of stops.size() are
        // kept.
        bits.u8(type).raw(matrix(m)).ub(quint32(spread), 2).ub(0, 2).ub(quint32(stops.size()), 4);
        for (const auto &[ratio, color] : stops)
            bits.u8(ratio).rgba(color);
        return bits.bytes();
    }
    // `type` 0x40 repeating, 0x41 clipped, 0x42 / 0x43 the same without smoothing.
    static QByteArray bitmapFill(int type, int bitmapId, const QTransform &m)
    {
        return SwfBits().u8(type).u16(bitmapId).raw(matrix(m)).bytes();
    }

    // A DefineShape (version 1-4) body: one rectangle in pixels filled with `fill` (a fill style
    // written for that version) and outlined with the line style `line` when given.
    static QByteArray rectangleShape(int id, const QRect &px, const QByteArray &fill,
                                     int version = 3, const QByteArray &line = {})
    {
        // Pixel rectangle scaled to twips, so its width and height are multiples of 20.
        const QRect twips(px.left() * 20, px.top() * 20, px.width() * 20, px.height() * 20);
        SwfBits bits;
        bits.u16(id).raw(rect(twips));
        // Version 4 repeats the bounds as the edge bounds and adds a zero flags byte.
        if (version == 4)
            bits.raw(rect(twips)).u8(0);
        // Style counts are 0 or 1, so a style index needs at most one bit, as the two 4-bit widths
        // that follow declare.
        bits.u8(fill.isEmpty() ? 0 : 1).raw(fill);
        bits.u8(line.isEmpty() ? 0 : 1).raw(line);
        bits.ub(1, 4).ub(1, 4);
        const int x0 = twips.left(), y0 = twips.top();
        const int x1 = x0 + twips.width(), y1 = y0 + twips.height();
        // Move to the corner, choose the styles, then four edges round the rectangle.
        const int n = SwfBits::bitsFor({x0, y0});
        // A style-change record: not an edge, no new styles, line and fill style 1 flags set when
        // given, no fill style 0, and a move.
        bits.ub(0, 1)
            .ub(0, 1)
            .ub(line.isEmpty() ? 0 : 1, 1)
            .ub(fill.isEmpty() ? 0 : 1, 1)
            .ub(0, 1)
            .ub(1, 1);
        bits.ub(quint32(n), 5).sb(x0, n).sb(y0, n);
        // The style indices follow the move, fill before line, each the value 1 in one bit.
        if (!fill.isEmpty())
            bits.ub(1, 1);
        if (!line.isEmpty())
            bits.ub(1, 1);
        // The four edges sum to zero, so the outline closes on the start corner.
        edge(bits, x1 - x0, 0);
        edge(bits, 0, y1 - y0);
        edge(bits, x0 - x1, 0);
        edge(bits, 0, y0 - y1);
        // A zero type bit and five zero flags end the shape.
        bits.ub(0, 6); // end of shape
        return bits.bytes();
    }
    // A shape of one open line from `from` to `to` (pixels), `width` in twips.
    static QByteArray lineShape(int id, QPoint from, QPoint to, int width, const QColor &c,
                                int version = 3)
    {
        SwfBits bits;
        // normalized() keeps the bounds positive when the line runs leftward or upward; the bounds
        // do not include the line width.
        const QRect bounds = QRect(from * 20, to * 20).normalized();
        bits.u16(id).raw(rect(bounds));
        if (version == 4)
            bits.raw(rect(bounds)).u8(0);
        // No fill styles, then one line style whose width is in twips.
        bits.u8(0).u8(1).u16(width);
        if (version == 4)
            bits.ub(0, 2).ub(0, 2).ub(0, 1).ub(0, 9).ub(0, 2).rgba(c); // round caps and joins
        else
            bits.rgba(c);
        // Zero fill-index bits and one line-index bit.
        bits.ub(0, 4).ub(1, 4);
        const int n = SwfBits::bitsFor({from.x() * 20, from.y() * 20});
        bits.ub(0, 1).ub(0, 1).ub(1, 1).ub(0, 1).ub(0, 1).ub(1, 1);
        // The trailing bit selects line style 1.
        bits.ub(quint32(n), 5).sb(from.x() * 20, n).sb(from.y() * 20, n).ub(1, 1);
        edge(bits, (to.x() - from.x()) * 20, (to.y() - from.y()) * 20);
        bits.ub(0, 6);
        return bits.bytes();
    }
    static void edge(SwfBits &bits, int dx, int dy)
    {
        // The width field stores n - 2, so n is at least 2: dx 2000, dy 0 needs 12 bits and stores
        // 10.
        const int n = std::max(2, SwfBits::bitsFor({dx, dy}));
        // Straight edge record with the general-line flag set, so both dx and dy are always
        // written.
        bits.ub(1, 1).ub(1, 1).ub(quint32(n - 2), 4).ub(1, 1).sb(dx, n).sb(dy, n);
    }

    // PlaceObject2 (or PlaceObject3 when `visible` is given): a new character, or with `move`
    // a change to the one at `depth`.
    static QByteArray place2(int depth, int id, std::optional<QTransform> m = std::nullopt,
                             QByteArray cxform = {}, int clipDepth = 0, bool move = false,
                             std::optional<bool> visible = std::nullopt)
    {
        SwfBits bits;
        // A negative id leaves out the character, which together with move alters whatever is at
        // `depth`.
        const int flags = (clipDepth ? 0x40 : 0) | (cxform.isEmpty() ? 0 : 0x08) | (m ? 0x04 : 0) |
                          (id >= 0 ? 0x02 : 0) | (move ? 0x01 : 0);
        bits.u8(flags);
        // The second flags byte gives PlaceObject3's layout; the caller must pass the matching tag
        // code to tag().
        if (visible)
            bits.u8(0x20);
        bits.u16(depth);
        if (id >= 0)
            bits.u16(id);
        if (m)
            bits.raw(matrix(*m));
        // An empty cxform appends nothing, matching its cleared flag.
        bits.raw(cxform);
        if (clipDepth)
            bits.u16(clipDepth);
        if (visible)
            bits.u8(*visible ? 1 : 0);
        return bits.bytes();
    }
    static QByteArray define(int id, const QByteArray &tags, int frames)
    {
        // A sprite body: its id, frame count, its tag records, then an end tag.
        return SwfBits().u16(id).u16(frames).raw(tags).u16(0).bytes();
    }
    // The bytes of a tag record, for the body of a DefineSprite.
    static QByteArray record(int code, const QByteArray &body)
    {
        SwfBits bits;
        // Unlike tag(), no code is forced into the long form.
        if (body.size() < 0x3F)
            bits.u16((code << 6) | int(body.size()));
        else
            bits.u16((code << 6) | 0x3F).u32(quint32(body.size()));
        return bits.raw(body).bytes();
    }

    // DefineBitsLossless(2) bodies.
    static QByteArray losslessDirect(int id, const QImage &image, bool withAlpha)
    {
        QByteArray pixels;
        // Pixels are premultiplied; without alpha each pixel still takes four bytes with a zero
        // first byte.
        const QImage p = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < p.height(); ++y) {
            for (int x = 0; x < p.width(); ++x) {
                const QRgb c = p.pixel(x, y);
                pixels += char(withAlpha ? qAlpha(c) : 0);
                pixels += char(qRed(c));
                pixels += char(qGreen(c));
                pixels += char(qBlue(c));
            }
        }
        return SwfBits().u16(id).u8(5).u16(p.width()).u16(p.height()).raw(zlib(pixels)).bytes();
    }
    // Colour-mapped: `indices` row by row (width per row), table premultiplied when with alpha.
    static QByteArray losslessMapped(int id, int width, const std::vector<int> &indices,
                                     const std::vector<QColor> &table, bool withAlpha)
    {
        QByteArray data;
        for (const QColor &c : table) {
            data += char(c.red());
            data += char(c.green());
            data += char(c.blue());
            if (withAlpha)
                data += char(c.alpha());
        }
        // A partial last row of indices is dropped. Rows are padded to a multiple of 4 bytes:
        // width 5 gives 8.
        const int height = int(indices.size()) / width;
        const int row = (width + 3) & ~3;
        for (int y = 0; y < height; ++y) {
            QByteArray line(row, '\0');
            for (int x = 0; x < width; ++x)
                line[x] = char(indices[size_t(y * width + x)]);
            data += line;
        }
        return SwfBits()
            .u16(id)
            .u8(3)
            .u16(width)
            .u16(height)
            .u8(int(table.size()) - 1)
            .raw(zlib(data))
            .bytes();
    }
    // 15-bit direct colour (DefineBitsLossless only), five bits a channel.
    static QByteArray lossless15(int id, int width, const std::vector<std::array<int, 3>> &pixels)
    {
        QByteArray data;
        const int height = int(pixels.size()) / width;
        // Two bytes a pixel, padded to a multiple of 4: width 3 gives 8 bytes a row.
        const int row = (width * 2 + 3) & ~3;
        for (int y = 0; y < height; ++y) {
            QByteArray line(row, '\0');
            for (int x = 0; x < width; ++x) {
                const auto &p = pixels[size_t(y * width + x)];
                // Each channel must be below 32 or it spills into the next; the value is written
                // high byte first.
                const int v = (p[0] << 10) | (p[1] << 5) | p[2];
                line[2 * x] = char(v >> 8);
                line[2 * x + 1] = char(v & 0xFF);
            }
            data += line;
        }
        return SwfBits().u16(id).u8(4).u16(width).u16(height).raw(zlib(data)).bytes();
    }

    static QByteArray jpeg(const QImage &image)
    {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        // Conversion to RGB32 drops alpha; quality 100 is asked of the encoder.
        image.convertToFormat(QImage::Format_RGB32).save(&buffer, "JPEG", 100);
        return bytes;
    }
    // Splits a JPEG into its tables (quantisation and Huffman segments, between start and end
    // markers) and the rest of the stream, as DefineBits and JPEGTables hold them.
    static std::pair<QByteArray, QByteArray> splitJpeg(const QByteArray &jpeg)
    {
        QByteArray tables("\xFF\xD8", 2);
        QByteArray image("\xFF\xD8", 2);
        // Scanning starts after the 2-byte start marker; a segment's length counts its own two
        // bytes, so it spans length + 2.
        int at = 2;
        while (at + 4 <= jpeg.size()) {
            const int marker = quint8(jpeg[at + 1]);
            // The start of scan copies the rest of the stream, scan data and end marker included,
            // to the image part.
            if (marker == 0xDA) {
                image += jpeg.mid(at);
                break;
            }
            const int length = (quint8(jpeg[at + 2]) << 8) | quint8(jpeg[at + 3]);
            const QByteArray segment = jpeg.mid(at, length + 2);
            if (marker == 0xDB || marker == 0xC4)
                tables += segment;
            else
                image += segment;
            at += length + 2;
        }
        // The tables part gets its own end marker so it stands as a stream on its own.
        tables += QByteArray("\xFF\xD9", 2);
        return {tables, image};
    }

private:
    // Finished tag records in the order tag() was called; header() appends the end tag after them.
    QByteArray m_tags;
    QSize m_stage;
    int m_version;
};

} // namespace zephyrola::test
