#include "frontend/LibraryPaths.h"

#include "base/EngineServices.h"
#include "base/LibraryRoot.h"
#include "base/Logging.h"
#include "core/FolderListingCache.h"
#include "core/HyperSpinLibrary.h"
#include "core/LibraryFolders.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QQmlEngine>

namespace zephyrola {

LibraryPaths::LibraryPaths(FolderListingCache *listings, QObject *parent)
    : QObject(parent), m_listings(listings)
{
}

LibraryPaths *LibraryPaths::create(QQmlEngine *engine, QJSEngine *)
{
    return new LibraryPaths(requiredService<FolderListingCache>(
        engine, lcLibrary, "folder listing cache", "front-end pictures are not found"));
}

QUrl LibraryPaths::frontendImage(const QString &name) const
{
    // A missing file gives no url, so the view falls back quietly. Front-end packs are made where
    // names ignore case, so folder and file may be spelled in any case.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || !m_listings)
        return {};
    const QString folder =
        m_listings->resolveFolder(defaultLibraryRoot(), QStringLiteral("Media/Frontend/Images"));
    if (folder.isEmpty())
        return {};
    const QString path = m_listings->find(folder, name);
    return !path.isEmpty() && QFileInfo(path).isFile() ? QUrl::fromLocalFile(path) : QUrl();
}

void LibraryPaths::openLibraryFolder() const
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(defaultLibraryRoot() + QLatin1Char('/')));
}

} // namespace zephyrola
