// move(by:) on a 20,000-game list: main-thread time per move, with the wheel-art prefetch and the
// debounced media refresh it starts.
#include "BenchLibrary.h"
#include "core/FolderListingCache.h"
#include "core/ImageCache.h"
#include "state/AppState.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace zephyrola;

namespace {

void report(const char *what, std::vector<qint64> times)
{
    std::sort(times.begin(), times.end());
    double sum = 0;
    for (qint64 t : times)
        sum += t;
    const auto at = [&](double q) {
        return times[std::min(times.size() - 1, size_t(q * times.size()))] / 1e3;
    };
    const auto over =
        std::count_if(times.begin(), times.end(), [](qint64 t) { return t > 500000; });
    std::printf("%s: %zu moves, mean %.1f us, median %.1f us, p99 %.1f us, max %.1f us, %td over "
                "500 us\n",
                what, times.size(), sum / times.size() / 1e3, at(0.5), at(0.99), times.back() / 1e3,
                over);
}

} // namespace

int main(int argc, char **argv)
{
    bench::BenchLibrary library;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int games = 20000;
    const QString system = QStringLiteral("MAME");
    library.writeGames(system, games);
    library.writeWheelArt(system, games);

    const auto settings = library.settings(false);
    ImageCache pictures;
    AppState state(settings.get(), library.root(), std::make_shared<FolderListingCache>());
    state.setPrefetcher([&pictures](const QList<QUrl> &urls) { pictures.prefetch(urls); });
    state.reloadSystems();
    state.enterSelectedSystem();
    std::printf("game list: %d games, wheel %d items\n", state.gameCount(), state.wheelCount());
    pictures.waitForPrefetch();

    // Scrolling as a held key does it: a move every 16 ms would give the prefetch time to run;
    // here moves come back to back, with events processed between them, the harder case.
    std::vector<qint64> times;
    QElapsedTimer clock;
    for (int step : {1, -1}) {
        times.clear();
        for (int i = 0; i < 5000; ++i) {
            clock.start();
            state.move(step);
            times.push_back(clock.nsecsElapsed());
            QCoreApplication::processEvents();
        }
        report(step > 0 ? "down" : "up", times);
    }
    times.clear();
    for (int i = 0; i < 2000; ++i) {
        clock.start();
        state.move(i % 2 ? 1 : -1);
        times.push_back(clock.nsecsElapsed());
    }
    report("back and forth without event processing", times);

    // The same without the image cache's prefetch, to tell its share from the state's own.
    pictures.waitForPrefetch();
    state.setPrefetcher([](const QList<QUrl> &) {});
    times.clear();
    for (int i = 0; i < 5000; ++i) {
        clock.start();
        state.move(1);
        times.push_back(clock.nsecsElapsed());
        QCoreApplication::processEvents();
    }
    report("down, prefetch not sent to the image cache", times);
    pictures.waitForPrefetch();
    std::printf("target: 0.5 ms (500 us) or less per move\n");
    return 0;
}
