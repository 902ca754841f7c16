// What the editor's canvas asks on every pointer move while dragging: the size, centre and hit
// test of each layer of an eight-layer theme, with the dragged layer's centre written each time.
#include "BenchLibrary.h"
#include "core/ImageCache.h"
#include "editor/ThemeDocument.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace zephyrola;

namespace {

// Creates the file's folder first, so paths under folders not yet made work; an existing file is
// overwritten.
void write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
}

// Sorts `us` in place, so the caller's order is lost. The p99 is the value at index size*99/100:
// for the 2000 moves that is index 1980. Every vector passed here gets at least 2000 values.
void report(const char *what, std::vector<double> &us)
{
    std::sort(us.begin(), us.end());
    double sum = 0;
    for (double v : us)
        sum += v;
    std::printf("%-8s mean %.2f us, p99 %.2f us, max %.2f us over %zu calls (target 100 us)\n",
                what, sum / us.size(), us[us.size() * 99 / 100], us.back(), us.size());
}

} // namespace

int main(int argc, char **argv)
{
    bench::BenchLibrary library;
    QCoreApplication app(argc, argv);

    const QString source = library.root() + "/source";
    // Five layer elements; the background and particle pictures make up the rest of the eight
    // layers counted by layerOrder().
    write(source + "/Theme.xml",
          "<Theme><video x=\"512\" y=\"384\" w=\"360\" h=\"480\" r=\"5\"/>"
          "<artwork1 x=\"200\" y=\"200\"/><artwork2 x=\"800\" y=\"200\" r=\"30\"/>"
          "<artwork3 x=\"200\" y=\"600\"/><artwork4 x=\"800\" y=\"600\"/></Theme>");
    write(source + "/Background.png", bench::noisePng(1024, 768));
    for (int n = 1; n <= 4; ++n)
        write(source + QStringLiteral("/Artwork%1.png").arg(n), bench::noisePng(500, 400));
    write(source + "/Video.png", bench::noisePng(400, 520));
    write(source + "/Particle.png", bench::noisePng(1024, 768));
    // The package goes under the MAME themes folder of the temporary home, and its source files
    // stay in place.
    const QString zipPath = library.root() + "/Media/MAME/Themes/eight.zip";
    QDir().mkpath(QFileInfo(zipPath).absolutePath());
    QProcess zip;
    zip.setWorkingDirectory(source);
    zip.start("zip", {"-q", "-r", "-X", zipPath, "."});
    zip.waitForFinished(-1);

    ImageCache pictures;
    auto doc = ThemeDocument::open("MAME", "eight", zipPath, &pictures);
    if (!doc) {
        std::printf("could not open the package\n");
        return 1;
    }
    // Taken once, so every step queries the same list even though setCenter() keeps moving one
    // layer.
    const QList<LayerKind> layers = doc->layerOrder();
    std::printf("layers: %lld\n", qint64(layers.size()));
    std::vector<double> sizeUs, centerUs, hitUs, moveUs;
    QElapsedTimer clock;
    auto *random = QRandomGenerator::global();
    const LayerKind dragged = LayerKind::artworkLayer(2);
    // Each step puts the pointer at a random point on the 1024×768 stage and writes the dragged
    // layer's centre there, as a move drag does, before running the read queries.
    for (int step = 0; step < 2000; ++step) {
        const QPointF pointer(random->bounded(1024.0), random->bounded(768.0));
        // start() restarts the clock, so each sample covers only the call that follows it.
        clock.start();
        doc->setCenter(pointer, dragged);
        moveUs.push_back(clock.nsecsElapsed() / 1e3);
        for (const LayerKind &layer : layers) {
            clock.start();
            const QSizeF s = doc->size(layer);
            sizeUs.push_back(clock.nsecsElapsed() / 1e3);
            clock.start();
            const QPointF c = doc->center(layer);
            centerUs.push_back(clock.nsecsElapsed() / 1e3);
            // The results are kept only so the calls stay in place; only their timing matters.
            Q_UNUSED(s);
            Q_UNUSED(c);
        }
        clock.start();
        // The hit test runs at the same point the dragged layer was just moved to.
        const auto hit = doc->layerAt(pointer);
        hitUs.push_back(clock.nsecsElapsed() / 1e3);
        Q_UNUSED(hit);
    }
    report("size", sizeUs);
    report("center", centerUs);
    report("hit", hitUs);
    report("move", moveUs);
    return 0;
}
