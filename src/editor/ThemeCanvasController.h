#pragma once

#include "editor/CanvasLayerModel.h"
#include "editor/LayerKind.h"
#include "editor/ThemeEditorModel.h"

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QQmlParserStatus>
#include <QSizeF>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace zephyrola {

// What the editor's canvas does with the pointer, apart from drawing: the fitted 1024x768 stage,
// picking the layer or the resize handle under the pointer, telling a click from a drag (2 points
// on a layer, 1 on the handle), moving and resizing through the document, and the layer chips.
// The view passes pointer positions in its own coordinates and draws what the properties say.
// Made in a QML engine, it installs the layer picture provider there (LayerImageProvider), serving
// from the image cache provided to that engine.
class ThemeCanvasController : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(zephyrola::ThemeEditorModel *model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(double areaWidth READ areaWidth WRITE setAreaWidth NOTIFY geometryChanged)
    Q_PROPERTY(double areaHeight READ areaHeight WRITE setAreaHeight NOTIFY geometryChanged)
    Q_PROPERTY(double unit READ unit NOTIFY geometryChanged)
    Q_PROPERTY(QPointF origin READ origin NOTIFY geometryChanged)
    Q_PROPERTY(QSizeF stageSize READ stageSize NOTIFY geometryChanged)
    Q_PROPERTY(QStringList layerKeys READ layerKeys NOTIFY layersChanged)
    Q_PROPERTY(zephyrola::CanvasLayerModel *layers READ layers CONSTANT)
    Q_PROPERTY(QVariantMap selection READ selection NOTIFY selectionChanged)
    Q_PROPERTY(QVariantList chips READ chips NOTIFY chipsChanged)

public:
    explicit ThemeCanvasController(QObject *parent = nullptr);

    ThemeEditorModel *model() const { return m_model; }
    void setModel(ThemeEditorModel *model);
    double areaWidth() const { return m_area.width(); }
    double areaHeight() const { return m_area.height(); }
    void setAreaWidth(double width);
    void setAreaHeight(double height);
    void setArea(const QSizeF &area);

    // Points per stage unit: min(W / 1024, H / 768).
    double unit() const;
    // The stage's top left corner in the area (equal margins on the long side).
    QPointF origin() const;
    QSizeF stageSize() const;
    QPointF toArea(const QPointF &stagePoint) const;
    QPointF toStage(const QPointF &areaPoint) const;

    // The document's layers in drawing order, by key.
    QStringList layerKeys() const { return m_layerKeys; }
    // The layers as drawn, one row each; a change announces only the rows and roles it changed
    // (a move: the moved layer's centre).
    CanvasLayerModel *layers() const { return m_layers; }
    // A layer as drawn, in area points: x, y (centre), width, height (at least 1), rotation
    // (degrees), image (file URL naming the file's version), source (that picture from the layer
    // picture provider), pixelWidth/pixelHeight (from the file's header), video (bool), border
    // width/colour/radius.
    Q_INVOKABLE QVariantMap layerGeometry(const QString &key) const;
    // The selection box (x, y, width, height of the unrotated frame, at least 8 x 8 points) and
    // its handle centre; empty when nothing or the background or particle layer is selected.
    QVariantMap selection() const { return m_selection; }
    // The eight chips: key, title, exists, selected and icon (the symbol's name: "photo",
    // "rectangle.fill", "play.rectangle", "square.on.square", "sparkles"; "plus.circle" for an
    // absent layer). Announced only when one of them changed, so a drag leaves the row alone.
    QVariantList chips() const { return m_chips; }

    // Pointer in area coordinates.
    Q_INVOKABLE void press(double x, double y);
    Q_INVOKABLE void move(double x, double y);
    Q_INVOKABLE void release(double x, double y);
    // A chip: selects a present layer, creates the video window, or asks for an image.
    Q_INVOKABLE void chipTapped(const QString &key);

    void classBegin() override;
    void componentComplete() override {}

    static constexpr double moveThreshold = 2;
    static constexpr double resizeThreshold = 1;
    static constexpr double handleRadius = 7;

signals:
    void modelChanged();
    void geometryChanged();
    void layersChanged();
    void selectionChanged();
    // A layer's animation changed (a move leaves the preview alone).
    void animationsChanged();
    void chipsChanged();
    // The user asked to import an image for an absent layer (the screen shows its chooser).
    void importRequested(const QString &key);

private:
    enum class Target
    {
        none,
        stage,
        layer,
        handle
    };
    ThemeDocument *doc() const;
    void connectDocument();
    void refresh();
    void updateSelection();
    void updateChips();
    CanvasLayerModel::Layer drawnLayer(const LayerKind &layer) const;
    QVariantMap selectionMap() const;
    QVariantList makeChips() const;
    std::optional<LayerKind> selected() const;
    void select(const std::optional<LayerKind> &layer);
    QRectF selectionBox(const LayerKind &layer) const;

    QPointer<ThemeEditorModel> m_model;
    QPointer<ThemeDocument> m_connectedDoc;
    QSizeF m_area;
    QStringList m_layerKeys;
    CanvasLayerModel *m_layers;
    QVariantMap m_selection;
    QVariantList m_chips;

    Target m_target = Target::none;
    std::optional<LayerKind> m_pressedLayer;
    QPointF m_pressPoint;
    bool m_dragging = false;
    std::optional<QPointF> m_dragStartCenter;
    std::optional<QSizeF> m_resizeStartSize;
};

} // namespace zephyrola
