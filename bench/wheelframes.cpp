// Frame intervals of the front end's moving parts on a real window: the wheel stepping through a
// list with wheel art at 30 steps a second (the art around the selection prefetched at each step,
// as the state does), the attract overlay and theme layers in their rest motion; how far the
// wheel's slide leaves the selected entry from the pointer at each frame; and how many pictures
// were decoded more than once because the image cache had let them go.
// Run under Xvfb: bench_wheelframes [seconds] [entries] [image cache cap in MB] [plain]
// ("plain" leaves the allocator as it comes instead of setting it up as the program does).
// BENCH_HIDE=themeView,background,artwork,wheel,art,artShadow,titleShadow,attract (any of them, by
// object name) hides those parts, to see each one's share of a frame.
// BENCH_OPAQUE_BACKGROUND=1 gives the theme a background whose pixels are all opaque, stored with
// an alpha channel as theme tools often save it, instead of a picture with transparent corners.
#include "FloorScene.h"
#include "app/AppWiring.h"
#include "base/EngineServices.h"
#include "core/ImageCache.h"
#include "core/WheelItemListModel.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

using namespace zephyrola;

namespace {

QString makeArt(const QString &path, int i)
{
    const QSize shapes[] = {{800, 200}, {400, 400}, {300, 600}, {1000, 150}, {600, 300}};
    const QSize size = shapes[i % 5];
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor::fromHsv((i * 37) % 360, 200, 220));
    p.setPen(QPen(Qt::white, 6));
    p.drawRoundedRect(QRectF(4, 4, size.width() - 8, size.height() - 8), 30, 30);
    p.setFont(QFont("DejaVu Sans", size.height() / 4, QFont::Bold));
    p.drawText(image.rect(), Qt::AlignCenter, QString("GAME %1").arg(i));
    p.end();
    image.save(path, "PNG");
    return path;
}

ThemeLayer picture(const QString &file, double x, double y, const QHash<QString, QString> &anim)
{
    ThemeLayer layer;
    layer.kind = ThemeLayer::Artwork;
    layer.file = file;
    layer.x = x;
    layer.y = y;
    layer.anim = AnimSpec::fromAttributes(anim);
    return layer;
}

