#include "TestMain.h"
#include "ThemeTestSupport.h"
#include "themes/SWFExporter.h"
#include "themes/ThemeLoader.h"
#include "themes/ThemePackage.h"

#include <QElapsedTimer>
#include <QScopeGuard>

#include <sched.h>

using namespace zephyrola;
using namespace zephyrola::test;

namespace {

// A stand-in exporter: the first line of the "SWF" says what to do, the second names a picture.
// Every run is noted in exports.log in the home folder. "burn" spends the processor seconds of the
// third line (on the CPU of the fourth, when given) before it writes the picture.
const QByteArray kStub = R"sh(#!/bin/sh
echo "$1" >> "$HOME/exports.log"
mode=$(head -n 1 "$1")
picture=$(sed -n 2p "$1")
case "$mode" in
  copy) cp "$picture" "$2" ;;
  fail) exit 3 ;;
  partial) head -c 40 "$picture" > "$2"; exit 1 ;;
  hang) sleep 600 ;;
  burn) cpu=$(sed -n 4p "$1")
        exec ${cpu:+taskset -c "$cpu"} perl -e \
          '1 while do { my @t = times; $t[0] + $t[1] } < $ARGV[0]; exec "cp", @ARGV[1, 2]' \
          "$(sed -n 3p "$1")" "$picture" "$2" ;;
  nothing) exit 0 ;;
  garbage) echo "not a picture" > "$2" ;;
  slow) touch "$(sed -n 3p "$1")"; sleep 1; cp "$picture" "$2" ;;
  wait) touch "$(sed -n 3p "$1").started"
        while [ ! -e "$(sed -n 3p "$1")" ]; do sleep 0.05; done; cp "$picture" "$2" ;;
  memory) ulimit -v > "$(sed -n 3p "$1")"
          awk 'BEGIN { s = sprintf("%400000000s", "x"); print length(s) }' > /dev/null || exit 4
          cp "$picture" "$2" ;;
  limit) ulimit -v > "$(sed -n 3p "$1")"; exit 1 ;;
esac
)sh";

int exportsLogged(const QString &swf)
{
    QFile log(QDir::homePath() + "/exports.log");
    if (!log.open(QIODevice::ReadOnly))
        return 0;
    return int(log.readAll().split('\n').count(QFile::encodeName(swf)));
}

bool makeExecutable(const QString &path, const QByteArray &script)
{
    if (!writeFile(path, script))
        return false;
    return QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Loops that keep the CPU `cpu` busy while they live.
struct BusyLoops
{
    BusyLoops(int cpu, int count)
    {
        for (int i = 0; i < count; ++i) {
            auto process = std::make_unique<QProcess>();
            // Each in a session of its own, as the exporter is: sessions share the processor
            // equally.
            process->start("setsid", {"taskset", "-c", QString::number(cpu), "sh", "-c",
                                      "while :; do :; done"});
            if (process->waitForStarted(30000))
                loops.push_back(std::move(process));
        }
    }
    ~BusyLoops()
    {
        for (auto &process : loops) {
            process->kill();
            process->waitForFinished(30000);
        }
    }
    std::vector<std::unique_ptr<QProcess>> loops;
};

// A CPU this process may run on.
int someAllowedCpu()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0)
        return 0;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set))
            return cpu;
    }
    return 0;
}

// The user's folders (of the test's private home), exporting with `exporter`.
ThemeLoader::Options exportingWith(const QString &exporter)
{
    ThemeLoader::Options options = ThemeLoader::defaultOptions();
    options.exporter = std::make_shared<SWFExporter>(exporter);
    return options;
}

// Asks a loader for themes and records each answer as "<system>:<layers>" ("<system>/<theme>:..."
// for a theme other than "game"; "none" when no theme came).
class ThemeAnswers
{
public:
    explicit ThemeAnswers(ThemeLoader &loader) : m_loader(loader) {}

