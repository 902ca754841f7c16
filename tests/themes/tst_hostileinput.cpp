// Crafted packages, theme XML, clips and previews as an attacker would make them: every one is
// refused or read within its cap, quickly, writing nothing outside the cache, and a killed run
// leaves nothing running and nothing behind after a restart.
#include "ProcessorTime.h"
#include "TestMain.h"
#include "ThemeTestSupport.h"
#include "ZipForge.h"
#include "core/FolderListingCache.h"
#include "core/VideoConversionManager.h"
#include "themes/ThemeLayerReader.h"
#include "themes/ThemeLoader.h"
#include "themes/ThemePackage.h"
#include "themes/ZipInspector.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSocketNotifier>

#include <csignal>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace zephyrola;
using namespace zephyrola::test;

namespace {

constexpr qint64 kCap = 4 * 1024 * 1024; // the table's unpacking cap
constexpr qint64 kSlack = 256 * 1024;    // other writes of the process (logs, stamps)
constexpr int kGenerousMs =
    20000; // "within 2 s" of processor time, with room for the checked build
// Conversions run at a lower priority (nice 10), so on a busy machine ffmpeg may start late.
constexpr int kLowPriorityStartMs = 60000;

// One of the kernel's own counts of this process's input and output ("wchar", "syscr").
qint64 ioCount(const QByteArray &field)
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : io.readAll().split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().toLongLong();
    }
    return -1;
}

// Bytes this process has handed to write(2) so far.
qint64 bytesWrittenByProcess()
{
    return ioCount("wchar");
}

// The read(2) calls this process has made so far.
qint64 readsByProcess()
{
    return ioCount("syscr");
}

// The processes (other than this one) whose command line holds text, and also `also` when given;
// with `program`, only those running that executable (a script that execs it matches only once it
// has: while the kernel replaces a process's image its command line reads as empty for a moment).
QList<qint64> processesMentioning(const QByteArray &text, const QByteArray &also = {},
                                  const QString &program = {})
{
    QList<qint64> found;
    const QString executable =
        program.isEmpty() ? QString() : QFileInfo(program).canonicalFilePath();
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (!ok || pid == QCoreApplication::applicationPid())
            continue;
        QFile cmdline(QStringLiteral("/proc/") + entry + QStringLiteral("/cmdline"));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = cmdline.readAll();
        if (!line.contains(text) || (!also.isEmpty() && !line.contains(also)))
            continue;
        if (!executable.isEmpty() &&
            QFileInfo(QStringLiteral("/proc/") + entry + QStringLiteral("/exe")).symLinkTarget() !=
                executable)
            continue;
        found << pid;
    }
    return found;
}

const QByteArray kXml = "<Theme><artwork1 x='10'/></Theme>";

QList<ForgeEntry> themeEntries()
{
    return {ForgeEntry{"Theme.xml", kXml}, ForgeEntry{"artwork1.png", pngBytes()}};
}

ForgeEntry link(int host)
{
    ForgeEntry e{"escape", "../../../victim"};
    e.host = host;
    e.mode = 0120777;
    return e;
}

} // namespace

class TestHostileInput : public QObject
{
    Q_OBJECT

    QString m_library;
    QString m_cache;
    int m_counter = 0;
    ThemeLoader::Options m_saved;
    // The loader of the current test: on the user's folders (of the test's private home), with
    // the caps the test sets.
    std::unique_ptr<ThemeLoader> m_loader = std::make_unique<ThemeLoader>();

    QString themesFolder(const QString &system) const
    {
        return m_library + QStringLiteral("/Media/") + system + QStringLiteral("/Themes");
    }
    QString uniqueSystem() { return QStringLiteral("Hostile %1").arg(++m_counter); }

    void useCap(qint64 maxBytes, int maxEntries)
    {
        ThemeLoader::Options options = m_saved;
        options.maxUnpackedBytes = maxBytes;
        options.maxEntries = maxEntries;
        m_loader = std::make_unique<ThemeLoader>(options);
    }

private slots:
    void initTestCase()
    {
        m_library = QDir::homePath() + QStringLiteral("/Zephyrola");
        m_cache = m_loader->options().cacheRoot;
        m_saved = m_loader->options();
        QVERIFY(m_cache.startsWith(QDir::homePath()));
        QVERIFY(bytesWrittenByProcess() >= 0);
        QVERIFY(QDir().mkpath(QDir::homePath() + "/victim"));
    }
    void cleanup() { m_loader = std::make_unique<ThemeLoader>(m_saved); }

