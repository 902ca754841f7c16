/*
 * Parses a shape definition's style tables and edge records into one path per style per style
 * group, ready to draw. read() walks the records in order: style-change records move the pen or
 * set the current fill0, fill1 and line indices, or start a new group; edge records are gathered
 * with those indices. finishGroup() runs when a record brings new styles and again at the end, and
 * sorts that group's edges by style. Fill edges are passed to chain(), which links them into
 * contours, while line edges are appended straight to their line's path. The shared edge budget
 * and the record count bound the work, and the edge count and length are recorded for drawing
 * costs.
 */
#include "swf/SwfShape.h"

#include "swf/SwfError.h"
#include "swf/SwfLimits.h"
#include "swf/SwfReader.h"

#include <unordered_map>

namespace zephyrola {

namespace {

struct Edge
{
    QPoint from;
    QPoint control;
    QPoint to;
    bool curved = false;
    int fill0 = 0;
    int fill1 = 0;
    int line = 0;

    Edge reversed() const
    {
        Edge edge = *this;
        edge.from = to;
        edge.to = from;
        return edge;
    }
};

// Coordinates far beyond any stage are pinned, so a run of hostile deltas cannot overflow.
QPoint pinned(QPoint point)
{
    // 1 << 26 is 67,108,864. Each point is pinned before the next delta is added, and an edge
    // delta has at most 17 bits, so sums stay far inside int range.
    constexpr int limit = 1 << 26;
    return QPoint(std::clamp(point.x(), -limit, limit), std::clamp(point.y(), -limit, limit));
}

qint64 key(QPoint point)
{
    // x fills the high 32 bits and y the low 32 as unsigned, so the XOR acts like an OR and
    // distinct points get distinct keys: (1, -1) gives 0x1FFFFFFFF.
    return (qint64(point.x()) << 32) ^ quint32(point.y());
}

void addEdge(QPainterPath &path, const Edge &edge)
{
    if (edge.curved)
        path.quadTo(edge.control, edge.to);
    else
        path.lineTo(edge.to);
}

// Joins the edges of one fill, all oriented with the fill on the same side, into closed contours
// by following each end point to an unused edge that starts there.
QPainterPath chain(const std::vector<Edge> &edges, Qt::FillRule rule)
{
    QPainterPath path;
    path.setFillRule(rule);
    std::unordered_map<qint64, std::vector<int>> starting;
    starting.reserve(edges.size());
    // Indices are pushed in reverse so the lowest index ends up at the back of each list.
    // pop_back() then picks the earliest-read unused edge that starts at a point.
    for (int i = int(edges.size()) - 1; i >= 0; --i)
        starting[key(edges[size_t(i)].from)].push_back(i);
    std::vector<bool> used(edges.size(), false);
    for (size_t first = 0; first < edges.size(); ++first) {
        if (used[first])
            continue;
        const QPoint start = edges[first].from;
        path.moveTo(start);
        int current = int(first);
        while (true) {
            used[size_t(current)] = true;
            const Edge &edge = edges[size_t(current)];
            addEdge(path, edge);
            // The contour closes only when it returns to its own start point. Reaching any other
            // point keeps the walk going.
            if (edge.to == start) {
                path.closeSubpath();
                break;
            }
            auto found = starting.find(key(edge.to));
            int next = -1;
            if (found != starting.end()) {
                auto &candidates = found->second;
                // Used edges are dropped lazily here rather than when they are taken, since one
                // edge sits only in the list for its own start point.
                while (!candidates.empty() && used[size_t(candidates.back())])
                    candidates.pop_back();
                if (!candidates.empty()) {
                    next = candidates.back();
                    candidates.pop_back();
                }
            }
            // At a dead end the contour is left open. The outer loop then starts a new subpath at
            // the next unused edge.
            if (next < 0)
                break;
            current = next;
        }
    }
    return path;
}

// Mode 3 and any other value fall back to pad.
QGradient::Spread spreadMode(int mode)
{
    switch (mode) {
    case 1:
        return QGradient::ReflectSpread;
    case 2:
        return QGradient::RepeatSpread;
    default:
        return QGradient::PadSpread;
    }
}

SwfFillStyle readFill(SwfReader &reader, int version)
{
    SwfFillStyle fill;
    const int type = reader.u8();
    switch (type) {
    case 0x00:
        fill.color = version >= 3 ? reader.rgba() : reader.rgb();
        return fill;
    case 0x10:
    case 0x12:
    case 0x13: {
        // 0x10 is linear; 0x12 and 0x13 are radial, and only 0x13 carries a focal point after its
        // stops.
        fill.kind = type == 0x10 ? SwfFillStyle::Kind::Linear : SwfFillStyle::Kind::Radial;
        fill.matrix = reader.matrix();
        const int spread = int(reader.ub(2));
        reader.ub(2); // interpolation in linear RGB: drawn in sRGB
        const int count = int(reader.ub(4));
        fill.spread = spreadMode(spread);
        double last = 0;
        for (int i = 0; i < count; ++i) {
            // Ratios must rise; a falling one is raised to its predecessor.
            last = std::max(last, reader.u8() / 255.0);
            fill.stops.append({last, version >= 3 ? reader.rgba() : reader.rgb()});
        }
        if (type == 0x13)
            fill.focalPoint = std::clamp(reader.i16() / 256.0, -0.98, 0.98);
        // A gradient needs at least two stops. With none the fill draws nothing, and with one it
        // is that stop's solid colour.
        if (fill.stops.isEmpty()) {
            fill.kind = SwfFillStyle::Kind::Solid;
            fill.color = Qt::transparent;
        } else if (fill.stops.size() == 1) {
            fill.kind = SwfFillStyle::Kind::Solid;
            fill.color = fill.stops.first().second;
        }
        return fill;
    }
    case 0x40:
    case 0x41:
    case 0x42:
    case 0x43:
        fill.kind = SwfFillStyle::Kind::Bitmap;
        fill.bitmapId = reader.u16();
        fill.matrix = reader.matrix();
        // Bit 0 clear means repeating (0x40, 0x42); bit 1 clear means smoothed (0x40, 0x41).
        fill.repeat = (type & 1) == 0;
        fill.smooth = (type & 2) == 0;
        return fill;
    default:
        throw SwfError("unknown fill style type");
    }
}

std::vector<SwfFillStyle> readFills(SwfReader &reader, int version)
{
    int count = reader.u8();
    // Version 1 shapes take 255 literally as a fill count, while line tables use the 0xFF escape
    // in every version.
    if (count == 0xFF && version >= 2)
        count = reader.u16();
    std::vector<SwfFillStyle> fills;
    fills.reserve(size_t(count));
    for (int i = 0; i < count; ++i)
        fills.push_back(readFill(reader, version));
    return fills;
}

Qt::PenCapStyle capStyle(int cap)
{
    switch (cap) {
    case 1:
        return Qt::FlatCap;
    case 2:
        return Qt::SquareCap;
    default:
        return Qt::RoundCap;
    }
}

std::vector<SwfLineStyle> readLines(SwfReader &reader, int version)
{
    int count = reader.u8();
    if (count == 0xFF)
        count = reader.u16();
    std::vector<SwfLineStyle> lines;
    lines.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        SwfLineStyle line;
        line.width = reader.u16();
        if (version < 4) {
            line.color = version >= 3 ? reader.rgba() : reader.rgb();
        } else {
            line.cap = capStyle(int(reader.ub(2)));
            const int join = int(reader.ub(2));
            const bool hasFill = reader.ub(1);
            reader.ub(9); // scaling and hinting flags, reserved bits, no-close flag
            reader.ub(2); // end cap: drawn like the start cap
            line.join = join == 1 ? Qt::BevelJoin : join == 2 ? Qt::MiterJoin : Qt::RoundJoin;
            if (join == 2)
                line.miterLimit = std::max(1.0, reader.u16() / 256.0);
            if (hasFill)
                line.fill = readFill(reader, version);
            else
                line.color = reader.rgba();
        }
        lines.push_back(line);
    }
    return lines;
}

void finishGroup(SwfShape::Group &group, const std::vector<Edge> &edges, Qt::FillRule rule)
{
    // Every style index gets a path, possibly empty, so paths stay aligned with their styles even
    // when no edge uses one.
    group.fillPaths.resize(group.fills.size());
    group.linePaths.resize(group.lines.size());
    std::vector<std::vector<Edge>> byFill(group.fills.size());
    for (const Edge &edge : edges) {
        // Style indices are 1-based and 0 means none. Indices beyond the group's tables are
        // ignored. fill0 edges are reversed so that every edge of one fill faces it the same way.
        if (edge.fill1 > 0 && size_t(edge.fill1) <= byFill.size())
            byFill[size_t(edge.fill1 - 1)].push_back(edge);
        if (edge.fill0 > 0 && size_t(edge.fill0) <= byFill.size())
            byFill[size_t(edge.fill0 - 1)].push_back(edge.reversed());
        if (edge.line > 0 && size_t(edge.line) <= group.linePaths.size()) {
            QPainterPath &path = group.linePaths[size_t(edge.line - 1)];
            // An edge that continues where the line's path ended extends the same subpath, so its
            // joins are drawn. Otherwise a new subpath starts.
            if (path.elementCount() == 0 || path.currentPosition() != QPointF(edge.from))
                path.moveTo(edge.from);
            addEdge(path, edge);
        }
    }
    for (size_t i = 0; i < byFill.size(); ++i)
        group.fillPaths[i] = chain(byFill[i], rule);
}

} // namespace

