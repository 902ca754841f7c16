#include "EditorFixtures.h"
#include "TestMain.h"
#include "core/ImageCache.h"
#include "editor/ThemeDocument.h"
#include "editor/ThemePackageWriter.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>

#include <csignal>
#include <sys/stat.h>

using namespace zephyrola;

namespace {

// The cache the test's documents read their pictures through.
ImageCache &testPictures()
{
    static ImageCache pictures;
    return pictures;
}

} // namespace
using namespace zephyrola::test;

namespace {

// Stand-ins for zip find the archive they are asked to write among their arguments.
const QByteArray kFindArchive = "for a; do case \"$a\" in *.saving-*) out=\"$a\";; esac; done\n";

// Run as a helper process: opens the package named in the environment, moves a layer and saves,
// with the zip program named there. The test kills it in the middle.
int runSaveHelper()
{
    const QString zip = qEnvironmentVariable("ZEPHYROLA_SAVE_HELPER");
    auto doc =
        ThemeDocument::open(QStringLiteral("Helper"), QStringLiteral("t"), zip, &testPictures());
    if (!doc)
        return 2;
    ThemePackageWriter::Options options;
    options.zipProgram = qEnvironmentVariable("ZEPHYROLA_SAVE_HELPER_ZIP");
    doc->setCenter(QPointF(1, 2), LayerKind::artworkLayer(1));
    if (!doc->writeXML())
        return 3;
    return doc->repackZip(nullptr, options) ? 0 : 4;
}

// The state letter of a process ('R', 'S', 'T', 'Z', ...), or 0 when there is none.
char processState(qint64 pid)
{
    const QByteArray stat = readBytes(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype close = stat.lastIndexOf(')');
    return close < 0 || stat.size() < close + 3 ? 0 : stat[close + 2];
}

// Ended: no process, or one that has died and waits to be reaped.
bool processGone(qint64 pid)
{
    const char state = processState(pid);
    return state == 0 || state == 'Z' || state == 'X';
}

// The child processes of `parent` running `command`.
QList<qint64> childrenRunning(qint64 parent, const QByteArray &command)
{
    QList<qint64> found;
    for (const QString &entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        const QByteArray stat = readBytes("/proc/" + entry + "/stat");
        const qsizetype open = stat.indexOf('('), close = stat.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        if (fields.size() > 1 && fields[1].toLongLong() == parent &&
            stat.mid(open + 1, close - open - 1) == command)
            found << pid;
    }
    return found;
}

} // namespace

class ThemeSaveTest : public QObject
{
    Q_OBJECT

    int m_count = 0;

    struct Fixture
    {
        QString system;
        QString zip;
        QByteArray hash;
        QStringList folder; // the Themes folder's entries before the save
        std::unique_ptr<ThemeDocument> doc;
    };

    Fixture make(const QString &fileName = QStringLiteral("t.zip"))
    {
        Fixture f;
        f.system = QStringLiteral("Save%1").arg(++m_count);
        f.zip = themesFolder(f.system) + QLatin1Char('/') + fileName;
        makePackage(f.zip, {{"Theme.xml", "<Theme><artwork1 x=\"5\"/></Theme>"},
                            {"Artwork1.png", imageBytes(300, 200)},
                            {"Background.png", imageBytes(64, 48)}});
        f.hash = fileHash(f.zip);
        f.folder = entries(themesFolder(f.system));
        QString name = fileName;
        name.chop(4);
        f.doc = ThemeDocument::open(f.system, name, f.zip, &testPictures());
        return f;
    }

