/*
 * Turns the services into the callbacks that AppState, the QML engine and the front end take, and
 * sets process-wide allocator and scene-graph options. Most callbacks hold references or raw
 * pointers into AppServices, so the services must outlive every state and front end that uses
 * them. The game launcher instead keeps its own copy of the launch environment and a share of the
 * listing cache.
 */
#include "app/AppWiring.h"

#include "app/MemoryTrimmer.h"
#include "base/EngineServices.h"
#include "base/GuiThread.h"
#include "core/AppSettings.h"
#include "core/AresLauncher.h"
#include "core/BuiltInSystem.h"
#include "core/EmulatorProcess.h"
#include "core/EmulatorVersions.h"
#include "core/FolderListingCache.h"
#include "core/ImageCache.h"
#include "core/LaunchError.h"
#include "core/MAMELauncher.h"
#include "core/VideoConversionManager.h"
#include "editor/EditorWorker.h"
#include "frontend/ControllerManager.h"
#include "platform/BluetoothPairing.h"
#include "themes/ThemeLoader.h"

#include <QQmlEngine>
#include <QThreadPool>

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

void configureTextureAtlas()
{
    // If the environment sets either side, neither is touched; otherwise both get the same value,
    // so 1024 writes "1024" to each.
    if (qEnvironmentVariableIsSet("QSG_ATLAS_WIDTH") ||
        qEnvironmentVariableIsSet("QSG_ATLAS_HEIGHT"))
        return;
    const QByteArray side = QByteArray::number(textureAtlasSide);
    qputenv("QSG_ATLAS_WIDTH", side);
    qputenv("QSG_ATLAS_HEIGHT", side);
}

AppState::GameLauncher emulatorLauncher(const AppSettings &settings,
                                        std::shared_ptr<FolderListingCache> listings,
                                        LaunchEnvironment environment)
{
    // Settings are captured by reference, so the shader is read at each launch and the settings
    // must outlive the launcher; the shared pointer keeps the listing cache alive as long as the
    // launcher.
    return [&settings, listings = std::move(listings), environment = std::move(environment)](
               const BuiltInSystem &row, const Game &game, GameExit onExit) {
        // Turns the ended process into a message for the caller's onExit.
        const ExitHandler handler = [onExit = std::move(onExit)](QProcess *ended) {
            onExit(EmulatorProcess::launchFailureMessage(ended));
        };
        try {
            // The process deletes itself when it ends; nothing here keeps it.
            if (row.driver.isAres())
                launchAres(environment, row, row.driver.system(), game, settings.shader(),
                           *listings, handler);
            else
                launchMAME(environment, row, game, settings.shader(), *listings, handler);
        } catch (const LaunchError &error) {
            // A launch error becomes the returned text; the empty string returned below means the
            // emulator started.
            return error.message();
        }
        return QString();
    };
}

AppState::AresOpener aresOpener(LaunchEnvironment environment)
{
    // Same contract as the game launcher: an empty string once started, the error's message
    // otherwise; the exit handler ignores the process and only calls onExit.
    return [environment = std::move(environment)](std::function<void()> onExit) {
        try {
            // The process deletes itself when it ends; its end gives the controller back.
            openAres(environment, [onExit = std::move(onExit)](QProcess *) { onExit(); });
        } catch (const LaunchError &error) {
            return error.message();
        }
        return QString();
    };
}

AppState::PreviewConverter previewConverter(VideoConversionManager &converter)
{
    // The converter is captured by reference and must outlive the state.
    return [&converter](const QUrl &flv, std::function<void(const QUrl &)> done) {
        converter.convertIfNeeded(flv, std::move(done));
    };
}

AppState::ThemeSource themeSource(ThemeLoader &themes)
{
    AppState::ThemeSource source;
    source.cached = [&themes](const QString &system, const QString &theme, const QString &video) {
        return themes.cached(system, theme, video);
    };
    source.loadAsync = [&themes](const QString &system, const QString &theme, const QString &video,
                                 QObject *context,
                                 std::function<void(AppState::ThemeResult)> done) {
        themes.loadAsync(system, theme, video, context, std::move(done));
    };
    return source;
}

AppState::GameListRunner gameListRunner(QThreadPool &pool)
{
    return [pool = &pool](std::function<AppState::GameList()> read, QObject *context,
                          std::function<void(const AppState::GameList &)> done) {
        // The read runs on the pool's thread; done is wrapped with its context here, on the
        // calling thread, before the task is queued.
        pool->start([read = std::move(read), done = guiThreadCallback(context, std::move(done))] {
            done(read());
        });
    };
}

void wireAppState(AppState &state, AppServices &services)
{
    state.setGameListRunner(gameListRunner(services.gameListPool()));
    ImageCache *pictures = &services.imageCache();
    // The cache is reached through a raw pointer, so it must outlive the state.
    state.setPrefetcher([pictures](const QList<QUrl> &urls) { pictures->prefetch(urls); });
    state.setLauncher(
        emulatorLauncher(services.settings(), services.listings(), services.emulatorEnvironment()));
    state.setAresOpener(aresOpener(services.emulatorEnvironment()));
    state.setPreviewConverter(previewConverter(services.videoConversion()));
    state.setThemeSource(themeSource(services.themes()));
    // Browsing frees a lot in the middle of the allocator's heaps (pictures evicted from the image
    // cache, media pipelines taken down, themes unpacked), which the allocator keeps for later.
    // After each media refresh that memory goes back to the system within a moment, also while the
    // selection keeps moving.
    auto *trimmer = new MemoryTrimmer(memoryTrimIntervalMs, {}, &state);
    // Each media refresh counts as activity for the trimmer.
    QObject::connect(&state, &AppState::mediaRefreshed, trimmer, &MemoryTrimmer::noteActivity);
}

void provideToEngine(QObject *engine, AppServices &services)
{
    provideService(engine, &services.imageCache());
    provideService(engine, &services.themes());
    provideService(engine, &services.editorWorker());
    provideService(engine, services.listings().get());
    provideService(engine, &services.emulatorVersions());
    provideService(engine, &services.controller());
    provideService(engine, &services.pairing());
}

ZephyrolaApp::Services frontEndServices(AppServices &services)
{
    ZephyrolaApp::Services handed;
    // Copies the environment into the callback, so later seeding does not depend on when it runs.
    handed.seedMAMEConfigDefaults = [environment = services.emulatorEnvironment()] {
        seedMAMEConfigDefaults(environment);
    };
    VideoConversionManager *converter = &services.videoConversion();
    handed.convertAllPreviews = [converter] { converter->convertAll(); };
    handed.videoConversion = converter;
    // These capture the services by reference, so the sign-in and the sync are built only when the
    // front end first calls them.
    handed.driveAuth = [&services] { return services.driveAuth(); };
    handed.artSync = [&services] { return services.artSync(); };
    handed.provideToEngine = [&services](QQmlEngine *engine) { provideToEngine(engine, services); };
    return handed;
}

} // namespace zephyrola
