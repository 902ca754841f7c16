#pragma once

#include <QQuickImageProvider>

namespace zephyrola {

class ImageCache;

// Serves the canvas's layer pictures as "image://editorlayer/<percent-encoded file url>" from the
// shared image cache: each version of a layer file (its URL names the version) is decoded once,
// on Qt's image loading thread when the Image asks asynchronously, and a larger picture is scaled
// down to the requested display size (aspect kept) there as well.
class LayerImageProvider : public QQuickImageProvider
{
public:
    static inline const QString providerName = QStringLiteral("editorlayer");

    explicit LayerImageProvider(ImageCache *cache = nullptr);

    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;

    // The source a view gives its Image for a layer file URL; empty for none.
    static QUrl source(const QUrl &file);
    static QUrl fileUrl(const QString &id);

private:
    ImageCache *m_cache;
};

} // namespace zephyrola
