// Dragging a layer across the editor's stage, one pointer move per frame, with an eight-layer
// theme: frame times while dragging and the number of image decodes the drag causes, counted by
// the image cache the canvas's pictures come from. Run under a real X server (xvfb-run).
// The full-stage particle layer lies over the others, so the pointer could only ever pick it: each
// move is the document write a move drag makes (ThemeDocument::setCenter), and everything it
// updates. BENCH_IDLE=1 draws the same frames without moving, for the renderer's own share;
// BENCH_HIDE=layer_particle,themeListPane,... hides items by object name, to see their share.
// Runs in a private temporary home.
#include "BenchLibrary.h"
#include "FloorScene.h"
#include "base/EngineServices.h"
#include "core/ImageCache.h"
#include "editor/EditorWorker.h"
#include "editor/ThemeCanvasController.h"
#include "editor/ThemeEditorModel.h"
#include "themes/ThemeLoader.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace zephyrola;

namespace {

void write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
}

void collectImages(QQuickItem *item, QList<QQuickItem *> &images)
{
    if (item->objectName() == QLatin1String("layerPicture"))
        images.append(item);
    for (QQuickItem *child : item->childItems())
        collectImages(child, images);
}

QQuickItem *find(QQuickItem *item, const QString &name)
{
    if (item->objectName() == name)
        return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *hit = find(child, name))
            return hit;
    return nullptr;
}

bool waitFor(const std::function<bool()> &condition, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition() && clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}

} // namespace

