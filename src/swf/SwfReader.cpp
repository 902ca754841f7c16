/*
 * Reads the little-endian integers, strings and bit-packed records of an SWF body through a
 * bounds-checked cursor. Every failed check throws SwfError instead of reading past the data. Byte
 * reads and bit-field reads share the position: ub() pulls whole bytes into m_bitByte, and any
 * byte-level call drops the unread bits so the next read starts on a byte boundary. The record
 * readers (rect, matrix, colorTransform) align before and after, since each record begins and ends
 * on a whole byte.
 */
#include "swf/SwfReader.h"

#include "swf/SwfError.h"

namespace zephyrola {

void SwfReader::seek(qsizetype pos)
{
    if (pos < 0 || pos > m_data.size())
        throw SwfError("seek outside the data");
    m_pos = pos;
    m_bitCount = 0;
}

void SwfReader::skip(qsizetype count)
{
    if (count < 0 || count > remaining())
        throw SwfError("truncated data");
    m_pos += count;
    m_bitCount = 0;
}

quint8 SwfReader::u8()
{
    m_bitCount = 0;
    if (m_pos >= m_data.size())
        throw SwfError("truncated data");
    return quint8(m_data[m_pos++]);
}

quint16 SwfReader::u16()
{
    const quint16 low = u8();
    // Low byte first: the bytes 0x34 0x12 give 0x1234.
    return quint16(low | (u8() << 8));
}

quint32 SwfReader::u32()
{
    const quint32 low = u16();
    return low | (quint32(u16()) << 16);
}

QByteArrayView SwfReader::bytes(qsizetype count)
{
    m_bitCount = 0;
    if (count < 0 || count > remaining())
        throw SwfError("truncated data");
    const QByteArrayView view = m_data.sliced(m_pos, count);
    m_pos += count;
    return view;
}

QByteArray SwfReader::string()
{
    m_bitCount = 0;
    // When m_pos is already at the end, no NUL is found and the read throws.
    const qsizetype end = m_data.indexOf('\0', m_pos);
    if (end < 0)
        throw SwfError("unterminated string");
    const QByteArray text = m_data.sliced(m_pos, end - m_pos).toByteArray();
    m_pos = end + 1;
    return text;
}

quint32 SwfReader::ub(int bits)
{
    if (bits < 0 || bits > 32)
        throw SwfError("bad bit field width");
    quint64 value = 0;
    // Most significant bit first; a new byte is fetched only when the previous one is used up.
    for (int i = 0; i < bits; ++i) {
        if (m_bitCount == 0) {
            if (m_pos >= m_data.size())
                throw SwfError("truncated data");
            m_bitByte = quint8(m_data[m_pos++]);
            m_bitCount = 8;
        }
        --m_bitCount;
        value = (value << 1) | ((m_bitByte >> m_bitCount) & 1);
    }
    return quint32(value);
}

qint32 SwfReader::sb(int bits)
{
    if (bits == 0)
        return 0;
    const quint32 value = ub(bits);
    // Sign-extends from the top field bit: with bits 3, 0b101 becomes 5 | ~7, that is -3; a 32-bit
    // field needs no extension.
    if (bits < 32 && (value & (1u << (bits - 1))))
        return qint32(value | ~((1u << bits) - 1));
    return qint32(value);
}

QRect SwfReader::rect()
{
    align();
    const int bits = int(ub(5));
    const int xMin = sb(bits);
    const int xMax = sb(bits);
    const int yMin = sb(bits);
    const int yMax = sb(bits);
    align();
    // QRect corners are inclusive, so xMin 0 and xMax 11000 give a width of 11000 twips.
    return QRect(QPoint(xMin, yMin), QPoint(xMax - 1, yMax - 1));
}

QTransform SwfReader::matrix()
{
    align();
    double scaleX = 1, scaleY = 1, skew0 = 0, skew1 = 0;
    if (ub(1)) {
        const int bits = int(ub(5));
        scaleX = fb(bits);
        scaleY = fb(bits);
    }
    if (ub(1)) {
        const int bits = int(ub(5));
        skew0 = fb(bits);
        skew1 = fb(bits);
    }
    // The translation field is always present, even when both optional parts are absent.
    const int bits = int(ub(5));
    const int x = sb(bits);
    const int y = sb(bits);
    align();
    return QTransform(scaleX, skew0, skew1, scaleY, x, y);
}

SwfColorTransform SwfReader::colorTransform(bool withAlpha)
{
    align();
    SwfColorTransform transform;
    const bool hasAdd = ub(1);
    const bool hasMult = ub(1);
    const int bits = int(ub(4));
    const int channels = withAlpha ? 4 : 3;
    // The add flag comes first in the bits, but the multiply values are stored before the add
    // values.
    if (hasMult) {
        for (int i = 0; i < channels; ++i)
            transform.mult[i] = sb(bits);
    }
    if (hasAdd) {
        for (int i = 0; i < channels; ++i)
            transform.add[i] = sb(bits);
    }
    align();
    return transform;
}

QColor SwfReader::rgb()
{
    const int r = u8();
    const int g = u8();
    const int b = u8();
    return QColor(r, g, b);
}

QColor SwfReader::rgba()
{
    const int r = u8();
    const int g = u8();
    const int b = u8();
    const int a = u8();
    return QColor(r, g, b, a);
}

} // namespace zephyrola
