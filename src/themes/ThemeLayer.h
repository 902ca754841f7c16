#pragma once

#include "themes/AnimSpec.h"
#include "themes/VideoBorder.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace zephyrola {

// One drawn layer of a theme, in theme units on the 1024x768 stage (origin top-left, x/y the
// layer's centre, rotation in degrees clockwise). Every number is finite.
struct ThemeLayer
{
    Q_GADGET
    QML_VALUE_TYPE(themeLayer)
    Q_PROPERTY(QString id READ idText CONSTANT)
    Q_PROPERTY(Kind kind MEMBER kind CONSTANT)
    Q_PROPERTY(QString file MEMBER file CONSTANT)
    Q_PROPERTY(QUrl fileUrl READ fileUrl CONSTANT)
    Q_PROPERTY(double x MEMBER x CONSTANT)
    Q_PROPERTY(double y MEMBER y CONSTANT)
    Q_PROPERTY(double w MEMBER w CONSTANT)
    Q_PROPERTY(double h MEMBER h CONSTANT)
    Q_PROPERTY(double rotation MEMBER rotation CONSTANT)
    Q_PROPERTY(QVariantList borders READ borderList CONSTANT)
    Q_PROPERTY(bool borderRound MEMBER borderRound CONSTANT)
    Q_PROPERTY(zephyrola::AnimSpec anim MEMBER anim CONSTANT)
public:
    enum Kind
    {
        Background,   // full-stage picture (file)
        Artwork,      // positioned picture (file), artwork or the Video.png bezel
        ArtworkVideo, // positioned transparent looping clip of the package (file)
        Video         // window for the current preview video (no file)
    };
    Q_ENUM(Kind)

    QUuid id = QUuid::createUuid(); // identity for the renderer, stable while the theme is cached
    Kind kind = Background;
    QString file; // absolute path of the picture or clip; empty for Video
    double x = 0, y = 0;
    double w = 0, h = 0; // 0 for pictures: they are drawn at their own size
    double rotation = 0;
    QList<VideoBorder> borders; // only ever on the Video layer, innermost first
    bool borderRound = false;
    AnimSpec anim;

    QString idText() const { return id.toString(QUuid::WithoutBraces); }
    QUrl fileUrl() const { return file.isEmpty() ? QUrl() : QUrl::fromLocalFile(file); }
    QVariantList borderList() const;
    bool operator==(const ThemeLayer &) const = default;
};

} // namespace zephyrola

Q_DECLARE_METATYPE(zephyrola::ThemeLayer)
