#pragma once

#include <QtGlobal>

namespace zephyrola {

// Bounds that keep a hostile or broken file from taking unbounded memory or time. Real theme
// layers stay far below every one of them.
struct SwfLimits
{
    static constexpr qint64 maxFileBytes = 64ll << 20;      // on disk
    static constexpr qint64 maxMovieBytes = 128ll << 20;    // after decompression
    static constexpr int maxStageSide = 8192;               // pixels
    static constexpr qint64 maxStagePixels = 4096ll * 4096; // pixels
    static constexpr int maxTags = 1000000;
    static constexpr int maxShapeRecords = 2000000; // per shape
    static constexpr qint64 maxEdges = 8000000;     // all shapes together
    static constexpr int maxBitmapSide = 8192;
    static constexpr qint64 maxBitmapPixels = 4096ll * 4096;
    static constexpr qint64 maxDecodedPixels = 64ll << 20; // all decoded bitmaps together
    static constexpr int maxNesting = 32;                  // sprites inside sprites
    static constexpr int maxDisplayObjects = 200000;       // drawn objects in the frame
    static constexpr int timeLimitMs = 15000;              // checked while reading and drawing
};

} // namespace zephyrola
