#pragma once

#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

namespace zephyrola {

class FolderListingCache;

// The library's places for the views: artwork files of the front-end media pack and opening the
// library folder in the file manager.
class LibraryPaths : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    // Looks files up through `listings`; without them nothing is found.
    explicit LibraryPaths(FolderListingCache *listings, QObject *parent = nullptr);
    // The QML singleton: looks files up through the listings provided to the engine.
    static LibraryPaths *create(QQmlEngine *engine, QJSEngine *);

    // The file `name` in ~/Zephyrola/Media/Frontend/Images; empty when there is no such file.
    Q_INVOKABLE QUrl frontendImage(const QString &name) const;
    // Shows ~/Zephyrola in the file manager; a failure is not reported.
    Q_INVOKABLE void openLibraryFolder() const;

private:
    FolderListingCache *m_listings;
};

} // namespace zephyrola
