#include "LibraryPaths.h"

#include "AppState.h"
#include "ControllerManager.h"
#include "FrontEndInput.h"
#include "HyperSpinLibrary.h"
#include "LibraryFolders.h"
#include "LibraryRoot.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QQmlEngine>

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

void registerFrontEndTypes()
{
    qmlRegisterUncreatableType<AppState>("Zephyrola", 1, 0, "AppState",
                                         QStringLiteral("The application owns the one AppState"));
    qmlRegisterType<FrontEndInput>("Zephyrola", 1, 0, "FrontEndInput");
    qmlRegisterSingletonType<ControllerManager>(
        "Zephyrola", 1, 0, "ControllerManager", [](QQmlEngine *, QJSEngine *) -> QObject * {
            ControllerManager *shared = ControllerManager::shared();
            QQmlEngine::setObjectOwnership(shared, QQmlEngine::CppOwnership);
            return shared;
        });
    qmlRegisterSingletonType<LibraryPaths>(
        "Zephyrola", 1, 0, "LibraryPaths",
        [](QQmlEngine *, QJSEngine *) -> QObject * { return new LibraryPaths; });
}

} // namespace zephyrola
