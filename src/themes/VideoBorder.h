#pragma once

#include <QColor>
#include <QMetaType>
#include <QtQml/qqmlregistration.h>

#include <cstdint>

namespace zephyrola {

// One coloured band around the preview-video window. Border 1 lies next to the window, border 3
// outermost.
struct VideoBorder
{
    Q_GADGET
    QML_VALUE_TYPE(videoBorder)
    Q_PROPERTY(double size MEMBER size CONSTANT)
    Q_PROPERTY(qint64 rgb MEMBER rgb CONSTANT)
    Q_PROPERTY(QColor color READ color CONSTANT)
public:
    double size = 0; // band width in theme units, always > 0
    int64_t rgb = 0; // 0xRRGGBB; only the low 24 bits are drawn

    // The band's opaque colour from the low 24 bits of rgb.
    QColor color() const
    {
        return QColor::fromRgb(QRgb(0xFF000000u | (uint64_t(rgb) & 0xFFFFFFu)));
    }
    bool operator==(const VideoBorder &) const = default;
};

} // namespace zephyrola

Q_DECLARE_METATYPE(zephyrola::VideoBorder)
