// Export time and peak memory of zephyrola-swf2png on a movie shaped like a real theme layer: a
// 1024 x 768 stage, full-screen bitmaps (JPEG, JPEG with alpha, lossless with alpha), a gradient,
// and a sprite of 300 frames on a main timeline of as many frames; then on hostile movies; then
// the time from asking for a theme with one SWF layer to having it while two other packages' SWF
// exports hang.
#include "HostileSwf.h"
#include "SwfWriter.h"
#include "themes/SWFExporter.h"
#include "themes/ThemeLoader.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <sys/wait.h>

using namespace zephyrola::test;

namespace {

// The exporter built beside this benchmark (<build>/bench).
QString exporterTool()
{
    // The path is relative to the directory of the running benchmark, so the exporter must sit at
    // <build>/src/app beside <build>/bench.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../src/app/zephyrola-swf2png");
}

// A 1024x768 diagonal gradient with 400 random ellipses; the generator is seeded with 42, so equal
// colours always give equal pixels and exports can be compared from run to run.
QImage artwork(QColor from, QColor to, bool alpha)
{
    QImage image(1024, 768, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 1024, 768);
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    painter.fillRect(image.rect(), gradient);
    QRandomGenerator random(42);
    for (int i = 0; i < 400; ++i) {
        painter.setBrush(QColor::fromRgb(random.generate()));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QPointF(random.bounded(1024), random.bounded(768)),
                            random.bounded(5, 60), random.bounded(5, 60));
    }
    painter.end();
    // With alpha set, each pixel's alpha follows its column, (x / 4) % 256, rising from 0 at the
    // left edge to 255 at the right: x = 1020 gives 255.
    if (alpha) {
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                QColor c = image.pixelColor(x, y);
                c.setAlpha((x / 4) % 256);
                image.setPixelColor(x, y, c);
            }
    }
    return image;
}

QByteArray themeMovie()
{
    // Tags are appended in the order they are written here, and cws() returns the finished movie
    // in its compressed form.
    SwfWriter w(QSize(1024, 768));
    const QRect stage(0, 0, 1024, 768);
    const QTransform pixelSize = QTransform::fromScale(20, 20);
    // 1: JPEG; 2: JPEG with an alpha plane; 3: lossless with alpha.
    const QByteArray jpeg =
        SwfWriter::jpeg(artwork(QColor(20, 40, 90), QColor(200, 120, 40), false));
    // Bitmap 1: the first artwork as a JPEG, preceded by its id.
    w.tag(21, SwfBits().u16(1).raw(jpeg).bytes());
    const QByteArray jpeg2 =
        SwfWriter::jpeg(artwork(QColor(90, 20, 40), QColor(40, 200, 120), false));
    // One alpha byte per pixel, row by row, (y / 3) % 256, so alpha steps up every third row from
    // 0 at the top to 255 at row 765 and stays below 256 through row 767.
    QByteArray alpha;
    for (int y = 0; y < 768; ++y)
        for (int x = 0; x < 1024; ++x)
            alpha += char((y / 3) % 256);
    // Bitmap 2: id, then the JPEG's length, so a reader can tell where the JPEG ends, then the
    // JPEG and the zlib-compressed alpha plane.
    w.tag(
        35,
        SwfBits().u16(2).u32(quint32(jpeg2.size())).raw(jpeg2).raw(SwfWriter::zlib(alpha)).bytes());
    // Bitmap 3: the third artwork, with the column alpha, stored lossless with its alpha.
    w.tag(36, SwfWriter::losslessDirect(3, artwork(QColor(0, 0, 0), QColor(255, 255, 255), true),
                                        true));
    // Shapes 11, 12 and 13 (10 + id) each cover the whole stage with bitmap 1, 2 or 3.
    for (int id = 1; id <= 3; ++id)
        w.tag(32, SwfWriter::rectangleShape(10 + id, stage,
                                            SwfWriter::bitmapFill(0x41, id, pixelSize)));
    const QTransform square =
        QTransform::fromScale(20480.0 / 32768, 1) * QTransform::fromTranslate(10240, 0);
    // Shape 20 covers the stage with a two-stop gradient from red to blue, both stops at alpha 60.
    w.tag(32, SwfWriter::rectangleShape(
                  20, stage,
                  SwfWriter::gradientFill(
                      0x10, square, {{0, QColor(255, 0, 0, 60)}, {255, QColor(0, 0, 255, 60)}})));
    // A 300-frame sprite: a 200 x 200 bitmap tile sliding and fading in.
    w.tag(32, SwfWriter::rectangleShape(21, QRect(0, 0, 200, 200),
                                        SwfWriter::bitmapFill(0x40, 1, pixelSize)));
    // The sprite's first record places shape 21 at depth 1 with no transform.
    QByteArray frames = SwfWriter::record(26, SwfWriter::place2(1, 21, QTransform()));
    for (int f = 0; f < 300; ++f) {
        // Each of the 300 frames then changes what is at depth 1, moving it by (f * 2, f) pixels
        // and setting the alpha multiplier to f * 256 / 300, which is 0 at frame 0, 128 at frame
        // 150 and 255 at frame 299, and then ends the frame.
        frames += SwfWriter::record(
            26,
            SwfWriter::place2(
                1, -1, SwfWriter::pixels(f * 2, f),
                SwfWriter::colorTransform({256, 256, 256, f * 256 / 300}, {0, 0, 0, 0}), 0, true));
        frames += SwfWriter::record(1, {});
    }
    // Sprite 30 holds those 300 frames.
    w.tag(39, SwfWriter::define(30, frames, 300));
    // Depths 1 to 5 stack the three bitmap shapes, the gradient and the sprite in that order, and
    // the main timeline then gets 300 frames, as many as the sprite.
    w.tag(26, SwfWriter::place2(1, 11, QTransform()));
    w.tag(26, SwfWriter::place2(2, 12, QTransform()));
    w.tag(26, SwfWriter::place2(3, 13, QTransform()));
    w.tag(26, SwfWriter::place2(4, 20, QTransform()));
    w.tag(26, SwfWriter::place2(5, 30, QTransform()));
    for (int f = 0; f < 300; ++f)
        w.showFrame();
    return w.cws();
}

