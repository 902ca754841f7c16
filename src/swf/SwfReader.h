#pragma once

#include "swf/SwfColorTransform.h"

#include <QByteArray>
#include <QColor>
#include <QRect>
#include <QTransform>

namespace zephyrola {

// Little-endian bytes and big-endian bit fields of an SWF body, every read bounded by the data;
// reading past the end throws SwfError.
class SwfReader
{
public:
    explicit SwfReader(QByteArrayView data) : m_data(data) {}

    qsizetype pos() const { return m_pos; }
    qsizetype size() const { return m_data.size(); }
    qsizetype remaining() const { return m_data.size() - m_pos; }
    bool atEnd() const { return m_pos >= m_data.size(); }
    void seek(qsizetype pos);
    void skip(qsizetype count);

    quint8 u8();
    quint16 u16();
    qint16 i16() { return qint16(u16()); }
    quint32 u32();
    QByteArrayView bytes(qsizetype count);
    QByteArrayView rest() { return bytes(remaining()); }
    QByteArray string(); // up to and without the terminating NUL

    // Bit fields start on the next unread bit; a byte read first drops the partial byte.
    void align() { m_bitCount = 0; }
    quint32 ub(int bits);
    qint32 sb(int bits);
    double fb(int bits) { return sb(bits) / 65536.0; }

    QRect rect(); // in twips
    QTransform matrix();
    SwfColorTransform colorTransform(bool withAlpha);
    QColor rgb();
    QColor rgba();

private:
    QByteArrayView m_data;
    qsizetype m_pos = 0;
    quint8 m_bitByte = 0;
    int m_bitCount = 0; // bits of m_bitByte not read yet
};

} // namespace zephyrola
