#pragma once
// The floor the frame benchmarks are held against: the least a front-end screen draws on this
// renderer (a full-window picture, nine wheel-sized pictures sliding, one text) in a window of the
// same size, timed the same way. A figure of a real screen is quoted as a ratio to this one,
// measured in the same run, so a loaded or GPU-less machine shows in both.
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace zephyrola::bench {

struct FrameFigures
{
    size_t frames = 0;
    double median = 0;
    double p95 = 0;
    double p99 = 0;
    double worst = 0;
    // Processor time of the whole process (GUI, render and rasterizer threads) per frame: the
    // work a frame costs, which a loaded machine stretches less than the intervals.
    double cpuPerFrame = 0;
};

// Processor time of the whole process so far, in milliseconds.
inline double processCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

inline FrameFigures frameFigures(std::vector<double> intervals)
{
    FrameFigures f;
    if (intervals.empty())
        return f;
    std::sort(intervals.begin(), intervals.end());
    const auto at = [&](double q) {
        return intervals[std::min(intervals.size() - 1, size_t(q * intervals.size()))];
    };
    f.frames = intervals.size();
    f.median = at(0.5);
    f.p95 = at(0.95);
    f.p99 = at(0.99);
    f.worst = intervals.back();
    return f;
}

inline void printFrames(const char *label, const FrameFigures &f)
{
    if (f.frames == 0) {
        std::printf("%s: no frames\n", label);
        return;
    }
    std::printf("%s: %zu frames, median %.2f ms, 95th %.2f ms, 99th %.2f ms, worst %.2f ms; "
                "processor %.2f ms per frame\n",
                label, f.frames, f.median, f.p95, f.p99, f.worst, f.cpuPerFrame);
}

// "label: median 1.05x, 99th 1.12x the floor"
inline void printRatio(const char *label, const FrameFigures &f, const FrameFigures &floor)
{
    if (f.frames == 0 || floor.frames == 0 || floor.median <= 0 || floor.p99 <= 0)
        return;
    std::printf("%s against the floor: median %.2fx, 99th %.2fx", label, f.median / floor.median,
                f.p99 / floor.p99);
    if (f.cpuPerFrame > 0 && floor.cpuPerFrame > 0)
        std::printf(", processor per frame %.2fx", f.cpuPerFrame / floor.cpuPerFrame);
    std::printf("\n");
}

// Draws the floor scene for `seconds` after one second of settling and returns its frame intervals.
inline FrameFigures measureFloorScene(int seconds, QSize size = QSize(1920, 1080))
{
    QTemporaryDir dir;
    const auto picture = [&](const QString &name, QSize pictureSize, int hue) {
        QImage image(pictureSize, QImage::Format_ARGB32);
        image.fill(QColor::fromHsv(hue, 160, 200));
        QPainter p(&image);
        p.setPen(QPen(Qt::white, 8));
        p.drawRoundedRect(QRectF(6, 6, pictureSize.width() - 12, pictureSize.height() - 12), 24,
                          24);
        p.end();
        const QString path = dir.filePath(name);
        image.save(path, "PNG");
        return QUrl::fromLocalFile(path);
    };
    const QUrl background = picture(QStringLiteral("floor-bg.png"), QSize(1024, 768), 220);
    const QUrl art = picture(QStringLiteral("floor-art.png"), QSize(800, 200), 30);

    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(R"(
import QtQuick
Item {
    id: root
    property url background
    property url art
    Image { anchors.fill: parent; source: root.background; fillMode: Image.Stretch }
    Item {
        x: root.width * 0.71; width: root.width * 0.29; height: root.height
        Column {
            id: slots
            width: parent.width
            NumberAnimation on y { from: 0; to: -root.height / 9; duration: 400; loops: Animation.Infinite }
            Repeater {
                model: 10
                Image {
                    width: slots.width; height: root.height / 9
                    fillMode: Image.PreserveAspectFit; source: root.art
                }
            }
        }
    }
    Text { x: 40; y: root.height - 80; color: "white"; font.pixelSize: 36; text: "Floor scene" }
}
)",
                      QUrl(QStringLiteral("qrc:/bench/FloorScene.qml")));
    auto *root = qobject_cast<QQuickItem *>(component.create());
    if (!root) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return {};
    }
    root->setProperty("background", background);
    root->setProperty("art", art);
    QQuickWindow window;
    window.resize(size);
    window.setColor(Qt::black);
    root->setParentItem(window.contentItem());
    root->setSize(QSizeF(size));
    window.show();

    std::vector<double> intervals;
    bool counting = false;
    QElapsedTimer clock;
    clock.start();
    qint64 last = -1;
    QObject::connect(
        &window, &QQuickWindow::frameSwapped, &window,
        [&] {
            const qint64 now = clock.nsecsElapsed();
            if (counting && last >= 0)
                intervals.push_back((now - last) / 1e6);
            last = now;
        },
        Qt::DirectConnection);
    QEventLoop loop;
    double cpuAtStart = 0;
    QTimer::singleShot(1000, &loop, [&] {
        counting = true;
        last = -1;
        cpuAtStart = processCpuMs();
    });
    double cpu = 0;
    QTimer::singleShot(1000 + seconds * 1000, &loop, [&] {
        cpu = processCpuMs() - cpuAtStart;
        loop.quit();
    });
    loop.exec();
    window.hide();
    delete root;
    FrameFigures figures = frameFigures(intervals);
    if (figures.frames > 0)
        figures.cpuPerFrame = cpu / figures.frames;
    return figures;
}

} // namespace zephyrola::bench
