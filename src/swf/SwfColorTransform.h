#pragma once

#include <QColor>
#include <QImage>

#include <array>

namespace zephyrola {

// Per-channel multiply (8.8 fixed point, 256 = unchanged) and add terms, in the order red, green,
// blue, alpha; applied to straight (not premultiplied) colours.
struct SwfColorTransform
{
    std::array<int, 4> mult{256, 256, 256, 256};
    std::array<int, 4> add{0, 0, 0, 0};

    bool isIdentity() const
    {
        return mult == std::array<int, 4>{256, 256, 256, 256} && add == std::array<int, 4>{};
    }

    // `inner` applied first, then this one (a child's transform inside its parent's).
    SwfColorTransform after(const SwfColorTransform &inner) const;
    QColor apply(const QColor &color) const;
    // A copy of `image` with the transform applied to every pixel.
    QImage apply(const QImage &image) const;
};

} // namespace zephyrola
