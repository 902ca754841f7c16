#include "frontend/LibraryPaths.h"

#include "core/FolderListingCache.h"
#include "core/HyperSpinLibrary.h"
#include "core/LibraryFolders.h"
#include "base/LibraryRoot.h"

#include <QDesktopServices>
#include <QFileInfo>

namespace zephyrola {

QUrl LibraryPaths::frontendImage(const QString &name) const
{
    // A missing file gives no url, so the view falls back quietly. Front-end packs are made where
    // names ignore case, so folder and file may be spelled in any case.
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return {};
    FolderListingCache &listings = FolderListingCache::shared();
    const QString folder =
        listings.resolveFolder(defaultLibraryRoot(), QStringLiteral("Media/Frontend/Images"));
    if (folder.isEmpty())
        return {};
    const QString path = listings.find(folder, name);
    return !path.isEmpty() && QFileInfo(path).isFile() ? QUrl::fromLocalFile(path) : QUrl();
}

void LibraryPaths::openLibraryFolder() const
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(defaultLibraryRoot() + QLatin1Char('/')));
}

} // namespace zephyrola
