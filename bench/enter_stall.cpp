// Entering a 20,000-game system with "hide games without wheel art" on, as the program does it (the
// list read on a worker): the GUI thread's longest stall from Return until the game wheel is shown,
// measured by a 1 ms timer that should tick throughout, with the wheel entries read the way the
// views read them when they change.
#include "AppState.h"
#include "AppWiring.h"
#include "BenchLibrary.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>

#include <algorithm>
#include <cstdio>

using namespace zephyrola;

int main(int argc, char **argv)
{
    bench::BenchLibrary library;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int games = 20000;
    library.writeGames(QStringLiteral("MAME"), games);
    library.writeWheelArt(QStringLiteral("MAME"), games);
    const auto settings = library.settings(true);

    for (int run = 1; run <= 3; ++run) {
        AppState state(settings.get(), library.root());
        state.setPrefetcher([](const QList<QUrl> &) {});
        state.setGameListRunner(gameListRunner());
        state.reloadSystems();
        QObject::connect(&state, &AppState::wheelItemsChanged, &state,
                         [&state] { state.property("wheelItems").toList(); });

        QElapsedTimer clock, sinceTick;
        qint64 longest = 0;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longest = std::max(longest, sinceTick.nsecsElapsed());
            sinceTick.restart();
        });
        QEventLoop loop;
        QObject::connect(&state, &AppState::systemEntered, &loop, &QEventLoop::quit);
        ticker.start();
        clock.start();
        sinceTick.start();
        state.enterSelectedSystem();
        const double returnMs = clock.nsecsElapsed() / 1e6;
        loop.exec();
        // One more tick after the wheel is shown, so the stall that showed it is counted.
        QEventLoop settle;
        QTimer::singleShot(5, &settle, &QEventLoop::quit);
        settle.exec();
        std::printf("run %d: %d games shown after %.1f ms; Return handled in %.2f ms; longest GUI "
                    "stall %.2f ms\n",
                    run, state.gameCount(), clock.nsecsElapsed() / 1e6, returnMs, longest / 1e6);
    }
    return 0;
}
