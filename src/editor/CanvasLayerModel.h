#pragma once

#include "themes/AnimSpec.h"

#include <QAbstractListModel>
#include <QColor>
#include <QList>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace zephyrola {

// The canvas's layers in drawing order, one row each, as drawn in area points. A new list is
// compared with the shown one: only the rows and roles that differ are announced, so a drag of
// one layer updates that layer's item and leaves every other item's bindings alone.
class CanvasLayerModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The canvas controller owns its layers")

public:
    struct Layer
    {
        QString key;
        double centerX = 0;
        double centerY = 0;
        double width = 1;
        double height = 1;
        double rotation = 0; // degrees
        bool video = false;
        QUrl image;  // the file's URL naming its version
        QUrl source; // that picture from the layer picture provider
        int pixelWidth = 1024;
        int pixelHeight = 768;
        double borderWidth = 0; // 0: no border
        QColor borderColor = Qt::black;
        double borderRadius = 0;
        AnimSpec animation;
    };

    enum Role
    {
        KeyRole = Qt::UserRole + 1,
        CenterXRole,
        CenterYRole,
        WidthRole,
        HeightRole,
        RotationRole,
        VideoRole,
        PictureRole,
        PixelWidthRole,
        PixelHeightRole,
        BorderWidthRole,
        BorderColorRole,
        BorderRadiusRole,
        AnimationRole
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<Layer> &layers() const { return m_layers; }
    // Shows `layers`: rows of keys that went are removed, rows of new keys inserted, and rows
    // whose values differ announced with the roles that differ. A changed order resets the model.
    void setLayers(const QList<Layer> &layers);
    // The roles whose values differ; numbers compare equal when both are NaN, so a layer with an
    // odd attribute is not announced again at every refresh.
    static QList<int> changedRoles(const Layer &a, const Layer &b);

private:
    QList<Layer> m_layers;
};

} // namespace zephyrola