// Makes the parent folders first; true only when the file opens and the whole byte array is
// written.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A flat dark cyan PNG of the given size, encoded in memory.
QByteArray pngBytes(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Runs zip inside the folder, so archive entries are relative to it with no folder prefix; false
// when zip cannot start, fails, or takes more than 60 s.
bool zipFolder(const QString &folder, const QString &zip)
{
    QDir().mkpath(QFileInfo(zip).absolutePath());
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral("zip"),
                  {QStringLiteral("-q"), QStringLiteral("-r"), zip, QStringLiteral(".")});
    return process.waitForFinished(60000) && process.exitCode() == 0;
}

void hostileFiles(const QTemporaryDir &dir)
{
    // Each JPEG body is its bitmap id followed by what jpegClaiming(4096) returns.
    const auto jpegs = [](int id) { return SwfBits().u16(id).raw(jpegClaiming(4096)).bytes(); };
    // Complete pixel data (4096 x 4096 clear pixels), which compresses to some 64 KB.
    const QByteArray pixels = SwfWriter::zlib(QByteArray(4096 * 4096 * 4, '\0'));
    // A bitmap body of id, a format byte, width and height of 4096, then the compressed pixels;
    // all eight bitmaps reuse the one compressed buffer.
    const auto lossless = [&pixels](int id) {
        return SwfBits().u16(id).u8(5).u16(4096).u16(4096).raw(pixels).bytes();
    };
    // Each movie is paired with the label printed beside its result.
    const std::vector<std::pair<const char *, QByteArray>> movies{
        {"four JPEGs claiming 4096x4096", bitmapsDrawn(4, 21, jpegs)},
        {"eight lossless bitmaps of 4096x4096", bitmapsDrawn(8, 36, lossless)},
        {"four shapes of 1.9 million edges", manyEdges(4, 1900000)},
        {"a 100x100 shape placed 60,000 times", placedOften(100, 60000)},
        {"a clip mask crossing itself 90,000 times", selfCrossingClip(150)},
        {"450,000 edges across the stage", stageWideEdges(450000)},
        {"a progressive JPEG of 20,000 scans",
         bitmapsDrawn(
             1, 21,
             [](int id) { return SwfBits().u16(id).raw(manyScansJpeg(1024, 20000)).bytes(); })},
    };
    std::printf("hostile movies (targets: <= 2 s of processor time, <= 256 MB):\n");
    for (const auto &[name, movie] : movies) {
        // Every movie overwrites the same hostile.swf, .png and .log, so only the last movie's
        // files remain; a failed write ends the whole list early.
        const QString swf = dir.filePath(QStringLiteral("hostile.swf"));
        QFile file(swf);
        if (!file.open(QIODevice::WriteOnly) || file.write(movie) != movie.size())
            return;
        file.close();
        // runMeasured gives processor seconds, wall milliseconds, peak bytes, success and the
        // collected error text for one exporter run.
        const MeasuredRun run = runMeasured(exporterTool(), swf, dir.filePath(QStringLiteral("hostile.png")),
                                            dir.filePath(QStringLiteral("hostile.log")));
        // A run that does not succeed prints as refused, followed by the error text it collected.
        std::printf("  %-42s %6.1f KB: %5.2f s processor, %5lld ms wall, peak %6.1f MB, %s (%s)\n",
                    name, movie.size() / 1024.0, run.cpuSeconds, run.ms, run.peakBytes / 1048576.0,
                    run.succeeded ? "drawn" : "refused", run.errors.trimmed().constData());
    }
}