    void request(const QString &system, const QString &theme = QStringLiteral("game"))
    {
        const QString name = theme == QStringLiteral("game") ? system : system + '/' + theme;
        m_loader.loadAsync(system, theme, QString(), &m_context,
                           [this, name](std::optional<HSTheme> shown) {
                               delivered << name + ':' +
                                                (shown ? QString::number(shown->layers.size())
                                                       : QStringLiteral("none"));
                           });
    }

    QStringList delivered;

private:
    ThemeLoader &m_loader;
    QObject m_context;
};

} // namespace

class TestSWFExporter : public QObject
{
    Q_OBJECT

    QString m_stub = QDir::homePath() + "/tools/ruffle stub.sh";
    QString m_picture;
    // On the user's folders (of the test's private home), exporting with the stand-in; a test that
    // wants other limits makes a loader of its own.
    ThemeLoader m_loader{exportingWith(m_stub)};

    // The theme package "game" of `system`, built in `source`: its artwork SWF's export waits until
    // the file `release` + `system` exists (it marks its start with ".started" beside it).
    bool waitingPackage(const QString &source, const QString &system, const QString &release)
    {
        const QString folder = source + '/' + system;
        return writeFile(folder + "/Theme.xml", "<Theme><artwork1/></Theme>") &&
               writeFile(folder + "/artwork1.swf", "wait\n" + m_picture.toUtf8() + '\n' +
                                                       (release + system).toUtf8() + '\n') &&
               zipFolder(folder,
                         QDir::homePath() + "/Zephyrola/Media/" + system + "/Themes/game.zip");
    }

    QString hiddenLeftovers(const QString &folder)
    {
        return QDir(folder).entryList({".export-*"}, QDir::Files | QDir::Hidden).join(',');
    }

private slots:
    void initTestCase()
    {
        QVERIFY(makeExecutable(m_stub, kStub));
        m_picture = QDir::homePath() + "/picture.png";
        QVERIFY(writeFile(m_picture, pngBytes(16, 8)));
    }

    void search_data()
    {
        QTest::addColumn<QString>("variable"); // "unset", or a path below the test's home
        QTest::addColumn<bool>("executable");
        QTest::addColumn<bool>("inEmulators");
        QTest::addColumn<QString>("found"); // "variable", "emulators" or "" (none of ours)
        QTest::newRow("variable naming an executable") << "/tools/a" << true << false << "variable";
        QTest::newRow("variable beats the library copy")
            << "/tools/b" << true << true << "variable";
        QTest::newRow("variable not executable: next candidate")
            << "/tools/c" << false << true << "emulators";
        QTest::newRow("variable naming nothing: next candidate")
            << "/tools/missing" << false << true << "emulators";
        QTest::newRow("variable naming a folder") << "/tools" << false << false << "";
        QTest::newRow("unset, library copy") << "unset" << false << true << "emulators";
        QTest::newRow("nothing anywhere") << "unset" << false << false << "";
    }
    void search()
    {
        QFETCH(QString, variable);
        QFETCH(bool, executable);
        QFETCH(bool, inEmulators);
        QFETCH(QString, found);
        QTemporaryDir library;
        QProcessEnvironment environment;
        environment.insert("PATH", "/nonexistent");
        QString variablePath;
        if (variable != u"unset") {
            variablePath = library.path() + variable;
            if (!variable.endsWith("missing") && variable != u"/tools") {
                QVERIFY(writeFile(variablePath, kStub));
                if (executable)
                    QVERIFY(
                        QFile::setPermissions(variablePath, QFile::ReadOwner | QFile::ExeOwner));
            }
            QDir().mkpath(library.path() + "/tools");
            environment.insert("RUFFLE_EXPORTER", variablePath);
        }
        const QString emulators = library.path() + "/Emulators/ruffle-exporter";
        if (inEmulators)
            QVERIFY(makeExecutable(emulators, kStub));
        const auto result = SWFExporter::search(environment, library.path());
        if (found == u"variable")
            QCOMPARE(result, std::optional<QString>(variablePath));
        else if (found == u"emulators")
            QCOMPARE(result, std::optional<QString>(emulators));
        else
            QVERIFY(!result || !result->startsWith(library.path()));
    }

