// Resident memory of the program resting on its main menu, against a bare Qt Quick window (one
// picture, one text) shown first in the same process on the same renderer. Run under Xvfb:
//   bench_restmemory [seconds at rest]
#include "BenchLibrary.h"
#include "app/AppWiring.h"
#include "platform/VideoDecoderThreads.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMap>
#include <QQuickItem>
#include <QQuickView>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <malloc.h>

using namespace zephyrola;

namespace {

// One line of the growth report: a mapping name and how many megabytes it grew.
struct Mapping
{
    QString name;
    double mb = 0;
};

// Resident size by mapping name (anonymous memory, heap, each file) and VmRSS.
struct MemoryMap
{
    // VmRSS from /proc/self/status, converted from kB to MB.
    double resident = 0;
    // Rss summed per mapping name in MB, so several mappings sharing one name, such as the
    // segments of one library file, add up to a single entry.
    QMap<QString, double> byName;

    // When neither file can be read, the map stays at zero; when only smaps is missing, the
    // resident figure from status is still kept.
    static MemoryMap read()
    {
        MemoryMap map;
        QFile status(QStringLiteral("/proc/self/status"));
        if (status.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : status.readAll().split('\n'))
                if (line.startsWith("VmRSS:"))
                    map.resident = line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
        }
        QFile smaps(QStringLiteral("/proc/self/smaps"));
        if (!smaps.open(QIODevice::ReadOnly))
            return map;
        QString name;
        for (const QByteArray &line : smaps.readAll().split('\n')) {
            // simplified() collapses runs of spaces, so each field sits at a fixed index; blank
            // lines give an empty first field and are skipped.
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.isEmpty() || fields[0].isEmpty())
                continue;
            // A mapping header's first field is an address range with no trailing colon, while
            // fields such as "Rss: 1234 kB" end in one; from the sixth field on a header holds the
            // path or bracketed name, and a header with five fields or fewer is counted as
            // anonymous.
            if (!fields[0].endsWith(':')) {
                name = fields.size() > 5 ? QString::fromUtf8(fields.mid(5).join(' '))
                                         : QStringLiteral("[anonymous]");
            } else if (fields[0] == "Rss:") {
                // Each Rss value, in kB, goes to the name of the most recent header, so this
                // depends on smaps listing a header before its fields.
                map.byName[name] += fields.value(1).toDouble() / 1024.0;
            }
        }
        return map;
    }
};

// Counts the process's threads by comm name with the digits removed, so numbered threads of one
// pool print as a single name with a count.
void printThreads()
{
    QMap<QString, int> names;
    const QStringList tasks =
        QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &task : tasks) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (comm.open(QIODevice::ReadOnly)) {
            QString name = QString::fromUtf8(comm.readAll().trimmed());
            name.remove(QRegularExpression(QStringLiteral("[0-9]+")));
            ++names[name];
        }
    }
    std::printf("  %lld threads:", qint64(tasks.size()));
    for (auto it = names.cbegin(); it != names.cend(); ++it)
        std::printf(" %s×%d", qPrintable(it.key()), it.value());
    std::printf("\n");
}

// What grew from `before` to `after`, largest first.
void printGrowth(const char *label, const MemoryMap &before, const MemoryMap &after)
{
    std::printf("%s: %.0f MB resident (+%.0f MB)\n", label, after.resident,
                after.resident - before.resident);
    QList<Mapping> grown;
    for (auto it = after.byName.cbegin(); it != after.byName.cend(); ++it) {
        // A name that was absent before counts from 0, so a new mapping shows its whole size;
        // shrinking mappings and growth under half a megabyte are left out.
        const double delta = it.value() - before.byName.value(it.key());
        if (delta >= 0.5)
            grown.append({it.key(), delta});
    }
    std::sort(grown.begin(), grown.end(),
              [](const Mapping &a, const Mapping &b) { return a.mb > b.mb; });
    // At most the 25 largest growths are printed.
    for (qsizetype i = 0; i < std::min<qsizetype>(grown.size(), 25); ++i)
        std::printf("  +%6.1f MB %s\n", grown[i].mb, qPrintable(grown[i].name));
    // glibc's mallinfo2: uordblks is bytes allocated, fordblks is free bytes kept in the arenas,
    // and hblkhd is bytes in blocks mapped separately with mmap.
    const struct mallinfo2 info = mallinfo2();
    std::printf("  allocator: %.0f MB in use, %.0f MB free in its arenas, %.0f MB mapped apart\n",
                info.uordblks / 1048576.0, info.fordblks / 1048576.0, info.hblkhd / 1048576.0);
    printThreads();
}

