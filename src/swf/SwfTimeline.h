#pragma once

#include "swf/SwfPlaceCommand.h"

#include <vector>

namespace zephyrola {

// The main movie's or a sprite's frames: the display-list changes each frame makes.
struct SwfTimeline
{
    std::vector<std::vector<SwfPlaceCommand>> frames;
};

} // namespace zephyrola