    void which_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("found");
        QTest::newRow("a real command") << "sh" << true;
        QTest::newRow("no such command") << "zephyrola-no-such-exporter" << false;
    }
    void which()
    {
        QFETCH(QString, name);
        QFETCH(bool, found);
        const auto path = SWFExporter::which(name);
        QCOMPARE(path.has_value(), found);
        if (path)
            QVERIFY(QFileInfo(*path).isExecutable());
    }

    // An exporter is looked for when first asked, and that answer holds from then on.
    void locateSearchesOnFirstUse()
    {
        QTemporaryDir library;
        const QString named = library.path() + "/tools/exporter";
        QProcessEnvironment environment;
        environment.insert("PATH", "/nonexistent");
        environment.insert("RUFFLE_EXPORTER", named);
        const SWFExporter exporter(environment, library.path());
        QVERIFY(makeExecutable(named, kStub));
        QCOMPARE(exporter.locate(), std::optional<QString>(named));
        QVERIFY(QFile::remove(named));
        QVERIFY(exporter.isAvailable());
        QCOMPARE(exporter.locate(), std::optional<QString>(named));

        QVERIFY(!SWFExporter(QString()).isAvailable());
        QCOMPARE(SWFExporter(m_stub).locate(), std::optional<QString>(m_stub));
    }

    void convert_data()
    {
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<bool>("converted");
        QTest::newRow("copies a picture") << QByteArray("copy") << true;
        QTest::newRow("fails") << QByteArray("fail") << false;
        QTest::newRow("fails after a partial file") << QByteArray("partial") << false;
        QTest::newRow("hangs") << QByteArray("hang") << false;
        QTest::newRow("succeeds without writing") << QByteArray("nothing") << false;
        QTest::newRow("succeeds writing no picture") << QByteArray("garbage") << false;
    }
    void convert()
    {
        QFETCH(QByteArray, mode);
        QFETCH(bool, converted);
        QTemporaryDir dir;
        const QString swf = dir.path() + "/Artwork1.swf";
        const QString png = dir.path() + "/artwork1.png";
        QVERIFY(writeFile(swf, mode + '\n' + m_picture.toUtf8() + '\n'));
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(SWFExporter::convertWith(m_stub, swf, png, 1000), converted);
        // A hang is cut off by its limit, long before it would end by itself.
        QVERIFY2(timer.elapsed() < 1000 + kStalledMachineMs,
                 qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(QFileInfo::exists(png), converted);
        if (converted)
            QCOMPARE(QImage(png).size(), QSize(16, 8));
        QCOMPARE(hiddenLeftovers(dir.path()), QString());
    }

    // A failed conversion leaves nothing, so the next build tries again.
    void failedConversionIsRetried()
    {
        QTemporaryDir dir;
        const QString swf = dir.path() + "/background.swf";
        const QString png = dir.path() + "/background.png";
        QVERIFY(writeFile(swf, "partial\n" + m_picture.toUtf8() + '\n'));
        const SWFExporter exporter(m_stub);
        QVERIFY(!exporter.convert(swf, png));
        QVERIFY(!QFileInfo::exists(png));
        QVERIFY(writeFile(swf, "copy\n" + m_picture.toUtf8() + '\n'));
        QVERIFY(exporter.convert(swf, png));
        QVERIFY(QFileInfo(png).isFile());
    }

    void layersOfATheme_data()
    {
        QTest::addColumn<QStringList>("swfs"); // file name = mode
        QTest::addColumn<QStringList>("others");
        QTest::addColumn<QString>("expected");
        QTest::newRow("artwork 3 in capitals is converted")
            << QStringList{"ARTWORK3.SWF=copy"} << QStringList{} << "artwork3.png";
        QTest::newRow("picture wins over the SWF")
            << QStringList{"Background.swf=copy"} << QStringList{"Background.png"}
            << "Background.png";
        QTest::newRow("clip wins over the SWF")
            << QStringList{"artwork2.swf=copy"} << QStringList{"artwork2.MOV"} << "artwork2.MOV";
        QTest::newRow("failed conversion leaves the layer out")
            << QStringList{"artwork1.swf=fail"} << QStringList{} << "";
        QTest::newRow("partial file leaves the layer out")
            << QStringList{"artwork4.swf=partial"} << QStringList{} << "";
        QTest::newRow("background converted")
            << QStringList{"background.swf=copy"} << QStringList{} << "background.png";
        QTest::newRow("artwork 5 never converted")
            << QStringList{"artwork5.swf=copy"} << QStringList{} << "";
    }
    void layersOfATheme()
    {
        QFETCH(QStringList, swfs);
        QFETCH(QStringList, others);
        static int counter = 0;
        const QString system = QStringLiteral("Flash %1").arg(++counter);
        QTemporaryDir source;
        QVERIFY(
            writeFile(source.path() + "/Theme.xml",
                      "<Theme><artwork1/><artwork2/><artwork3/><artwork4/><artwork5/></Theme>"));
        for (const QString &entry : swfs) {
            const QStringList parts = entry.split('=');
            QVERIFY(writeFile(source.path() + '/' + parts[0],
                              parts[1].toUtf8() + '\n' + m_picture.toUtf8() + '\n'));
        }
        for (const QString &name : others)
            QVERIFY(
                writeFile(source.path() + '/' + name, name.endsWith("png") ? pngBytes() : "clip"));
        QVERIFY(zipFolder(source.path(),
                          QDir::homePath() + "/Zephyrola/Media/" + system + "/Themes/f.zip"));
        const auto theme = m_loader.load(system, "f", QString());
        QStringList files;
        if (theme) {
            for (const ThemeLayer &layer : theme->layers)
                files << QFileInfo(layer.file).fileName();
        }
        QTEST(files.join(' '), "expected");
        const QString folder = m_loader.cacheFolder(system, "f");
        QCOMPARE(hiddenLeftovers(folder), QString());
        const QStringList pngs = QDir(folder).entryList({"*.png"}, QDir::Files);
        QVERIFY(!pngs.contains("artwork5.png"));
        QVERIFY(!pngs.contains("artwork1.png") && !pngs.contains("artwork4.png"));
    }

    // An exporter that maps more memory than its wall allows ends instead of growing on.
    void addressSpaceWall()
    {
        QTemporaryDir dir;
        const QString swf = dir.path() + "/artwork1.swf";
        const QString png = dir.path() + "/artwork1.png";
        const QString limit = dir.path() + "/limit";
        QVERIFY(writeFile(swf, "memory\n" + m_picture.toUtf8() + '\n' + limit.toUtf8() + '\n'));
        const qint64 wall = 256LL << 20;
        QCOMPARE(SWFExporter::run(m_stub, swf, png, 30000, wall), SWFExporter::Outcome::failed);
        QVERIFY(!QFileInfo::exists(png));
        QFile seen(limit);
        QVERIFY(seen.open(QIODevice::ReadOnly));
        QCOMPARE(seen.readAll().trimmed(), QByteArray::number(wall / 1024));
        // The theme engine's default wall is set too.
        QVERIFY(writeFile(swf, "limit\n" + m_picture.toUtf8() + '\n' + limit.toUtf8() + '\n'));
        SWFExporter::run(m_stub, swf, png);
        QFile defaultSeen(limit);
        QVERIFY(defaultSeen.open(QIODevice::ReadOnly));
        QCOMPARE(defaultSeen.readAll().trimmed(),
                 QByteArray::number(SWFExporter::defaultAddressSpaceLimit / 1024));
    }

    // The exporter's bound is processor time: a movie that needs more than it is given is
    // refused, one that is slow only because the processor is shared with other work is exported.
    void processorTime_data()
    {
        QTest::addColumn<QByteArray>("seconds"); // of processor time the export needs
        QTest::addColumn<int>("busyLoops");      // beside it on its CPU
        QTest::addColumn<SWFExporter::Outcome>("outcome");
        QTest::newRow("needs more processor time than allowed")
            << QByteArray("30") << 0 << SWFExporter::Outcome::outOfProcessorTime;
        QTest::newRow("slow only because the processor is shared")
            << QByteArray("0.6") << 4 << SWFExporter::Outcome::converted;
    }
    void processorTime()
    {
        QFETCH(QByteArray, seconds);
        QFETCH(int, busyLoops);
        QFETCH(SWFExporter::Outcome, outcome);
        QTemporaryDir dir;
        const QString swf = dir.path() + "/artwork1.swf";
        const QString png = dir.path() + "/artwork1.png";
        const int cpu = someAllowedCpu();
        QVERIFY(writeFile(swf, "burn\n" + m_picture.toUtf8() + '\n' + seconds + '\n' +
                                   (busyLoops ? QByteArray::number(cpu) : QByteArray()) + '\n'));
        BusyLoops loops(cpu, busyLoops);
        QCOMPARE(int(loops.loops.size()), busyLoops);
        QElapsedTimer timer;
        timer.start();
        // One second of processor time; the wall-clock guard far beyond anything the test needs.
        QCOMPARE(
            SWFExporter::run(m_stub, swf, png, 600000, SWFExporter::defaultAddressSpaceLimit, 1),
            outcome);
        qInfo("%lld ms on the wall clock", timer.elapsed());
        QCOMPARE(QFileInfo::exists(png), outcome == SWFExporter::Outcome::converted);
        QCOMPARE(hiddenLeftovers(dir.path()), QString());
    }

    // A layer whose export failed or ran out of processor time is not tried again, also after a
    // restart or after its unpacked copy was removed, until its package changes.
    void failedLayerRemembered_data()
    {
        QTest::addColumn<QByteArray>("mode");
        QTest::newRow("export fails") << QByteArray("fail\n" + m_picture.toUtf8() + '\n');
        QTest::newRow("export runs out of processor time")
            << QByteArray("burn\n" + m_picture.toUtf8() + "\n30\n");
    }
    void failedLayerRemembered()
    {
        QFETCH(QByteArray, mode);
        static int counter = 0;
        const QString system = QStringLiteral("Remembered %1").arg(++counter);
        ThemeLoader::Options options = m_loader.options();
        options.exporterCpuSeconds = 1;
        options.exporterWallGuardMs = 600000; // never reached: only processor time counts
        auto loader = std::make_unique<ThemeLoader>(options);
        QTemporaryDir source;
        const QString zip = QDir::homePath() + "/Zephyrola/Media/" + system + "/Themes/r.zip";
        QVERIFY(writeFile(source.path() + "/Theme.xml", "<Theme><artwork1/></Theme>"));
        QVERIFY(writeFile(source.path() + "/Background.png", pngBytes()));
        QVERIFY(writeFile(source.path() + "/Artwork1.swf", mode));
        QVERIFY(zipFolder(source.path(), zip));
        const auto layers = [&] {
            QStringList files;
            if (const auto theme = loader->load(system, "r", QString())) {
                for (const ThemeLayer &layer : theme->layers)
                    files << QFileInfo(layer.file).fileName();
            }
            return files.join(' ');
        };
        // A new run: nothing in memory, the same cache folder on disk.
        const auto restart = [&] { loader = std::make_unique<ThemeLoader>(options); };
        QCOMPARE(layers(), "Background.png");
        const QString swf = loader->cacheFolder(system, "r") + "/Artwork1.swf";
        QCOMPARE(exportsLogged(swf), 1);
        restart();
        QCOMPARE(layers(), "Background.png");
        QCOMPARE(exportsLogged(swf), 1);
        // The unpacked copy removed (as the cache's cap does) and unpacked again, its files with
        // new times: the same package, still not tried.
        const QString unpacked = loader->cacheFolder(system, "r");
        const QDateTime unpackedAt = QFileInfo(swf).lastModified();
        ThemePackage::makeRemovable(unpacked);
        QVERIFY(QDir(unpacked).removeRecursively());
        restart();
        QCOMPARE(layers(), "Background.png");
        QVERIFY(QFileInfo(swf).isFile());
        QCOMPARE(exportsLogged(swf), 1);
        qInfo() << "unpacked at" << unpackedAt << "and again at" << QFileInfo(swf).lastModified();
        // A changed package is tried again.
        QVERIFY(writeFile(source.path() + "/Artwork1.swf", "copy\n" + m_picture.toUtf8() + '\n'));
        QVERIFY(QFile::remove(zip));
        QVERIFY(zipFolder(source.path(), zip));
        restart();
        QCOMPARE(layers(), "Background.png artwork1.png");
        QCOMPARE(exportsLogged(swf), 2);
    }

    // An export cut off by the wall-clock guard may owe that to a busy machine: it is not
    // remembered, and the next build tries again.
    void guardCutOffIsTriedAgain()
    {
        const QString system = QStringLiteral("Guarded");
        ThemeLoader::Options options = m_loader.options();
        options.exporterWallGuardMs = 500;
        auto loader = std::make_unique<ThemeLoader>(options);
        QTemporaryDir source;
        QVERIFY(writeFile(source.path() + "/Theme.xml", "<Theme><artwork1/></Theme>"));
        QVERIFY(writeFile(source.path() + "/Background.png", pngBytes()));
        QVERIFY(writeFile(source.path() + "/Artwork1.swf", "hang\n" + m_picture.toUtf8() + '\n'));
        QVERIFY(zipFolder(source.path(),
                          QDir::homePath() + "/Zephyrola/Media/" + system + "/Themes/g.zip"));
        QVERIFY(loader->load(system, "g", QString()));
        const QString swf = loader->cacheFolder(system, "g") + "/Artwork1.swf";
        QCOMPARE(exportsLogged(swf), 1);
        loader = std::make_unique<ThemeLoader>(options);
        QVERIFY(loader->load(system, "g", QString()));
        QCOMPARE(exportsLogged(swf), 2);
    }

    // Two packages whose exports hang do not keep a third package's theme from appearing, and
    // their own themes come once the exports end.
    void hangingExportsHoldUpNoOtherTheme()
    {
        ThemeLoader::Options options = m_loader.options();
        options.exporterWallGuardMs = 120000; // only the release below ends them
        ThemeLoader loader(options);
        const QString release = QDir::homePath() + "/release-exports";
        QTemporaryDir source;
        for (const QString &system : {QStringLiteral("Hanging A"), QStringLiteral("Hanging B")})
            QVERIFY(waitingPackage(source.path(), system, release));
        QVERIFY(writeFile(source.path() + "/quick/Theme.xml", "<Theme/>"));
        QVERIFY(writeFile(source.path() + "/quick/Background.png", pngBytes()));
        QVERIFY(zipFolder(source.path() + "/quick",
                          QDir::homePath() + "/Zephyrola/Media/Quick/Themes/game.zip"));

        ThemeAnswers answers(loader);
        QStringList &delivered = answers.delivered;
        const auto request = [&](const QString &system) { answers.request(system); };
        request("Hanging A");
        request("Hanging B");
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(release + "Hanging A.started"), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(release + "Hanging B.started"), 30000);
        request("Quick");
        QTRY_COMPARE_WITH_TIMEOUT(delivered, QStringList{"Quick:1"}, 30000);
        // Both exports still hang: the quick theme did not wait for them.
        QVERIFY(!QFileInfo::exists(release + "Hanging A"));
        QVERIFY(writeFile(release + "Hanging A", {}));
        QVERIFY(writeFile(release + "Hanging B", {}));
        QTRY_COMPARE_WITH_TIMEOUT(delivered.size(), 3, 30000);
        delivered.sort();
        QCOMPARE(delivered, (QStringList{"Hanging A:1", "Hanging B:1", "Quick:1"}));
    }

    // A theme that needs an export of its own is shown as soon as that export is done, while two
    // other packages' exports hang: they hold a worker each, the theme being shown has its own.
    void themeNeedingAnExportWhileTwoPackagesHang()
    {
        ThemeLoader::Options options = m_loader.options();
        options.exporterWallGuardMs = 120000; // only the release below ends them
        ThemeLoader loader(options);
        const QString release = QDir::homePath() + "/release-shown-";
        QTemporaryDir source;
        for (const QString &system : {QStringLiteral("Stuck A"), QStringLiteral("Stuck B")})
            QVERIFY(waitingPackage(source.path(), system, release));
        QVERIFY(writeFile(source.path() + "/shown/Theme.xml", "<Theme><artwork1/></Theme>"));
        QVERIFY(
            writeFile(source.path() + "/shown/artwork1.swf", "copy\n" + m_picture.toUtf8() + '\n'));
        QVERIFY(zipFolder(source.path() + "/shown",
                          QDir::homePath() + "/Zephyrola/Media/Shown/Themes/game.zip"));

        ThemeAnswers answers(loader);
        QStringList &delivered = answers.delivered;
        const auto request = [&](const QString &system) { answers.request(system); };
        request("Stuck A");
        request("Stuck B");
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(release + "Stuck A.started"), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(release + "Stuck B.started"), 30000);
        request("Shown");
        QTRY_COMPARE_WITH_TIMEOUT(delivered, QStringList{"Shown:1"}, 60000);
        QVERIFY(QFileInfo(loader.cacheFolder("Shown", "game") + "/artwork1.png").isFile());
        // Both hang still: the theme did not wait for them.
        QVERIFY(!QFileInfo::exists(release + "Stuck A"));
        QVERIFY(writeFile(release + "Stuck A", {}));
        QVERIFY(writeFile(release + "Stuck B", {}));
        QTRY_COMPARE_WITH_TIMEOUT(delivered.size(), 3, 60000);
        delivered.sort();
        QCOMPARE(delivered, (QStringList{"Shown:1", "Stuck A:1", "Stuck B:1"}));
    }

    // A package asked for under two names (two games falling back to its default.zip) exports
    // once, on one worker: two other themes needing exports are both shown while it hangs.
    void onePackageHoldsOneWorker()
    {
        ThemeLoader::Options options = m_loader.options();
        options.exporterWallGuardMs = 120000;
        ThemeLoader loader(options);
        const QString release = QDir::homePath() + "/release-shared";
        QTemporaryDir source;
        QVERIFY(writeFile(source.path() + "/shared/Theme.xml", "<Theme><artwork1/></Theme>"));
        QVERIFY(writeFile(source.path() + "/shared/artwork1.swf",
                          "wait\n" + m_picture.toUtf8() + '\n' + release.toUtf8() + '\n'));
        QVERIFY(zipFolder(source.path() + "/shared",
                          QDir::homePath() + "/Zephyrola/Media/Shared/Themes/default.zip"));
        for (const QString &system : {QStringLiteral("Next A"), QStringLiteral("Next B")}) {
            QVERIFY(writeFile(source.path() + '/' + system + "/Theme.xml",
                              "<Theme><artwork1/></Theme>"));
            QVERIFY(writeFile(source.path() + '/' + system + "/artwork1.swf",
                              "copy\n" + m_picture.toUtf8() + '\n'));
            QVERIFY(zipFolder(source.path() + '/' + system, QDir::homePath() + "/Zephyrola/Media/" +
                                                                system + "/Themes/game.zip"));
        }
        ThemeAnswers answers(loader);
        QStringList &delivered = answers.delivered;
        answers.request("Shared", "first game");
        answers.request("Shared", "second game");
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(release + ".started"), 30000);
        answers.request("Next A");
        answers.request("Next B");
        QTRY_COMPARE_WITH_TIMEOUT(delivered.size(), 2, 60000);
        delivered.sort();
        QCOMPARE(delivered, (QStringList{"Next A:1", "Next B:1"}));
        QVERIFY(writeFile(release, {}));
        QTRY_COMPARE_WITH_TIMEOUT(delivered.size(), 4, 60000);
        delivered.sort();
        QCOMPARE(delivered, (QStringList{"Next A:1", "Next B:1", "Shared/first game:1",
                                         "Shared/second game:1"}));
        QCOMPARE(exportsLogged(loader.cacheFolder("Shared", "first game") + "/artwork1.swf"), 1);
    }

    // A loader that goes starts no more exports: with every export worker busy, the exports still
    // waiting are dropped, and only the running ones are waited for (they end when their time is
    // up).
    void aLoaderThatGoesStartsNoMoreExports()
    {
        ThemeLoader::Options options = m_loader.options();
        options.exporterWallGuardMs = 8000;
        auto loader = std::make_unique<ThemeLoader>(options);
        const QString release = QDir::homePath() + "/never-released ";
        const QStringList systems = {"Ending A", "Ending B", "Ending C", "Ending D", "Ending E"};
        QTemporaryDir source;
        for (const QString &system : systems)
            QVERIFY(waitingPackage(source.path(), system, release));
        QObject context;
        const auto request = [&](const QString &system) {
            loader->loadAsync(system, "game", QString(), &context, [](std::optional<HSTheme>) {});
        };
        // A and B take the two workers; C, the newest then, the third that only the newest gets.
        for (int i = 0; i < 3; ++i) {
            request(systems.at(i));
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(release + systems.at(i) + ".started"),
                                     30000);
        }
        // D and E are unpacked and wait for an export worker.
        request(systems.at(3));
        request(systems.at(4));
        for (const QString &system : systems.mid(3))
            QTRY_VERIFY_WITH_TIMEOUT(
                QFileInfo::exists(loader->cacheFolder(system, "game") + "/artwork1.swf"), 30000);
        QElapsedTimer timer;
        timer.start();
        loader.reset();
        // The running exports were ended by their limit (they never end by themselves), and the
        // waiting ones never started.
        QVERIFY2(timer.elapsed() < options.exporterWallGuardMs + kStalledMachineMs,
                 qPrintable(QString::number(timer.elapsed()) + " ms"));
        for (const QString &system : systems.mid(3))
            QVERIFY2(!QFileInfo::exists(release + system + ".started"), qPrintable(system));
    }

    // A build still running while its package is replaced and invalidated is delivered to its
    // caller but not kept: the next request builds the new package.
    void invalidationDuringBuild()
    {
        const QString system = QStringLiteral("Invalidated");
        const QString zip = QDir::homePath() + "/Zephyrola/Media/" + system + "/Themes/i.zip";
        const QString started = QDir::homePath() + "/exporter-started";
        QTemporaryDir source;
        QVERIFY(writeFile(source.path() + "/Theme.xml", "<Theme><artwork1/></Theme>"));
        QVERIFY(writeFile(source.path() + "/artwork1.swf",
                          "slow\n" + m_picture.toUtf8() + '\n' + started.toUtf8() + '\n'));
        QVERIFY(zipFolder(source.path(), zip));
        QTemporaryDir replacement;
        QVERIFY(writeFile(replacement.path() + "/in/Theme.xml", "<Theme/>"));
        QVERIFY(writeFile(replacement.path() + "/in/Background.png", pngBytes()));
        QVERIFY(zipFolder(replacement.path() + "/in", replacement.path() + "/new.zip"));

        QObject context;
        QString delivered;
        m_loader.loadAsync(system, "i", QString(), &context, [&](std::optional<HSTheme> theme) {
            delivered = theme ? QFileInfo(theme->layers.first().file).fileName() : "none";
        });
        QTRY_VERIFY(QFileInfo::exists(started)); // the old package is being built
        QVERIFY(QFile::remove(zip));
        QVERIFY(QFile::rename(replacement.path() + "/new.zip", zip));
        m_loader.invalidateCache(system, "i");
        QTRY_COMPARE(delivered, "artwork1.png");
        const auto theme = m_loader.load(system, "i", QString());
        QVERIFY(theme);
        QCOMPARE(QFileInfo(theme->layers.first().file).fileName(), "Background.png");
    }
};

ZEPHYROLA_TEST_MAIN(TestSWFExporter)
#include "tst_swfexporter.moc"
