#pragma once

#include <QByteArray>
#include <QImage>

namespace zephyrola {

// Turns the body of a bitmap tag (after its character id) into a premultiplied ARGB picture.
class SwfBitmapDecoder
{
public:
    // `tagCode` is one of DefineBits (6), DefineBitsJPEG2 (21), DefineBitsJPEG3 (35),
    // DefineBitsJPEG4 (90), DefineBitsLossless (20), DefineBitsLossless2 (36); `jpegTables` is the
    // movie's JPEGTables body, used by DefineBits only. Throws SwfError on bad data or when the
    // picture is larger than the limits allow.
    static QImage decode(int tagCode, QByteArrayView body, QByteArrayView jpegTables);
    // The picture's size as its headers claim it, read without decoding the picture; throws
    // SwfError when the headers cannot be read.
    static QSize claimedSize(int tagCode, QByteArrayView body, QByteArrayView jpegTables);

private:
    static QImage decodeEmbedded(QByteArray data);
    static QImage decodeLossless(QByteArrayView body, bool withAlpha);
};

} // namespace zephyrola
