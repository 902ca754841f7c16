/*
 * Builds the program's long-lived services in member order, sharing one folder-listing cache among
 * the theme loader, the video converter and the game-list reads. The network manager, keychain,
 * sign-in and Drive sync are made only on first request. The destructor waits for the
 * theme-leftover cleanup, which holds a raw pointer to the theme loader.
 */
#include "app/AppServices.h"

#include "base/LibraryRoot.h"
#include "cloud/ArtSyncManager.h"
#include "cloud/CloudClock.h"
#include "cloud/GoogleDriveAuthManager.h"
#include "cloud/Keychain.h"
#include "cloud/OAuthConfig.h"
#include "core/AppSettings.h"
#include "core/EmulatorVersions.h"
#include "core/FolderListingCache.h"
#include "core/ImageCache.h"
#include "core/VideoConversionManager.h"
#include "editor/EditorWorker.h"
#include "frontend/ControllerManager.h"
#include "platform/BluetoothPairing.h"
#include "platform/SdlControllerSource.h"
#include "themes/ThemeLoader.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace zephyrola {

namespace {

// A missing, non-numeric, zero or negative preference falls back to ImageCache::defaultMaxBytes;
// 64 gives 64 * 1024 * 1024 = 67108864 bytes.
qint64 imageCacheBytes(const AppSettings &settings)
{
    bool ok = false;
    const qint64 megabytes = settings.store()->value(ImageCache::maxMegabytesKey).toLongLong(&ok);
    return ok && megabytes > 0 ? megabytes * 1024 * 1024 : ImageCache::defaultMaxBytes;
}

// With one thread, the reads started on this pool run one at a time.
std::unique_ptr<QThreadPool> oneThreadPool(const QString &name)
{
    auto pool = std::make_unique<QThreadPool>();
    pool->setObjectName(name);
    pool->setMaxThreadCount(1);
    return pool;
}

ThemeLoader::Options themeOptions(std::shared_ptr<FolderListingCache> listings)
{
    ThemeLoader::Options options = ThemeLoader::defaultOptions();
    options.listings = std::move(listings);
    return options;
}

} // namespace

// Members are built in declaration order, so m_listings and m_emulatorEnvironment exist before the
// loader, the converter and EmulatorVersions receive them.
AppServices::AppServices(std::unique_ptr<AppSettings> settings)
    : m_settings(std::move(settings)), m_listings(std::make_shared<FolderListingCache>()),
      m_imageCache(std::make_unique<ImageCache>(imageCacheBytes(*m_settings))),
      m_themes(std::make_unique<ThemeLoader>(themeOptions(m_listings))),
      m_editorWorker(std::make_unique<EditorWorker>()),
      m_videoConversion(std::make_unique<VideoConversionManager>(m_listings)),
      m_emulatorVersions(std::make_unique<EmulatorVersions>(m_emulatorEnvironment)),
      m_controller(std::make_unique<ControllerManager>(std::make_unique<SdlControllerSource>())),
      m_pairing(BluetoothPairing::onSystemBus()),
      m_gameListPool(oneThreadPool(QStringLiteral("com.zephyrola.gamelist")))
{
    if (auto *app = QCoreApplication::instance()) {
        QObject::connect(app, &QCoreApplication::aboutToQuit, m_videoConversion.get(),
                         &VideoConversionManager::stop);
    }
}

AppServices::~AppServices()
{
    // The cleanup task uses the theme loader through a raw pointer, and the loader is destroyed
    // after this body, so the task must end first.
    m_themeCleanup.waitForFinished();
}

void AppServices::removeThemeLeftovers()
{
    // A call while a cleanup still runs does nothing, so at most one runs at a time.
    if (m_themeCleanup.isRunning())
        return;
    m_themeCleanup = QtConcurrent::run([themes = m_themes.get()] { themes->removeLeftovers(); });
}

GoogleDriveAuthManager *AppServices::driveAuth()
{
    if (!m_driveAuth) {
        if (!m_network)
            m_network = std::make_unique<QNetworkAccessManager>();
        m_keychain = std::make_unique<Keychain>();
        m_driveAuth = std::make_unique<GoogleDriveAuthManager>(
            OAuthConfig::fromBuild(), m_keychain.get(), m_network.get(), CloudClock::system());
    }
    return m_driveAuth.get();
}

ArtSyncManager *AppServices::artSync()
{
    if (!m_artSync) {
        // Calling driveAuth first guarantees m_network exists before its pointer is handed on;
        // asking for artSync first therefore also builds the sign-in.
        GoogleDriveAuthManager *auth = driveAuth();
        m_artSync = std::make_unique<ArtSyncManager>(auth, m_settings.get(), m_network.get(),
                                                     CloudClock::system(), defaultLibraryRoot());
    }
    return m_artSync.get();
}

} // namespace zephyrola
