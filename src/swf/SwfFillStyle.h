#pragma once

#include <QColor>
#include <QGradient>
#include <QTransform>

namespace zephyrola {

// One fill of a shape: a colour, a gradient in the 32768-twip gradient square, or a bitmap.
struct SwfFillStyle
{
    enum class Kind
    {
        Solid,
        Linear,
        Radial,
        Bitmap
    };

    Kind kind = Kind::Solid;
    QColor color;
    QTransform matrix; // gradient square or bitmap pixels -> shape twips
    QGradientStops stops;
    QGradient::Spread spread = QGradient::PadSpread;
    double focalPoint = 0; // -1..1 along the radial gradient's x axis
    int bitmapId = 0;
    bool repeat = false;
    bool smooth = true;
};

} // namespace zephyrola
