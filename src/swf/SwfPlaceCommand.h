#pragma once

#include "swf/SwfColorTransform.h"

#include <QTransform>

#include <optional>

namespace zephyrola {

// One change to a timeline's display list: a placement, a change of what sits at a depth, or a
// removal.
struct SwfPlaceCommand
{
    bool remove = false;
    int depth = 0;
    bool move = false;    // changes the object already at the depth
    int characterId = -1; // -1: keeps the character already there
    std::optional<QTransform> matrix;
    std::optional<SwfColorTransform> colorTransform;
    std::optional<int> clipDepth;
    std::optional<bool> visible;
};

} // namespace zephyrola
