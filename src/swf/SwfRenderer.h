#pragma once

#include "swf/SwfColorTransform.h"

#include <QDeadlineTimer>
#include <QImage>
#include <QPainterPath>

#include <optional>

class QPainter;

namespace zephyrola {

class SwfMovie;
struct SwfShape;
struct SwfFillStyle;
struct SwfTimeline;

// Draws the last frame of a movie's main timeline at stage size on a transparent picture (the
// movie's background colour is left out). Each sprite shows the frame it would reach after as
// many frames as the main timeline has, looping.
class SwfRenderer
{
public:
    // Throws SwfError when the movie nests too deeply, draws too many objects, holds a bad bitmap
    // or when `deadline` passes.
    static QImage render(const SwfMovie &movie, QDeadlineTimer deadline);

private:
    SwfRenderer(const SwfMovie &movie, QDeadlineTimer deadline, QPainter &painter);

    void drawTimeline(const SwfTimeline &timeline, int age, bool loops, const QTransform &matrix,
                      const SwfColorTransform &color, const std::optional<QPainterPath> &clip,
                      int nesting);
    void drawShape(const SwfShape &shape, const QTransform &matrix, const SwfColorTransform &color);
    QBrush brush(const SwfFillStyle &fill, const SwfColorTransform &color) const;
    // The area a clipping layer's character covers, in picture pixels.
    QPainterPath outline(int characterId, const QTransform &matrix, int age, int nesting);
    void check(int nesting);

    const SwfMovie &m_movie;
    QDeadlineTimer m_deadline;
    QPainter &m_painter;
    int m_objects = 0;
};

} // namespace zephyrola
