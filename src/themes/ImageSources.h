#pragma once

#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

namespace zephyrola {

// Views ask this singleton for picture sources. Creating it installs the "cached" and "shadow"
// image providers in the engine that uses it, serving from the image cache provided to that
// engine (provideService), so views draw what the program has already decoded.
class ImageSources : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    // The engine's instance, made on its first use.
    static ImageSources *create(QQmlEngine *engine, QJSEngine *);

    // "image://cached/..." for a picture file, served from the engine's image cache; empty for
    // none.
    Q_INVOKABLE QUrl cached(const QUrl &picture) const;
    // "image://shadow/..." for a picture and blur radius, or an empty url for none.
    Q_INVOKABLE QUrl shadow(const QUrl &picture, double radius) const;
    // How far the shadow of that radius reaches beyond the picture on each side.
    Q_INVOKABLE int margin(double radius) const;

private:
    // Only through create(), which installs the providers (QML would use a default constructor).
    ImageSources() = default;
};

} // namespace zephyrola
