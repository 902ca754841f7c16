// First and second visit of a game whose theme is a 10 MB package: how long the GUI thread is
// blocked, and how long until the theme is ready. Runs in a private temporary home.
#include "BenchLibrary.h"
#include "themes/ThemeLoader.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

using namespace zephyrola;

namespace {

void write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
}

struct Visit
{
    double callMs = 0;   // time inside the call on the GUI thread
    double maxGapMs = 0; // longest the GUI event loop went without running, while waiting
    double readyMs = 0;  // from the call until the theme arrived
    int layers = 0;
};

// One asynchronous visit, with a 1 ms timer watching the GUI event loop.
Visit visitAsync(ThemeLoader &loader, const QString &system, const QString &theme)
{
    Visit visit;
    QEventLoop loop;
    QElapsedTimer clock;
    QElapsedTimer sinceTick;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        visit.maxGapMs = std::max(visit.maxGapMs, sinceTick.nsecsElapsed() / 1e6);
        sinceTick.restart();
    });
    bool done = false;
    clock.start();
    loader.loadAsync(system, theme, QString(), &loop, [&](std::optional<HSTheme> result) {
        visit.readyMs = clock.nsecsElapsed() / 1e6;
        visit.layers = result ? result->count() : 0;
        done = true;
        loop.quit();
    });
    visit.callMs = clock.nsecsElapsed() / 1e6;
    sinceTick.start();
    ticker.start();
    if (!done)
        loop.exec();
    visit.maxGapMs = std::max(visit.maxGapMs, sinceTick.nsecsElapsed() / 1e6);
    return visit;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

void report(const char *what, const QList<Visit> &visits)
{
    QList<double> call, gap, ready;
    for (const Visit &v : visits) {
        call << v.callMs;
        gap << v.maxGapMs;
        ready << v.readyMs;
    }
    std::printf("%-44s GUI call %7.3f ms | longest GUI stall %7.3f ms | ready after %8.2f ms "
                "(median of %d, %d layers)\n",
                what, median(call), median(gap), median(ready), int(visits.size()),
                visits.isEmpty() ? 0 : visits.first().layers);
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home(QDir::tempPath() + "/zephyrola-bench-XXXXXX");
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + "/.cache").toUtf8());
    QCoreApplication app(argc, argv);
    const int rounds = 7;

    // The package: noise pictures (incompressible) and a theme XML, zipped with the real zip.
    const QString source = home.path() + "/source";
    write(source + "/Theme.xml",
          R"(<Theme><video x="512" y="384"/><artwork1 x="100" y="100" type="grow"/>
<artwork2 x="900" y="100"/><artwork3 x="100" y="700"/><artwork4 x="900" y="700"/></Theme>)");
    write(source + "/Background.png", bench::noisePng(1200, 800));
    for (int n = 1; n <= 4; ++n)
        write(source + QStringLiteral("/Artwork%1.png").arg(n), bench::noisePng(720, 540));
    write(source + "/Video.png", bench::noisePng(480, 360));
    const QString themes = home.path() + "/Zephyrola/Media/MAME/Themes";
    QDir().mkpath(themes);
    QProcess zip;
    zip.setWorkingDirectory(source);
    zip.start("zip", {"-q", "-r", "-X", themes + "/pacman.zip", "."});
    zip.waitForFinished(120000);
    std::printf("package: %.1f MB\n", QFileInfo(themes + "/pacman.zip").size() / 1048576.0);

    ThemeLoader loader; // on the benchmark's home
    QList<Visit> first, second, reuse, sync;
    for (int i = 0; i < rounds; ++i) {
        loader.invalidateCache("MAME", "pacman");
        first << visitAsync(loader, "MAME", "pacman");
        second << visitAsync(loader, "MAME", "pacman");
        loader.clearMemoryCache(); // a later run: the unpacked folder is reused
        reuse << visitAsync(loader, "MAME", "pacman");

        // The same first visit done synchronously on the GUI thread, for comparison.
        loader.invalidateCache("MAME", "pacman");
        QElapsedTimer clock;
        clock.start();
        const auto theme = loader.load("MAME", "pacman", QString());
        Visit v;
        v.callMs = v.maxGapMs = v.readyMs = clock.nsecsElapsed() / 1e6;
        v.layers = theme ? theme->count() : 0;
        sync << v;
    }
    report("first visit, built off the GUI thread", first);
    report("second visit (in-memory cache)", second);
    report("next run (unpacked folder reused)", reuse);
    report("first visit, synchronous load()", sync);

    QElapsedTimer clock;
    clock.start();
    const int lookups = 100000;
    int found = 0;
    for (int i = 0; i < lookups; ++i)
        found += loader.cached("MAME", "pacman", QString()).has_value();
    std::printf("cached() lookup on the GUI thread: %.2f us each (%d hits)\n",
                clock.nsecsElapsed() / 1e3 / lookups, found);
    return 0;
}