    static QStringList entries(const QString &folder)
    {
        return QDir(folder).entryList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }

private slots:
    void failedZipKeepsThePackage_data()
    {
        QTest::addColumn<QByteArray>("script"); // body of the stand-in zip; "" = no program
        QTest::newRow("zip exits with an error") << QByteArray("exit 3\n");
        QTest::newRow("zip killed while writing")
            << QByteArray("printf 'PK\\003\\004 partial' > \"$out\"\nkill -9 $$\n");
        QTest::newRow("zip writes a broken archive and claims success")
            << QByteArray("printf 'PK\\003\\004 garbage' > \"$out\"\nexit 0\n");
        QTest::newRow("zip leaves a file out") << QByteArray(
            "/usr/bin/zip \"$@\" -x Background.png >/dev/null 2>&1 || exit 1\nexit 0\n");
        QTest::newRow("zip stores a link") << QByteArray(
            "cd \"$(mktemp -d)\" && ln -s /etc/passwd zzlink && /usr/bin/zip -q -y \"$out\" "
            "zzlink\nexit 0\n");
        QTest::newRow("zip writes damaged data") << QByteArray(
            "/usr/bin/zip \"$@\" >/dev/null 2>&1 || exit 1\n"
            "printf 'XXXXXXXX' | dd of=\"$out\" bs=1 seek=120 conv=notrunc 2>/dev/null\nexit 0\n");
        QTest::newRow("zip encrypts the entries")
            << QByteArray("/usr/bin/zip -P secret \"$@\" >/dev/null 2>&1 || exit 1\nexit 0\n");
        QTest::newRow("no zip program") << QByteArray();
    }
    void failedZipKeepsThePackage()
    {
        QFETCH(QByteArray, script);
        Fixture f = make();
        QVERIFY(f.doc);
        QTemporaryDir tools;
        ThemePackageWriter::Options options;
        options.zipProgram = script.isEmpty()
                                 ? tools.path() + "/nothing-here"
                                 : writeScript(tools.path() + "/zip", kFindArchive + script);
        f.doc->setCenter(QPointF(7, 8), LayerKind::artworkLayer(1));
        QVERIFY(f.doc->writeXML());
        QString problem;
        QVERIFY(!f.doc->repackZip(&problem, options));
        QVERIFY(!problem.isEmpty());
        QCOMPARE(fileHash(f.zip), f.hash);
        QCOMPARE(entries(themesFolder(f.system)), f.folder);

        // The same save with the real zip goes through.
        QVERIFY2(f.doc->repackZip(&problem), qPrintable(problem));
        QVERIFY(fileHash(f.zip) != f.hash);
        QVERIFY(packageFile(f.zip, "Theme.xml").contains("x=\"7\""));
        QCOMPARE(entries(themesFolder(f.system)), f.folder);
    }

    // The new package must stay within the caps it is saved with; one that does not leaves the
    // old package as it was.
    void repackKeepsToTheGivenCaps_data()
    {
        QTest::addColumn<qint64>("maxBytes");
        QTest::addColumn<int>("maxEntries");
        QTest::addColumn<bool>("replaced");
        QTest::newRow("within the caps") << qint64(1024 * 1024) << 100 << true;
        QTest::newRow("more bytes than allowed") << qint64(1000) << 100 << false;
        QTest::newRow("more entries than allowed") << qint64(1024 * 1024) << 2 << false;
    }
    void repackKeepsToTheGivenCaps()
    {
        QFETCH(qint64, maxBytes);
        QFETCH(int, maxEntries);
        QFETCH(bool, replaced);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString folder = dir.path() + "/theme";
        const QString package = dir.path() + "/Theme.zip";
        QVERIFY(writeBytes(folder + "/Theme.xml", "<Theme/>"));
        QVERIFY(writeBytes(folder + "/Images/a.png", QByteArray(4000, 'a')));
        QVERIFY(writeBytes(package, "the old package"));
        ThemePackage::Limits limits;
        limits.maxUnpackedBytes = maxBytes;
        limits.maxEntries = maxEntries;
        QString problem;
        QCOMPARE(ThemePackageWriter::repack(folder, package, limits, &problem), replaced);
        if (replaced) {
            QVERIFY(readBytes(package).startsWith("PK"));
        } else {
            QVERIFY2(problem.startsWith("the new archive is not acceptable"), qPrintable(problem));
            QCOMPARE(readBytes(package), QByteArray("the old package"));
        }
        // Nothing is left beside the package either way.
        QStringList left =
            QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        left.sort();
        QCOMPARE(left, QStringList({"Theme.zip", "theme"}));
    }

    // A zip that hangs is ended when the time limit is up, not some time after: the save fails
    // on time and the package is as it was.
    void hangingZipIsEndedAtTheTimeLimit()
    {
        Fixture f = make();
        QVERIFY(f.doc);
        QTemporaryDir tools;
        const QString mark = tools.path() + "/zip-pid";
        constexpr int limitMs = 1000;
        ThemePackageWriter::Options options;
        options.zipProgram =
            writeScript(tools.path() + "/zip",
                        kFindArchive + "printf 'PK\\003\\004 half' > \"$out\"\necho $$ > '" +
                            mark.toUtf8() + "'\nexec sleep 600\n");
        options.timeoutMs = limitMs;
        f.doc->setCenter(QPointF(7, 8), LayerKind::artworkLayer(1));
        QVERIFY(f.doc->writeXML());
        QString problem;
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!f.doc->repackZip(&problem, options));
        const qint64 elapsed = timer.elapsed();
        // Not before the limit, and long before the tool's own end.
        QVERIFY2(elapsed >= limitMs - 50, qPrintable(QString::number(elapsed)));
        QVERIFY2(elapsed < limitMs + kStalledMachineMs, qPrintable(QString::number(elapsed)));
        const pid_t zipPid = readBytes(mark).trimmed().toInt();
        QVERIFY(zipPid > 0);
        QVERIFY(::kill(zipPid, 0) != 0);
        QCOMPARE(fileHash(f.zip), f.hash);
        QCOMPARE(entries(themesFolder(f.system)), f.folder);
    }

