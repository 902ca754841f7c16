#include "themes/ImageSources.h"

#include "base/EngineServices.h"
#include "base/Logging.h"
#include "core/ImageCache.h"
#include "themes/CachedImageProvider.h"
#include "themes/ShadowImageProvider.h"

#include <QQmlEngine>

namespace zephyrola {

namespace {

QString encoded(const QUrl &picture)
{
    return QString::fromUtf8(QUrl::toPercentEncoding(picture.toString()));
}

} // namespace

ImageSources *ImageSources::create(QQmlEngine *engine, QJSEngine *)
{
    ImageCache *cache =
        requiredService<ImageCache>(engine, lcThemes, "image cache", "pictures stay empty");
    // The check keeps the first providers when create runs again for the same engine. The engine
    // takes ownership of the providers it is given.
    if (!engine->imageProvider(QStringLiteral("shadow")))
        engine->addImageProvider(QStringLiteral("shadow"), new ShadowImageProvider(cache));
    if (!engine->imageProvider(QStringLiteral("cached")))
        engine->addImageProvider(QStringLiteral("cached"), new CachedImageProvider(cache));
    return new ImageSources;
}

QUrl ImageSources::cached(const QUrl &picture) const
{
    if (picture.isEmpty())
        return {};
    return QUrl(QStringLiteral("image://cached/") + encoded(picture));
}

QUrl ImageSources::shadow(const QUrl &picture, double radius) const
{
    if (picture.isEmpty())
        return {};
    return QUrl(QStringLiteral("image://shadow/%1/").arg(radius) + encoded(picture));
}

int ImageSources::margin(double radius) const
{
    return ShadowImageProvider::margin(radius);
}

} // namespace zephyrola