    void hostilePackages_data()
    {
        QTest::addColumn<QString>("kind"); // "zip" (bytes below), "fifo", "folder", "device"
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<int>("maxEntries");

        const QByteArray twoMiB(2 * 1024 * 1024, '\0');
        QList<ForgeEntry> lying = themeEntries();
        for (const char *name : {"a.bin", "b.bin", "c.bin"})
            lying << ForgeEntry{name, twoMiB, true, 1024};
        QTest::newRow("lying sizes: three entries declared 1 KiB")
            << "zip" << forgeZip(lying) << false << 1000;

        QList<ForgeEntry> bombOver = themeEntries();
        bombOver << ForgeEntry{"bomb.bin", QByteArray(64 * 1024 * 1024, '\0'), true, 1024};
        QTest::newRow("bomb far above the cap, declared 1 KiB")
            << "zip" << forgeZip(bombOver) << false << 1000;

        QList<ForgeEntry> atCap = themeEntries();
        qint64 used = 0;
        for (const ForgeEntry &e : atCap)
            used += e.data.size();
        atCap << ForgeEntry{"filler.bin", QByteArray(kCap - used, '\0'), true};
        QTest::newRow("bomb exactly at the cap") << "zip" << forgeZip(atCap) << true << 1000;
        QList<ForgeEntry> overCap = atCap;
        overCap.last().data.append('\0');
        QTest::newRow("bomb one byte above the cap") << "zip" << forgeZip(overCap) << false << 1000;
        overCap.last().declaredSize = 10;
        QTest::newRow("one byte above the cap, declared small")
            << "zip" << forgeZip(overCap) << false << 1000;

        QList<ForgeEntry> wrapped = themeEntries();
        for (int i = 0; i < 65536 + 1; ++i)
            wrapped << ForgeEntry{QByteArray("e") + QByteArray::number(i), QByteArray()};
        QTest::newRow("entry count wrapped at 65,536")
            << "zip" << forgeZip(wrapped, wrapped.size() % 65536) << false << 200000;

        // Hosts whose entries Info-ZIP's unzip turns into symbolic links.
        for (const int host : {2, 3, 5, 16, 30}) {
            QList<ForgeEntry> entries = themeEntries();
            entries << link(host);
            QTest::addRow("link made on host %d", host)
                << "zip" << forgeZip(entries) << false << 1000;
        }
        QList<ForgeEntry> through = themeEntries();
        through << link(3) << ForgeEntry{"escape/evil.png", "owned"};
        QTest::newRow("link, then a file through it")
            << "zip" << forgeZip(through) << false << 1000;
        QList<ForgeEntry> fifoEntry = themeEntries();
        fifoEntry << ForgeEntry{"pipe", QByteArray()};
        fifoEntry.last().mode = 0010644;
        QTest::newRow("FIFO inside the package") << "zip" << forgeZip(fifoEntry) << false << 1000;

        QTest::newRow("FIFO named like a package") << "fifo" << QByteArray() << false << 1000;
        QTest::newRow("folder named like a package") << "folder" << QByteArray() << false << 1000;
        QTest::newRow("device behind a link named like a package")
            << "device" << QByteArray() << false << 1000;
        QByteArray flv("FLV\x01\x05\0\0\0\x09\0\0\0\0", 13);
        flv += QByteArray(4096, 'x');
        QTest::newRow("FLV named .zip") << "zip" << flv << false << 1000;
        QTest::newRow("accepted control") << "zip" << forgeZip(themeEntries()) << true << 1000;
    }
    void hostilePackages()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, accepted);
        QFETCH(int, maxEntries);
        useCap(kCap, maxEntries);
        const QString system = uniqueSystem();
        const QString package = themesFolder(system) + "/game.zip";
        QVERIFY(QDir().mkpath(themesFolder(system)));
        if (kind == u"zip")
            QVERIFY(writeFile(package, bytes));
        else if (kind == u"fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(package).constData(), 0644), 0);
        else if (kind == u"folder")
            QVERIFY(QDir().mkpath(package + "/Theme.xml"));
        else
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), package));
        QVERIFY(QDir().mkpath(m_cache));
        const QStringList before = snapshot(QDir::homePath(), m_cache);

        const bool zip = kind == u"zip";
        if (zip && !accepted)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("refusing theme package"));
        const qint64 written = bytesWrittenByProcess();
        const qint64 cpuBefore = processProcessorMs();
        const auto theme = m_loader->load(system, "game", QString());
        const qint64 cpu = processProcessorMs() - cpuBefore;
        const qint64 bytesWritten = bytesWrittenByProcess() - written;

        QCOMPARE(theme.has_value(), accepted);
        // Bounded in processor time, which a loaded machine does not stretch.
        QVERIFY2(cpu < kGenerousMs, qPrintable(QString::number(cpu)));
        QVERIFY2(bytesWritten <= kCap + kSlack, qPrintable(QString::number(bytesWritten)));
        QCOMPARE(snapshot(QDir::homePath(), m_cache), before);
        QVERIFY(
            QDir(QDir::homePath() + "/victim")
                .isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
        QCOMPARE(QFileInfo::exists(m_loader->cacheFolder(system, "game")), accepted);
        QVERIFY(QDir(m_cache).entryList({".unpack-*"}, QDir::AllEntries | QDir::Hidden).isEmpty());

        // A second visit (a later run) unpacks nothing again.
        m_loader->clearMemoryCache();
        if (zip && !accepted)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("refused earlier"));
        const qint64 again = bytesWrittenByProcess();
        QCOMPARE(m_loader->load(system, "game", QString()).has_value(), accepted);
        const qint64 writtenAgain = bytesWrittenByProcess() - again;
        QVERIFY2(writtenAgain < 64 * 1024, qPrintable(QString::number(writtenAgain)));
    }

    // A FIFO, device or folder under the game's package name is skipped: the system's
    // default.zip is used as if the game had no package.
    void specialFileFallsBackToDefault_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("folder") << "folder";
        QTest::newRow("device behind a link") << "device";
    }
    void specialFileFallsBackToDefault()
    {
        QFETCH(QString, kind);
        const QString system = uniqueSystem();
        const QString package = themesFolder(system) + "/game.zip";
        QVERIFY(writeFile(themesFolder(system) + "/default.zip", forgeZip(themeEntries())));
        if (kind == u"fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(package).constData(), 0644), 0);
        else if (kind == u"folder")
            QVERIFY(QDir().mkpath(package + "/Theme.xml"));
        else
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), package));
        const auto theme = m_loader->load(system, "game", QString());
        QVERIFY(theme);
        QVERIFY(m_loader->cacheFolder(system, "game").endsWith("-default"));
    }

    // The narrow unpacking function on its own: bytes really written stay within the cap and a
    // refusal leaves the destination empty.
    void unpackCountsRealBytes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("problem");
        QTest::addColumn<qint64>("maxWritten"); // bytes the unpacking may have written
        QList<ForgeEntry> lying;
        for (const char *name : {"a.bin", "b.bin", "c.bin"})
            lying << ForgeEntry{name, QByteArray(2 * 1024 * 1024, '\0'), true, 1024};
        // A lie is caught once an entry outgrows what it declares, not at its end.
        QTest::newRow("lying sizes") << forgeZip(lying) << false << "" << qint64(3 * 1024);
        QTest::newRow("link") << forgeZip({link(3)}) << false << "link" << qint64(0);
        QTest::newRow("dot-dot") << forgeZip({ForgeEntry{"a/../../x", "x"}}) << false
                                 << "unsafe name" << qint64(0);
        QTest::newRow("plain") << forgeZip(themeEntries()) << true << "" << kCap;
    }
    void unpackCountsRealBytes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, ok);
        QFETCH(QString, problem);
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.path() + "/p.zip", bytes));
        ThemePackage::Limits limits;
        limits.maxUnpackedBytes = kCap;
        const ThemePackage::Extraction result =
            ThemePackage::extract(dir.path() + "/p.zip", dir.path() + "/out", limits);
        QCOMPARE(result.ok(), ok);
        QVERIFY2(result.problem.contains(problem), qPrintable(result.problem));
        QFETCH(qint64, maxWritten);
        QVERIFY2(result.bytesWritten <= maxWritten,
                 qPrintable(QString::number(result.bytesWritten)));
        QCOMPARE(QDir(dir.path() + "/out")
                     .isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 !ok);
        if (ok) {
            QFile xml(dir.path() + "/out/Theme.xml");
            QVERIFY(xml.open(QIODevice::ReadOnly));
            QCOMPARE(xml.readAll(), kXml);
        }
        // The destination must be empty: nothing of the caller's is overwritten.
        if (ok) {
            const auto second =
                ThemePackage::extract(dir.path() + "/p.zip", dir.path() + "/out", limits);
            QVERIFY(!second.ok());
            QVERIFY(QFileInfo(dir.path() + "/out/Theme.xml").isFile());
        }
    }

    // The directory the end record declares shows plain files within the caps; the one libarchive
    // reads, right before the end record, holds what the rules forbid. The inspection passes them
    // all, so only the checks on each entry met while unpacking can refuse them; a refusal leaves
    // the destination empty.
    void unpackChecksTheEntriesItMeets_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("maxEntries");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("problem");
        const QList<ForgeEntry> theme = themeEntries();
        const ForgeEntry shownPlain{"escape", "../../../victim"};
        QTest::newRow("control: one directory shown and unpacked")
            << forgeTwoDirectories(theme, theme) << 1000 << true << "";
        QTest::newRow("link behind a plain file")
            << forgeTwoDirectories(theme + QList{shownPlain}, theme + QList{link(3)}) << 1000
            << false << "not a plain file or folder: escape";
        ForgeEntry fifo{"escape", "../../../victim"};
        fifo.mode = 0010644;
        // libarchive reads a FIFO in a zip as a plain file: unpacked as one, which is harmless.
        QTest::newRow("FIFO behind a plain file: unpacked as a plain file")
            << forgeTwoDirectories(theme + QList{shownPlain}, theme + QList{fifo}) << 1000 << true
            << "";
        // Three entries shown, four met.
        const QList<ForgeEntry> four =
            theme + QList<ForgeEntry>{ForgeEntry{"a", "1"}, ForgeEntry{"b", "2"}};
        const QList<ForgeEntry> three = theme + QList<ForgeEntry>{ForgeEntry{"c", "3"}};
        // Shown declaring 1 KiB each; met declaring what they hold, 6 MiB in all, over the cap.
        QList<ForgeEntry> small = theme;
        QList<ForgeEntry> large = theme;
        for (const char *name : {"a.bin", "b.bin", "c.bin"}) {
            small << ForgeEntry{name, QByteArray(2 * 1024 * 1024, '\0'), true, 1024};
            large << ForgeEntry{name, QByteArray(2 * 1024 * 1024, '\0'), true};
        }
        QTest::newRow("sizes larger than the inspection saw")
            << forgeTwoDirectories(small, large) << 1000 << false << "over the limit";
        QTest::newRow("more entries than the inspection saw")
            << forgeTwoDirectories(three, four) << 3 << false << "too many entries";
        QTest::newRow("more entries than the inspection saw, within the cap")
            << forgeTwoDirectories(three, four) << 4 << true << "";
    }
    void unpackChecksTheEntriesItMeets()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, maxEntries);
        QFETCH(bool, ok);
        QFETCH(QString, problem);
        QTemporaryDir dir;
        const QString package = dir.path() + "/p.zip";
        QVERIFY(!bytes.isEmpty());
        QVERIFY(writeFile(package, bytes));
        const ZipInspector inspection = ZipInspector::inspect(package, kCap, maxEntries);
        QVERIFY2(inspection.ok, qPrintable(inspection.problem));

        ThemePackage::Limits limits;
        limits.maxUnpackedBytes = kCap;
        limits.maxEntries = maxEntries;
        const QString out = dir.path() + "/out";
        const ThemePackage::Extraction result = ThemePackage::extract(package, out, limits);
        QVERIFY2(result.ok() == ok, qPrintable(result.problem));
        QVERIFY2(result.bytesWritten <= kCap, qPrintable(QString::number(result.bytesWritten)));
        QVERIFY2(result.problem.contains(problem), qPrintable(result.problem));
        QCOMPARE(QDir(out).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System |
                                   QDir::NoDotAndDotDot),
                 !ok);
        if (ok) {
            QFile xml(out + "/Theme.xml");
            QVERIFY(xml.open(QIODevice::ReadOnly));
            QCOMPARE(xml.readAll(), kXml);
            QCOMPARE(QFileInfo(out + "/artwork1.png").size(), pngBytes().size());
            // Nothing but plain files and folders is ever written.
            QDirIterator it(out,
                            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QFileInfo info(it.next());
                QVERIFY2(!info.isSymLink() && (info.isFile() || info.isDir()),
                         qPrintable(info.filePath()));
            }
        }
    }

    // Unpacking that overruns its time limit stops when the limit is up, not some time after, and
    // leaves the destination empty. 4 GiB of zeros in 256 entries sharing one deflated copy: far
    // more than any machine writes in the limit, well within caps raised for the test.
    void unpackEndsAtItsTimeLimit_data()
    {
        QTest::addColumn<bool>("byTheClock");
        QTest::newRow("processor time") << false;
        QTest::newRow("clock's guard") << true;
    }
    void unpackEndsAtItsTimeLimit()
    {
        QFETCH(bool, byTheClock);
        const QByteArray zeros(16 * 1024 * 1024, '\0');
        const QByteArray packed = rawDeflate(zeros);
        QList<ForgeEntry> entries = themeEntries();
        for (int i = 0; i < 256; ++i)
            entries << ForgeEntry{
                "z" + QByteArray::number(i) + ".bin", zeros, true, -1, 3, 0100644, packed};
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.path() + "/p.zip", forgeZip(entries)));
        ThemePackage::Limits limits;
        limits.maxUnpackedBytes = 8LL * 1024 * 1024 * 1024;
        const int limitMs = 200;
        // The other limit is far away.
        limits.processorMs = byTheClock ? 3600000 : limitMs;
        limits.timeoutMs = byTheClock ? limitMs : 3600000;
        const QString out = dir.path() + "/out";
        QElapsedTimer timer;
        timer.start();
        const qint64 cpuBefore = threadProcessorMs();
        const ThemePackage::Extraction result =
            ThemePackage::extract(dir.path() + "/p.zip", out, limits);
        const qint64 cpu = threadProcessorMs() - cpuBefore;
        const qint64 elapsed = timer.elapsed();
        // Past processor time the package is refused; cut off by the clock it is only stopped
        // (tried again later: a busy machine stretches the clock, not the package's work).
        QCOMPARE(result.status, byTheClock ? ThemePackage::Extraction::stopped
                                           : ThemePackage::Extraction::refused);
        QVERIFY2(result.problem.contains("took too long"), qPrintable(result.problem));
        // Not before the limit; and the work done up to it, in processor time (which a loaded
        // machine does not stretch), stays within a few times the limit, far below unpacking it
        // all.
        QVERIFY2((byTheClock ? elapsed : cpu) >= limitMs - 50,
                 qPrintable(QString::number(byTheClock ? elapsed : cpu)));
        QVERIFY2(cpu < limitMs * 5, qPrintable(QString::number(cpu)));
        QVERIFY(QDir(out).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot));
    }

    // A destination that is a link, a file or a folder with something in it is declined and left
    // exactly as it was, even for a package that would be refused.
    void unpackLeavesForeignDestinationAlone_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("link to a folder") << "link";
        QTest::newRow("folder with a file") << "full";
        QTest::newRow("file") << "file";
    }
    void unpackLeavesForeignDestinationAlone()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.path() + "/p.zip", forgeZip({link(3)})));
        QVERIFY(writeFile(dir.path() + "/mine/precious.txt", "keep me"));
        QString destination = dir.path() + "/mine";
        if (kind == u"link") {
            destination = dir.path() + "/through";
            QVERIFY(QFile::link(dir.path() + "/mine", destination));
        } else if (kind == u"file") {
            destination = dir.path() + "/mine/precious.txt";
        }
        const ThemePackage::Extraction result =
            ThemePackage::extract(dir.path() + "/p.zip", destination, ThemePackage::Limits());
        QVERIFY(!result.ok());
        QVERIFY(result.problem.contains("destination"));
        QFile kept(dir.path() + "/mine/precious.txt");
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("keep me"));
    }

    // A remembered refusal holds until the package's size or time changes.
    void refusalRememberedUntilPackageChanges()
    {
        useCap(kCap, 1000);
        const QString system = uniqueSystem();
        const QString package = themesFolder(system) + "/r.zip";
        QVERIFY(writeFile(package, forgeZip({link(3)})));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("refusing theme package"));
        QVERIFY(!m_loader->load(system, "r", QString()));
        // Another game falling back to nothing else, and a later run, skip it at once.
        m_loader->clearMemoryCache();
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("refused earlier"));
        QVERIFY(!m_loader->load(system, "r", QString()));
        // Fixed by the user: a new size and time, unpacked again.
        QVERIFY(writeFile(package, forgeZip(themeEntries())));
        QFile file(package);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(5),
                                 QFileDevice::FileModificationTime));
        file.close();
        m_loader->clearMemoryCache();
        QVERIFY(m_loader->load(system, "r", QString()));
    }

    // All unpacked packages together stay under the cap; the least recently used goes first.
    void cacheCapRemovesLeastRecentlyUsed()
    {
        const QString system = uniqueSystem();
        QList<ForgeEntry> entries = themeEntries();
        entries << ForgeEntry{"weight.bin", QByteArray(300 * 1024, 'w'), true};
        for (const char *name : {"a", "b", "c"})
            QVERIFY(writeFile(themesFolder(system) + '/' + name + ".zip", forgeZip(entries)));
        // Everything already in the cache counts too: start from an empty cache.
        m_loader->clearMemoryCache();
        QDir(m_cache).removeRecursively();
        ThemeLoader::Options options = m_saved;
        options.maxCacheBytes = 700 * 1024; // two packages fit, not three
        m_loader = std::make_unique<ThemeLoader>(options);
        QVERIFY(m_loader->load(system, "a", QString()));
        QVERIFY(m_loader->load(system, "b", QString()));
        // a is used again later than b, so b is the least recently used when c arrives.
        const QString stampA = m_loader->cacheFolder(system, "a") + "/.zephyrola-package";
        const QString stampB = m_loader->cacheFolder(system, "b") + "/.zephyrola-package";
        QFile b(stampB);
        QVERIFY(b.open(QIODevice::ReadWrite));
        QVERIFY(b.setFileTime(QDateTime::currentDateTime().addSecs(-3600),
                              QFileDevice::FileModificationTime));
        b.close();
        // A fresh run reads the cache's state from disk.
        m_loader = std::make_unique<ThemeLoader>(options);
        QVERIFY(m_loader->load(system, "a", QString()));
        QVERIFY(m_loader->load(system, "c", QString()));
        QVERIFY(QFileInfo::exists(m_loader->cacheFolder(system, "a")));
        QVERIFY(!QFileInfo::exists(m_loader->cacheFolder(system, "b")));
        QVERIFY(QFileInfo::exists(m_loader->cacheFolder(system, "c")));
        QVERIFY(QFileInfo::exists(stampA));
    }

    void oversizedThemeXml_data()
    {
        QTest::addColumn<int>("bytes");
        QTest::addColumn<bool>("read");
        QTest::newRow("below the cap") << 60 * 1024 << true;
        QTest::newRow("above the cap") << 100 * 1024 << false;
    }
    void oversizedThemeXml()
    {
        QFETCH(int, bytes);
        QFETCH(bool, read);
        ThemeLoader::Options options = m_saved;
        options.maxThemeXmlBytes = 64 * 1024;
        m_loader = std::make_unique<ThemeLoader>(options);
        const QByteArray padding(bytes - kXml.size() - 7, 'x');
        const QByteArray xml = kXml + "<!--" + padding + "-->";
        QCOMPARE(xml.size(), bytes);
        const QString system = uniqueSystem();
        QVERIFY(writeFile(themesFolder(system) + "/x.zip",
                          forgeZip({ForgeEntry{"Theme.xml", xml, true},
                                    ForgeEntry{"artwork1.png", pngBytes()}})));
        if (!read)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("theme XML not read"));
        QCOMPARE(m_loader->load(system, "x", QString()).has_value(), read);
    }

    // A clip made of millions of tiny boxes is given up after a bounded walk: no time or memory
    // beyond a real clip's.
    void clipOfTinyBoxes_data()
    {
        QTest::addColumn<bool>("insideMovie");
        QTest::newRow("top level") << false;
        QTest::newRow("inside the movie box") << true;
    }
    void clipOfTinyBoxes()
    {
        QFETCH(bool, insideMovie);
        const int boxes = 4 * 1024 * 1024;
        QByteArray tiny;
        tiny.reserve(boxes * 8);
        for (int i = 0; i < boxes; ++i)
            tiny.append("\0\0\0\x08"
                        "free",
                        8);
        QByteArray clip("\0\0\0\x10"
                        "ftypisom\0\0\0\0",
                        16);
        if (insideMovie) {
            QByteArray moov;
            put32be(moov, quint32(tiny.size() + 8));
            clip += moov + "moov" + tiny;
        } else {
            clip += tiny;
        }
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.path() + "/clip.mp4", clip));
        tiny.clear();
        clip.clear();
        rusage before{};
        ::getrusage(RUSAGE_SELF, &before);
        const qint64 readsBefore = readsByProcess();
        const qint64 cpuBefore = threadProcessorMs();
        QCOMPARE(ThemeLayerReader::videoNaturalSize(dir.path() + "/clip.mp4"), QSizeF(300, 300));
        const qint64 cpu = threadProcessorMs() - cpuBefore;
        const qint64 reads = readsByProcess() - readsBefore;
        rusage after{};
        ::getrusage(RUSAGE_SELF, &after);
        // The work is bounded by the reads it makes and the processor time it takes, which a
        // loaded machine does not change: a few thousand box headers, not four million.
        QVERIFY2(readsBefore >= 0 && reads < 64 * 1024, qPrintable(QString::number(reads)));
        QVERIFY2(cpu < kGenerousMs / 4, qPrintable(QString::number(cpu)));
