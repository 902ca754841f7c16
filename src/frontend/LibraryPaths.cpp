#include "LibraryPaths.h"

#include "HyperSpinLibrary.h"
#include "LibraryFolders.h"
#include "LibraryRoot.h"

#include <QDesktopServices>
#include <QFileInfo>

namespace zephyrola {

QUrl LibraryPaths::frontendImage(const QString &name) const
{
    // A missing file gives no url, so the view falls back quietly.
    const QString path = frontendImagesFolder() + QLatin1Char('/') + name;
    return QFileInfo(path).isFile() ? QUrl::fromLocalFile(path) : QUrl();
}

void LibraryPaths::openLibraryFolder() const
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(defaultLibraryRoot() + QLatin1Char('/')));
}

} // namespace zephyrola