SwfShape SwfShape::read(SwfReader &reader, int version, qint64 &edgeBudget)
{
    SwfShape shape;
    reader.rect(); // bounds: the outlines themselves are drawn
    if (version >= 4) {
        reader.rect(); // bounds without strokes
        const int flags = reader.u8();
        if (flags & 0x04)
            shape.fillRule = Qt::WindingFill;
    }
    Group group;
    group.fills = readFills(reader, version);
    group.lines = readLines(reader, version);
    reader.align();
    // These are the bit widths of the style index fields in style-change records. A new style
    // group resets them.
    int fillBits = int(reader.ub(4));
    int lineBits = int(reader.ub(4));
    std::vector<Edge> edges;
    QPoint at;
    int fill0 = 0, fill1 = 0, line = 0;
    int records = 0;
    while (true) {
        // Style-change records count toward this limit as well as edges.
        if (++records > SwfLimits::maxShapeRecords)
            throw SwfError("too many shape records");
        // A leading 0 bit marks a style-change record, and all five flags clear marks the end of
        // the shape.
        if (reader.ub(1) == 0) {
            const int flags = int(reader.ub(5));
            if (flags == 0)
                break;
            if (flags & 0x01) {
                const int bits = int(reader.ub(5));
                const int x = reader.sb(bits);
                at = pinned(QPoint(x, reader.sb(bits)));
            }
            // -1 means unchanged. The indices come before any new style tables in the stream but
            // are applied after the group reset below, so they refer to the new group's styles.
            const int newFill0 = (flags & 0x02) ? int(reader.ub(fillBits)) : -1;
            const int newFill1 = (flags & 0x04) ? int(reader.ub(fillBits)) : -1;
            const int newLine = (flags & 0x08) ? int(reader.ub(lineBits)) : -1;
            if (flags & 0x10) {
                finishGroup(group, edges, shape.fillRule);
                shape.groups.push_back(std::move(group));
                group = Group();
                edges.clear();
                group.fills = readFills(reader, version);
                group.lines = readLines(reader, version);
                reader.align();
                fillBits = int(reader.ub(4));
                lineBits = int(reader.ub(4));
                // After new styles, any index this record does not set becomes 0, meaning none.
                fill0 = fill1 = line = 0;
            }
            if (newFill0 >= 0)
                fill0 = newFill0;
            if (newFill1 >= 0)
                fill1 = newFill1;
            if (newLine >= 0)
                line = newLine;
            continue;
        }
        // The budget is passed by reference, so one budget can span several shapes.
        if (--edgeBudget < 0)
            throw SwfError("too many edges");
        Edge edge;
        edge.from = at;
        edge.fill0 = fill0;
        edge.fill1 = fill1;
        edge.line = line;
        const bool straight = reader.ub(1);
        // Field widths run from 2 to 17 bits.
        const int bits = int(reader.ub(4)) + 2;
        if (straight) {
            int dx = 0, dy = 0;
            // A set flag means both deltas follow. Otherwise the next bit chooses a vertical line
            // (dy only) or a horizontal one (dx only).
            if (reader.ub(1)) {
                dx = reader.sb(bits);
                dy = reader.sb(bits);
            } else if (reader.ub(1)) {
                dy = reader.sb(bits);
            } else {
                dx = reader.sb(bits);
            }
            at = pinned(at + QPoint(dx, dy));
        } else {
            const int cx = reader.sb(bits);
            const int cy = reader.sb(bits);
            edge.control = pinned(at + QPoint(cx, cy));
            const int ax = reader.sb(bits);
            const int ay = reader.sb(bits);
            at = pinned(edge.control + QPoint(ax, ay));
            edge.curved = true;
        }
        edge.to = at;
        // Length is measured as Manhattan distance: a line from (0,0) to (30,40) adds 70 twips.
        shape.length += (edge.curved ? (edge.control - edge.from).manhattanLength() +
                                           (edge.to - edge.control).manhattanLength()
                                     : (edge.to - edge.from).manhattanLength());
        edges.push_back(edge);
        ++shape.edges;
    }
    finishGroup(group, edges, shape.fillRule);
    shape.groups.push_back(std::move(group));
    // controlPointRect() includes curve control points, so the bounds can be larger than the drawn
    // curves.
    for (const Group &g : shape.groups) {
        for (const QPainterPath &path : g.fillPaths)
            shape.bounds |= path.controlPointRect();
        for (const QPainterPath &path : g.linePaths)
            shape.bounds |= path.controlPointRect();
    }
    return shape;
}

QPainterPath SwfShape::outline() const
{
    QPainterPath path;
    // Winding on the merged path makes overlapping contours of different fills add up to their
    // union.
    path.setFillRule(Qt::WindingFill);
    for (const Group &group : groups) {
        for (const QPainterPath &fill : group.fillPaths) {
            // Each fill's contours keep their own rule when merged.
            QPainterPath simple = fill.simplified();
            path.addPath(simple);
        }
    }
    return path;
}

} // namespace zephyrola