#ifdef ZEPHYROLA_SANITIZED
        QSKIP("Peak memory is not measured under AddressSanitizer: its shadow memory and the "
              "quarantine of freed blocks are counted in it");
#endif
        // Peak memory (KiB) grows by far less than the clip's 32 MiB.
        QVERIFY2(after.ru_maxrss - before.ru_maxrss < 16 * 1024,
                 qPrintable(QString::number(after.ru_maxrss - before.ru_maxrss)));
    }

    // An HLS playlist saved as .flv would make ffmpeg copy the file it names into the library.
    void playlistNamedFlvReadsNothingOutside()
    {
        const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
        if (ffmpeg.isEmpty())
            QSKIP("ffmpeg is not installed");
        const QString secret = QDir::homePath() + "/elsewhere/secret.ts";
        QVERIFY(QDir().mkpath(QFileInfo(secret).absolutePath()));
        QVERIFY(runIn(QFileInfo(secret).absolutePath(), ffmpeg,
                      {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1",
                       "-c:v", "mpeg2video", "-f", "mpegts", secret}));
        const QString media = m_library + "/Media/MAME/Video";
        const QString flv = media + "/sneaky.flv";
        QVERIFY(writeFile(flv, "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\nfile://" +
                                   QFile::encodeName(secret) + "\n#EXT-X-ENDLIST\n"));

        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(watch >= 0);
        QVERIFY(::inotify_add_watch(watch, QFile::encodeName(secret).constData(),
                                    IN_OPEN | IN_ACCESS) >= 0);
        VideoConversionManager manager(std::make_shared<FolderListingCache>());
        manager.setLibraryRoot(m_library);
        manager.setFFmpegCandidates({ffmpeg});
        QVERIFY(!manager.convert(flv));
        char events[4096];
        const ssize_t n = ::read(watch, events, sizeof events);
        ::close(watch);
        QVERIFY2(n <= 0, "the file the playlist names was opened");
        QVERIFY(QFileInfo(flv).isFile());
        QVERIFY(!QFileInfo::exists(media + "/sneaky.mp4"));
        QCOMPARE(QDir(media).entryList(QDir::Files | QDir::Hidden), QStringList{"sneaky.flv"});
    }

    // Whatever ffmpeg is handed, it reads its input as FLV from a plain file only.
    void ffmpegInputForcedToFlv()
    {
        QTemporaryDir dir;
        const QString recorder = dir.path() + "/ffmpeg";
        QVERIFY(writeFile(recorder, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" +
                                        QFile::encodeName(dir.path()) + "/arguments\"\nexit 1\n"));
        QVERIFY(QFile::setPermissions(recorder,
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QString flv = dir.path() + "/real.flv";
        QVERIFY(writeFile(flv, QByteArray("FLV\x01\x05\0\0\0\x09", 9) + QByteArray(2048, 'x')));
        VideoConversionManager manager(std::make_shared<FolderListingCache>());
        manager.setFFmpegCandidates({recorder});
        QVERIFY(!manager.convert(flv));
        QFile arguments(dir.path() + "/arguments");
        QVERIFY(arguments.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = arguments.readAll().split('\n');
        // Two runs (remux, then transcode), each reading the FLV the same way.
        const QByteArray input =
            "-protocol_whitelist\nfile\n-f\nflv\n-i\n" + QFile::encodeName(flv);
        QCOMPARE(lines.join('\n').count(input), 2);
    }

    // A kill while unpacking leaves a private folder; the next start removes it, and no program
    // was left running.
    void killDuringUnpacking()
    {
        const QString system = uniqueSystem();
        const QString package = themesFolder(system) + "/big.zip";
        const QByteArray chunk(64 * 1024 * 1024, '\0');
        const QByteArray packed = rawDeflate(chunk);
        QList<ForgeEntry> entries = themeEntries();
        for (int i = 0; i < 32; ++i) {
            ForgeEntry e{QByteArray("chunk") + QByteArray::number(i), chunk, true};
            e.packed = packed;
            entries << e;
        }
        QVERIFY(writeFile(package, forgeZip(entries)));
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), {"--child", "unpack", system, "big"});
        QVERIFY(child.waitForStarted());
        const QString prefix = ".unpack-" + QString::number(child.processId()) + "-";
        QTRY_VERIFY_WITH_TIMEOUT(
            !QDir(m_cache).entryList({prefix + "*"}, QDir::Dirs | QDir::Hidden).isEmpty(),
            kGenerousMs);
        ::kill(pid_t(child.processId()), SIGKILL);
        QVERIFY(child.waitForFinished(kGenerousMs));
        QVERIFY(!QDir(m_cache).entryList({prefix + "*"}, QDir::Dirs | QDir::Hidden).isEmpty());
        QVERIFY(processesMentioning(QFile::encodeName(package)).isEmpty());

        m_loader->removeLeftovers(); // as the next start does
        QVERIFY(QDir(m_cache).entryList({prefix + "*"}, QDir::Dirs | QDir::Hidden).isEmpty());
        QVERIFY(!QFileInfo::exists(m_loader->cacheFolder(system, "big")));
    }

    // A kill while ffmpeg converts: ffmpeg ends with the front end, and the next start removes
    // its hidden output; the FLV is kept.
    void killDuringConversion()
    {
        const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
        if (ffmpeg.isEmpty())
            QSKIP("ffmpeg is not installed");
        const QString media = m_library + "/Media/Kill/Video";
        const QString flv = media + "/slow.flv";
        QVERIFY(QDir().mkpath(media));
        QVERIFY(runIn(media, ffmpeg,
                      {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=60",
                       "-c:v", "flv1", flv}));
        // The real ffmpeg, made to read its input at its own pace (-re): a minute of work.
        QTemporaryDir tools;
        const QString slow = tools.path() + "/ffmpeg";
        QVERIFY(
            writeFile(slow, "#!/bin/sh\nexec '" + QFile::encodeName(ffmpeg) + "' -re \"$@\"\n"));
        QVERIFY(
            QFile::setPermissions(slow, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), {"--child", "convert", flv, slow});
        QVERIFY(child.waitForStarted());
        // The transcode (Sorenson video cannot be remuxed into MP4), a minute long: ffmpeg
        // itself, not the child whose own arguments name the FLV too, nor the script before it
        // becomes ffmpeg.
        const QByteArray needle = QFile::encodeName(flv);
        const QByteArray ffmpegOnly = "libx264";
        QTRY_VERIFY_WITH_TIMEOUT(!processesMentioning(needle, ffmpegOnly, ffmpeg).isEmpty(),
                                 kLowPriorityStartMs);
        // ffmpeg writes its output once it has read the input's header.
        QTRY_COMPARE_WITH_TIMEOUT(
            QDir(media).entryList({".slow.mp4.part-*"}, QDir::Files | QDir::Hidden).size(), 1,
            kLowPriorityStartMs);
        ::kill(pid_t(child.processId()), SIGKILL);
        QVERIFY(child.waitForFinished(kGenerousMs));
        QTRY_VERIFY_WITH_TIMEOUT(processesMentioning(needle, ffmpegOnly).isEmpty(), kGenerousMs);

        QCOMPARE(VideoConversionManager::removeStaleOutputs(m_library + "/Media"), 1);
        QCOMPARE(QDir(media).entryList(QDir::Files | QDir::Hidden), QStringList{"slow.flv"});
    }

private:
    static void put32be(QByteArray &out, quint32 v)
    {
        out.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
    }
};

