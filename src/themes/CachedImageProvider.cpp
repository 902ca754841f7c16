#include "themes/CachedImageProvider.h"

#include "core/ImageCache.h"

#include <QUrl>

#include <algorithm>
#include <cmath>

namespace zephyrola {

CachedImageProvider::CachedImageProvider(ImageCache *cache)
    : QQuickImageProvider(QQuickImageProvider::Image), m_cache(cache)
{
}

QUrl CachedImageProvider::fileUrl(const QString &id)
{
    return QUrl(QUrl::fromPercentEncoding(id.toUtf8()));
}

QImage CachedImageProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    QImage image = m_cache ? m_cache->image(fileUrl(id)) : QImage();
    // The picture only shrinks, and only when both requested sides are positive. A request with a
    // zero side gets the full picture.
    if (!image.isNull() && requestedSize.width() > 0 && requestedSize.height() > 0 &&
        (image.width() > requestedSize.width() || image.height() > requestedSize.height())) {
        // Rounded rather than truncated, so a narrow picture keeps its aspect ratio as well as
        // whole pixels allow.
        const double factor = std::min(double(requestedSize.width()) / image.width(),
                                       double(requestedSize.height()) / image.height());
        // The max(1) keeps a side from rounding away. Example: 1000x4 into 100x100 has factor 0.1,
        // giving 100x0.4, so 100x1.
        const QSize fitted(std::max(1, int(std::lround(image.width() * factor))),
                           std::max(1, int(std::lround(image.height() * factor))));
        image = image.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    if (size)
        *size = image.size();
    return image;
}

} // namespace zephyrola
