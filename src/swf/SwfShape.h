#pragma once

#include "swf/SwfFillStyle.h"
#include "swf/SwfLineStyle.h"

#include <QPainterPath>

#include <vector>

namespace zephyrola {

class SwfReader;

// A shape as outlines ready to draw, in twips: each style group (the styles until a record brings
// new ones) holds one closed path per fill style and one open path per line style, drawn fills
// first, then lines, group after group.
struct SwfShape
{
    struct Group
    {
        std::vector<SwfFillStyle> fills;
        std::vector<QPainterPath> fillPaths; // one per fill
        std::vector<SwfLineStyle> lines;
        std::vector<QPainterPath> linePaths; // one per line
    };

    std::vector<Group> groups;
    Qt::FillRule fillRule = Qt::OddEvenFill;
    qint64 edges = 0;  // as read, for the cost of drawing it
    qint64 length = 0; // of every edge (curves along their control points), in twips
    QRectF bounds;     // of every outline, in twips (lines' widths left out)

    // Reads a DefineShape body after its id (`version` 1 to 4); `edgeBudget` is decreased by the
    // edges read and must not run out.
    static SwfShape read(SwfReader &reader, int version, qint64 &edgeBudget);

    // Everything the fills cover, for a clipping layer.
    QPainterPath outline() const;
};

} // namespace zephyrola
