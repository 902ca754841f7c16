// Wheel art while the selection moves: 2,000 generated 400x175 PNG wheels, the selection moving at
// 30 steps a second with the 16 images either side prefetched after every step (as the game wheel
// does). Prints how long the selected image takes to be ready after each step and the peak memory.
// Run by hand: build/bench/bench_imagecache [steps]
#include "core/ImageCache.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace zephyrola;

namespace {

// A wheel-like image: a colour ramp, a band of coarse noise and a transparent margin, so that the
// PNG is neither trivial nor huge (about 30-60 KB, like real wheel art).
QImage makeWheel(int index)
{
    QImage image(400, 175, QImage::Format_ARGB32);
    quint32 seed = 2654435761u * quint32(index + 1);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (y < 12 || y > 162 || x < 10 || x > 389) {
                line[x] = qRgba(0, 0, 0, 0);
                continue;
            }
            if ((x & 7) == 0)
                seed = seed * 1664525u + 1013904223u;
            const int noise = int((seed >> (x & 24)) & 31);
            line[x] =
                qRgba((x + index) & 255, (y * 3 + noise) & 255, (index * 7 + noise) & 255, 255);
        }
    }
    return image;
}

long peakResidentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

double percentile(std::vector<double> values, double q)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(q * double(values.size())))];
}

// One pass of the selection over the list with a fresh cache of the given cap.
void run(const QList<QUrl> &urls, int steps, qint64 cap)
{
    const int count = int(urls.size());
    const int radius = 16;
    const int stepMs = 1000 / 30;
    ImageCache cache(cap);
    std::vector<double> readyMs;
    std::vector<double> missMs;
    QSet<int> wanted;
    qint64 peakCacheBytes = 0;
    int selected = 0;
    int direction = 1;
    QElapsedTimer clock;
    clock.start();
    for (int step = 0; step < steps; ++step) {
        // Two thirds of the way, turn back, as a user overshooting a title does.
        if (step == steps * 2 / 3)
            direction = -direction;
        selected = std::clamp(selected + direction, 0, count - 1);
        const int lower = std::max(selected - radius, 0);
        const int upper = std::min(selected + radius, count - 1);
        for (int i = lower; i <= upper; ++i)
            wanted.insert(i);

        QElapsedTimer ready;
        ready.start();
        const bool wasCached = cache.contains(urls[selected]);
        cache.prefetch(urls.mid(lower, upper - lower + 1));
        const QImage image = cache.image(urls[selected]);
        const double ms = ready.nsecsElapsed() / 1e6;
        if (image.isNull())
            std::printf("step %d: image missing\n", step);
        readyMs.push_back(ms);
        if (!wasCached)
            missMs.push_back(ms);
        peakCacheBytes = std::max(peakCacheBytes, cache.totalBytes());

        const qint64 next = qint64(step + 1) * stepMs;
        const qint64 wait = next - clock.elapsed();
        if (wait > 0)
            QThread::msleep(quint64(wait));
    }
    cache.waitForPrefetch();

    std::printf("cap %.0f MB:\n", cap / 1048576.0);
    std::printf("  selected image ready after a step: median %.3f ms, p99 %.3f ms, worst %.3f ms\n",
                percentile(readyMs, 0.5), percentile(readyMs, 0.99),
                *std::max_element(readyMs.begin(), readyMs.end()));
    std::printf("  steps whose image was not yet decoded: %zu of %d", missMs.size(), steps);
    if (!missMs.empty())
        std::printf(" (median %.3f ms, worst %.3f ms)", percentile(missMs, 0.5),
                    *std::max_element(missMs.begin(), missMs.end()));
    std::printf("\n  decodes: %d for %lld distinct images in a prefetch window (the rest were "
                "dropped when the selection moved on, or were evicted and decoded again)\n",
                cache.decodeCount(), qlonglong(wanted.size()));
    std::printf("  cache: peak %.1f MB of decoded images, %d held at the end\n",
                peakCacheBytes / 1048576.0, cache.count());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int count = 2000;
    const int steps = argc > 1 ? std::max(1, atoi(argv[1])) : 300;
    const int radius = 16;

    QTemporaryDir dir;
    QList<QUrl> urls;
    qint64 fileBytes = 0;
    for (int i = 0; i < count; ++i) {
        const QString path = dir.filePath(QStringLiteral("wheel%1.png").arg(i, 4, 10, QChar(u'0')));
        makeWheel(i).save(path, "PNG");
        fileBytes += QFileInfo(path).size();
        urls << QUrl::fromLocalFile(path);
    }
    const long residentBefore = peakResidentKb();
    std::printf("image cache: %d wheels of 400x175 (%.1f MB of PNG), %d steps at 30 a second, "
                "prefetch %d either side\n",
                count, fileBytes / 1e6, steps, radius);
    for (const qint64 cap : {ImageCache::defaultMaxBytes, qint64(16) * 1024 * 1024})
        run(urls, steps, cap);
    std::printf("process peak resident memory: %.1f MB (%.1f MB before the runs)\n",
                peakResidentKb() / 1024.0, residentBefore / 1024.0);
    return 0;
}
