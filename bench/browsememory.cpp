// Resident memory of the whole program after browsing a game list where every game has wheel art,
// a theme package and a preview video, with the image cache's share. Run under Xvfb:
//   bench_browsememory [games] [ms per step] [image cache cap in MB]
// BENCH_PREVIEW_SIZE=1920x1080 makes the previews that size instead of 320x240; BENCH_THEMES=n
// gives only every nth game a theme package (0: none), the others' previews playing as the
// background, cross-faded; BENCH_CLIPS=1 puts a video clip among each theme's artwork.
#include "BenchLibrary.h"
#include "app/AppWiring.h"
#include "core/ImageCache.h"
#include "platform/VideoDecoderThreads.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QMap>
#include <QMediaPlayer>
#include <QPainter>
#include <QProcess>
#include <QQuickItem>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <malloc.h>

using namespace zephyrola;

namespace {

double residentMB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

// A picture of the size theme pictures have, with a gradient and stripes (PNG of modest size).
void writePicture(const QString &file, QSize size, int seed)
{
    QImage image(size, QImage::Format_ARGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, size.width(), size.height());
    g.setColorAt(0, QColor::fromHsv(seed * 37 % 360, 180, 240));
    g.setColorAt(1, QColor::fromHsv(seed * 91 % 360, 200, 90));
    p.fillRect(image.rect(), g);
    p.setPen(QPen(QColor(255, 255, 255, 90), 12));
    for (int x = -size.height(); x < size.width(); x += 60)
        p.drawLine(x, size.height(), x + size.height(), 0);
    p.end();
    image.save(file);
}

bool run(const QString &program, const QStringList &arguments, const QString &folder = QString())
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(program, arguments);
    return process.waitForFinished(300000) && process.exitCode() == 0;
}

// Resident memory by kind of mapping (the heap, other anonymous memory, files, shared memory),
// and what the allocator holds in use and free, to tell live data from memory kept after use.
void printMemoryMap()
{
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly))
        return;
    QMap<QString, double> kinds;
    QMap<QString, double> libraries;
    QString kind;
    QString library;
    for (const QByteArray &line : smaps.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.isEmpty() || fields[0].isEmpty())
            continue;
        if (!fields[0].endsWith(':')) {
            const QString name =
                fields.size() > 5 ? QString::fromUtf8(fields.mid(5).join(' ')) : QString();
            if (name.isEmpty())
                kind = QStringLiteral("anonymous");
            else if (name.startsWith('['))
                kind = name;
            else if (name.contains(QLatin1String(".so")))
                kind = QStringLiteral("libraries");
            else
                kind = name.startsWith('/') ? QStringLiteral("other files") : name;
            library = kind == QLatin1String("libraries") ? name.section('/', -1) : QString();
        } else if (fields[0] == "Rss:") {
            kinds[kind] += fields.value(1).toDouble() / 1024.0;
            if (!library.isEmpty())
                libraries[library] += fields.value(1).toDouble() / 1024.0;
        }
    }
    std::printf("resident by mapping:");
    for (auto it = kinds.cbegin(); it != kinds.cend(); ++it)
        if (it.value() >= 1)
            std::printf(" %s %.0f MB;", qPrintable(it.key()), it.value());
    // The libraries loaded (the media stack brings many), largest first.
    QList<std::pair<double, QString>> largest;
    for (auto it = libraries.cbegin(); it != libraries.cend(); ++it)
        largest.append({it.value(), it.key()});
    std::sort(largest.begin(), largest.end(), std::greater<>());
    std::printf("\n%lld libraries; largest:", qint64(largest.size()));
    for (qsizetype i = 0; i < std::min<qsizetype>(largest.size(), 16); ++i)
        std::printf(" %s %.1f MB;", qPrintable(largest[i].second), largest[i].first);
    const struct mallinfo2 info = mallinfo2();
    std::printf("\nallocator: %.0f MB in use, %.0f MB free in its arenas, %.0f MB mapped apart\n",
                info.uordblks / 1048576.0, info.fordblks / 1048576.0, info.hblkhd / 1048576.0);
}

// The process's threads, and how many of them carry each name (GStreamer names its streaming
// threads after the pad or element they serve, so the names tell what stays).
double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