// The items named `name` under `item`, along the item tree (Repeater and Loader items included).
void collectNamed(QQuickItem *item, const QString &name, QList<QQuickItem *> &found)
{
    if (item->objectName() == name)
        found.append(item);
    for (QQuickItem *child : item->childItems())
        collectNamed(child, name, found);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc <= 4 || qstrcmp(argv[4], "plain") != 0)
        configureAllocator();
    // The texture atlas the program draws with.
    configureTextureAtlas();
    QGuiApplication app(argc, argv);
    ImageCache pictures;
    const int seconds = argc > 1 ? std::max(2, atoi(argv[1])) : 10;
    const int entries = argc > 2 ? std::max(10, atoi(argv[2])) : 2000;
    if (argc > 3 && atoi(argv[3]) > 0)
        pictures.setMaxBytes(qint64(atoi(argv[3])) * 1024 * 1024);

    QTemporaryDir dir;
    // More distinct pictures than the run visits, so every step meets art that is not yet decoded.
    const int distinct = std::min(entries, 30 * seconds + 40);
    QList<WheelItemModel> items;
    QStringList files;
    for (int i = 0; i < distinct; ++i)
        files << makeArt(dir.filePath(QString("w%1.png").arg(i)), i);
    for (int i = 0; i < entries; ++i)
        items << WheelItemModel{QString::number(i),
                                i % 7 == 6 ? QUrl() : QUrl::fromLocalFile(files[i % distinct]),
                                QString("Game %1").arg(i)};
    WheelItemListModel model;

    HSTheme theme;
    {
        ThemeLayer background;
        background.kind = ThemeLayer::Background;
        background.file = makeArt(dir.filePath("bg.png"), 3);
        if (qEnvironmentVariableIsSet("BENCH_OPAQUE_BACKGROUND")) {
            QImage opaque(1024, 768, QImage::Format_ARGB32);
            opaque.fill(QColor(20, 30, 60));
            QPainter p(&opaque);
            p.drawImage(opaque.rect(), QImage(background.file));
            p.end();
            opaque.save(background.file, "PNG");
        }
        theme.layers << background;
        const QString art = makeArt(dir.filePath("themeart.png"), 1);
        theme.layers
            << picture(art, 200, 200, {{"type", "fade"}, {"rest", "hover"}, {"time", "0.3"}})
            << picture(art, 500, 600, {{"type", "zoom"}, {"rest", "sway"}, {"time", "0.3"}})
            << picture(art, 800, 300, {{"type", "spin"}, {"rest", "spin"}, {"time", "0.3"}})
            << picture(art, 300, 500, {{"type", "grow"}, {"rest", "pulse"}, {"time", "0.3"}});
    }

    QQmlEngine engine;
    provideService(&engine, &pictures);
    QQmlComponent component(&engine);
    component.setData(R"(
import QtQuick
import Zephyrola.FrontEnd
import Zephyrola.Themes
Item {
    property alias model: wheel.model
    property alias selectedIndex: wheel.selectedIndex
    property alias theme: themeView.theme
    ThemeView { id: themeView; objectName: "themeView"; anchors.fill: parent; trigger: "sys:bench" }
    ReferenceScaled {
        anchors.fill: parent
        WheelView { id: wheel; objectName: "wheel"; x: 1360; width: 560; height: 1080 }
        AttractOverlay { objectName: "attract"; anchors.horizontalCenter: parent.horizontalCenter; anchors.bottom: parent.bottom; anchors.bottomMargin: 54 }
    }
})",
                      QUrl("qrc:/bench/Bench.qml"));
    auto *root = qobject_cast<QQuickItem *>(component.create());
    if (!root) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    QQuickWindow window;
    window.resize(1920, 1080);
    window.setColor(Qt::black);
    root->setParentItem(window.contentItem());
    root->setSize(QSizeF(1920, 1080));
    // The entries reach the wheel as the state hands them over: a model reset.
    root->setProperty("model", QVariant::fromValue(&model));
    QElapsedTimer handover;
    handover.start();
    model.setItems(items);
    std::printf("%d entries handed to the wheel in %.2f ms\n", entries,
                handover.nsecsElapsed() / 1e6);
    root->setProperty("theme", QVariant::fromValue(theme));
    window.show();

    // Parts hidden on request; again and again, as the wheel's slots are made when entries come.
    QTimer hider;
    hider.setInterval(200);
    QHash<QByteArray, qsizetype> hiddenCounts;
    QObject::connect(&hider, &QTimer::timeout, [&] {
        for (const QByteArray &name : qgetenv("BENCH_HIDE").split(',')) {
            if (name.isEmpty())
                continue;
            QList<QQuickItem *> parts;
            collectNamed(root, QString::fromUtf8(name), parts);
            for (QQuickItem *part : parts)
                part->setVisible(false);
            if (hiddenCounts.value(name, -1) != parts.size()) {
                hiddenCounts.insert(name, parts.size());
                std::printf("hidden: %lld %s\n", qint64(parts.size()), name.constData());
            }
        }
    });
    if (qEnvironmentVariableIsSet("BENCH_HIDE"))
        hider.start();
    std::vector<double> idle, moving;
    std::vector<double> *bucket = &idle;
    QElapsedTimer clock;
    qint64 last = -1;
    QObject::connect(
        &window, &QQuickWindow::frameSwapped, &window,
        [&] {
            const qint64 now = clock.nsecsElapsed();
            if (last >= 0 && bucket)
                bucket->push_back((now - last) / 1e6);
            last = now;
        },
        Qt::DirectConnection);

    // The slide is read as each frame is prepared: what that frame will draw.
    QObject *wheel = root->findChild<QObject *>(QStringLiteral("wheel"));
    double maxLag = 0;
    QObject::connect(&window, &QQuickWindow::afterAnimating, &window, [&] {
        if (bucket == &moving && wheel)
            maxLag = std::max(maxLag, std::abs(wheel->property("shift").toDouble()));
    });

    QTimer stepper;
    stepper.setTimerType(Qt::PreciseTimer);
    stepper.setInterval(1000 / 30);
    int index = 0;
    const auto prefetch = [&] {
        QList<QUrl> urls;
        for (int i = std::max(0, index - AppState::prefetchRadius);
             i <= std::min(entries - 1, index + AppState::prefetchRadius); ++i) {
            if (!items.at(i).imageURL.isEmpty())
                urls << items.at(i).imageURL;
        }
        pictures.prefetch(urls);
    };
    QObject::connect(&stepper, &QTimer::timeout, [&] {
        root->setProperty("selectedIndex", ++index);
        prefetch();
    });
    prefetch();

    clock.start();
    // One second to settle (entries, first pictures), two seconds still, then the scrolling run.
    double cpuIdle = 0, cpuMoving = 0, cpuMark = 0;
    QTimer::singleShot(1000, [&] {
        idle.clear();
        last = -1;
        cpuMark = bench::processCpuMs();
    });
    QTimer::singleShot(3000, [&] {
        bucket = &moving;
        last = -1;
        cpuIdle = bench::processCpuMs() - cpuMark;
        cpuMark = bench::processCpuMs();
        stepper.start();
    });
    QTimer::singleShot(3000 + seconds * 1000, [&] {
        stepper.stop();
        cpuMoving = bench::processCpuMs() - cpuMark;
        app.quit();
    });
    app.exec();

    std::printf(
        "window 1920x1080, %d entries (%d distinct pictures), 30 steps/s for %d s, %d steps\n",
        entries, distinct, seconds, index);
    // Each picture reached (the art up to the prefetch window's end, the theme's two pictures) is
    // decoded once when the cache keeps what is shown and prefetched.
    QSet<QUrl> reached;
    for (int i = 0; i <= std::min(entries - 1, index + AppState::prefetchRadius); ++i) {
        if (!items.at(i).imageURL.isEmpty())
            reached.insert(items.at(i).imageURL);
    }
    std::printf("image cache: %.0f MB in %d images (limit %.0f MB); %d decodes for %lld pictures "
                "reached\n",
                pictures.totalBytes() / 1048576.0, pictures.count(),
                pictures.maxBytes() / 1048576.0, pictures.decodeCount(),
                qint64(reached.size()) + 2);
    bench::FrameFigures still = bench::frameFigures(idle);
    bench::FrameFigures scrolling = bench::frameFigures(moving);
    if (still.frames > 0)
        still.cpuPerFrame = cpuIdle / still.frames;
    if (scrolling.frames > 0)
        scrolling.cpuPerFrame = cpuMoving / scrolling.frames;
    bench::printFrames("still (attract + theme rest motion)", still);
    bench::printFrames("scrolling (wheel + attract + theme rest motion)", scrolling);
    // The floor, in the same run and window size, after the front end's window has gone.
    window.hide();
    const bench::FrameFigures floor = bench::measureFloorScene(seconds);
    bench::printFrames("floor scene", floor);
    bench::printRatio("still", still, floor);
    bench::printRatio("scrolling", scrolling, floor);
    std::printf("largest distance of the selected entry from the pointer at a drawn frame: %.2f "
                "slots\n",
                maxLag);
    return 0;
}
