// Entering a 20,000-game system with "hide games without wheel art" on, as the program does it (the
// list read on a worker): the GUI thread's longest stall from Return until the game wheel is shown,
// measured by a 1 ms timer that should tick throughout, with the front end's wheel view bound to
// the state's entries as the screen binds it.
#include "BenchLibrary.h"
#include "app/AppWiring.h"
#include "core/FolderListingCache.h"
#include "state/AppState.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>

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
        AppState state(settings.get(), library.root(), std::make_shared<FolderListingCache>());
        state.setPrefetcher([](const QList<QUrl> &) {});
        state.setGameListRunner(gameListRunner());
        state.reloadSystems();
        QQmlEngine engine;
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
