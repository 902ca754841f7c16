#include "QmlRegistration.h"

#include "LibraryPaths.h"
#include "ShadowImageProvider.h"
#include "ThemeTypes.h"

#include <QQmlEngine>
#include <QQuickImageProvider>

namespace zephyrola {

namespace {

// Views ask this singleton for shadow sources; creating it installs the shadow provider in the
// engine that uses it, so no engine has to be set up by hand.
class ImageShadows : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    // "image://shadow/..." for a picture url and blur radius, or an empty url for none.
    Q_INVOKABLE QUrl source(const QUrl &picture, double radius) const
    {
        if (picture.isEmpty())
            return {};
        return QUrl(QStringLiteral("image://shadow/%1/%2")
                        .arg(radius)
                        .arg(QString::fromUtf8(QUrl::toPercentEncoding(picture.toString()))));
    }
    Q_INVOKABLE int margin(double radius) const { return ShadowImageProvider::margin(radius); }
};

} // namespace

void registerQmlTypes()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    qmlRegisterSingletonType<ImageShadows>(
        "Zephyrola", 1, 0, "ImageShadows", [](QQmlEngine *engine, QJSEngine *) -> QObject * {
            if (!engine->imageProvider("shadow"))
                engine->addImageProvider("shadow", new ShadowImageProvider);
            return new ImageShadows;
        });
    registerThemeTypes();
    registerFrontEndTypes();
}

} // namespace zephyrola

#include "QmlRegistration.moc"
