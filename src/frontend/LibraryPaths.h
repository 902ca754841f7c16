#pragma once

#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace zephyrola {

// The library's places for the views: artwork files of the front-end media pack and opening the
// library folder in the file manager.
class LibraryPaths : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;

    // The file `name` in ~/Zephyrola/Media/Frontend/Images; empty when there is no such file.
    Q_INVOKABLE QUrl frontendImage(const QString &name) const;
    // Shows ~/Zephyrola in the file manager; a failure is not reported.
    Q_INVOKABLE void openLibraryFolder() const;
};

} // namespace zephyrola
