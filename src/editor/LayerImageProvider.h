#pragma once

#include "themes/CachedImageProvider.h"

#include <QUrl>

namespace zephyrola {

// Serves the canvas's layer pictures as "image://editorlayer/<percent-encoded file url>" from the
// image cache: each version of a layer file (its URL names the version) is decoded once, on Qt's
// image loading thread when the Image asks asynchronously, and a larger picture is scaled down to
// the requested display size (aspect kept) there as well.
class LayerImageProvider : public CachedImageProvider
{
public:
    static inline const QString providerName = QStringLiteral("editorlayer");

    using CachedImageProvider::CachedImageProvider;

    // The source a view gives its Image for a layer file URL; empty for none.
    static QUrl source(const QUrl &file);
};

} // namespace zephyrola
