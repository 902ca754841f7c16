// Hostile theme packages against the default caps: how long until each is refused and how many
// bytes were really written meanwhile, next to an honest package. Also the second visit, which
// must not unpack a refused package again. Runs in a private temporary home.
#include "ZipForge.h"
#include "themes/ThemeLoader.h"
#include "themes/ThemePackage.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <sys/stat.h>

using namespace zephyrola;
using namespace zephyrola::test;

namespace {

void write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
}

QByteArray png()
{
    QImage image(640, 480, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgba(x * 7 + y, y * 3, x ^ y, 255));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QList<ForgeEntry> theme()
{
    return {ForgeEntry{"Theme.xml", "<Theme><artwork1/></Theme>"},
            ForgeEntry{"Background.png", png()}, ForgeEntry{"artwork1.png", png()}};
}

// `count` entries of `each` zero bytes that claim 1 KiB each (deflated once, shared).
QByteArray liar(qint64 each, int count)
{
    const QByteArray zeros(each, '\0');
    const QByteArray packed = rawDeflate(zeros);
    QList<ForgeEntry> entries = theme();
    for (int i = 0; i < count; ++i) {
        ForgeEntry e{QByteArray("bomb") + QByteArray::number(i), zeros, true, 1024};
        e.packed = packed;
        entries << e;
    }
    return forgeZip(entries);
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home(QDir::tempPath() + "/zephyrola-bench-XXXXXX");
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + "/.cache").toUtf8());
    QCoreApplication app(argc, argv);
    ThemeLoader loader; // on the benchmark's home
    const ThemeLoader::Options options = loader.options();
    const ThemePackage::Limits limits = loader.packageLimits();
    std::printf("caps: %lld MiB written, %d entries per package\n",
                options.maxUnpackedBytes / 1048576, options.maxEntries);

    struct Case
    {
        const char *name;
        QByteArray bytes; // empty: a FIFO
    };
    QList<Case> cases;
    std::printf("making packages...\n");
    cases.append({"honest package (3 pictures)", forgeZip(theme())});
    cases.append({"3 x 256 MiB claiming 1 KiB each", liar(256LL << 20, 3)});
    {
        // The largest package the cap lets through, sizes told truthfully, and one byte more.
        QList<ForgeEntry> entries = theme();
        qint64 used = 0;
        for (const ForgeEntry &e : entries)
            used += e.data.size();
        entries << ForgeEntry{"filler.bin", QByteArray(options.maxUnpackedBytes - used, '\0'),
                              true};
        cases.append({"zeros exactly at the cap, truthful", forgeZip(entries)});
        entries.last().data.append('\0');
        cases.append({"one byte over the cap, truthful", forgeZip(entries)});
    }
    QList<ForgeEntry> wrapped = theme();
    for (int i = 0; i < 65536 + 3; ++i)
        wrapped << ForgeEntry{QByteArray("e") + QByteArray::number(i), QByteArray()};
    cases.append({"65,539 entries, count wrapped to 6", forgeZip(wrapped, wrapped.size() % 65536)});
    QList<ForgeEntry> linked = theme();
    ForgeEntry link{"escape", "../../victim"};
    link.host = 16;
    link.mode = 0120777;
    linked << link << ForgeEntry{"escape/x", "owned"};
    cases.append({"link made on BeOS", forgeZip(linked)});
    cases.append({"FLV named .zip", QByteArray("FLV\x01\x05", 5) + QByteArray(1 << 20, 'f')});
    cases.append({"FIFO named .zip", QByteArray()});

    std::printf("%-38s %10s %12s %10s %12s  %s\n", "package", "size", "unpack ms", "written",
                "2nd visit ms", "result");
    int n = 0;
    for (const Case &c : cases) {
        const QString system = QStringLiteral("Bench%1").arg(++n);
        const QString themes = home.path() + "/Zephyrola/Media/" + system + "/Themes";
        QDir().mkpath(themes);
        const QString zip = themes + "/game.zip";
        if (c.bytes.isEmpty())
            ::mkfifo(QFile::encodeName(zip).constData(), 0644);
        else
            write(zip, c.bytes);

        // The unpacking alone, into a fresh folder: bytes the caps let through.
        const QString dest = home.path() + QStringLiteral("/out%1").arg(n);
        QElapsedTimer clock;
        clock.start();
        const ThemePackage::Extraction result = ThemePackage::extract(zip, dest, limits);
        const double unpackMs = clock.nsecsElapsed() / 1e6;

        // Through the theme engine: first visit, then a later run's visit.
        loader.load(system, "game", QString());
        loader.clearMemoryCache();
        clock.restart();
        loader.load(system, "game", QString());
        const double secondMs = clock.nsecsElapsed() / 1e6;

        std::printf("%-38s %8.1f MB %12.1f %7.1f MB %12.2f  %s\n", c.name,
                    c.bytes.size() / 1048576.0, unpackMs, result.bytesWritten / 1048576.0, secondMs,
                    result.ok() ? "unpacked" : qPrintable("refused: " + result.problem.left(60)));
        QDir(dest).removeRecursively();
    }
    return 0;
}
