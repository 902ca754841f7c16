// Saving a 10 MB theme package in the editor with one resized layer: time from Save to "Saved" and
// the longest the GUI event loop went without running meanwhile. Runs in a private temporary home.
#include "BenchLibrary.h"
#include "core/ImageCache.h"
#include "editor/EditorWorker.h"
#include "editor/ThemeEditorModel.h"
#include "themes/ThemeLoader.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cstdio>

using namespace zephyrola;

namespace {

// Creates the file's folder first; an existing file is overwritten.
void write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
}

// Runs the event loop until `signal` arrives, watching the loop with a 1 ms timer. Returns the
// time until then; `maxGapMs` gets the longest the loop did not run.
template <typename Signal>
double waitWatching(ThemeEditorModel &model, Signal signal, double &maxGapMs)
{
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    // Connected before exec(), so the first emission of `signal` ends the loop.
    QObject::connect(&model, signal, &loop, &QEventLoop::quit);
    QTimer watch;
    watch.setInterval(1);
    // Starting from the call's own time means a stall before the first tick is counted too.
    qint64 last = clock.nsecsElapsed();
    maxGapMs = 0;
    // With a 1 ms interval, a gap well above 1 ms means the loop was busy. If it blocks for 40 ms,
    // the next tick finds now - last ≈ 40 ms.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        maxGapMs = std::max(maxGapMs, (now - last) / 1e6);
        last = now;
    });
    watch.start();
    loop.exec();
    // Total time since entry, including the wait, in milliseconds.
    return clock.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    bench::BenchLibrary library;
    QCoreApplication app(argc, argv);

    const QString source = library.root() + "/source";
    write(source + "/Theme.xml",
          "<Theme><video x=\"512\" y=\"384\"/><artwork1 x=\"300\" y=\"300\"/>"
          "<artwork2 x=\"700\" y=\"300\"/></Theme>");
    write(source + "/Background.png", bench::noisePng(1024, 768));
    // A large noise picture makes the package big and makes each resample of it costly.
    write(source + "/Artwork1.png", bench::noisePng(900, 700));
    write(source + "/Artwork2.png", bench::noisePng(600, 500));
    write(source + "/Video.png", bench::noisePng(400, 300));
    write(source + "/Particle.png", bench::noisePng(1024, 768));
    const QString themes = library.root() + "/Media/MAME/Themes";
    QDir().mkpath(themes);
    QProcess zip;
    zip.setWorkingDirectory(source);
    zip.start("zip", {"-q", "-r", "-X", themes + "/big.zip", "."});
    zip.waitForFinished(-1);
    // The source is removed once zipped, so only the package remains on disk.
    QDir(source).removeRecursively();
    std::printf("package: %.1f MB\n", QFileInfo(themes + "/big.zip").size() / 1e6);

    ImageCache pictures;
    ThemeLoader::Options options = ThemeLoader::defaultOptions();
    // Points the loader at the temporary home, so "big" is looked up there.
    options.libraryRoot = library.root();
    ThemeLoader loader(options);
    EditorWorker worker;
    ThemeEditorModel model(library.root(), &pictures, &loader, &worker);
    model.reloadSystems();
    double gap = 0;
    model.open("big");
    // open() returns before the package is shown, so the time and the worst stall come from
    // waiting for openFinished.
    const double openMs = waitWatching(model, &ThemeEditorModel::openFinished, gap);
    if (!model.doc()) {
        std::printf("could not open the package\n");
        return 1;
    }
    std::printf("open: %.0f ms until shown, GUI loop blocked at most %.1f ms\n", openMs, gap);

    const LayerKind artwork = LayerKind::artworkLayer(1);
    double worstReady = 0;
    double worstGap = 0;
    double worstCall = 0;
    for (int run = 0; run < 5; ++run) {
        // Alternately shrink and grow the layer, so every save resamples a large PNG.
        const QSizeF size = model.doc()->size(artwork);
        // Run 0 halves the size and run 1 doubles it back. The layer alternates between half and
        // full size, so each save has a real change to write.
        model.doc()->setSize(size * (run % 2 ? 2.0 : 0.5), artwork);
        QElapsedTimer call;
        call.start();
        // save() is timed apart from the wait because it runs on the GUI thread outside the
        // watched loop, where the 1 ms timer cannot see it.
        model.save();
        const double callMs = call.nsecsElapsed() / 1e6;
        const double readyMs = callMs + waitWatching(model, &ThemeEditorModel::saveFinished, gap);
        std::printf("save %d: %s  %.0f ms to status, save() call %.2f ms, GUI loop blocked at most "
                    "%.1f ms\n",
                    run + 1, qPrintable(model.status()), readyMs, callMs, gap);
        worstReady = std::max(worstReady, readyMs);
        worstGap = std::max(worstGap, gap);
        worstCall = std::max(worstCall, callMs);
    }
    // The worst block is the larger of the loop gaps and the save() call itself, for the same
    // reason.
    std::printf("worst: %.0f ms to \"Saved\" (target 1000), GUI blocked %.1f ms (target 16)\n",
                worstReady, std::max(worstGap, worstCall));
    return 0;
}