int threadCount(QMap<QString, int> *names = nullptr)
{
    const QStringList tasks =
        QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (names) {
        for (const QString &task : tasks) {
            QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
            if (comm.open(QIODevice::ReadOnly)) {
                QString name = QString::fromUtf8(comm.readAll().trimmed());
                // Numbered instances (qtdemux12:sink) count under one name.
                name.remove(QRegularExpression(QStringLiteral("[0-9]+")));
                ++(*names)[name];
            }
        }
    }
    return int(tasks.size());
}

} // namespace

int main(int argc, char **argv)
{
    configureAllocator();
    configureTextureAtlas();
    bench::BenchLibrary library;
    QGuiApplication app(argc, argv);
    QGuiApplication::setOrganizationName("zephyrola");
    QGuiApplication::setApplicationName("Zephyrola");
    limitVideoDecoderThreads(previewDecoderThreads);
    const int games = argc > 1 ? std::max(10, atoi(argv[1])) : 1000;
    const int stepMs = argc > 2 ? std::max(50, atoi(argv[2])) : 250;
    const qint64 cacheCap = argc > 3 && atoi(argv[3]) > 0 ? qint64(atoi(argv[3])) * 1024 * 1024 : 0;

    library.writeGames("MAME", games);
    library.writeWheelArt("MAME", games);
    const QString media = library.root() + "/Media/MAME";
    QDir().mkpath(media + "/Themes");
    QDir().mkpath(media + "/Video");
    // Eight different theme packages and previews, repeated under every game's name: each game
    // still gets a package of its own to unpack and a video file of its own.
    const QString source = library.root() + "/../theme-source";
    for (int variant = 0; variant < 8; ++variant) {
        const QString folder = source + QString::number(variant);
        QDir().mkpath(folder);
        QFile xml(folder + "/Theme.xml");
        xml.open(QIODevice::WriteOnly);
        const bool clips = qEnvironmentVariableIntValue("BENCH_CLIPS") > 0;
        xml.write(R"(<Theme><video x="512" y="384" w="400" h="300"/>
<artwork1 x="200" y="150" type="grow"/><artwork2 x="820" y="150" rest="hover"/>)");
        xml.write(clips ? "<artwork3 x=\"512\" y=\"650\"/></Theme>" : "</Theme>");
        xml.close();
        if (clips &&
            !run(
                "ffmpeg",
                {"-v", "error", "-y", "-f", "lavfi", "-i",
                 QString("testsrc=size=200x150:rate=30:duration=3,hue=h=%1").arg(variant * 45 + 20),
                 "-pix_fmt", "yuv420p", "-c:v", "libx264", folder + "/Artwork3.mp4"})) {
            std::fprintf(stderr, "cannot make the theme clips\n");
            return 1;
        }
        writePicture(folder + "/Background.png", QSize(1024, 768), variant);
        writePicture(folder + "/Artwork1.png", QSize(400, 300), variant + 1);
        writePicture(folder + "/Artwork2.png", QSize(400, 300), variant + 2);
        if (!run("zip", {"-q", "-r", "-X", folder + ".zip", "."}, folder) ||
            !run("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                            QString("testsrc=size=%2:rate=30:duration=3,hue=h=%1")
                                .arg(variant * 45)
                                .arg(qEnvironmentVariable("BENCH_PREVIEW_SIZE", "320x240")),
                            "-pix_fmt", "yuv420p", "-c:v", "libx264", folder + ".mp4"})) {
            std::fprintf(stderr, "cannot make the theme packages or the previews\n");
            return 1;
        }
    }
    const int themesEvery = qEnvironmentVariableIsSet("BENCH_THEMES")
                                ? qEnvironmentVariableIntValue("BENCH_THEMES")
                                : 1;
    for (int i = 0; i < games; ++i) {
        const QString variant = source + QString::number(i % 8);
        if (themesEvery > 0 && i % themesEvery == 0)
            QFile::link(variant + ".zip", media + QStringLiteral("/Themes/game%1.zip").arg(i));
        QFile::link(variant + ".mp4", media + QStringLiteral("/Video/game%1.mp4").arg(i));
    }

    auto settings = library.settings(false);
    QSet<QString> others;
    for (const char *key : {"Vectrex", "NeoGeo", "NES", "SNES", "SMS"})
        others << key;
    settings->setDisabledSystems(others);
    AppServices services(std::move(settings));
    if (cacheCap > 0)
        services.imageCache().setMaxBytes(cacheCap);
    auto *state = new AppState(&services.settings(), library.root(), services.listings());
    wireAppState(*state, services);
    ZephyrolaApp program(state, frontEndServices(services));
    if (!program.start())
        return 1;
    program.window()->resize(1920, 1080);
    std::printf("%d games, one step every %d ms; start: %.0f MB resident, %d threads\n", games,
                stepMs, residentMB(), threadCount());

    int steps = 0;
    int themed = 0;
    QObject::connect(state, &AppState::currentThemeChanged, state,
                     [&] { themed += state->hasTheme(); });
    QTimer stepper;
    QElapsedTimer clock;
    // The GUI thread's own processor time between two steps is the work one step cost it (on a
    // loaded machine the wall-clock gap also holds the scheduler's waits).
    double cpuAtStep = 0;
    double cpuTotal = 0;
    double cpuLongest = 0;
    QList<double> cpuSteps;
    QElapsedTimer sinceStep;
    qint64 wallLongest = 0;
    QObject::connect(&stepper, &QTimer::timeout, state, [&] {
        if (!state->inGameList()) {
            if (state->systemCount() > 0)
                state->enterSelectedSystem();
            return;
        }
        if (state->gameCount() == 0)
            return;
        const double cpu = threadCpuMs();
        if (steps == 0) {
            clock.start();
            sinceStep.start();
        } else {
            cpuSteps << cpu - cpuAtStep;
            cpuTotal += cpu - cpuAtStep;
            cpuLongest = std::max(cpuLongest, cpu - cpuAtStep);
            wallLongest = std::max(wallLongest, sinceStep.restart());
        }
        cpuAtStep = cpu;
        if (steps >= games) {
            stepper.stop();
            // Let the last theme and preview settle before measuring.
            QTimer::singleShot(3000, &app, &QCoreApplication::quit);
            return;
        }
        state->move(1);
        if (++steps % 200 == 0 || steps == 50 || steps == 100) {
            // What the allocator holds free while stepping (given back only once the selection
            // rests) against what is in use.
            const struct mallinfo2 info = mallinfo2();
            std::printf(
                "after %d games: %.0f MB resident, %d threads, image cache %.0f MB in %d images; "
                "allocator %.0f MB in use, %.0f MB free in its arenas, %.0f MB mapped apart\n",
                steps, residentMB(), threadCount(), services.imageCache().totalBytes() / 1048576.0,
                services.imageCache().count(), info.uordblks / 1048576.0, info.fordblks / 1048576.0,
                info.hblkhd / 1048576.0);
        }
        std::fflush(stdout);
    });
    stepper.start(stepMs);
    app.exec();

    std::printf("browsed %d games in %.0f s, %d themes shown\n", steps, clock.elapsed() / 1000.0,
                themed);
    std::sort(cpuSteps.begin(), cpuSteps.end());
    if (!cpuSteps.isEmpty())
        std::printf("GUI work per %d ms step: mean %.1f ms, median %.1f ms, 99th %.1f ms, longest "
                    "%.1f ms of processor time; longest wall-clock step %lld ms\n",
                    stepMs, cpuTotal / cpuSteps.size(), cpuSteps[cpuSteps.size() / 2],
                    cpuSteps[std::min<qsizetype>(cpuSteps.size() - 1, cpuSteps.size() * 99 / 100)],
                    cpuLongest, wallLongest);
    QMap<QString, int> names;
    const int threads = threadCount(&names);
    std::printf(
        "end: %.0f MB resident, %d threads; image cache %.0f MB in %d images (limit %.0f MB)\n",
        residentMB(), threads, services.imageCache().totalBytes() / 1048576.0,
        services.imageCache().count(), services.imageCache().maxBytes() / 1048576.0);
    // Preview views still in the scene, and how many of them play unseen (left behind).
    QList<QQuickItem *> pending{program.window()->contentItem()};
    int views = 0;
    int unseenPlaying = 0;
    while (!pending.isEmpty()) {
        QQuickItem *item = pending.takeLast();
        if (auto *player = item->property("player").value<QMediaPlayer *>()) {
            ++views;
            unseenPlaying +=
                !item->isVisible() && player->playbackState() == QMediaPlayer::PlayingState;
        }
        pending += item->childItems();
    }
    std::printf("%d preview views in the scene, %d of them playing unseen\n", views, unseenPlaying);
    printMemoryMap();
    // What of it the allocator holds free and could give back.
    malloc_trim(0);
    std::printf("after giving the allocator's free memory back: %.0f MB resident\n", residentMB());
    std::printf("threads by name:");
    for (auto it = names.cbegin(); it != names.cend(); ++it)
        std::printf(" %s×%d", qPrintable(it.key()), it.value());
    std::printf("\n");
    return 0;
}
