#pragma once

#include <QQuickImageProvider>

namespace zephyrola {

class ImageCache;

// Serves pictures from an image cache as "image://cached/<percent-encoded file url>", so
// the views draw what the state's prefetch already decoded and never decode a file twice. Runs on
// Qt's image loading thread when the Image asks asynchronously. A requested size scales a larger
// picture down to fit it (aspect kept); smaller pictures are returned as they are.
class CachedImageProvider : public QQuickImageProvider
{
public:
    // Serves from `cache`; without one every request gets an empty picture.
    explicit CachedImageProvider(ImageCache *cache);

    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;

    static QUrl fileUrl(const QString &id);

private:
    ImageCache *m_cache;
};

} // namespace zephyrola
