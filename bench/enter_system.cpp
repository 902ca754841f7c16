// Entering a 20,000-game system with "hide games without wheel art" on and every wheel PNG on disk:
// main-thread time until the game wheel is built, and the image cache before and after. The same
// run enters a second library whose wheel files are named in other letter cases ("GAME12.PNG",
// "Game13.png", "game14.Png"), as packs made on Windows are; it must be no slower.
// Usage: bench_enter_system [games]
#include "BenchLibrary.h"
#include "core/ArtFilter.h"
#include "core/FolderListingCache.h"
#include "core/HyperSpinLibrary.h"
#include "core/ImageCache.h"
#include "state/AppState.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>

using namespace zephyrola;

namespace {

// Dates the wheel folder an hour back, as a media pack copied in earlier would be.
void settle(const QString &folder)
{
    timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 3600;
    times[1] = times[0];
    ::utimensat(AT_FDCWD, QFile::encodeName(folder).constData(), times, 0);
}

struct Entered
{
    double ms = 0;
    int games = 0;
};

// The state prefetches wheel art into `cache`, as the program wires it.
AppState *wiredState(AppState &state, ImageCache *cache)
{
    state.setPrefetcher([cache](const QList<QUrl> &urls) { cache->prefetch(urls); });
    return &state;
}

Entered enter(const bench::BenchLibrary &library, AppSettings *settings,
              const std::shared_ptr<FolderListingCache> &listings, ImageCache *cache)
{
    AppState state(settings, library.root(), listings);
    wiredState(state, cache);
    state.reloadSystems();
    cache->waitForPrefetch();
    QElapsedTimer clock;
    clock.start();
    state.enterSelectedSystem();
    const Entered result{clock.nsecsElapsed() / 1e6, state.gameCount()};
    cache->waitForPrefetch();
    cache->clear();
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    bench::BenchLibrary mixed;
    bench::BenchLibrary library; // last, so HOME points at it
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int games = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20000;
    const QString system = QStringLiteral("MAME");
    library.writeGames(system, games);
    library.writeWheelArt(system, games);
    mixed.writeGames(system, games);
    mixed.writeWheelArt(system, games, true);
    std::printf("threads: %d\n", QThread::idealThreadCount());

    QElapsedTimer clock;
    clock.start();
    const int listed = int(HyperSpinLibrary(library.root(), std::make_shared<FolderListingCache>())
                               .loadGames(system)
                               .size());
    std::printf("game list alone: %d games read in %.1f ms\n", listed, clock.nsecsElapsed() / 1e6);

    ImageCache pictures;
    ImageCache *cache = &pictures;
    const auto settings = library.settings(true);
    const auto mixedSettings = mixed.settings(true);
    const auto sharedListings = std::make_shared<FolderListingCache>();
    FolderListingCache &listings = *sharedListings;

    // Right after the files were written, while the folder still counts as changing.
    {
        const Entered fresh = enter(library, settings.get(), sharedListings, cache);
        std::printf("exact case, folder just written: %d of %d games in %.1f ms\n", fresh.games,
                    games, fresh.ms);
    }
    settle(library.root() + "/Media/" + system + "/Images/Wheel");
    settle(mixed.root() + "/Media/" + system + "/Images/Wheel");
    listings.clear();

    double bestExact = 1e9;
    double bestMixed = 1e9;
    for (int run = 1; run <= 3; ++run) {
        const int readsBefore = listings.listingReads();
        const Entered exact = enter(library, settings.get(), sharedListings, cache);
        const Entered other = enter(mixed, mixedSettings.get(), sharedListings, cache);
        bestExact = std::min(bestExact, exact.ms);
        bestMixed = std::min(bestMixed, other.ms);
        std::printf("run %d: exact case %d of %d games in %.1f ms; mixed case %d games in %.1f ms "
                    "(%d folder listings read)\n",
                    run, exact.games, games, exact.ms, other.games, other.ms,
                    listings.listingReads() - readsBefore);
    }
    std::printf("best: exact case %.1f ms, mixed case %.1f ms\n", bestExact, bestMixed);

    // A user who rests on the system in the main menu before Return: its wheel folder is judged
    // meanwhile in the background, and the entry finds the answers kept.
    for (int run = 1; run <= 3; ++run) {
        AppState state(settings.get(), library.root(), sharedListings);
        wiredState(state, cache);
        QElapsedTimer rest;
        rest.start();
        state.reloadSystems();
        while (state.judgingAhead())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        const double restMs = rest.nsecsElapsed() / 1e6;
        cache->waitForPrefetch();
        clock.restart();
        state.enterSelectedSystem();
        const double enterMs = clock.nsecsElapsed() / 1e6;
        std::printf("run %d after resting on the system (its folder judged in %.1f ms "
                    "meanwhile): %d games in %.1f ms\n",
                    run, restMs, state.gameCount(), enterMs);
        cache->waitForPrefetch();
        cache->clear();
    }

    {
        // The lookups alone, on one thread: every game's wheel art in each library, and the
        // exact-spelling probe (up to three existence tests) the lookups used before.
        const QStringList extensions = HyperSpinLibrary::imageExtensions();
        const auto lookups = [&](const bench::BenchLibrary &lib) {
            const HyperSpinLibrary hs(lib.root(), std::make_shared<FolderListingCache>());
            QElapsedTimer timer;
            timer.start();
            int found = 0;
            for (int i = 0; i < games; ++i)
                found +=
                    hs.wheelImageURL(system, QStringLiteral("game%1").arg(i)).isEmpty() ? 0 : 1;
            std::printf("%d found in %.1f ms", found, timer.nsecsElapsed() / 1e6);
        };
        for (int round = 1; round <= 2; ++round) {
            std::printf("lookups alone, round %d: exact case ", round);
            lookups(library);
            std::printf("; mixed case ");
            lookups(mixed);
            const QString wheel = library.root() + "/Media/" + system + "/Images/Wheel/";
            clock.restart();
            int probed = 0;
            for (int i = 0; i < games; ++i) {
                const QString base = wheel + QStringLiteral("game%1.").arg(i);
                for (const QString &extension : extensions) {
                    if (QFileInfo::exists(base + extension)) {
                        ++probed;
                        break;
                    }
                }
            }
            std::printf("; exact-spelling probe %d found in %.1f ms\n", probed,
                        clock.nsecsElapsed() / 1e6);
        }
    }

    {
        // The image cache around one enter, as the wheel sees it.
        AppState state(settings.get(), library.root(), sharedListings);
        wiredState(state, cache);
        state.reloadSystems();
        cache->waitForPrefetch();
        const int countBefore = cache->count();
        const int decodesBefore = cache->decodeCount();
        clock.restart();
        state.enterSelectedSystem();
        const double enterMs = clock.nsecsElapsed() / 1e6;
        const int countAfter = cache->count();
        const int decodesAfter = cache->decodeCount();
        // What the wheel's slots read after the enter: the entries around the selection.
        clock.restart();
        int entries = 0;
        for (int i = -7; i <= 7; ++i)
            entries += state.wheelModel()->get(state.gameIndex() + i).id.isEmpty() ? 0 : 1;
        const double listMs = clock.nsecsElapsed() / 1e6;
        cache->waitForPrefetch();
        std::printf("image cache: %d images before, %d right after an enter of %.1f ms (%d "
                    "prefetch decodes finished by then), %d / %lld bytes once the %d-item "
                    "prefetch window has loaded\n",
                    countBefore, countAfter, enterMs, decodesAfter - decodesBefore, cache->count(),
                    cache->totalBytes(), 2 * AppState::prefetchRadius + 1);
        std::printf("the wheel's %d slot entries read from the model in %.3f ms\n", entries,
                    listMs);
        cache->clear();
    }
    {
        const auto plain = library.settings(false);
        const Entered off = enter(library, plain.get(), sharedListings, cache);
        std::printf("filter off, for comparison: %d games in %.1f ms\n", off.games, off.ms);
    }
    {
        // The wheel-art check alone on one thread, every file judged from its bytes (a new filter
        // keeps no answers), then again with the answers kept.
        const QString wheel = library.root() + "/Media/" + system + "/Images/Wheel/";
        QStringList files;
        for (int i = 0; i < games; ++i)
            files.append(wheel + QStringLiteral("game%1.png").arg(i));
        for (int round = 1; round <= 3; ++round) {
            ArtFilter filter(0);
            clock.restart();
            int images = 0;
            for (const QString &file : files)
                images += filter.readsAsImage(file);
            const double judgedMs = clock.nsecsElapsed() / 1e6;
            clock.restart();
            for (const QString &file : files)
                images += filter.readsAsImage(file);
            std::printf("art check alone on one thread, round %d: %d files judged in %.1f ms, "
                        "%.1f ms with the answers kept (%d images)\n",
                        round, games, judgedMs, clock.nsecsElapsed() / 1e6, images / 2);
        }
    }
    {
        // What deciding by a full decode on one thread costs, measured on the first 1,000 files.
        const QString wheel = library.root() + "/Media/" + system + "/Images/Wheel/";
        clock.restart();
        int decoded = 0;
        for (int i = 0; i < 1000; ++i)
            decoded += QImage(wheel + QStringLiteral("game%1.png").arg(i)).isNull() ? 0 : 1;
        const double ms = clock.nsecsElapsed() / 1e6;
        std::printf("full decode on one thread, for comparison: %d files in %.1f ms (about %.0f ms "
                    "for %d)\n",
                    decoded, ms, ms * games / 1000, games);
    }
    std::printf("target: 1000 ms or less until the game wheel is built; mixed case no slower\n");
    return 0;
}