// Runs a local event loop for the given time, so rendering and timers go on while the process
// settles, which a plain sleep on the GUI thread would stop.
void waitFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char **argv)
{
    // Both calls come before anything is created, so the bare window and the program are both
    // measured under the same allocator and texture-atlas settings.
    configureAllocator();
    configureTextureAtlas();
    bench::BenchLibrary library;
    QGuiApplication app(argc, argv);
    QGuiApplication::setOrganizationName("zephyrola");
    QGuiApplication::setApplicationName("Zephyrola");
    // Seconds at rest come from the first argument, at least 1 and 3 by default, and are turned
    // into milliseconds.
    const int restMs = (argc > 1 ? std::max(1, atoi(argv[1])) : 3) * 1000;
    // Baseline before any window exists; the bare window's growth is measured against it.
    const MemoryMap atStart = MemoryMap::read();

    // The floor: a bare window with a full-window picture and one text, same size and renderer.
    const QString picture = library.root() + "/floor.png";
    {
        // A solid picture the size of the window, so the bare window holds one full-window image.
        QImage image(1920, 1080, QImage::Format_RGB32);
        image.fill(QColor(40, 60, 90));
        image.save(picture);
    }
    // Read while the view is still shown and kept after the block, for the ratio printed at the
    // end.
    MemoryMap bare;
    {
        const QString qml = library.root() + "/floor.qml";
        QFile file(qml);
        file.open(QIODevice::WriteOnly);
        file.write(QStringLiteral("import QtQuick\nItem {\n"
                                  "  Image { anchors.fill: parent; source: '%1' }\n"
                                  "  Text { text: 'Zephyrola'; color: 'white';"
                                  " font.pixelSize: 48; anchors.centerIn: parent }\n}\n")
                       .arg(QUrl::fromLocalFile(picture).toString())
                       .toUtf8());
        file.close();
        // The view is destroyed when this block ends, before the program's window is made.
        QQuickView view;
        view.setColor(Qt::black);
        view.setSource(QUrl::fromLocalFile(qml));
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(1920, 1080);
        view.show();
        waitFor(restMs);
        bare = MemoryMap::read();
        printGrowth("bare window", atStart, bare);
    }
    // Half a second after the bare view is gone, so the program's growth is measured from what
    // remains in the process rather than from atStart.
    waitFor(500);
    const MemoryMap afterBare = MemoryMap::read();

    // As the program starts (the bare window goes without GStreamer).
    limitVideoDecoderThreads(previewDecoderThreads);
    // The program is put together as in a normal start: services, an AppState made on the heap and
    // wired to those services, and the ZephyrolaApp built on both.
    AppServices services(library.settings(false));
    auto *state = new AppState(&services.settings(), library.root(), services.listings());
    wireAppState(*state, services);
    ZephyrolaApp program(state, frontEndServices(services));
    // Ends with 1 and prints nothing when the program fails to start.
    if (!program.start())
        return 1;
    program.window()->resize(1920, 1080);
    waitFor(restMs);
    const MemoryMap rest = MemoryMap::read();
    std::printf("main menu: %d systems\n", state->systemCount());
    printGrowth("program at rest on its main menu, over the bare window", afterBare, rest);
    // Ratio of the program's resident size to the bare window's; for example 300 MB against 120 MB
    // prints 2.50.
    std::printf("ratio to the bare window: %.2f (%.0f MB against %.0f MB)\n",
                rest.resident / bare.resident, rest.resident, bare.resident);
    // malloc_trim(0) hands free memory held by the allocator back to the system, so the gap
    // between this line and the one above shows how much of the resident size was only allocator
    // free space.
    malloc_trim(0);
    std::printf("after giving the allocator's free memory back: %.0f MB resident\n",
                MemoryMap::read().resident);
    return 0;
}
