// Entering a 10,000-game system with "hide games without wheel art" on and every wheel PNG on disk:
// main-thread time until the game wheel is built, and the image cache before and after.
#include "AppState.h"
#include "BenchLibrary.h"
#include "HyperSpinLibrary.h"
#include "ImageCache.h"

#include <QElapsedTimer>
#include <QGuiApplication>

#include <algorithm>
#include <cstdio>

using namespace zephyrola;

int main(int argc, char **argv)
{
    bench::BenchLibrary library;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int games = 10000;
    const QString system = QStringLiteral("MAME");
    library.writeGames(system, games);
    library.writeWheelArt(system, games);
    std::printf("threads: %d\n", QThread::idealThreadCount());

    QElapsedTimer clock;
    clock.start();
    const int listed = int(HyperSpinLibrary(library.root()).loadGames(system).size());
    std::printf("game list alone: %d games read in %.1f ms\n", listed, clock.nsecsElapsed() / 1e6);

    ImageCache *cache = ImageCache::shared();
    const auto settings = library.settings(true);
    for (int run = 1; run <= 3; ++run) {
        AppState state(settings.get(), library.root());
        state.reloadSystems();
        cache->waitForPrefetch();
        const int countBefore = cache->count();
        const qint64 bytesBefore = cache->totalBytes();
        const int decodesBefore = cache->decodeCount();

        clock.restart();
        state.enterSelectedSystem();
        const double enterMs = clock.nsecsElapsed() / 1e6;
        const int countAfter = cache->count();
        const int decodesAfter = cache->decodeCount();
        clock.restart();
        const int entries = int(state.property("wheelItems").toList().size());
        const double listMs = clock.nsecsElapsed() / 1e6;
        cache->waitForPrefetch();

        std::printf(
            "run %d: entered with %d of %d games in %.1f ms (wheel %d items); image cache "
            "%d images / %lld bytes before, %d right after (%d prefetch decodes finished by then), "
            "%d / %lld bytes once the %d-item prefetch window has loaded\n",
            run, state.gameCount(), games, enterMs, state.wheelCount(), countBefore, bytesBefore,
            countAfter, decodesAfter - decodesBefore, cache->count(), cache->totalBytes(),
            2 * AppState::prefetchRadius + 1);
        std::printf("       the wheel entries as a QML list (%d) built in %.1f ms on first read\n",
                    entries, listMs);
        cache->clear();
    }
    {
        const auto plain = library.settings(false);
        AppState state(plain.get(), library.root());
        state.reloadSystems();
        clock.restart();
        state.enterSelectedSystem();
        std::printf("filter off, for comparison: %d games in %.1f ms\n", state.gameCount(),
                    clock.nsecsElapsed() / 1e6);
        cache->waitForPrefetch();
        cache->clear();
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
    std::printf("target: 1000 ms or less until the game wheel is built\n");
    return 0;
}
