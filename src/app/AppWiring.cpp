#include "app/AppWiring.h"

#include "core/AresLauncher.h"
#include "cloud/ArtSyncManager.h"
#include "core/BuiltInSystem.h"
#include "core/EmulatorProcess.h"
#include "cloud/GoogleDriveAuthManager.h"
#include "base/GuiThread.h"
#include "core/ImageCache.h"
#include "core/LaunchError.h"
#include "core/MAMELauncher.h"
#include "themes/ThemeLoader.h"
#include "core/VideoConversionManager.h"

#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace zephyrola {

void configureAllocator()
{
#ifdef __GLIBC__
    mallopt(M_ARENA_MAX, 2);
    // A fixed bound also stops the allocator from moving it.
    mallopt(M_MMAP_THRESHOLD, int(largeBlockBytes));
#endif
}

AppState::GameLauncher emulatorLauncher()
{
    return [](const BuiltInSystem &row, const Game &game, GameExit onExit) {
        const ExitHandler handler = [onExit = std::move(onExit)](QProcess *ended) {
            onExit(EmulatorProcess::launchFailureMessage(ended));
        };
        try {
            // The process deletes itself when it ends; nothing here keeps it.
            if (row.driver.isAres())
                launchAres(row, row.driver.system(), game, handler);
            else
                launchMAME(row, game, handler);
        } catch (const LaunchError &error) {
            return error.message();
        }
        return QString();
    };
}

AppState::AresOpener aresOpener()
{
    return [](std::function<void()> onExit) {
        try {
            // The process deletes itself when it ends; its end gives the controller back.
            openAres([onExit = std::move(onExit)](QProcess *) { onExit(); });
        } catch (const LaunchError &error) {
            return error.message();
        }
        return QString();
    };
}

AppState::PreviewConverter previewConverter()
{
    return [](const QUrl &flv, std::function<void(const QUrl &)> done) {
        VideoConversionManager::shared()->convertIfNeeded(flv, std::move(done));
    };
}

AppState::ThemeSource themeSource()
{
    AppState::ThemeSource source;
    source.cached = [](const QString &system, const QString &theme, const QString &video) {
        return ThemeLoader::cached(system, theme, video);
    };
    source.loadAsync = [](const QString &system, const QString &theme, const QString &video,
                          QObject *context, std::function<void(AppState::ThemeResult)> done) {
        ThemeLoader::loadAsync(system, theme, video, context, std::move(done));
    };
    return source;
}

AppState::GameListRunner gameListRunner()
{
    return [](std::function<AppState::GameList()> read, QObject *context,
              std::function<void(const AppState::GameList &)> done) {
        static QThreadPool *pool = [] {
            auto *p = new QThreadPool;
            p->setObjectName(QStringLiteral("com.zephyrola.gamelist"));
            p->setMaxThreadCount(1);
            return p;
        }();
        QtConcurrent::run(pool,
                          [read = std::move(read),
                           done = guiThreadCallback(context, std::move(done))] { done(read()); });
    };
}

void wireAppState(AppState &state)
{
    state.setGameListRunner(gameListRunner());
    state.setPrefetcher([](const QList<QUrl> &urls) { ImageCache::shared()->prefetch(urls); });
    state.setLauncher(emulatorLauncher());
    state.setAresOpener(aresOpener());
    state.setPreviewConverter(previewConverter());
    state.setThemeSource(themeSource());
#ifdef __GLIBC__
    // Browsing frees a lot in the middle of the allocator's heaps (pictures evicted from the image
    // cache, media pipelines taken down), which the allocator keeps for later. Once the selection
    // has rested a moment that memory goes back to the system.
    auto *rested = new QTimer(&state);
    rested->setSingleShot(true);
    rested->setInterval(2000);
    QObject::connect(&state, &AppState::mediaRefreshed, rested, qOverload<>(&QTimer::start));
    QObject::connect(rested, &QTimer::timeout, rested, [] { malloc_trim(0); });
#endif
}

ZephyrolaApp::Services appServices()
{
    ZephyrolaApp::Services services;
    services.seedMAMEConfigDefaults = seedMAMEConfigDefaults;
    services.convertAllPreviews = [] { VideoConversionManager::shared()->convertAll(); };
    services.videoConversion = VideoConversionManager::shared();
    services.driveAuth = [] { return GoogleDriveAuthManager::shared(); };
    services.artSync = [] { return ArtSyncManager::shared(); };
    return services;
}

} // namespace zephyrola
