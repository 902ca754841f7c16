/*
 * Turns the current document into what the canvas shows and pointer gestures back into document
 * edits. refresh rebuilds each drawn layer through drawnLayer, hands the list to the
 * CanvasLayerModel, then recomputes chips and the selection box, signalling only what differs.
 * Geometry uses a 1024×768 stage scaled by unit() and centred in the area; toArea and toStage
 * convert between them. press, move and release form one gesture: press picks the handle, a layer
 * or the stage, move drags or resizes past a threshold, release selects on a tap and clears the
 * gesture.
 */
#include "editor/ThemeCanvasController.h"

#include "base/EngineServices.h"
#include "core/ImageCache.h"

#include "editor/LayerImageProvider.h"
#include "editor/ThemeDocument.h"
#include "editor/ThemeEditorModel.h"
#include "themes/HSColor.h"

#include <QColor>
#include <QLineF>
#include <QQmlEngine>
#include <QRectF>

#include <algorithm>
#include <cmath>

namespace zephyrola {

namespace {

// The symbol a present layer's chip shows.
QString chipIcon(const LayerKind &layer)
{
    switch (layer.kind) {
    case LayerKind::artwork:
        return QStringLiteral("photo");
    case LayerKind::background:
        return QStringLiteral("rectangle.fill");
    case LayerKind::video:
        return QStringLiteral("play.rectangle");
    case LayerKind::overlay:
        return QStringLiteral("square.on.square");
    case LayerKind::particle:
        return QStringLiteral("sparkles");
    }
    return {};
}

const QList<LayerKind> &chipOrder()
{
    // Chips appear in this fixed order whether or not their layer exists: background, video
    // window, bezel, artworks 1 to 4, particle.
    static const QList<LayerKind> order = {
        LayerKind::of(LayerKind::background), LayerKind::of(LayerKind::video),
        LayerKind::of(LayerKind::overlay),    LayerKind::artworkLayer(1),
        LayerKind::artworkLayer(2),           LayerKind::artworkLayer(3),
        LayerKind::artworkLayer(4),           LayerKind::of(LayerKind::particle)};
    return order;
}

bool movable(const LayerKind &layer)
{
    // Background and particle get no selection box and cannot be dragged or resized.
    return layer.kind != LayerKind::background && layer.kind != LayerKind::particle;
}

} // namespace

ThemeCanvasController::ThemeCanvasController(QObject *parent)
    : QObject(parent), m_layers(new CanvasLayerModel(this))
{
    // Fills the chips at once, all absent, so QML has a list before a model is set.
    updateChips();
}

void ThemeCanvasController::classBegin()
{
    // qmlEngine is null for an object no engine made; the check adds the provider once per engine
    // even when several controllers share it.
    QQmlEngine *engine = qmlEngine(this);
    if (engine && !engine->imageProvider(LayerImageProvider::providerName))
        engine->addImageProvider(LayerImageProvider::providerName,
                                 new LayerImageProvider(providedService<ImageCache>(engine)));
}

ThemeDocument *ThemeCanvasController::doc() const
{
    return m_model ? m_model->doc() : nullptr;
}

void ThemeCanvasController::setModel(ThemeEditorModel *model)
{
    if (m_model == model)
        return;
    // Drops every connection from the old model to this controller, the selection lambda included.
    if (m_model)
        disconnect(m_model, nullptr, this, nullptr);
    m_model = model;
    if (m_model) {
        connect(m_model, &ThemeEditorModel::docChanged, this,
                &ThemeCanvasController::connectDocument);
        connect(m_model, &ThemeEditorModel::selectedLayerChanged, this, [this] {
            updateChips();
            updateSelection();
        });
    }
    // Rebinds to the new model's document, or to none when the model is null.
    connectDocument();
    emit modelChanged();
}

void ThemeCanvasController::connectDocument()
{
    // The document can change under the same model, so connections follow m_connectedDoc rather
    // than m_model.
    if (m_connectedDoc)
        disconnect(m_connectedDoc, nullptr, this, nullptr);
    m_connectedDoc = doc();
    if (m_connectedDoc) {
        for (auto signal : {&ThemeDocument::elementsChanged, &ThemeDocument::revisionChanged,
                            &ThemeDocument::pendingScaleChanged})
            connect(m_connectedDoc, signal, this, &ThemeCanvasController::refresh);
    }
    // A gesture begun on the previous document must not go on to edit the new one.
    m_target = Target::none;
    m_dragging = false;
    m_dragStartCenter.reset();
    m_resizeStartSize.reset();
    refresh();
}

void ThemeCanvasController::refresh()
{
    QStringList keys;
    QList<CanvasLayerModel::Layer> drawn;
    if (ThemeDocument *d = doc()) {
        for (const LayerKind &layer : d->layerOrder()) {
            keys << layer.key();
            drawn << drawnLayer(layer);
        }
    }
    bool animationChanged = false;
    // Each layer's previous values are found by key before setLayers replaces them; only a layer
    // already shown whose animation differs sets animationChanged, a new layer does not.
    for (const CanvasLayerModel::Layer &layer : std::as_const(drawn)) {
        const auto shown = std::find_if(
            m_layers->layers().cbegin(), m_layers->layers().cend(),
            [&](const CanvasLayerModel::Layer &other) { return other.key == layer.key; });
        if (shown != m_layers->layers().cend() &&
            CanvasLayerModel::changedRoles(*shown, layer).contains(CanvasLayerModel::AnimationRole))
            animationChanged = true;
    }
    m_layers->setLayers(drawn);
    // The key list includes order, so layersChanged fires on an added, removed or reordered layer.
    if (keys != m_layerKeys) {
        m_layerKeys = keys;
        emit layersChanged();
    }
    if (animationChanged)
        emit animationsChanged();
    updateChips();
    updateSelection();
}

void ThemeCanvasController::updateSelection()
{
    QVariantMap selection = selectionMap();
    if (selection == m_selection)
        return;
    m_selection = selection;
    emit selectionChanged();
}

void ThemeCanvasController::updateChips()
{
    QVariantList chips = makeChips();
    if (chips == m_chips)
        return;
    m_chips = chips;
    emit chipsChanged();
}

void ThemeCanvasController::setAreaWidth(double width)
{
    setArea(QSizeF(width, m_area.height()));
}

void ThemeCanvasController::setAreaHeight(double height)
{
    setArea(QSizeF(m_area.width(), height));
}

void ThemeCanvasController::setArea(const QSizeF &area)
{
    if (m_area == area)
        return;
    m_area = area;
    emit geometryChanged();
    refresh();
}

double ThemeCanvasController::unit() const
{
    // Area points per stage point, the smaller fit keeping 4:3; e.g. an 800×768 area gives
    // min(0.78125, 1) = 0.78125. An empty or non-finite area gives 0, which press and toStage
    // check for.
    const double u = std::min(m_area.width() / 1024.0, m_area.height() / 768.0);
    return std::isfinite(u) && u > 0 ? u : 0;
}

QSizeF ThemeCanvasController::stageSize() const
{
    return QSizeF(1024, 768) * unit();
}

QPointF ThemeCanvasController::origin() const
{
    const QSizeF stage = stageSize();
    // Centres the stage: with the 800×768 example the stage is 800×600 and the origin (0, 84).
    return {(m_area.width() - stage.width()) / 2, (m_area.height() - stage.height()) / 2};
}

QPointF ThemeCanvasController::toArea(const QPointF &stagePoint) const
{
    return origin() + stagePoint * unit();
}

QPointF ThemeCanvasController::toStage(const QPointF &areaPoint) const
{
    const double u = unit();
    // With unit 0 there is no inverse, so the stage origin is returned.
    return u > 0 ? (areaPoint - origin()) / u : QPointF();
}

CanvasLayerModel::Layer ThemeCanvasController::drawnLayer(const LayerKind &layer) const
{
    CanvasLayerModel::Layer drawn;
    drawn.key = layer.key();
    ThemeDocument *d = doc();
    if (!d)
        return drawn;
    const double u = unit();
    const QPointF c = toArea(d->center(layer));
    const QSizeF s = d->size(layer);
    drawn.centerX = c.x();
    drawn.centerY = c.y();
    // Drawn sizes never fall below one area point, however small the layer.
    drawn.width = std::max(s.width() * u, 1.0);
    drawn.height = std::max(s.height() * u, 1.0);
    // Rotation comes from the element's r attribute; a missing or non-finite value leaves 0.
    const auto element = d->elements().constFind(layer.elementKey());
    if (element != d->elements().constEnd()) {
        const auto r = ThemeDocument::number(QStringLiteral("r"), element->attrs);
        if (r && std::isfinite(*r))
            drawn.rotation = *r;
    }
    drawn.video = layer.kind == LayerKind::video;
    drawn.image = d->imageUrl(drawn.key);
    drawn.source = LayerImageProvider::source(drawn.image);
    // An invalid pixel size keeps the 1024×768 defaults.
    const QSize pixels = d->imageSize(layer);
    if (pixels.isValid()) {
        drawn.pixelWidth = pixels.width();
        drawn.pixelHeight = pixels.height();
    }
    // Only the video window draws a border, and only for a positive finite bsize, capped at 10000;
    // its colour comes from bcolor through parseHSColor, keeping the low 24 bits as RGB.
    if (layer.kind == LayerKind::video && element != d->elements().constEnd()) {
        const auto band = ThemeDocument::number(QStringLiteral("bsize"), element->attrs);
        if (band && std::isfinite(*band) && *band > 0) {
            const auto colourText = element->attrs.constFind(QStringLiteral("bcolor"));
            const quint32 rgb = parseHSColor(colourText == element->attrs.constEnd()
                                                 ? std::nullopt
                                                 : std::optional<QString>(colourText.value()));
            drawn.borderWidth = std::min(*band, 10000.0);
            drawn.borderColor = QColor::fromRgb(rgb & 0xFFFFFF);
            const bool round = element->attrs.value(QStringLiteral("bshape")).toLower() == u"round";
            // A round border uses its width as the corner radius; e.g. bsize 12 with bshape
            // "Round" gives radius 12, the compare ignoring case.
            drawn.borderRadius = round ? drawn.borderWidth : 0.0;
        }
    }
    drawn.animation = d->animSpec(layer);
    return drawn;
}

QVariantMap ThemeCanvasController::layerGeometry(const QString &key) const
{
    const auto layer = LayerKind::fromKey(key);
    if (!doc() || !layer)
        return {};
    const CanvasLayerModel::Layer drawn = drawnLayer(*layer);
    QVariantMap g{{QStringLiteral("x"), drawn.centerX},
                  {QStringLiteral("y"), drawn.centerY},
                  {QStringLiteral("width"), drawn.width},
                  {QStringLiteral("height"), drawn.height},
                  {QStringLiteral("rotation"), drawn.rotation},
                  {QStringLiteral("video"), drawn.video},
                  {QStringLiteral("image"), drawn.image},
                  {QStringLiteral("source"), drawn.source},
                  {QStringLiteral("pixelWidth"), drawn.pixelWidth},
                  {QStringLiteral("pixelHeight"), drawn.pixelHeight}};
    // Border keys appear only for a bordered video window.
    if (drawn.borderWidth > 0) {
        g.insert(QStringLiteral("borderWidth"), drawn.borderWidth);
        g.insert(QStringLiteral("borderColor"), drawn.borderColor);
        g.insert(QStringLiteral("borderRadius"), drawn.borderRadius);
    }
    return g;
}

std::optional<LayerKind> ThemeCanvasController::selected() const
{
    return m_model ? m_model->selectedLayer() : std::nullopt;
}

void ThemeCanvasController::select(const std::optional<LayerKind> &layer)
{
    if (m_model)
        m_model->setSelectedLayer(layer);
}

QRectF ThemeCanvasController::selectionBox(const LayerKind &layer) const
{
    ThemeDocument *d = doc();
    if (!d)
        return {};
    const double u = unit();
    const QPointF p = toArea(d->center(layer));
    const QSizeF s = d->size(layer);
    // The box is at least 8 points each way so a tiny layer still shows a box and a handle apart
    // from each other.
    const QSizeF box(std::max(s.width() * u, 8.0), std::max(s.height() * u, 8.0));
    return QRectF(p - QPointF(box.width() / 2, box.height() / 2), box);
}

QVariantMap ThemeCanvasController::selectionMap() const
{
    const auto layer = selected();
    // Empty for no document, no selection or a layer that cannot move, which leaves no box to
    // draw.
    if (!doc() || !layer || !movable(*layer))
        return {};
    const QRectF box = selectionBox(*layer);
    return {{QStringLiteral("x"), box.x()},           {QStringLiteral("y"), box.y()},
            {QStringLiteral("width"), box.width()},   {QStringLiteral("height"), box.height()},
            {QStringLiteral("handleX"), box.right()}, {QStringLiteral("handleY"), box.bottom()}};
}

QVariantList ThemeCanvasController::makeChips() const
{
    QVariantList list;
    ThemeDocument *d = doc();
    const auto current = selected();
    for (const LayerKind &layer : chipOrder()) {
        // An absent layer shows a plus icon; tapping it adds or imports the layer in chipTapped.
        const bool exists = d && d->hasLayer(layer);
        list.append(QVariantMap{
            {QStringLiteral("key"), layer.key()},
            {QStringLiteral("title"), layer.title()},
            {QStringLiteral("exists"), exists},
            {QStringLiteral("selected"), current == layer},
            {QStringLiteral("icon"), exists ? chipIcon(layer) : QStringLiteral("plus.circle")}});
    }
    return list;
}

void ThemeCanvasController::press(double x, double y)
{
    m_pressPoint = QPointF(x, y);
    m_dragging = false;
    m_dragStartCenter.reset();
    m_resizeStartSize.reset();
    m_pressedLayer.reset();
    m_target = Target::none;
    ThemeDocument *d = doc();
    // Without a document or a drawable stage the press hits nothing, so move and release change
    // nothing.
    if (!d || unit() <= 0)
        return;
    // The handle lies on top of the layers.
    if (const auto layer = selected(); layer && movable(*layer)) {
        const QRectF box = selectionBox(*layer);
        // The handle is a circle of handleRadius around the box's bottom-right corner, tested
        // before the layers so it wins where they overlap.
        if (QLineF(box.bottomRight(), m_pressPoint).length() <= handleRadius) {
            m_target = Target::handle;
            m_pressedLayer = layer;
            return;
        }
    }
    const QPointF stagePoint = toStage(m_pressPoint);
    // layerAt works in stage points; the document decides which layer lies on top.
    if (const auto layer = d->layerAt(stagePoint)) {
        m_target = Target::layer;
        m_pressedLayer = layer;
        return;
    }
    // A press on the empty stage is kept so release can clear the selection; a press in the margin
    // outside the stage targets nothing.
    if (QRectF(QPointF(0, 0), QSizeF(1024, 768)).contains(stagePoint))
        m_target = Target::stage;
}

void ThemeCanvasController::move(double x, double y)
{
    ThemeDocument *d = doc();
    // Only a press on a layer or on the handle can drag; a stage press waits for release.
    if (!d || !m_pressedLayer || (m_target != Target::layer && m_target != Target::handle))
        return;
    const QPointF translation = QPointF(x, y) - m_pressPoint;
    const double threshold = m_target == Target::handle ? resizeThreshold : moveThreshold;
    // Movement under the threshold keeps the gesture a tap; once crossed, dragging stays on until
    // release.
    if (!m_dragging) {
        if (QLineF(QPointF(), translation).length() < threshold)
            return;
        m_dragging = true;
    }
    const LayerKind layer = *m_pressedLayer;
    const double u = unit();
    if (m_target == Target::layer) {
        // Dragging a layer selects it even when it cannot move.
        select(layer);
        if (!movable(layer))
            return;
        // The start centre is taken once, so each move sets start plus the whole translation in
        // stage points; e.g. unit 0.5 and a 20-point drag move the layer 40 stage points.
        if (!m_dragStartCenter)
            m_dragStartCenter = d->center(layer);
        d->setCenter(*m_dragStartCenter + translation / u, layer);
        return;
    }
    if (!m_resizeStartSize)
        m_resizeStartSize = d->size(layer);
    // The video window resizes freely, each axis by the drag in stage points.
    if (layer.kind == LayerKind::video) {
        d->setSize(*m_resizeStartSize + QSizeF(translation.x() / u, translation.y() / u), layer);
        return;
    }
    const double w0 = m_resizeStartSize->width() * u;
    // Other layers scale by the drag's share of their drawn start width; e.g. 200 area points wide
    // dragged 50 right gives f = 250 / 200 = 1.25. Under one point the raw sum serves as the
    // factor.
    double f = w0 >= 1 ? (w0 + translation.x()) / w0 : w0 + translation.x();
    // The negated test also catches NaN, so the factor never falls below 0.05.
    if (!(f >= 0.05))
        f = 0.05;
    // Multiplying the start size by one factor keeps the aspect ratio.
    d->setSize(*m_resizeStartSize * f, layer);
}

void ThemeCanvasController::release(double x, double y)
{
    // The release point is applied as a last move before the gesture ends.
    move(x, y);
    // A gesture that never crossed its threshold is a tap: on a layer it selects that layer, on
    // the stage it clears the selection, on the handle it does nothing.
    if (!m_dragging) {
        if (m_target == Target::layer)
            select(m_pressedLayer);
        else if (m_target == Target::stage)
            select(std::nullopt);
    }
    m_target = Target::none;
    m_dragging = false;
    m_pressedLayer.reset();
    m_dragStartCenter.reset();
    m_resizeStartSize.reset();
}

void ThemeCanvasController::chipTapped(const QString &key)
{
    ThemeDocument *d = doc();
    const auto layer = LayerKind::fromKey(key);
    if (!d || !layer)
        return;
    // An existing layer is selected; a missing video window is added and selected at once; any
    // other missing layer asks the view to import a file for it.
    if (d->hasLayer(*layer)) {
        select(layer);
    } else if (layer->kind == LayerKind::video) {
        d->addVideo();
        select(layer);
    } else {
        emit importRequested(key);
    }
}

} // namespace zephyrola
