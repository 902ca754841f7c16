/*
 * Feeds a list view the canvas layers and turns each new layer list into the fewest model signals
 * it can: row removals, row inserts and per-role data changes, with a full reset when the
 * surviving layers change order. setLayers works in that fixed order of stages, comparing keys
 * through keysOf and values through changedRoles, which rests on the NaN-aware same and
 * sameAnimation helpers. data and roleNames expose each Layer field under the QML name the view
 * binds to; the file URL in Layer.image has no role of its own.
 */
#include "editor/CanvasLayerModel.h"

#include <cmath>

namespace zephyrola {

namespace {

bool same(double a, double b)
{
    // Plain == is false for NaN against NaN, so without the isnan test an unchanged NaN would
    // count as a change on every refresh.
    return a == b || (std::isnan(a) && std::isnan(b));
}

bool sameAnimation(const AnimSpec &a, const AnimSpec &b)
{
    // Time and delay go through same() so matching NaNs compare equal; type, start and rest use
    // their own ==.
    return a.type == b.type && same(a.time, b.time) && same(a.delay, b.delay) &&
           a.start == b.start && a.rest == b.rest;
}

QStringList keysOf(const QList<CanvasLayerModel::Layer> &layers)
{
    QStringList keys;
    keys.reserve(layers.size());
    for (const CanvasLayerModel::Layer &layer : layers)
        keys << layer.key;
    return keys;
}

} // namespace

int CanvasLayerModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: only the invisible root has rows.
    return parent.isValid() ? 0 : int(m_layers.size());
}

QVariant CanvasLayerModel::data(const QModelIndex &index, int role) const
{
    // An out-of-range row or an index from another model gives an empty QVariant instead of a read
    // past the end of m_layers.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Layer &layer = m_layers.at(index.row());
    switch (role) {
    case KeyRole:
        return layer.key;
    case CenterXRole:
        return layer.centerX;
    case CenterYRole:
        return layer.centerY;
    case WidthRole:
        return layer.width;
    case HeightRole:
        return layer.height;
    case RotationRole:
        return layer.rotation;
    case VideoRole:
        return layer.video;
    case PictureRole:
        // The picture role serves the provider URL, not the file URL in layer.image, so the Image
        // loads through the layer picture provider.
        return layer.source;
    case PixelWidthRole:
        return layer.pixelWidth;
    case PixelHeightRole:
        return layer.pixelHeight;
    case BorderWidthRole:
        return layer.borderWidth;
    case BorderColorRole:
        return layer.borderColor;
    case BorderRadiusRole:
        return layer.borderRadius;
    case AnimationRole:
        return QVariant::fromValue(layer.animation);
    default:
        return {};
    }
}

QHash<int, QByteArray> CanvasLayerModel::roleNames() const
{
    return {{KeyRole, "layerKey"},
            {CenterXRole, "centerX"},
            {CenterYRole, "centerY"},
            {WidthRole, "layerWidth"},
            {HeightRole, "layerHeight"},
            {RotationRole, "layerRotation"},
            {VideoRole, "video"},
            {PictureRole, "pictureSource"},
            {PixelWidthRole, "pixelWidth"},
            {PixelHeightRole, "pixelHeight"},
            {BorderWidthRole, "borderWidth"},
            {BorderColorRole, "borderColor"},
            {BorderRadiusRole, "borderRadius"},
            {AnimationRole, "animation"}};
}

QList<int> CanvasLayerModel::changedRoles(const Layer &a, const Layer &b)
{
    QList<int> roles;
    // Appends the role only when the values differ, so the list comes out in the order of the
    // checks below.
    const auto check = [&](bool equal, Role role) {
        if (!equal)
            roles << role;
    };
    check(a.key == b.key, KeyRole);
    check(same(a.centerX, b.centerX), CenterXRole);
    check(same(a.centerY, b.centerY), CenterYRole);
    check(same(a.width, b.width), WidthRole);
    check(same(a.height, b.height), HeightRole);
    check(same(a.rotation, b.rotation), RotationRole);
    check(a.video == b.video, VideoRole);
    check(a.source == b.source, PictureRole);
    check(a.pixelWidth == b.pixelWidth, PixelWidthRole);
    check(a.pixelHeight == b.pixelHeight, PixelHeightRole);
    check(same(a.borderWidth, b.borderWidth), BorderWidthRole);
    check(a.borderColor == b.borderColor, BorderColorRole);
    check(same(a.borderRadius, b.borderRadius), BorderRadiusRole);
    check(sameAnimation(a.animation, b.animation), AnimationRole);
    return roles;
}

void CanvasLayerModel::setLayers(const QList<Layer> &layers)
{
    const QStringList newKeys = keysOf(layers);
    // Rows whose layer went.
    for (qsizetype row = m_layers.size() - 1; row >= 0; --row) {
        // Rows are visited from the end so that removing one leaves the indexes still to be
        // visited unchanged.
        if (!newKeys.contains(m_layers.at(row).key)) {
            beginRemoveRows(QModelIndex(), int(row), int(row));
            m_layers.removeAt(row);
            endRemoveRows();
        }
    }
    // The layers that stayed keep their order (the video window may move below the artwork).
    QStringList kept = newKeys;
    const QStringList oldKeys = keysOf(m_layers);
    // kept is the new order limited to keys that survived; e.g. old [a, b] with new [b, a, d]
    // gives kept [b, a], which differs from [a, b], so the model resets.
    kept.removeIf([&](const QString &key) { return !oldKeys.contains(key); });
    if (kept != oldKeys) {
        // Rows are never moved here, so a reorder replaces the whole list at once and views
        // rebuild every item.
        beginResetModel();
        m_layers = layers;
        endResetModel();
        return;
    }
    // Rows of new layers, at their places.
    for (qsizetype row = 0; row < layers.size(); ++row) {
        // Survivors already stand in their new relative order, so inserting each new key at its
        // target row lines m_layers up with layers; e.g. m_layers [a, c] and layers [a, b, c]: row
        // 1 holds c, b is new, so b goes in at row 1.
        if (row >= m_layers.size() || m_layers.at(row).key != layers.at(row).key) {
            if (!oldKeys.contains(layers.at(row).key)) {
                beginInsertRows(QModelIndex(), int(row), int(row));
                m_layers.insert(row, layers.at(row));
                endInsertRows();
            }
        }
    }
    // With distinct keys m_layers now holds the same keys in the same order as layers, so
    // comparing row by row pairs each layer with its own previous values.
    for (qsizetype row = 0; row < layers.size(); ++row) {
        const QList<int> roles = changedRoles(m_layers.at(row), layers.at(row));
        if (roles.isEmpty())
            continue;
        m_layers[row] = layers.at(row);
        const QModelIndex at = index(int(row));
        // Only the differing roles are named, so bindings on the other roles are left alone.
        emit dataChanged(at, at, roles);
    }
}

} // namespace zephyrola
