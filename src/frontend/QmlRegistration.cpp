#include "QmlRegistration.h"

#include "AppState.h"
#include "BluetoothPairing.h"
#include "CachedImageProvider.h"
#include "ControllerManager.h"
#include "EditorQmlTypes.h"
#include "EmulatorVersions.h"
#include "FrontEndInput.h"
#include "LibraryPaths.h"
#include "ShadowImageProvider.h"
#include "ThemeTypes.h"

#include <QQmlEngine>
#include <QQuickImageProvider>

namespace zephyrola {

namespace {

// Views ask this singleton for picture sources; creating it installs the providers in the engine
// that uses it, so no engine has to be set up by hand.
class ImageSources : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    // "image://cached/..." for a picture file, served from the shared image cache; empty for none.
    Q_INVOKABLE QUrl cached(const QUrl &picture) const
    {
        // An empty picture gives an empty url, so a bound image shows nothing instead of asking a
        // provider for an empty id.
        if (picture.isEmpty())
            return {};
        return QUrl(QStringLiteral("image://cached/") + encoded(picture));
    }
    // "image://shadow/..." for a picture and blur radius, or an empty url for none.
    Q_INVOKABLE QUrl shadow(const QUrl &picture, double radius) const
    {
        if (picture.isEmpty())
            return {};
        return QUrl(QStringLiteral("image://shadow/%1/").arg(radius) + encoded(picture));
    }
    // Forwards to the provider's static margin, so a view can leave room for the blur using the
    // provider's own rule.
    Q_INVOKABLE int margin(double radius) const { return ShadowImageProvider::margin(radius); }

private:
    static QString encoded(const QUrl &picture)
    {
        // With the default exclusions, only letters, digits and "-._~" stay unencoded.
        return QString::fromUtf8(QUrl::toPercentEncoding(picture.toString()));
    }
};

// The front end's own C++ types.
void registerFrontEndTypes()
{
    // QML can name the type, for example as a property type, but cannot instantiate it. Trying to
    // do so reports this reason string.
    qmlRegisterUncreatableType<AppState>("Zephyrola", 1, 0, "AppState",
                                         QStringLiteral("The application owns the one AppState"));
    qmlRegisterType<FrontEndInput>("Zephyrola", 1, 0, "FrontEndInput");
    qmlRegisterSingletonType<ControllerManager>(
        "Zephyrola", 1, 0, "ControllerManager", [](QQmlEngine *, QJSEngine *) -> QObject * {
            ControllerManager *shared = ControllerManager::shared();
            // C++ ownership stops any engine from deleting the shared instance when the engine
            // goes away, so the same object serves every engine in the process.
            QQmlEngine::setObjectOwnership(shared, QQmlEngine::CppOwnership);
            return shared;
        });
    qmlRegisterSingletonType<BluetoothPairing>(
        "Zephyrola", 1, 0, "BluetoothPairing", [](QQmlEngine *, QJSEngine *) -> QObject * {
            BluetoothPairing *shared = BluetoothPairing::shared();
            QQmlEngine::setObjectOwnership(shared, QQmlEngine::CppOwnership);
            return shared;
        });
    qmlRegisterSingletonType<EmulatorVersions>(
        "Zephyrola", 1, 0, "EmulatorVersions", [](QQmlEngine *, QJSEngine *) -> QObject * {
            EmulatorVersions *shared = EmulatorVersions::shared();
            QQmlEngine::setObjectOwnership(shared, QQmlEngine::CppOwnership);
            return shared;
        });
    qmlRegisterSingletonType<LibraryPaths>(
        "Zephyrola", 1, 0, "LibraryPaths",
        [](QQmlEngine *, QJSEngine *) -> QObject * { return new LibraryPaths; });
}

} // namespace

void registerQmlTypes()
{
    // Later calls from the program or from tests return at once, so each type is registered only
    // once per process.
    static bool done = false;
    if (done)
        return;
    done = true;
    qmlRegisterSingletonType<ImageSources>(
        "Zephyrola", 1, 0, "ImageSources", [](QQmlEngine *engine, QJSEngine *) -> QObject * {
            // Adds only the providers the engine lacks, so a provider installed by hand under the
            // same id stays in place.
            if (!engine->imageProvider("shadow"))
                engine->addImageProvider("shadow", new ShadowImageProvider);
            if (!engine->imageProvider("cached"))
                engine->addImageProvider("cached", new CachedImageProvider);
            return new ImageSources;
        });
    registerThemeTypes();
    registerEditorTypes();
    registerFrontEndTypes();
}

} // namespace zephyrola

#include "QmlRegistration.moc"
