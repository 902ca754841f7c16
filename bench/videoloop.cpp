// Plays a short clip in LoopingVideoView on a real window and measures, at every wrap of the loop,
// the time between the last frame of one pass and the first frame of the next, beside the ordinary
// frame interval. Run under Xvfb: bench_videoloop [clip.mp4] [seconds]

#include "base/EngineServices.h"
#include "core/ImageCache.h"
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoSink>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QTemporaryDir tmp;
    QString clip = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const int seconds = argc > 2 ? atoi(argv[2]) : 8;
    // Without a clip argument, a 0.8 s clip with a 30 fps test pattern and a 440 Hz tone is made
    // in the temporary folder, so the loop wraps about every 24 frames; `tmp` must outlive the run
    // because the file lives there.
    if (clip.isEmpty()) {
        clip = tmp.filePath("clip.mp4");
        QProcess ff;
        ff.setStandardInputFile(QProcess::nullDevice());
        ff.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                            "testsrc=size=640x360:rate=30:duration=0.8", "-f", "lavfi", "-i",
                            "sine=frequency=440:duration=0.8", "-c:v", "libx264", "-pix_fmt",
                            "yuv420p", "-c:a", "aac", "-shortest", clip});
        // The encoder gets up to 60 s; a timeout or a nonzero exit code ends the benchmark with
        // status 1.
        if (!ff.waitForFinished(60000) || ff.exitCode() != 0) {
            std::fprintf(stderr, "ffmpeg failed\n");
            return 1;
        }
    }

    zephyrola::ImageCache pictures;
    QQmlEngine engine;
    zephyrola::provideService(&engine, &pictures);
    QQmlComponent component(&engine);
    component.setData("import Zephyrola.Themes\nLoopingVideoView {}", QUrl("qrc:/bench/Bench.qml"));
    QQuickWindow window;
    window.resize(640, 360);
    // beginCreate leaves the view incomplete, so the url set below is already in place when
    // completeCreate finishes it.
    auto *view = qobject_cast<QQuickItem *>(component.beginCreate(engine.rootContext()));
    if (!view) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    view->setParentItem(window.contentItem());
    view->setSize(QSizeF(640, 360));
    view->setProperty("url", QUrl::fromLocalFile(clip));
    component.completeCreate();
    window.show();

    QObject *output = view->property("videoOutput").value<QObject *>();
    auto *sink = output->property("videoSink").value<QVideoSink *>();
    struct Arrival
    {
        qint64 wallNs;
        qint64 startUs;
        bool valid;
    };
    std::vector<Arrival> arrivals;
    QElapsedTimer clock;
    clock.start();
    // Each frame the sink receives is recorded with its wall-clock arrival, its presentation start
    // time in microseconds and whether it is valid.
    QObject::connect(sink, &QVideoSink::videoFrameChanged, [&](const QVideoFrame &f) {
        arrivals.push_back({clock.nsecsElapsed(), f.startTime(), f.isValid()});
    });
    // The run lasts `seconds` (8 by default); a non-numeric argument makes atoi return 0, which
    // ends the run at once.
    QTimer::singleShot(seconds * 1000, &app, &QGuiApplication::quit);
    app.exec();

    auto *player = view->property("player").value<QObject *>();
    std::printf("player: playbackState %d, mediaStatus %d, error \"%s\"\n",
                player->property("playbackState").toInt(), player->property("mediaStatus").toInt(),
                qPrintable(player->property("errorString").toString()));
    std::vector<double> steady, seams;
    int invalid = 0;
    // Intervals start at the second arrival; invalid frames are counted and left out of both
    // lists.
    for (size_t i = 1; i < arrivals.size(); ++i) {
        if (!arrivals[i].valid) {
            ++invalid;
            continue;
        }
        const double ms = (arrivals[i].wallNs - arrivals[i - 1].wallNs) / 1e6;
        // A start time that goes backwards marks a wrap of the loop, e.g. about 766000 us followed
        // by 0, so that interval is a seam.
        if (arrivals[i].startUs < arrivals[i - 1].startUs)
            seams.push_back(ms);
        else
            steady.push_back(ms);
    }
    std::sort(steady.begin(), steady.end());
    // For an even count this picks the upper of the two middle values; with no ordinary intervals
    // it is 0.
    const double median = steady.empty() ? 0 : steady[steady.size() / 2];
    std::printf("frames %zu, invalid (blank) frames %d, loop passes %zu\n", arrivals.size(),
                invalid, seams.size());
    std::printf("ordinary frame interval: median %.1f ms, worst %.1f ms\n", median,
                steady.empty() ? 0 : steady.back());
    // Each seam is printed beside its excess over the ordinary median, which is the stall the loop
    // wrap adds.
    for (double s : seams)
        std::printf("seam: last frame -> first frame %.1f ms (extra over median %.1f ms)\n", s,
                    s - median);
    return 0;
}
