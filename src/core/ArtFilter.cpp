#include "ArtFilter.h"

#include "RegularFile.h"

#include <QFile>
#include <QImageReader>

namespace zephyrola {

bool readsAsImage(const QString &path)
{
    // A FIFO, device or folder named like a picture is no art (and must never block the reader).
    QFile file;
    if (!RegularFile::open(file, path))
        return false;
    QImageReader reader(&file);
    reader.setDecideFormatFromContent(true);
    if (!reader.canRead())
        return false;
    if (!reader.supportsOption(QImageIOHandler::Size))
        return true;
    const QSize size = reader.size();
    return size.isValid() && !size.isEmpty();
}

} // namespace zephyrola
