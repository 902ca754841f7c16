#pragma once

#include <QQuickImageProvider>

namespace zephyrola {

class ImageCache;

// Makes, from an image cache's copy of a picture, its soft drop shadow: its silhouette in
// black, blurred, on a transparent margin wide enough for the blur. Served as
// "image://shadow/<radius>/<picture url>" with the picture fitted (aspect kept) into the requested
// size; the result is that size plus 2 * ShadowImageProvider::margin(radius) on each axis. Runs on
// Qt's image loading thread, so views that ask for shadows asynchronously never blur on the GUI
// thread.
class ShadowImageProvider : public QQuickImageProvider
{
public:
    // Takes the pictures from `cache`; without one every request gets an empty picture.
    explicit ShadowImageProvider(ImageCache *cache);

    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;

    static int margin(double radius);
    static QImage shadowOf(const QImage &picture, QSize box, double radius);

private:
    ImageCache *m_cache;
};

} // namespace zephyrola
