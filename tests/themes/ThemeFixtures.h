/*
 * Writes test pictures to disk and builds ThemeLayer and VideoBorder values field by field, so
 * tests can set up theme content without parsing theme files.
 */
#pragma once

#include "themes/AnimSpec.h"
#include "themes/HSTheme.h"
#include "themes/ThemeLayer.h"

#include <QImage>
#include <QPainter>

namespace zephyrola::test {

inline QString makePicture(const QString &path, QSize size, QColor colour)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(colour);
    // The white diagonal cross keeps the picture from being one flat colour, unless the fill is
    // white too.
    QPainter p(&image);
    p.setPen(QPen(Qt::white, 3));
    p.drawLine(0, 0, size.width(), size.height());
    p.drawLine(size.width(), 0, 0, size.height());
    p.end();
    image.save(path, "PNG");
    return path;
}

inline ThemeLayer themeLayer(ThemeLayer::Kind kind, const QString &file, double x, double y,
                             double w = 0, double h = 0, const QHash<QString, QString> &anim = {})
{
    ThemeLayer layer;
    layer.kind = kind;
    layer.file = file;
    layer.x = x;
    layer.y = y;
    layer.w = w;
    layer.h = h;
    // The animation goes through AnimSpec::fromAttributes, so the default empty hash gives its
    // absent-attribute values: type, start and rest "none", time 1, delay 0.
    layer.anim = AnimSpec::fromAttributes(anim);
    return layer;
}

inline VideoBorder border(double size, qint64 rgb)
{
    VideoBorder b;
    b.size = size;
    b.rgb = rgb;
    return b;
}

} // namespace zephyrola::test