int main(int argc, char **argv)
{
    bench::BenchLibrary library;
    QGuiApplication app(argc, argv);

    const QString source = library.root() + "/source";
    write(source + "/Theme.xml",
          "<Theme><video x=\"512\" y=\"384\" w=\"360\" h=\"480\" r=\"5\"/>"
          "<artwork1 x=\"200\" y=\"200\"/><artwork2 x=\"800\" y=\"200\" r=\"30\"/>"
          "<artwork3 x=\"200\" y=\"600\"/><artwork4 x=\"800\" y=\"600\"/></Theme>");
    write(source + "/Background.png", bench::noisePng(1024, 768));
    for (int n = 1; n <= 4; ++n)
        write(source + QStringLiteral("/Artwork%1.png").arg(n), bench::noisePng(500, 400));
    write(source + "/Video.png", bench::noisePng(400, 520));
    write(source + "/Particle.png", bench::noisePng(1024, 768));
    QDir().mkpath(library.root() + "/Media/MAME/Themes");
    QProcess zip;
    zip.setWorkingDirectory(source);
    zip.start("zip", {"-q", "-r", "-X", library.root() + "/Media/MAME/Themes/eight.zip", "."});
    zip.waitForFinished(-1);

    ImageCache pictures;
    ThemeLoader themes; // on the user's folders, as the editor screen's model
    EditorWorker worker;
    QQmlEngine engine;
    provideService(&engine, &pictures);
    provideService(&engine, &themes);
    provideService(&engine, &worker);
    QQmlComponent component(&engine);
    component.setData("import Zephyrola.Editor\nThemeEditorView {}", QUrl("qrc:/bench/Bench.qml"));
    auto *root = qobject_cast<QQuickItem *>(component.create());
    if (!root) {
        std::printf("%s\n", qPrintable(component.errorString()));
        return 1;
    }
    QQuickWindow window;
    window.resize(1920, 1080);
    root->setParentItem(window.contentItem());
    root->setSize(QSizeF(1920, 1080));
    window.show();

    auto *model = root->property("model").value<ThemeEditorModel *>();
    model->open("eight");
    if (!waitFor([&] { return model->doc() != nullptr; }, 60000)) {
        std::printf("could not open the theme\n");
        return 1;
    }
    QQuickItem *canvas = find(root, "themeCanvas");
    auto *controller = canvas->property("controller").value<ThemeCanvasController *>();
    QList<QQuickItem *> images;
    waitFor(
        [&] {
            images.clear();
            collectImages(root, images);
            return std::count_if(images.cbegin(), images.cend(), [](QQuickItem *image) {
                       return image->property("status").toInt() == 1; // Image.Ready
                   }) >= 7;
        },
        60000);
    std::printf("layers: %lld, layer images ready: %lld\n", qint64(controller->layerKeys().size()),
                qint64(images.size()));

    // A reload shows as a change of an image's source or as a new load (status Loading).
    int reloads = 0;
    QList<QVariant> lastSources;
    QList<int> lastStatus;
    for (QQuickItem *image : std::as_const(images)) {
        lastSources.append(image->property("source"));
        lastStatus.append(image->property("status").toInt());
    }
    const auto countReloads = [&] {
        for (qsizetype i = 0; i < images.size(); ++i) {
            const QVariant source = images.at(i)->property("source");
            const int status = images.at(i)->property("status").toInt();
            if (source != lastSources.at(i) || (status == 2 && lastStatus.at(i) != 2))
                ++reloads;
            lastSources[i] = source;
            lastStatus[i] = status;
        }
    };

    // The full-canvas particle layer lies on top of the others, so the dragged layer is chosen by
    // its chip and moved as the controller moves it once a drag has begun.
    const LayerKind dragged = LayerKind::artworkLayer(2);
    controller->chipTapped(dragged.key());
    for (const QByteArray &name : qgetenv("BENCH_HIDE").split(',')) {
        if (name.isEmpty())
            continue;
        if (QQuickItem *part = find(root, QString::fromUtf8(name)))
            part->setVisible(false);
        else
            std::printf("nothing named %s to hide\n", name.constData());
    }
    const QPointF from(800, 200);
    const bool idle = qEnvironmentVariableIsSet("BENCH_IDLE");
    std::vector<double> frames;
    std::vector<double> moveMs; // one move with every binding it updates, on the GUI thread
    QElapsedTimer clock;
    clock.start();
    qint64 last = -1;
    int step = 0;
    const int steps = 300;
    QEventLoop loop;
    const int decodesAtOpen = pictures.decodeCount();
    int decodesAtFirstFrame = -1;
    double cpuAtFirstFrame = 0;
    double cpu = 0;
    QObject::connect(&window, &QQuickWindow::frameSwapped, &loop, [&] {
        if (decodesAtFirstFrame < 0) {
            decodesAtFirstFrame = pictures.decodeCount();
            cpuAtFirstFrame = bench::processCpuMs();
        }
        const qint64 now = clock.nsecsElapsed();
        if (last >= 0)
            frames.push_back((now - last) / 1e6);
        last = now;
        countReloads();
        if (step >= steps) {
            cpu = bench::processCpuMs() - cpuAtFirstFrame;
            loop.quit();
            return;
        }
        ++step;
        // Across the stage and back, one move per frame.
        const double t = double(step) / steps;
        const double along = t < 0.5 ? t * 2 : 2 - t * 2;
        const QPointF to = from + QPointF(-700 * along, 400 * along);
        if (idle) {
            window.update();
            return;
        }
        QMetaObject::invokeMethod(
            controller,
            [&, to] {
                QElapsedTimer call;
                call.start();
                model->doc()->setCenter(to, dragged);
                moveMs.push_back(call.nsecsElapsed() / 1e6);
            },
            Qt::QueuedConnection);
    });
    window.update();
    loop.exec();

    std::sort(frames.begin(), frames.end());
    double sum = 0;
    for (double f : frames)
        sum += f;
    std::printf("frames: %zu, mean %.2f ms, p99 %.2f ms, max %.2f ms (targets: p99 <= 16.7, max <= "
                "33)\n",
                frames.size(), sum / frames.size(), frames[frames.size() * 99 / 100],
                frames.back());
    if (!moveMs.empty()) {
        std::sort(moveMs.begin(), moveMs.end());
        double total = 0;
        for (double m : moveMs)
            total += m;
        std::printf("GUI work per move: mean %.3f ms, p99 %.3f ms, max %.3f ms\n",
                    total / moveMs.size(), moveMs[moveMs.size() * 99 / 100], moveMs.back());
    }
    const int decodesAfter = pictures.decodeCount();
    std::printf(
        "image decodes to show the theme: %d; during the drag: up to the first frame %d, after "
        "it %d (target 0)\n",
        decodesAtOpen, decodesAtFirstFrame - decodesAtOpen, decodesAfter - decodesAtFirstFrame);
    std::printf("picture reloads during the drag: %d (target 0)\n", reloads);
    // The floor, in the same run and window size, after the editor's window has gone.
    window.hide();
    const bench::FrameFigures floor = bench::measureFloorScene(5, window.size());
    bench::printFrames("floor scene", floor);
    bench::FrameFigures drag = bench::frameFigures(frames);
    if (drag.frames > 0)
        drag.cpuPerFrame = cpu / drag.frames;
    bench::printFrames("drag", drag);
    bench::printRatio("drag", drag, floor);
    std::printf("dragged layer now at x = %s\n",
                qPrintable(model->doc()->attribute("x", LayerKind::artworkLayer(2))));
    return 0;
}