// The work a killed front end was doing, run in a child process of the test: --child unpack
// <system> <theme>, or --child convert <flv> <ffmpeg>.
int runChild(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The test's home and caches, as the test itself sees them.
    QStandardPaths::setTestModeEnabled(true);
    const QStringList args = app.arguments();
    if (args.size() >= 5 && args.at(2) == u"unpack") {
        ThemeLoader::Options options = ThemeLoader::defaultOptions();
        options.maxUnpackedBytes = 8LL * 1024 * 1024 * 1024;
        options.maxCacheBytes = 16LL * 1024 * 1024 * 1024;
        options.unpackTimeoutMs = 600000;
        ThemeLoader(options).load(args.at(3), args.at(4), QString());
        return 0;
    }
    if (args.size() >= 5 && args.at(2) == u"convert") {
        VideoConversionManager manager(std::make_shared<FolderListingCache>());
        manager.setFFmpegCandidates({args.at(4)});
        manager.convert(args.at(3));
        return 0;
    }
    return 2;
}

int main(int argc, char **argv)
{
    if (argc >= 2 && qstrcmp(argv[1], "--child") == 0)
        return runChild(argc, argv);
    zephyrola::test::TestHome testHome;
    QGuiApplication app(argc, argv);
    app.setOrganizationName("zephyrola");
    app.setApplicationName("Zephyrola");
    TestHostileInput tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_hostileinput.moc"
