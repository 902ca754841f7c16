/*
 * Helpers for view tests that write picture files and build wheel entry maps. makeArt and
 * makePointer paint PNGs with QPainter, makeNotAnImage writes plain text under whatever name it is
 * given, and entry and titledEntries build maps holding id, title and imageURL. The file makers
 * return the path they were given.
 */
#pragma once

#include <QColor>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

namespace zephyrola::test {

// Wheel art of an odd shape: a rounded coloured plate with a stripe, on a transparent background.
inline QString makeArt(const QString &path, QSize size, QColor colour)
{
    QImage image(size, QImage::Format_ARGB32);
    // Corners outside the rounded plate stay transparent, which gives the art its odd shape.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(colour);
    // The outline is a twentieth of the height but at least 2 pixels: 40 tall gives 2, 200 tall
    // gives 10.
    p.setPen(QPen(Qt::white, qMax(2, size.height() / 20)));
    const int r = qMin(size.width(), size.height()) / 4;
    // Inset by 2 pixels so the outline stays inside the image.
    p.drawRoundedRect(QRectF(QPointF(2, 2), QSizeF(size) - QSizeF(4, 4)), r, r);
    // A stripe half as wide and a fifth as tall, centred: at 200×100 it is the rectangle at (50,
    // 40), 100×20.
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
    // Tip at the middle of the left edge, the base along the right edge, 3 pixels in.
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

inline QVariantMap entry(const QString &id, const QString &title, const QString &art = {})
{
    // Without art the URL is empty.
    return {{"id", id},
            {"title", title},
            {"imageURL", art.isEmpty() ? QUrl() : QUrl::fromLocalFile(art)}};
}

inline QVariantList titledEntries(int count)
{
    QVariantList list;
    for (int i = 0; i < count; ++i)
        list << entry(QString("game%1").arg(i), QString("Game %1").arg(i));
    return list;
}

} // namespace zephyrola::test
