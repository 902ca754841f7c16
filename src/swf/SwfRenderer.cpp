#include "swf/SwfRenderer.h"

#include "swf/SwfError.h"
#include "swf/SwfLimits.h"
#include "swf/SwfMovie.h"

#include <QPainter>

#include <algorithm>
#include <unordered_map>

#include <cmath>
#include <map>
#include <set>

namespace zephyrola {

namespace {

using DisplayObject = SwfRenderer::DisplayObject;
using DisplayList = SwfRenderer::DisplayList;

// Thrown inside the frame choice when it would take more work than it may.
struct TooMuchToChoose
{
};

// A timeline's display list at `frame`, replayed from its start; `work` counts the changes.
DisplayList replay(const SwfTimeline &timeline, int frame, qint64 &work, qint64 limit)
{
    DisplayList list;
    for (int f = 0; f <= frame; ++f) {
        const auto &changes = timeline.frames[size_t(f)];
        work += qint64(changes.size()) + 1;
        if (work > limit)
            throw TooMuchToChoose();
        SwfRenderer::applyChanges(list, changes, f);
    }
    return list;
}

// What the shape `shape` may cover, in twips: its outlines widened by its thickest line.
QRectF coverage(const SwfShape &shape)
{
    int widest = 0;
    bool lines = false;
    for (const SwfShape::Group &group : shape.groups) {
        for (size_t i = 0; i < group.lines.size(); ++i) {
            if (group.linePaths[i].isEmpty())
                continue;
            lines = true;
            widest = std::max(widest, group.lines[i].width);
        }
    }
    // The thinnest lines are drawn a pixel wide.
    const double half = lines ? std::max(widest / 2.0, 20.0) : 0.0;
    return shape.bounds.adjusted(-half, -half, half, half);
}

// The area `characterId` may draw on at `age`, mapped by `matrix`: bounding boxes, cut down by
// clipping layers; empty when it draws nothing.
QRectF extent(const SwfMovie &movie, int characterId, const QTransform &matrix, int age,
              int nesting, qint64 &work);

QRectF listExtent(const SwfMovie &movie, const DisplayList &list, int frame, int age,
                  const QTransform &matrix, int nesting, qint64 &work)
{
    QRectF total;
    std::vector<std::pair<int, QRectF>> masks; // clip depth, area
    for (const auto &entry : list) {
        const int depth = entry.first;
        const DisplayObject &object = entry.second;
        if (++work > SwfLimits::maxFrameChoiceWork)
            throw TooMuchToChoose();
        std::erase_if(masks, [depth](const auto &mask) { return mask.first < depth; });
        if (!object.visible && object.clipDepth == 0)
            continue;
        const int childAge = object.placedFrame == 0 ? age : frame - object.placedFrame;
        QRectF area =
            extent(movie, object.characterId, object.matrix * matrix, childAge, nesting, work);
        if (object.clipDepth > 0) {
            masks.emplace_back(object.clipDepth, area);
            continue;
        }
        for (const auto &mask : masks)
            area = area.intersected(mask.second);
        if (!area.isEmpty())
            total = total.isEmpty() ? area : total.united(area);
    }
    return total;
}

QRectF extent(const SwfMovie &movie, int characterId, const QTransform &matrix, int age,
              int nesting, qint64 &work)
{
    if (const SwfShape *shape = movie.shape(characterId))
        return matrix.mapRect(coverage(*shape));
    const SwfTimeline *sprite = movie.sprite(characterId);
    if (!sprite || sprite->frames.empty() || nesting >= SwfLimits::maxNesting)
        return {};
    const int frame = age % int(sprite->frames.size());
    const DisplayList list = replay(*sprite, frame, work, SwfLimits::maxFrameChoiceWork);
    return listExtent(movie, list, frame, age, matrix, nesting + 1, work);
}

// The shapes drawn at `age` of `timeline` and of every sprite it shows (clipping layers left
// out: they only cut). `work` counts the changes replayed, `objects` the objects met.
void collectShapes(const SwfMovie &movie, const SwfTimeline &timeline, int age, bool loops,
                   int nesting, std::set<int> &shapes, qint64 &work, int &objects)
{
    const int frames = int(timeline.frames.size());
    if (frames == 0)
        return;
    if (nesting > SwfLimits::maxNesting)
        throw SwfError("sprites nested too deeply");
    const int frame = loops ? age % frames : std::min(age, frames - 1);
    const DisplayList list = replay(timeline, frame, work, SwfLimits::maxReplayedChanges);
    for (const auto &[depth, object] : list) {
        // Drawing stops at fewer (and says which of its bounds it met); this only keeps the
        // walk itself short.
        if (++objects > 4 * SwfLimits::maxDisplayObjects)
            throw SwfError("too many objects to draw");
        if (object.clipDepth > 0 || !object.visible)
            continue;
        const int childAge = object.placedFrame == 0 ? age : frame - object.placedFrame;
        if (movie.shape(object.characterId))
            shapes.insert(object.characterId);
        else if (const SwfTimeline *sprite = movie.sprite(object.characterId))
            collectShapes(movie, *sprite, childAge, true, nesting + 1, shapes, work, objects);
    }
}

// Line segments of outlines, for counting where they cross.
struct Segment
{
    QPointF a, b;
    double minX, maxX, minY, maxY;
};

void addSegments(const QPainterPath &path, std::vector<Segment> &segments)
{
    for (const QPolygonF &polygon : path.toSubpathPolygons()) {
        for (qsizetype i = 1; i < polygon.size(); ++i) {
            const QPointF a = polygon[i - 1], b = polygon[i];
            if (a == b)
                continue;
            segments.push_back({a, b, std::min(a.x(), b.x()), std::max(a.x(), b.x()),
                                std::min(a.y(), b.y()), std::max(a.y(), b.y())});
        }
    }
}

double orientation(QPointF a, QPointF b, QPointF c)
{
    return (b.x() - a.x()) * (c.y() - a.y()) - (b.y() - a.y()) * (c.x() - a.x());
}

// Whether the two segments cross at a point inside both (touching ends and overlaps do not count).
bool cross(const Segment &s, const Segment &t)
{
    const double d1 = orientation(s.a, s.b, t.a), d2 = orientation(s.a, s.b, t.b);
    const double d3 = orientation(t.a, t.b, s.a), d4 = orientation(t.a, t.b, s.b);
    return ((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0));
}

double pathLength(const QPainterPath &path)
{
    double length = 0;
    for (int i = 1; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        if (e.isMoveTo())
            continue;
        const QPainterPath::Element p = path.elementAt(i - 1);
        length += std::abs(e.x - p.x) + std::abs(e.y - p.y);
    }
    return length;
}

} // namespace

void SwfRenderer::applyChanges(DisplayList &list, const std::vector<SwfPlaceCommand> &changes,
                               int frame)
{
    apply(list, changes, frame);
}

void SwfRenderer::checkClip(std::initializer_list<const QPainterPath *> paths)
{
    // Merging and intersecting outlines costs their edges and the points where those edges
    // cross, so both are counted first; a clip too complex is refused before any merging.
    qint64 elements = 0;
    for (const QPainterPath *path : paths)
        elements += path->elementCount();
    if (elements > SwfLimits::maxClipEdges * 3)
        throw SwfError("clipping outline has too many edges");
    std::vector<Segment> segments;
    for (const QPainterPath *path : paths)
        addSegments(*path, segments);
    if (qint64(segments.size()) > SwfLimits::maxClipEdges * 4)
        throw SwfError("clipping outline has too many edges");
    std::sort(segments.begin(), segments.end(),
              [](const Segment &s, const Segment &t) { return s.minX < t.minX; });
    qint64 crossings = 0;
    for (size_t i = 0; i < segments.size(); ++i) {
        const Segment &s = segments[i];
        for (size_t j = i + 1; j < segments.size() && segments[j].minX <= s.maxX; ++j) {
            if (++m_crossingTests > SwfLimits::maxCrossingTests)
                throw SwfError("clipping outlines too complex");
            const Segment &t = segments[j];
            if (t.maxY < s.minY || t.minY > s.maxY || !cross(s, t))
                continue;
            if (++crossings > SwfLimits::maxClipCrossings)
                throw SwfError("clipping outline crosses itself too often");
        }
    }
}

std::optional<QPainterPath> SwfRenderer::intersect(const std::optional<QPainterPath> &a,
                                                   const std::optional<QPainterPath> &b)
{
    if (!a)
        return b;
    if (!b)
        return a;
    checkClip({&*a, &*b});
    return a->intersected(*b);
}

SwfRenderer::SwfRenderer(const SwfMovie &movie, const SwfBudget &budget, QPainter &painter)
    : m_movie(movie), m_budget(budget), m_painter(painter),
      m_stage(QPointF(0, 0), QSizeF(movie.pixelSize()))
{
}

void SwfRenderer::apply(DisplayList &list, const std::vector<SwfPlaceCommand> &changes, int frame)
{
    for (const SwfPlaceCommand &command : changes) {
        if (command.remove) {
            list.erase(command.depth);
            continue;
        }
        auto found = list.find(command.depth);
        if (!command.move || found == list.end()) {
            if (command.characterId < 0)
                continue;
            found = list.insert_or_assign(command.depth, DisplayObject()).first;
            found->second.characterId = command.characterId;
            found->second.placedFrame = frame;
        } else if (command.characterId >= 0 && command.characterId != found->second.characterId) {
            found->second.characterId = command.characterId;
            found->second.placedFrame = frame;
        }
        DisplayObject &object = found->second;
        if (command.matrix)
            object.matrix = *command.matrix;
        if (command.colorTransform)
            object.color = *command.colorTransform;
        if (command.clipDepth)
            object.clipDepth = *command.clipDepth;
        if (command.visible)
            object.visible = *command.visible;
    }
}

bool SwfRenderer::draws(const SwfMovie &movie, const DisplayObject &object,
                        std::unordered_map<int, bool> &spriteDraws, int nesting)
{
    if (!object.visible || object.clipDepth > 0)
        return false;
    if (movie.shape(object.characterId))
        return true;
    const SwfTimeline *sprite = movie.sprite(object.characterId);
    if (!sprite || nesting > SwfLimits::maxNesting)
        return false;
    if (const auto known = spriteDraws.find(object.characterId); known != spriteDraws.end())
        return known->second;
    // A sprite draws when any of its frames places something that draws; a sprite only holds
    // characters defined before it, so this never comes back to itself.
    bool result = false;
    for (const auto &frame : sprite->frames) {
        for (const SwfPlaceCommand &command : frame) {
            if (command.remove || command.characterId < 0)
                continue;
            DisplayObject placed;
            placed.characterId = command.characterId;
            if (draws(movie, placed, spriteDraws, nesting + 1)) {
                result = true;
                break;
            }
        }
        if (result)
            break;
    }
    spriteDraws[object.characterId] = result;
    return result;
}

int SwfRenderer::frameToDraw(const SwfMovie &movie)
{
    // One pass over the main timeline, keeping count of the objects that draw, notes the last
    // frame that shows any, the last that puts any of it on the stage and the last that has most
    // of it there: an artwork removed, or moved off the stage, before the movie ends is still its
    // picture, and one flying across is drawn where it is seen, not where only its edge shows.
    // Where looking at the places of things would cost too much, any frame that draws will do.
    const SwfTimeline &main = movie.timeline();
    const int last = int(main.frames.size()) - 1;
    const QRectF stage(movie.stage());
    std::unordered_map<int, bool> spriteDraws;
    DisplayList list;
    qint64 drawing = 0;
    qint64 work = 0;
    bool placesKnown = true;
    int chosen = -1;
    int touchesStage = -1;
    int mostlyOnStage = -1;
    for (int f = 0; f <= last; ++f) {
        for (const SwfPlaceCommand &command : main.frames[size_t(f)]) {
            const auto before = list.find(command.depth);
            const bool drew = before != list.end() && draws(movie, before->second, spriteDraws);
            apply(list, {command}, f);
            const auto after = list.find(command.depth);
            const bool drawsNow = after != list.end() && draws(movie, after->second, spriteDraws);
            drawing += int(drawsNow) - int(drew);
        }
        if (drawing <= 0)
            continue;
        chosen = f;
        if (!placesKnown)
            continue;
        try {
            const QRectF area = listExtent(movie, list, f, f, QTransform(), 0, work);
            const QRectF seen = area.intersected(stage);
            if (seen.isEmpty())
                continue;
            touchesStage = f;
            if (seen.width() * seen.height() >= 0.5 * area.width() * area.height())
                mostlyOnStage = f;
        } catch (const TooMuchToChoose &) {
            placesKnown = false;
        }
    }
    if (placesKnown && mostlyOnStage >= 0)
        return mostlyOnStage;
    if (placesKnown && touchesStage >= 0)
        return touchesStage;
    return chosen < 0 ? last : chosen;
}

SwfRenderer::DisplayList SwfRenderer::displayList(const SwfTimeline &timeline, int frame)
{
    DisplayList list;
    for (int f = 0; f <= frame; ++f) {
        const auto &changes = timeline.frames[size_t(f)];
        m_replayedChanges += qint64(changes.size()) + 1;
        if (m_replayedChanges > SwfLimits::maxReplayedChanges)
            throw SwfError("too much animation to replay");
        if ((f & 1023) == 0 && m_budget.hasExpired())
            throw SwfError("processor time limit reached while drawing");
        apply(list, changes, f);
    }
    return list;
}

QImage SwfRenderer::render(const SwfMovie &movie, const SwfBudget &budget)
{
    const int frame = frameToDraw(movie);
    // Only the bitmaps of what this frame draws are decoded (and counted against the limit): a
    // movie may define many it never shows there.
    std::set<int> shapes;
    qint64 work = 0;
    int objects = 0;
    try {
        collectShapes(movie, movie.timeline(), frame, false, 0, shapes, work, objects);
    } catch (const TooMuchToChoose &) {
        throw SwfError("too much animation to replay");
    }
    movie.decodeBitmaps(budget, shapes);
    const QSize size = movie.pixelSize();
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        throw SwfError("out of memory for the stage");
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    SwfRenderer renderer(movie, budget, painter);
    // Twips relative to the stage's corner -> pixels.
    const QTransform stage =
        QTransform::fromTranslate(-movie.stage().left(), -movie.stage().top()) *
        QTransform::fromScale(1 / 20.0, 1 / 20.0);
    renderer.drawTimeline(movie.timeline(), frame, false, stage, SwfColorTransform(), std::nullopt,
                          0);
    painter.end();
    return image;
}

void SwfRenderer::check(int nesting)
{
    if (nesting > SwfLimits::maxNesting)
        throw SwfError("sprites nested too deeply");
    if (++m_objects > SwfLimits::maxDisplayObjects)
        throw SwfError("too many objects to draw");
    if (m_budget.hasExpired())
        throw SwfError("processor time limit reached while drawing");
}

void SwfRenderer::drawTimeline(const SwfTimeline &timeline, int age, bool loops,
                               const QTransform &matrix, const SwfColorTransform &color,
                               const std::optional<QPainterPath> &clip, int nesting)
{
    const int frames = int(timeline.frames.size());
    if (frames == 0)
        return;
    const int frame = loops ? age % frames : std::min(age, frames - 1);
    const DisplayList list = displayList(timeline, frame);

    std::vector<std::pair<int, QPainterPath>> masks; // clip depth, area in pixels
    std::optional<QPainterPath> current = clip;
    bool masksChanged = false;
    for (auto it = list.begin(); it != list.end(); ++it) {
        const int depth = it->first;
        const DisplayObject &object = it->second;
        check(nesting);
        const auto expired = std::remove_if(
            masks.begin(), masks.end(), [depth](const auto &mask) { return mask.first < depth; });
        if (expired != masks.end()) {
            masks.erase(expired, masks.end());
            masksChanged = true;
        }
        // A character put down in the first frame has lived as long as its timeline; a later one
        // since its frame came.
        const int childAge = object.placedFrame == 0 ? age : frame - object.placedFrame;
        const QTransform childMatrix = object.matrix * matrix;
        if (object.clipDepth > 0) {
            masks.emplace_back(object.clipDepth,
                               outline(object.characterId, childMatrix, childAge, nesting));
            masksChanged = true;
            continue;
        }
        if (masksChanged) {
            current = clip;
            for (const auto &mask : masks)
                current = intersect(current, mask.second);
            masksChanged = false;
        }
        if (!object.visible)
            continue;
        const SwfColorTransform childColor = color.after(object.color);
        m_painter.resetTransform();
        if (current) {
            // The clip is drawn again for every object under it.
            m_drawnEdgeLength += qint64(pathLength(*current));
            if (m_drawnEdgeLength > SwfLimits::maxDrawnEdgeLength)
                throw SwfError("too much to draw");
            m_painter.setClipPath(*current);
        } else
            m_painter.setClipping(false);
        if (const SwfShape *shape = m_movie.shape(object.characterId)) {
            drawShape(*shape, childMatrix, childColor, current);
        } else if (const SwfTimeline *sprite = m_movie.sprite(object.characterId)) {
            drawTimeline(*sprite, childAge, true, childMatrix, childColor, current, nesting + 1);
        }
    }
}

QBrush SwfRenderer::brush(const SwfFillStyle &fill, const SwfColorTransform &color) const
{
    switch (fill.kind) {
    case SwfFillStyle::Kind::Solid:
        return QBrush(color.apply(fill.color));
    case SwfFillStyle::Kind::Linear:
    case SwfFillStyle::Kind::Radial: {
        QGradientStops stops;
        for (const auto &stop : fill.stops)
            stops.append({stop.first, color.apply(stop.second)});
        QGradient gradient;
        if (fill.kind == SwfFillStyle::Kind::Linear)
            gradient = QLinearGradient(-16384, 0, 16384, 0);
        else
            gradient = QRadialGradient(QPointF(0, 0), 16384, QPointF(fill.focalPoint * 16384, 0));
        gradient.setStops(stops);
        gradient.setSpread(fill.spread);
        QBrush brush(gradient);
        brush.setTransform(fill.matrix);
        return brush;
    }
    case SwfFillStyle::Kind::Bitmap: {
        QImage image = m_movie.bitmap(fill.bitmapId);
        if (image.isNull())
            return QBrush();
        if (!color.isIdentity())
            image = color.apply(image);
        QBrush brush(image);
        brush.setTransform(fill.matrix);
        return brush;
    }
    }
    return QBrush();
}

void SwfRenderer::drawShape(const SwfShape &shape, const QTransform &matrix,
                            const SwfColorTransform &color, const std::optional<QPainterPath> &clip)
{
    // The work a drawing costs grows with its edges and with the area it covers on the picture;
    // both are counted over the whole movie, so many copies of a shape cannot run on for long.
    QRectF covered = matrix.mapRect(shape.bounds).intersected(m_stage);
    if (clip)
        covered = covered.intersected(clip->boundingRect());
    m_drawnEdges += shape.edges;
    m_paintedPixels += qint64(covered.width() * covered.height());
    // The rasterizer walks every edge along its length in pixels, on the picture or not.
    const double stretch =
        std::max(std::hypot(matrix.m11(), matrix.m12()), std::hypot(matrix.m21(), matrix.m22()));
    m_drawnEdgeLength += qint64(std::min(double(shape.length) * stretch, 1e15));
    if (m_drawnEdges > SwfLimits::maxDrawnEdges || m_paintedPixels > SwfLimits::maxPaintedPixels ||
        m_drawnEdgeLength > SwfLimits::maxDrawnEdgeLength)
        throw SwfError("too much to draw");
    // A line thinner than a pixel on screen is drawn one pixel wide, as the player does.
    const double scale = std::sqrt(std::abs(matrix.determinant()));
    for (const SwfShape::Group &group : shape.groups) {
        for (size_t i = 0; i < group.fills.size(); ++i) {
            const QPainterPath &path = group.fillPaths[i];
            if (path.isEmpty())
                continue;
            const SwfFillStyle &fill = group.fills[i];
            m_painter.setTransform(matrix);
            m_painter.setRenderHint(QPainter::SmoothPixmapTransform, fill.smooth);
            if (fill.kind == SwfFillStyle::Kind::Bitmap && !fill.repeat) {
                QImage image = m_movie.bitmap(fill.bitmapId);
                if (image.isNull())
                    continue;
                if (!color.isIdentity())
                    image = color.apply(image);
                m_painter.save();
                m_painter.setClipPath(path, Qt::IntersectClip);
                m_painter.setTransform(fill.matrix * matrix);
                m_painter.drawImage(0, 0, image);
                m_painter.restore();
                continue;
            }
            m_painter.fillPath(path, brush(fill, color));
        }
        for (size_t i = 0; i < group.lines.size(); ++i) {
            const QPainterPath &path = group.linePaths[i];
            if (path.isEmpty())
                continue;
            const SwfLineStyle &line = group.lines[i];
            QPen pen(line.fill ? brush(*line.fill, color) : QBrush(color.apply(line.color)), 0);
            pen.setCapStyle(line.cap);
            pen.setJoinStyle(line.join);
            pen.setMiterLimit(line.miterLimit);
            if (line.width * scale >= 1.0)
                pen.setWidthF(line.width);
            else
                pen.setCosmetic(true);
            m_painter.setTransform(matrix);
            m_painter.strokePath(path, pen);
        }
    }
}

QPainterPath SwfRenderer::outline(int characterId, const QTransform &matrix, int age, int nesting)
{
    if (const SwfShape *shape = m_movie.shape(characterId)) {
        m_drawnEdges += shape->edges;
        if (m_drawnEdges > SwfLimits::maxDrawnEdges)
            throw SwfError("too much to draw");
        if (shape->edges > SwfLimits::maxClipEdges)
            throw SwfError("clipping outline has too many edges");
        QPainterPath fills;
        for (const SwfShape::Group &group : shape->groups) {
            for (const QPainterPath &fill : group.fillPaths)
                fills.addPath(fill);
        }
        checkClip({&fills});
        return matrix.map(shape->outline());
    }
    QPainterPath area;
    const SwfTimeline *sprite = m_movie.sprite(characterId);
    if (!sprite || sprite->frames.empty())
        return area;
    const int frame = age % int(sprite->frames.size());
    for (const auto &[depth, object] : displayList(*sprite, frame)) {
        check(nesting + 1);
        if (object.clipDepth > 0 || !object.visible)
            continue;
        const int childAge = object.placedFrame == 0 ? age : frame - object.placedFrame;
        const QPainterPath part =
            outline(object.characterId, object.matrix * matrix, childAge, nesting + 1);
        checkClip({&area, &part});
        area = area.united(part);
    }
    return area;
}

} // namespace zephyrola
