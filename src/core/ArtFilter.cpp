#include "ArtFilter.h"

#include <QImageReader>

namespace zephyrola {

bool readsAsImage(const QString &path)
{
    QImageReader reader(path);
    if (!reader.canRead())
        return false;
    if (!reader.supportsOption(QImageIOHandler::Size))
        return true;
    const QSize size = reader.size();
    return size.isValid() && !size.isEmpty();
}

} // namespace zephyrola
