/*
 * Colour transforms in 8.8 fixed point. after() folds two transforms into one so nested objects
 * need a single pass. The two apply() overloads run the same per-channel clamp on a colour or on
 * every pixel of an image.
 */
#include "swf/SwfColorTransform.h"

#include <algorithm>

namespace zephyrola {

namespace {

int channel(int value, int mult, int add)
{
    // Integer maths, clamped to a byte. For example, value 200 with mult 128 and add 10 gives
    // 200*128/256 + 10 = 110.
    return std::clamp(value * mult / 256 + add, 0, 255);
}

} // namespace

SwfColorTransform SwfColorTransform::after(const SwfColorTransform &inner) const
{
    // (c * m1 + a1) * m2 + a2 = c * (m1 * m2) + (a1 * m2 + a2); clamping between the two steps is
    // dropped, as the player does when it concatenates transforms.
    SwfColorTransform result;
    for (int i = 0; i < 4; ++i) {
        const qint64 m = qint64(inner.mult[i]) * mult[i] / 256;
        const qint64 a = qint64(inner.add[i]) * mult[i] / 256 + add[i];
        // The composed terms are bounded to ±2^24, so deep nesting cannot grow them without limit.
        result.mult[i] = int(std::clamp<qint64>(m, -(1 << 24), 1 << 24));
        result.add[i] = int(std::clamp<qint64>(a, -(1 << 24), 1 << 24));
    }
    return result;
}

QColor SwfColorTransform::apply(const QColor &color) const
{
    return QColor(channel(color.red(), mult[0], add[0]), channel(color.green(), mult[1], add[1]),
                  channel(color.blue(), mult[2], add[2]), channel(color.alpha(), mult[3], add[3]));
}

QImage SwfColorTransform::apply(const QImage &image) const
{
    // Pixels are made straight first because the transform works on straight colours. The result
    // goes back to premultiplied for drawing.
    QImage result = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < result.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(result.scanLine(y));
        for (int x = 0; x < result.width(); ++x) {
            const QRgb p = line[x];
            line[x] =
                qRgba(channel(qRed(p), mult[0], add[0]), channel(qGreen(p), mult[1], add[1]),
                      channel(qBlue(p), mult[2], add[2]), channel(qAlpha(p), mult[3], add[3]));
        }
    }
    return result.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

} // namespace zephyrola
