/*
 * Builds a layer's image source by percent-encoding the whole file URL after the provider name; an
 * empty URL gives an empty source.
 */
#include "editor/LayerImageProvider.h"

namespace zephyrola {

QUrl LayerImageProvider::source(const QUrl &file)
{
    if (file.isEmpty())
        return {};
    return QUrl(QStringLiteral("image://") + providerName + QLatin1Char('/') +
                QString::fromUtf8(QUrl::toPercentEncoding(file.toString())));
}

} // namespace zephyrola
