// Entering a system as the program does it (the list read on a worker): the time from Return until
// the game wheel is shown, and the GUI thread's longest stall meanwhile, measured by a 1 ms timer
// that should tick throughout, with the front end's wheel view bound to the state's entries as the
// screen binds it.
// Usage: bench_enter_stall [games [games with wheel art [on|off [lean]]]]
//   defaults: 20000 games, all with art, "hide games without wheel art" on; "lean" writes about 100
//   bytes a game (655000 games then stay under the 64 MB list cap).
#include "BenchLibrary.h"
#include "app/AppWiring.h"
#include "base/EngineServices.h"
#include "core/FolderListingCache.h"
#include "core/ImageCache.h"
#include "state/AppState.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

using namespace zephyrola;

namespace {

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    configureAllocator();
    bench::BenchLibrary library;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int games = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20000;
    const int art = argc > 2 ? std::clamp(std::atoi(argv[2]), 0, games) : games;
    const bool filter = argc > 3 ? std::strcmp(argv[3], "off") != 0 : true;
    const bool lean = argc > 4 && std::strcmp(argv[4], "lean") == 0;
    library.writeGames(QStringLiteral("MAME"), games, lean);
    if (art > 0)
        library.writeWheelArt(QStringLiteral("MAME"), art);
    // A library is on disk well before it is browsed: the art filter keeps no answer for a file
    // changed within its settle time (2 s), so the first entry waits until the files are that old.
    QThread::msleep(2100);
    const auto settings = library.settings(filter);
    std::printf("%d games, %d with wheel art, filter %s%s\n", games, art, filter ? "on" : "off",
                lean ? ", lean list" : "");

    for (int run = 1; run <= 3; ++run) {
        AppState state(settings.get(), library.root(), std::make_shared<FolderListingCache>());
        state.setPrefetcher([](const QList<QUrl> &) {});
        QThreadPool gameLists;
        gameLists.setMaxThreadCount(1);
        state.setGameListRunner(gameListRunner(gameLists));
        state.reloadSystems();
        ImageCache pictures;
        QQmlEngine engine;
        provideService(&engine, &pictures);
        QQmlComponent component(&engine);
        component.setData("import Zephyrola.FrontEnd\n"
                          "WheelView { required property var appState; width: 560; height: 1080\n"
                          "  model: appState.wheelModel; selectedIndex: appState.selectedIndex }",
                          QUrl("qrc:/bench/Bench.qml"));
        std::unique_ptr<QObject> wheel(
            component.createWithInitialProperties({{"appState", QVariant::fromValue(&state)}}));
        if (!wheel) {
            std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
            return 1;
        }

        QElapsedTimer clock, sinceTick;
        qint64 longest = 0;
        // On a loaded machine a wall-clock gap may be the scheduler's: the GUI thread's own
        // processor time between two ticks is the work it did in one step.
        double longestCpu = 0;
        double cpuAtTick = threadCpuMs();
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longest = std::max(longest, sinceTick.nsecsElapsed());
            sinceTick.restart();
            const double cpu = threadCpuMs();
            longestCpu = std::max(longestCpu, cpu - cpuAtTick);
            cpuAtTick = cpu;
        });
        QEventLoop loop;
        QObject::connect(&state, &AppState::systemEntered, &loop, &QEventLoop::quit);
        ticker.start();
        clock.start();
        sinceTick.start();
        cpuAtTick = threadCpuMs();
        state.enterSelectedSystem();
        const double returnMs = clock.nsecsElapsed() / 1e6;
        loop.exec();
        // One more tick after the wheel is shown, so the stall that showed it is counted.
        QEventLoop settle;
        QTimer::singleShot(5, &settle, &QEventLoop::quit);
        settle.exec();
        std::printf("run %d: %d games shown after %.1f ms; Return handled in %.2f ms; longest GUI "
                    "stall %.2f ms (longest GUI step %.2f ms of processor time)\n",
                    run, state.gameCount(), clock.nsecsElapsed() / 1e6, returnMs, longest / 1e6,
                    longestCpu);

        // Back to the main menu: the list is let go of.
        longest = 0;
        longestCpu = 0;
        sinceTick.restart();
        cpuAtTick = threadCpuMs();
        clock.restart();
        state.back();
        const double backMs = clock.nsecsElapsed() / 1e6;
        QEventLoop after;
        QTimer::singleShot(300, &after, &QEventLoop::quit);
        after.exec();
        std::printf("       back handled in %.2f ms; longest GUI stall in the 300 ms after %.2f ms "
                    "(longest GUI step %.2f ms of processor time)\n",
                    backMs, std::max(backMs, longest / 1e6), std::max(backMs, longestCpu));

        // The same system again, as a user who went back by mistake would.
        longest = 0;
        longestCpu = 0;
        sinceTick.restart();
        cpuAtTick = threadCpuMs();
        clock.restart();
        state.enterSelectedSystem();
        loop.exec();
        std::printf("       entered again: %d games shown after %.1f ms; longest GUI stall %.2f ms "
                    "(longest GUI step %.2f ms of processor time)\n",
                    state.gameCount(), clock.nsecsElapsed() / 1e6, longest / 1e6, longestCpu);
    }
    return 0;
}