    void killedSaveKeepsThePackage_data()
    {
        QTest::addColumn<QByteArray>("zipScript");
        QTest::newRow("killed after zip wrote the archive")
            << QByteArray("/usr/bin/zip \"$@\"\necho $$ > \"$MARK\"\nexec sleep 60\n");
        QTest::newRow("killed while the archive is half written") << QByteArray(
            "printf 'PK\\003\\004 half' > \"$out\"\necho $$ > \"$MARK\"\nexec sleep 60\n");
    }
    void killedSaveKeepsThePackage()
    {
        QFETCH(QByteArray, zipScript);
        const QString zip = themesFolder("Helper") + "/t.zip";
        QVERIFY(makePackage(zip, {{"Theme.xml", "<Theme><artwork1 x=\"5\"/></Theme>"},
                                  {"Artwork1.png", imageBytes(30, 20)}}));
        const QByteArray hash = fileHash(zip);
        QTemporaryDir tools;
        const QString mark = tools.path() + "/zip-pid";
        QProcess helper;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ZEPHYROLA_SAVE_HELPER", zip);
        env.insert("ZEPHYROLA_SAVE_HELPER_ZIP",
                   writeScript(tools.path() + "/zip", kFindArchive + zipScript));
        env.insert("MARK", mark);
        helper.setProcessEnvironment(env);
        helper.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(helper.waitForStarted());
        // The save is under way once the stand-in zip has announced itself.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(mark).size() > 0, 60000);
        helper.kill();
        QVERIFY(helper.waitForFinished(30000));
        const pid_t zipPid = readBytes(mark).trimmed().toInt();
        QVERIFY(zipPid > 0);
        // The program's zip ends with it: nobody else kills it.
        QTRY_VERIFY_WITH_TIMEOUT(processGone(zipPid), 10000);

        QCOMPARE(fileHash(zip), hash);
        QCOMPARE(packageListing(zip), QStringList({"Artwork1.png", "Theme.xml"}));
        const QStringList stale =
            QDir(themesFolder("Helper")).entryList({".t.zip.saving-*"}, QDir::Files | QDir::Hidden);
        QCOMPARE(stale.size(), 1);
        // Not a package any lookup would take.
        QVERIFY(!stale.first().endsWith(".zip", Qt::CaseInsensitive));

        // The next save removes what the killed one left and replaces the package.
        auto doc = ThemeDocument::open("Helper", "t", zip, &testPictures());
        QVERIFY(doc);
        doc->setCenter(QPointF(3, 4), LayerKind::artworkLayer(1));
        QVERIFY(doc->writeXML());
        QVERIFY(doc->repackZip());
        QCOMPARE(entries(themesFolder("Helper")), QStringList{"t.zip"});
        QVERIFY(packageFile(zip, "Theme.xml").contains("x=\"3\" y=\"4\""));
    }

