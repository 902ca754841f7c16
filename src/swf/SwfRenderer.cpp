#include "swf/SwfRenderer.h"

#include "swf/SwfError.h"
#include "swf/SwfLimits.h"
#include "swf/SwfMovie.h"

#include <QPainter>

#include <algorithm>
#include <unordered_map>

#include <cmath>
#include <map>

namespace zephyrola {

namespace {

using DisplayObject = SwfRenderer::DisplayObject;
using DisplayList = SwfRenderer::DisplayList;

std::optional<QPainterPath> intersect(const std::optional<QPainterPath> &a,
                                      const std::optional<QPainterPath> &b)
{
    if (!a)
        return b;
    if (!b)
        return a;
    return a->intersected(*b);
}

} // namespace

SwfRenderer::SwfRenderer(const SwfMovie &movie, QDeadlineTimer deadline, QPainter &painter)
    : m_movie(movie), m_deadline(deadline), m_painter(painter),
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
    // frame that shows any: an artwork removed before the movie ends is still its picture.
    const SwfTimeline &main = movie.timeline();
    const int last = int(main.frames.size()) - 1;
    std::unordered_map<int, bool> spriteDraws;
    DisplayList list;
    qint64 drawing = 0;
    int chosen = -1;
    for (int f = 0; f <= last; ++f) {
        for (const SwfPlaceCommand &command : main.frames[size_t(f)]) {
            const auto before = list.find(command.depth);
            const bool drew = before != list.end() && draws(movie, before->second, spriteDraws);
            apply(list, {command}, f);
            const auto after = list.find(command.depth);
            const bool drawsNow = after != list.end() && draws(movie, after->second, spriteDraws);
            drawing += int(drawsNow) - int(drew);
        }
        if (drawing > 0)
            chosen = f;
    }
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
        if ((f & 1023) == 0 && m_deadline.hasExpired())
            throw SwfError("time limit reached while drawing");
        apply(list, changes, f);
    }
    return list;
}

QImage SwfRenderer::render(const SwfMovie &movie, QDeadlineTimer deadline)
{
    movie.decodeBitmaps(deadline);
    const QSize size = movie.pixelSize();
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        throw SwfError("out of memory for the stage");
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    SwfRenderer renderer(movie, deadline, painter);
    // Twips relative to the stage's corner -> pixels.
    const QTransform stage =
        QTransform::fromTranslate(-movie.stage().left(), -movie.stage().top()) *
        QTransform::fromScale(1 / 20.0, 1 / 20.0);
    renderer.drawTimeline(movie.timeline(), frameToDraw(movie), false, stage, SwfColorTransform(),
                          std::nullopt, 0);
    painter.end();
    return image;
}

void SwfRenderer::check(int nesting)
{
    if (nesting > SwfLimits::maxNesting)
        throw SwfError("sprites nested too deeply");
    if (++m_objects > SwfLimits::maxDisplayObjects)
        throw SwfError("too many objects to draw");
    if (m_deadline.hasExpired())
        throw SwfError("time limit reached while drawing");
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
        if (current)
            m_painter.setClipPath(*current);
        else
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
    if (m_drawnEdges > SwfLimits::maxDrawnEdges || m_paintedPixels > SwfLimits::maxPaintedPixels)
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
        area =
            area.united(outline(object.characterId, object.matrix * matrix, childAge, nesting + 1));
    }
    return area;
}

} // namespace zephyrola
