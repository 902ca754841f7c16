#pragma once

#include <QtGlobal>

namespace zephyrola {

// Bounds that keep a hostile or broken file from taking unbounded memory or time: together they
// hold one export under 256 MB and 2 s of processor time (the theme engine also walls the process
// in). They are counts, sizes and processor time, never the wall clock, so a busy machine cannot
// turn a good layer into a refused one. Real theme layers stay far below every one of them.
struct SwfLimits
{
    static constexpr qint64 maxFileBytes = 16ll << 20;      // on disk
    static constexpr qint64 maxMovieBytes = 32ll << 20;     // after decompression
    static constexpr int maxStageSide = 8192;               // pixels
    static constexpr qint64 maxStagePixels = 4096ll * 2048; // pixels (32 MB drawn)
    static constexpr int maxTags = 1000000;
    static constexpr int maxShapeRecords = 500000; // per shape
    static constexpr qint64 maxEdges = 500000;     // all shapes together, as read
    static constexpr int maxBitmapSide = 8192;
    // All bitmaps the movie draws together, as their headers claim them before any is decoded
    // (48 MB decoded, about as much again while decoding).
    static constexpr qint64 maxDecodedPixels = 12ll << 20;
    static constexpr int maxNesting = 32;            // sprites inside sprites
    static constexpr int maxDisplayObjects = 20000;  // objects drawn, all sprites' copies counted
    static constexpr qint64 maxDrawnEdges = 4000000; // edges of every shape each time it is drawn
    static constexpr qint64 maxPaintedPixels = 64ll << 20; // areas covered by every drawing
    static constexpr qint64 maxReplayedChanges = 4000000;  // display-list changes replayed
    // Outlines the fill and line drawing walks, in pixels along every edge of every drawing (the
    // rasterizer's work grows with it, whatever the number of edges).
    static constexpr qint64 maxDrawnEdgeLength = 48ll << 20;
    // Clipping layers: their outlines are merged and intersected, which costs their edges and the
    // places where those edges cross; both are counted before any merging.
    static constexpr int maxClipEdges = 20000;
    static constexpr qint64 maxClipCrossings = 20000;
    static constexpr qint64 maxCrossingTests = 40000000; // edge pairs compared while counting
    // Scans of one progressive JPEG; each scan makes the decoder walk the whole picture again.
    static constexpr int maxJpegScans = 100;
    static constexpr qint64 maxJpegScanPixels = 400ll << 20; // scans times pixels
    // Work the choice of the frame to draw may do, in objects looked at.
    static constexpr qint64 maxFrameChoiceWork = 1000000;
    // Reading and drawing; the PNG is written after. The checks of a sanitized build cost several
    // times the processor time of the work itself, so its budget is as much larger: the bounds
    // above, not the budget, stay what refuses a hostile movie.
#ifdef ZEPHYROLA_SANITIZED
    static constexpr int cpuTimeLimitMs = 6000;
#else
    static constexpr int cpuTimeLimitMs = 1500;
#endif
};

} // namespace zephyrola
