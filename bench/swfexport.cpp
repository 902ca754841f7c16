// Export time and peak memory of zephyrola-swf2png on a movie shaped like a real theme layer: a
// 1024 x 768 stage, full-screen bitmaps (JPEG, JPEG with alpha, lossless with alpha), a gradient,
// and a sprite of 300 frames on a main timeline of as many frames.
#include "SwfWriter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <sys/wait.h>

using namespace zephyrola::test;

namespace {

const QString kTool = QStringLiteral(ZEPHYROLA_BINARY_DIR "/src/app/zephyrola-swf2png");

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
    SwfWriter w(QSize(1024, 768));
    const QRect stage(0, 0, 1024, 768);
    const QTransform pixelSize = QTransform::fromScale(20, 20);
    // 1: JPEG; 2: JPEG with an alpha plane; 3: lossless with alpha.
    const QByteArray jpeg =
        SwfWriter::jpeg(artwork(QColor(20, 40, 90), QColor(200, 120, 40), false));
    w.tag(21, SwfBits().u16(1).raw(jpeg).bytes());
    const QByteArray jpeg2 =
        SwfWriter::jpeg(artwork(QColor(90, 20, 40), QColor(40, 200, 120), false));
    QByteArray alpha;
    for (int y = 0; y < 768; ++y)
        for (int x = 0; x < 1024; ++x)
            alpha += char((y / 3) % 256);
    w.tag(
        35,
        SwfBits().u16(2).u32(quint32(jpeg2.size())).raw(jpeg2).raw(SwfWriter::zlib(alpha)).bytes());
    w.tag(36, SwfWriter::losslessDirect(3, artwork(QColor(0, 0, 0), QColor(255, 255, 255), true),
                                        true));
    for (int id = 1; id <= 3; ++id)
        w.tag(32, SwfWriter::rectangleShape(10 + id, stage,
                                            SwfWriter::bitmapFill(0x41, id, pixelSize)));
    const QTransform square =
        QTransform::fromScale(20480.0 / 32768, 1) * QTransform::fromTranslate(10240, 0);
    w.tag(32, SwfWriter::rectangleShape(
                  20, stage,
                  SwfWriter::gradientFill(
                      0x10, square, {{0, QColor(255, 0, 0, 60)}, {255, QColor(0, 0, 255, 60)}})));
    // A 300-frame sprite: a 200 x 200 bitmap tile sliding and fading in.
    w.tag(32, SwfWriter::rectangleShape(21, QRect(0, 0, 200, 200),
                                        SwfWriter::bitmapFill(0x40, 1, pixelSize)));
    QByteArray frames = SwfWriter::record(26, SwfWriter::place2(1, 21, QTransform()));
    for (int f = 0; f < 300; ++f) {
        frames += SwfWriter::record(
            26,
            SwfWriter::place2(
                1, -1, SwfWriter::pixels(f * 2, f),
                SwfWriter::colorTransform({256, 256, 256, f * 256 / 300}, {0, 0, 0, 0}), 0, true));
        frames += SwfWriter::record(1, {});
    }
    w.tag(39, SwfWriter::define(30, frames, 300));
    w.tag(26, SwfWriter::place2(1, 11, QTransform()));
    w.tag(26, SwfWriter::place2(2, 12, QTransform()));
    w.tag(26, SwfWriter::place2(3, 13, QTransform()));
    w.tag(26, SwfWriter::place2(4, 20, QTransform()));
    w.tag(26, SwfWriter::place2(5, 30, QTransform()));
    for (int f = 0; f < 300; ++f)
        w.showFrame();
    return w.cws();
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
    if (argc > 1) // keep a copy of the movie for a closer look
        QFile::copy(swf, QString::fromLocal8Bit(argv[1]));
    std::printf("movie: %.1f KB (CWS), 1024x768 stage, 3 full-screen bitmaps, 300-frame sprite\n",
                movie.size() / 1024.0);

    std::vector<double> times;
    for (int run = 0; run < 10; ++run) {
        const QString png = dir.filePath(QStringLiteral("out%1.png").arg(run));
        QElapsedTimer clock;
        clock.start();
        QProcess process;
        process.start(kTool, {swf, png});
        process.waitForFinished(60000);
        times.push_back(clock.nsecsElapsed() / 1e6);
        if (process.exitCode() != 0 || QImage(png).size() != QSize(1024, 768)) {
            std::printf("export failed: %s\n", process.readAllStandardError().constData());
            return 1;
        }
    }
    std::sort(times.begin(), times.end());
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    std::printf("export (process start to PNG written), 10 runs: min %.1f ms, median %.1f ms, max "
                "%.1f ms (target < 200 ms)\n",
                times.front(), times[times.size() / 2], times.back());
    const double cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    std::printf("processor time per export (user + system, steady under load): %.1f ms\n",
                cpuMs / double(times.size()));
    std::printf("peak memory of the exporter: %.1f MB\n", usage.ru_maxrss / 1024.0);
    return 0;
}
