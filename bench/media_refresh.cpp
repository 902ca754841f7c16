// The media refresh when a game whose theme is a 10 MB package is selected: how long the refresh
// holds the GUI thread, the longest stall of the GUI thread's event loop while the theme is built,
// and the time until the theme is shown; then the same game again, with the theme cached.
#include "BenchLibrary.h"
#include "app/AppWiring.h"
#include "core/FolderListingCache.h"
#include "state/AppState.h"
#include "themes/ThemeLoader.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cstdio>

using namespace zephyrola;

namespace {

bool writeThemePackage(const QString &root, const QString &zip)
{
    const QString staging = root + "/../staging";
    QDir().mkpath(staging);
    QFile background(staging + "/Background.png");
    background.open(QIODevice::WriteOnly);
    background.write(bench::noisePng(1600, 1600));
    background.close();
    QFile xml(staging + "/Theme.xml");
    xml.open(QIODevice::WriteOnly);
    xml.write("<Theme><video x=\"512\" y=\"384\" w=\"320\" h=\"240\"/></Theme>\n");
    xml.close();
    QDir().mkpath(QFileInfo(zip).absolutePath());
    QProcess process;
    process.setWorkingDirectory(staging);
    process.start("zip", {"-q", "-0", "-r", zip, "."});
    return process.waitForFinished(60000) && process.exitCode() == 0;
}

// Selects the game at index and measures the refresh; the GUI thread's event loop is watched with
// a 1 ms timer until the theme is there.
void visit(AppState &state, int index, const char *label)
{
    while (state.gameIndex() != index)
        state.move(1);
    QElapsedTimer clock;
    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, sinceTick.nsecsElapsed());
        sinceTick.restart();
    });

    clock.start();
    sinceTick.start();
    ticker.start();
    state.refreshMedia();
    const qint64 refresh = clock.nsecsElapsed();
    longestGap = std::max(longestGap, sinceTick.nsecsElapsed());
    if (state.themePending()) {
        QEventLoop loop;
        QObject::connect(&state, &AppState::themeArrived, &loop, &QEventLoop::quit);
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    const qint64 ready = clock.nsecsElapsed();
    ticker.stop();
    std::printf("%s: refresh held the GUI thread %.2f ms; longest event-loop stall %.2f ms; theme "
                "%s after %.1f ms\n",
                label, refresh / 1e6, longestGap / 1e6, state.hasTheme() ? "shown" : "none",
                ready / 1e6);
}

} // namespace

int main(int argc, char **argv)
{
    bench::BenchLibrary library;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    library.writeGames("MAME", 3);
    const QString zip = library.root() + "/Media/MAME/Themes/game1.zip";
    if (!writeThemePackage(library.root(), zip)) {
        std::printf("could not make the theme package (is zip installed?)\n");
        return 1;
    }
    std::printf("theme package: %.1f MB\n", QFileInfo(zip).size() / 1e6);
    ThemeLoader::Options options = ThemeLoader::defaultOptions();
    options.libraryRoot = library.root();
    options.cacheRoot = library.root() + "/../theme-cache";
    ThemeLoader themes(options);

    const auto settings = library.settings(false);
    AppState state(settings.get(), library.root(), std::make_shared<FolderListingCache>());
    state.setThemeSource(themeSource(themes));
    state.reloadSystems();
    state.enterSelectedSystem();
    visit(state, 1, "first visit");
    visit(state, 2, "another game, without a theme package");
    visit(state, 1, "second visit");
    std::printf("target: the GUI thread blocked under 16 ms (one frame)\n");
    return 0;
}