// Milliseconds from asking for a theme not built before to having it, median of `count`.
double themeDelivery(zephyrola::ThemeLoader &loader, const QString &prefix, int count)
{
    // Each request uses a new system name, the prefix plus i, so no iteration can be served a
    // theme built in an earlier one.
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        const QString system = prefix + QString::number(i);
        // context is handed to loadAsync with the callback and lives only for this iteration.
        QObject context;
        QEventLoop loop;
        QElapsedTimer clock;
        clock.start();
        bool got = false;
        // The callback records whether a theme arrived and quits the loop; otherwise the 60 s
        // single shot quits it, so a lost callback costs a minute and prints as no theme.
        loader.loadAsync(system, QStringLiteral("game"), QString(), &context,
                         [&](std::optional<zephyrola::HSTheme> theme) {
                             got = theme.has_value();
                             loop.quit();
                         });
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        loop.exec();
        times.push_back(clock.nsecsElapsed() / 1e6);
        if (!got)
            std::printf("  (no theme for %s)\n", qPrintable(system));
    }
    std::sort(times.begin(), times.end());
    // Upper median: with 10 times this is the sixth smallest.
    return times[times.size() / 2];
}

void themesWhileExportsHang(const QTemporaryDir &dir, const QString &exporter)
{
    const QString library = dir.filePath(QStringLiteral("library"));
    const QString source = dir.filePath(QStringLiteral("source"));
    // A package with one SWF layer, the real-shaped movie, 10 of them for each measurement.
    writeFile(source + QStringLiteral("/flash/Theme.xml"), "<Theme><artwork1/></Theme>");
    writeFile(source + QStringLiteral("/flash/Background.png"), pngBytes(1024, 768));
    writeFile(source + QStringLiteral("/flash/artwork1.swf"), themeMovie());
    const QString flashZip = dir.filePath(QStringLiteral("flash.zip"));
    zipFolder(source + QStringLiteral("/flash"), flashZip);
    // The same zip is copied to Media/Before 0 to 9 and Media/During 0 to 9, so every timed
    // request has its own package that has not been built.
    for (const char *prefix : {"Before ", "During "})
        for (int i = 0; i < 10; ++i) {
            const QString themes = library + QStringLiteral("/Media/") + QLatin1String(prefix) +
                                   QString::number(i) + QStringLiteral("/Themes");
            QDir().mkpath(themes);
            QFile::copy(flashZip, themes + QStringLiteral("/game.zip"));
        }
    // Packages whose five SWF layers never finish exporting.
    writeFile(source + QStringLiteral("/hang/Theme.xml"),
              "<Theme><artwork1/><artwork2/><artwork3/><artwork4/></Theme>");
    // These layers hold only the text "hang", which the stub exporter checks for; with Theme.xml
    // listing four artworks plus background.swf, each package has five SWF files.
    for (const char *layer : {"background", "artwork1", "artwork2", "artwork3", "artwork4"})
        writeFile(source + QStringLiteral("/hang/") + QLatin1String(layer) + QStringLiteral(".swf"),
                  "hang");
    // Two hanging packages, Hang 0 and Hang 1.
    for (int i = 0; i < 2; ++i)
        zipFolder(source + QStringLiteral("/hang"), library + QStringLiteral("/Media/Hang ") +
                                                        QString::number(i) +
                                                        QStringLiteral("/Themes/game.zip"));

    zephyrola::ThemeLoader::Options options = zephyrola::ThemeLoader::defaultOptions();
    options.libraryRoot = library;
    options.cacheRoot = dir.filePath(QStringLiteral("cache"));
    // The exporter is the path passed in, which main makes the hanging stub script.
    options.exporter = std::make_shared<zephyrola::SWFExporter>(exporter);
    // Left to the end of the process: a loader that goes waits for the exports still running,
    // and these hang until their guard (the default, 20 s) cuts them off.
    auto &loader = *new zephyrola::ThemeLoader(options);

    // Measured first, while no export is running.
    const double before = themeDelivery(loader, QStringLiteral("Before "), 10);
    QObject context;
    // Both requests are started and never waited for; their callbacks do nothing.
    for (int i = 0; i < 2; ++i)
        loader.loadAsync(QStringLiteral("Hang ") + QString::number(i), QStringLiteral("game"),
                         QString(), &context, [](std::optional<zephyrola::HSTheme>) {});
    // Until both hanging packages hold an export worker.
    QElapsedTimer wait;
    wait.start();
    // The stub appends a line to "hung" each time it starts on a hanging movie, so the loop waits
    // for two lines, handling events up to 50 ms at a time, and goes on anyway after 20 s.
    while (wait.elapsed() < 20000) {
        QFile log(dir.filePath(QStringLiteral("hung")));
        if (log.open(QIODevice::ReadOnly) && log.readAll().count('\n') >= 2)
            break;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    const double during = themeDelivery(loader, QStringLiteral("During "), 10);
    // A ratio near 1 means the hanging exports did not delay the delivery of other themes.
    std::printf(
        "theme with one SWF layer asked for -> delivered (unzip, export, read; 10 packages, "
        "median): %.1f ms with no other export running, %.1f ms while 2 packages' five SWF "
        "layers each hang (ratio %.2f; target 1)\n",
        before, during, during / before);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString swf = dir.filePath("artwork1.swf");
    const QByteArray movie = themeMovie();
    QFile file(swf);
    if (!file.open(QIODevice::WriteOnly) || file.write(movie) != movie.size())
        return 1;
    file.close();
    // An optional first argument is a path where a copy of the movie is kept.
    if (argc > 1) // keep a copy of the movie for a closer look
        QFile::copy(swf, QString::fromLocal8Bit(argv[1]));
    std::printf("movie: %.1f KB (CWS), 1024x768 stage, 3 full-screen bitmaps, 300-frame sprite\n",
                movie.size() / 1024.0);

    std::vector<double> times;
    // Ten exports, each timed from process start to exit and each writing its own out<run>.png.
    for (int run = 0; run < 10; ++run) {
        const QString png = dir.filePath(QStringLiteral("out%1.png").arg(run));
        QElapsedTimer clock;
        clock.start();
        QProcess process;
        process.start(exporterTool(), {swf, png});
        process.waitForFinished(60000);
        times.push_back(clock.nsecsElapsed() / 1e6);
        // A run counts only with exit code 0 and a readable PNG of the 1024x768 stage size;
        // otherwise the exporter's stderr is printed and the benchmark ends with 1.
        if (process.exitCode() != 0 || QImage(png).size() != QSize(1024, 768)) {
            std::printf("export failed: %s\n", process.readAllStandardError().constData());
            return 1;
        }
    }
    std::sort(times.begin(), times.end());
    rusage usage{};
    // RUSAGE_CHILDREN covers the finished child processes so far, which at this point are only the
    // ten exports; the hostile runs and zips come later and do not count here.
    getrusage(RUSAGE_CHILDREN, &usage);
    std::printf("export (process start to PNG written), 10 runs: min %.1f ms, median %.1f ms, max "
                "%.1f ms (target < 200 ms)\n",
                times.front(), times[times.size() / 2], times.back());
    // User and system time joined into milliseconds, seconds times 1e3 plus microseconds over 1e3,
    // then divided by the number of runs.
    const double cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    std::printf("processor time per export (user + system, steady under load): %.1f ms\n",
                cpuMs / double(times.size()));
    // On Linux ru_maxrss is in kilobytes and, for children, is the peak of the largest single
    // child.
    std::printf("peak memory of the exporter: %.1f MB\n", usage.ru_maxrss / 1024.0);

    hostileFiles(dir);

    // An exporter that hangs on a movie reading "hang" (noting each start) and runs ours on
    // any other.
    const QString stub = dir.filePath(QStringLiteral("hanging-exporter.sh"));
    // The stub reads the movie's first four bytes: "hang" makes it append a line to "hung" and
    // sleep 120 s, while anything else is exec'd to the real exporter with the same two arguments.
    writeFile(stub, "#!/bin/sh\nif [ \"$(head -c 4 \"$1\")\" = hang ]; then\n  echo started >> \"" +
                        QFile::encodeName(dir.filePath("hung")) +
                        "\"\n  exec sleep 120\nfi\nexec \"" + QFile::encodeName(exporterTool()) +
                        "\" \"$1\" \"$2\"\n");
    // Owner read, write and execute, so the loader can run the script directly as its exporter.
    QFile::setPermissions(stub, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    themesWhileExportsHang(dir, stub);
    return 0;
}
