#pragma once

#include "themes/HSTheme.h"

#include <QList>
#include <QSizeF>
#include <QString>

#include <optional>

namespace zephyrola {

// Builds a theme's layers from its unpacked folder: the theme XML read within a cap, the
// background, the four artworks (a clip where there is one, else a picture) and the video window
// with its bezel, in drawing order. Files are found in any letter case, the first in sorted order
// among names that differ only in case, so a package gives the same theme on every file system.
class ThemeLayerReader
{
public:
    // Every layer, with the video window and its bezel marked: they are shown only while a
    // preview video exists.
    struct Layers
    {
        QList<ThemeLayer> layers;
        QList<bool> needsVideo;
    };

    // The layers of the theme in `root`, its theme XML read only when it is at most
    // `maxThemeXmlBytes`; nothing without a readable theme XML or without any layer.
    static std::optional<Layers> read(const QString &root, qint64 maxThemeXmlBytes);
    // The theme as shown with or without a preview video: `video` is its path or file URL
    // (empty, or no such file: none). Nothing when no layer is left.
    static std::optional<HSTheme> present(const std::optional<Layers> &layers,
                                          const QString &video);

    // The entry of `folder` whose name, lower-cased, equals `name` lower-cased; empty if none.
    static QString findFile(const QString &name, const QString &folder);
    // `folder` when it holds a theme XML, else its first sub-folder (by name) that does, else
    // `folder`.
    static QString themeRoot(const QString &folder);
    // The natural size of a clip's first video track, rotation applied; 300x300 without one.
    static QSizeF videoNaturalSize(const QString &path);
};

} // namespace zephyrola
