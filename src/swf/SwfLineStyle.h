#pragma once

#include "swf/SwfFillStyle.h"

#include <optional>

namespace zephyrola {

// One stroke of a shape; width in twips (0 = the thinnest line).
struct SwfLineStyle
{
    int width = 0;
    QColor color;
    std::optional<SwfFillStyle> fill; // a stroke painted with a fill style (DefineShape4)
    Qt::PenCapStyle cap = Qt::RoundCap;
    Qt::PenJoinStyle join = Qt::RoundJoin;
    double miterLimit = 3;
};

} // namespace zephyrola
