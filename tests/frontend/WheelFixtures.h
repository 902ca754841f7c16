#pragma once

#include "core/WheelItemListModel.h"
#include "core/WheelItemModel.h"

#include <QColor>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QUrl>
#include <QVariant>

#include <memory>

namespace zephyrola::test {

// Wheel art of an odd shape: a rounded coloured plate with a stripe, on a transparent background.
inline QString makeArt(const QString &path, QSize size, QColor colour)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(colour);
    p.setPen(QPen(Qt::white, qMax(2, size.height() / 20)));
    const int r = qMin(size.width(), size.height()) / 4;
    p.drawRoundedRect(QRectF(QPointF(2, 2), QSizeF(size) - QSizeF(4, 4)), r, r);
    p.fillRect(QRect(size.width() / 4, size.height() / 2 - size.height() / 10, size.width() / 2,
                     size.height() / 5),
               QColor(255, 230, 0));
    p.end();
    image.save(path, "PNG");
    return path;
}

// A pointer: a white arrow pointing left, twice as tall as wide.
inline QString makePointer(const QString &path, QSize size = QSize(60, 120))
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(255, 80, 40));
    p.setPen(QPen(Qt::white, 4));
    p.drawPolygon(QPolygonF({QPointF(size.width() - 3, 3), QPointF(3, size.height() / 2.0),
                             QPointF(size.width() - 3, size.height() - 3)}));
    p.end();
    image.save(path, "PNG");
    return path;
}

inline QString makeNotAnImage(const QString &path)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("this is not a picture\n");
    return path;
}

inline WheelItemModel entry(const QString &id, const QString &title, const QString &art = {})
{
    return {id, art.isEmpty() ? QUrl() : QUrl::fromLocalFile(art), title};
}

inline QList<WheelItemModel> titledEntries(int count)
{
    QList<WheelItemModel> list;
    for (int i = 0; i < count; ++i)
        list << entry(QString("game%1").arg(i), QString("Game %1").arg(i));
    return list;
}

// The entries as the model the wheel reads; the caller keeps it while a view uses it.
inline std::unique_ptr<WheelItemListModel> wheelModel(const QList<WheelItemModel> &items)
{
    auto model = std::make_unique<WheelItemListModel>();
    model->setItems(items);
    return model;
}

inline QVariant modelValue(const std::unique_ptr<WheelItemListModel> &model)
{
    return QVariant::fromValue(model.get());
}

} // namespace zephyrola::test
