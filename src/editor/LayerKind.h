#pragma once

#include <QHashFunctions>
#include <QString>

#include <optional>

namespace zephyrola {

// One of the layers the theme editor shows: an artwork layer with its number, the background, the
// preview video window, its bezel (Video.png) or the particle overlay.
struct LayerKind
{
    enum Kind
    {
        artwork,
        background,
        video,
        overlay,
        particle
    };

    Kind kind = background;
    qint64 n = 0; // artwork number; 0 for the other kinds

    static LayerKind artworkLayer(qint64 number) { return {artwork, number}; }
    static LayerKind of(Kind kind) { return {kind, 0}; }

    // "Artwork 2", "Background", "Video Window", "Video Bezel (Video.png)", "Particle".
    QString title() const;
    // "artwork2", "background", "video", "overlay", "particle".
    QString key() const;
    // The exact inverse of key(): nothing for any other text.
    static std::optional<LayerKind> fromKey(const QString &key);
    // "Artwork2.png", "Background.png", "Video.png", "Particle.png"; empty for the video window.
    QString canonicalFileName() const;
    // The canonical file name without ".png", lower-cased; empty for the video window.
    QString baseName() const;
    // The theme XML element holding the layer's attributes: "artwork2" or "video"; empty for the
    // background and the particle layer.
    QString elementKey() const;
    // Layers whose picture is a file (artwork, background, bezel, particle).
    bool hasFile() const { return kind != video; }

    bool operator==(const LayerKind &other) const
    {
        return kind == other.kind && (kind != artwork || n == other.n);
    }
};

inline size_t qHash(const LayerKind &layer, size_t seed = 0)
{
    return qHashMulti(seed, int(layer.kind), layer.kind == LayerKind::artwork ? layer.n : 0);
}

} // namespace zephyrola
