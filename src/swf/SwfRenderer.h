#pragma once

#include "swf/SwfBudget.h"
#include "swf/SwfColorTransform.h"

#include <QImage>
#include <QPainterPath>

#include <map>
#include <optional>
#include <unordered_map>

class QPainter;

namespace zephyrola {

class SwfMovie;
struct SwfShape;
struct SwfFillStyle;
struct SwfTimeline;
struct SwfPlaceCommand;

// Draws a frame of a movie's main timeline at stage size on a transparent picture (the movie's
// background colour is left out): the last frame, or when that draws nothing, the last one that
// does. Each sprite shows the frame its own timeline has reached by then, counted from the frame
// that placed it and looping over its length.
class SwfRenderer
{
public:
    // Throws SwfError when the movie nests too deeply, takes more drawing than the limits allow,
    // holds a bad bitmap or when its processor time runs out.
    static QImage render(const SwfMovie &movie, const SwfBudget &budget);

    struct DisplayObject
    {
        int characterId = -1;
        QTransform matrix;
        SwfColorTransform color;
        int clipDepth = 0;
        bool visible = true;
        int placedFrame = 0; // the timeline frame that put this character at its depth
    };
    using DisplayList = std::map<int, DisplayObject>; // by depth

    // The main timeline's frame that render() draws (from 0): the last that has most of what it
    // draws on the stage, else the last that puts anything there, else the last that draws
    // anything, else the last.
    static int frameToDraw(const SwfMovie &movie);
    // Applies one frame's changes to `list`.
    static void applyChanges(DisplayList &list, const std::vector<SwfPlaceCommand> &changes,
                             int frame);

private:
    SwfRenderer(const SwfMovie &movie, const SwfBudget &budget, QPainter &painter);

    // Applies one frame's changes to `list`.
    static void apply(DisplayList &list, const std::vector<SwfPlaceCommand> &changes, int frame);
    // Whether drawing `object` can put anything on the picture.
    static bool draws(const SwfMovie &movie, const DisplayObject &object,
                      std::unordered_map<int, bool> &spriteDraws, int nesting = 0);
    DisplayList displayList(const SwfTimeline &timeline, int frame);
    void drawTimeline(const SwfTimeline &timeline, int age, bool loops, const QTransform &matrix,
                      const SwfColorTransform &color, const std::optional<QPainterPath> &clip,
                      int nesting);
    void drawShape(const SwfShape &shape, const QTransform &matrix, const SwfColorTransform &color,
                   const std::optional<QPainterPath> &clip);
    QBrush brush(const SwfFillStyle &fill, const SwfColorTransform &color) const;
    // The area a clipping layer's character covers, in picture pixels.
    QPainterPath outline(int characterId, const QTransform &matrix, int age, int nesting);
    void check(int nesting);
    // Refuses outlines whose merging would cost more than the limits allow.
    void checkClip(std::initializer_list<const QPainterPath *> paths);
    std::optional<QPainterPath> intersect(const std::optional<QPainterPath> &a,
                                          const std::optional<QPainterPath> &b);

    const SwfMovie &m_movie;
    const SwfBudget &m_budget;
    QPainter &m_painter;
    QRectF m_stage; // picture pixels
    int m_objects = 0;
    qint64 m_drawnEdges = 0;
    qint64 m_paintedPixels = 0;
    qint64 m_replayedChanges = 0;
    qint64 m_drawnEdgeLength = 0; // pixels
    qint64 m_crossingTests = 0;
};

} // namespace zephyrola