    // The real zip, stopped in the middle of packing, ends when the program that started it is
    // killed: nothing finishes a package behind the program's back.
    void realZipEndsWithTheProgram()
    {
        const QString zip = themesFolder("Helper") + "/t.zip";
        // Enough incompressible bytes that zip is still at work when it is found.
        QByteArray noise(48 * 1024 * 1024, Qt::Uninitialized);
        QRandomGenerator generator(7);
        generator.fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
        QVERIFY(makePackage(
            zip, {{"Theme.xml", "<Theme><artwork1 x=\"5\"/></Theme>"}, {"noise.bin", noise}}));
        noise.clear();
        const QByteArray hash = fileHash(zip);
        QProcess helper;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ZEPHYROLA_SAVE_HELPER", zip);
        env.insert("ZEPHYROLA_SAVE_HELPER_ZIP", "");
        helper.setProcessEnvironment(env);
        helper.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(helper.waitForStarted());
        // A zip of the helper, held where it is, so that only its parent's end can stop it. One
        // that ends between being found and being held is passed over for the next one found.
        qint64 zipPid = 0;
        const auto holdOne = [&] {
            for (const qint64 pid : childrenRunning(helper.processId(), "zip")) {
                if (::kill(pid_t(pid), SIGSTOP) == 0 && !processGone(pid)) {
                    zipPid = pid;
                    return true;
                }
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(holdOne(), 60000);
        const auto cleanup = qScopeGuard([zipPid] {
            if (!processGone(zipPid))
                ::kill(pid_t(zipPid), SIGKILL);
        });
        helper.kill();
        QVERIFY(helper.waitForFinished(30000));
        QTRY_VERIFY_WITH_TIMEOUT(processGone(zipPid), 10000);
        QCOMPARE(fileHash(zip), hash);
    }

    void savedPackageKeepsItsPermissions_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("otherGroup");
        QTest::newRow("0644") << 0644 << false;
        QTest::newRow("0664 in another group") << 0664 << true;
        QTest::newRow("0640 in another group") << 0640 << true;
        QTest::newRow("0600") << 0600 << false;
    }
    void savedPackageKeepsItsPermissions()
    {
        QFETCH(int, mode);
        QFETCH(bool, otherGroup);
        Fixture f = make();
        QVERIFY(f.doc);
        const QByteArray path = QFile::encodeName(f.zip);
        struct stat before
        {
        };
        QCOMPARE(::stat(path.constData(), &before), 0);
        gid_t group = before.st_gid;
        if (otherGroup) {
            // A group the user belongs to other than the file's (any group for the superuser).
            gid_t groups[64];
            const int count = ::getgroups(64, groups);
            for (int i = 0; i < count && group == before.st_gid; ++i)
                group = groups[i];
            if (group == before.st_gid && ::geteuid() == 0)
                group = before.st_gid + 1;
            if (group == before.st_gid)
                QSKIP("the user belongs to no second group");
            QCOMPARE(::chown(path.constData(), uid_t(-1), group), 0);
        }
        QCOMPARE(::chmod(path.constData(), mode_t(mode)), 0);
        f.doc->setCenter(QPointF(9, 9), LayerKind::artworkLayer(1));
        QVERIFY(f.doc->writeXML());
        QVERIFY(f.doc->repackZip());
        QVERIFY(fileHash(f.zip) != f.hash);
        struct stat after
        {
        };
        QCOMPARE(::stat(path.constData(), &after), 0);
        QCOMPARE(int(after.st_mode & 07777), mode);
        QCOMPARE(after.st_gid, group);
    }

    void realSpellingIsKept()
    {
        Fixture f = make("FOO.ZIP");
        QVERIFY(f.doc);
        f.doc->setCenter(QPointF(9, 9), LayerKind::artworkLayer(1));
        QVERIFY(f.doc->writeXML());
        QVERIFY(f.doc->repackZip());
        QCOMPARE(entries(themesFolder(f.system)), QStringList{"FOO.ZIP"});
        QVERIFY(packageFile(f.zip, "Theme.xml").contains("x=\"9\""));
    }

    void linksAreNeverFollowed()
    {
        Fixture f = make();
        QVERIFY(f.doc);
        QTemporaryDir outside;
        const QString victim = outside.path() + "/victim.txt";
        QVERIFY(writeBytes(victim, "precious"));
        // A theme XML that is a link is replaced by the written file; its target is untouched.
        const QString xml = f.doc->workDir() + "/Theme.xml";
        QVERIFY(QFile::remove(xml));
        QVERIFY(QFile::link(victim, xml));
        QVERIFY(f.doc->writeXML());
        QCOMPARE(readBytes(victim), QByteArray("precious"));
        QVERIFY(!QFileInfo(xml).isSymLink());
        // A link among the files is never packed: the save fails and the package stays.
        QVERIFY(QFile::link(victim, f.doc->workDir() + "/Artwork3.png"));
        QVERIFY(!f.doc->repackZip());
        QCOMPARE(fileHash(f.zip), f.hash);
    }

    void savingTwiceWritesTheSameXml()
    {
        Fixture f = make();
        QVERIFY(f.doc);
        QVERIFY(f.doc->writeXML());
        QVERIFY(f.doc->repackZip());
        const QByteArray first = packageFile(f.zip, "Theme.xml");
        QVERIFY(f.doc->writeXML());
        QVERIFY(f.doc->repackZip());
        QCOMPARE(packageFile(f.zip, "Theme.xml"), first);
        QCOMPARE(first, QByteArray("<Theme>\n    <artwork1 x=\"5\" />\n</Theme>\n"));
    }

    void workFilesAreNotPacked()
    {
        Fixture f = make();
        QVERIFY(f.doc);
        QVERIFY(writeBytes(f.doc->workDir() + "/.DS_Store", "x"));
        QVERIFY(writeBytes(f.doc->workDir() + "/__MACOSX/._Theme.xml", "x"));
        QVERIFY(writeBytes(f.doc->workDir() + "/Extra/notes.txt", "kept"));
        QVERIFY(f.doc->repackZip());
        QCOMPARE(packageListing(f.zip),
                 QStringList({"Artwork1.png", "Background.png", "Extra/notes.txt", "Theme.xml"}));
    }
};

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet("ZEPHYROLA_SAVE_HELPER")) {
        QGuiApplication app(argc, argv);
        return runSaveHelper();
    }
    zephyrola::test::TestHome testHome;
    QGuiApplication app(argc, argv);
    ThemeSaveTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_themesave.moc"
