#include "EditorFixtures.h"
#include "TestMain.h"
#include "core/ImageCache.h"
#include "editor/EditorWorker.h"
#include "editor/ThemeDocument.h"
#include "editor/ThemeEditorModel.h"
#include "editor/ThemePackageWriter.h"
#include "themes/ThemeLoader.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSignalSpy>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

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

// A package at `zip` of `xml` beside 48 MB of noise from `seed`: incompressible, so a real zip
// packing it is still at work when it is found.
bool makeNoisyPackage(const QString &zip, quint32 seed, const QByteArray &xml)
{
    QByteArray noise(48 * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    generator.fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
    return makePackage(zip, {{"Theme.xml", xml}, {"noise.bin", noise}});
}

// Starts this program as the save helper on `zip` with the real zip; `temporary`, when given, is
// its temporary folder.
void startSaveHelper(QProcess &helper, const QString &zip, const QString &temporary = {})
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ZEPHYROLA_SAVE_HELPER", zip);
    env.insert("ZEPHYROLA_SAVE_HELPER_ZIP", "");
    if (!temporary.isEmpty())
        env.insert("TMPDIR", temporary);
    helper.setProcessEnvironment(env);
    helper.start(QCoreApplication::applicationFilePath(), {});
}

// Kills the helper while its zip `zipPid` is held stopped, and waits for that zip to end with it:
// nobody else ends it (it is killed afterwards only when the test has already failed).
void killHelperHoldingZip(QProcess &helper, qint64 zipPid)
{
    const auto cleanup = qScopeGuard([zipPid] {
        if (!processGone(zipPid))
            ::kill(pid_t(zipPid), SIGKILL);
    });
    helper.kill();
    QVERIFY(helper.waitForFinished(30000));
    QTRY_VERIFY_WITH_TIMEOUT(processGone(zipPid), 10000);
}

// Every file below `folder` (hidden ones too) whose name looks like zip's scratch file.
QStringList zipScratchFiles(const QString &folder)
{
    QStringList found;
    QDirIterator it(folder, {"zi??????"}, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next();
    return found;
}

// What a link says, as written.
QString linkText(const QString &path)
{
    char text[4096];
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), text, sizeof text);
    return n < 0 ? QString() : QFile::decodeName(QByteArray(text, n));
}

// A package's files by stored name, with their bytes.
QMap<QString, QByteArray> packageContent(const QString &zip)
{
    QMap<QString, QByteArray> content;
    for (const QString &name : packageListing(zip))
        content.insert(name, packageFile(zip, name));
    return content;
}

ThemeLoader &saveThemes()
{
    static ThemeLoader themes;
    return themes;
}

EditorWorker &saveWorker()
{
    static EditorWorker worker;
    return worker;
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
            QDir(themesFolder("Helper"))
                .entryList({".t.zip.saving-*"}, QDir::AllEntries | QDir::Hidden);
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
        QVERIFY(makeNoisyPackage(zip, 7, "<Theme><artwork1 x=\"5\"/></Theme>"));
        const QByteArray hash = fileHash(zip);
        QProcess helper;
        startSaveHelper(helper, zip);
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
        killHelperHoldingZip(helper, zipPid);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(fileHash(zip), hash);
    }

    // Every file of a package comes back from a save at its own path with its own bytes; only the
    // theme XML changes, wherever it lies.
    void everyFileKeepsItsPath_data()
    {
        QTest::addColumn<QString>("xmlPath");
        QTest::addColumn<QStringList>("others");
        QTest::newRow("theme in a sub-folder beside other files")
            << "Sub/Theme.xml"
            << QStringList{"Sub/Artwork1.png", "Sub/background.PNG", "credits.txt",
                           "Extra/notes.txt", "Extra/Deeper/more.TXT"};
        QTest::newRow("theme at the top beside folders")
            << "THEME.XML" << QStringList{"Artwork1.png", "Extra/notes.txt", "Sub/readme.txt"};
        QTest::newRow("theme in a sub-folder of a package holding nothing else")
            << "Default/Theme.xml" << QStringList{"Default/Artwork1.png"};
    }
    void everyFileKeepsItsPath()
    {
        QFETCH(QString, xmlPath);
        QFETCH(QStringList, others);
        const QString system = QStringLiteral("Layout%1").arg(++m_count);
        const QString zip = themesFolder(system) + "/t.zip";
        // As theme makers write them: one element per line, CRLF, tabs.
        QMap<QString, QByteArray> files{
            {xmlPath, "<?xml version=\"1.0\"?>\r\n<Theme>\r\n\t<video x=\"500\" y=\"300\" "
                      "w=\"320\" h=\"240\"/>\r\n\t<artwork1 x=\"5\" y=\"6\"/>\r\n</Theme>\r\n"}};
        for (const QString &name : others) {
            files.insert(name, name.endsWith(".png", Qt::CaseInsensitive)
                                   ? imageBytes(30, 20)
                                   : "Made by someone\r\nfor " + name.toUtf8() + "\r\n");
        }
        QVERIFY(makePackage(zip, files));
        const QMap<QString, QByteArray> before = packageContent(zip);
        QCOMPARE(before.keys(), files.keys());

        auto doc = ThemeDocument::open(system, "t", zip, &testPictures());
        QVERIFY(doc);
        doc->setCenter(QPointF(70, 80), LayerKind::artworkLayer(1));
        QVERIFY(doc->writeXML());
        QString problem;
        QVERIFY2(doc->repackZip(&problem), qPrintable(problem));

        const QMap<QString, QByteArray> after = packageContent(zip);
        QCOMPARE(after.keys(), before.keys());
        for (const QString &name : others)
            QVERIFY2(after.value(name) == before.value(name), qPrintable(name));
        QVERIFY(after.value(xmlPath).contains("<artwork1 x=\"70\" y=\"80\" />"));
        QVERIFY(after.value(xmlPath).contains("<video x=\"500\""));

        // The engine still finds the theme where it was, and a second save keeps the same layout.
        doc->setCenter(QPointF(71, 81), LayerKind::artworkLayer(1));
        QVERIFY(doc->writeXML());
        QVERIFY2(doc->repackZip(&problem), qPrintable(problem));
        QCOMPARE(packageListing(zip), before.keys());
        QVERIFY(packageFile(zip, xmlPath).contains("<artwork1 x=\"71\" y=\"81\" />"));
    }

    // A package someone else changed after the editor opened it (a sync, another editor's save)
    // is never replaced by a save: theirs stays byte for byte and the save says why.
    void packageChangedOnDiskIsNotReplaced_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("saved");
        QTest::newRow("replaced by a package with a new layer") << "new layer" << false;
        QTest::newRow("rewritten in place, same size and time") << "same size" << false;
        QTest::newRow("removed") << "removed" << false;
        QTest::newRow("replaced while zip packs") << "during the save" << false;
        QTest::newRow("the same bytes copied over it") << "same bytes" << true;
        QTest::newRow("only its time and mode changed") << "touched" << true;
    }
    void packageChangedOnDiskIsNotReplaced()
    {
        QFETCH(QString, change);
        QFETCH(bool, saved);
        Fixture f = make();
        QVERIFY(f.doc);
        const QByteArray original = readBytes(f.zip);
        const QByteArray path = QFile::encodeName(f.zip);
        if (change == "new layer") {
            QVERIFY(makePackage(f.zip, {{"Theme.xml", "<Theme>\r\n\t<artwork1 x=\"5\"/>\r\n\t"
                                                      "<artwork2 x=\"9\"/>\r\n</Theme>\r\n"},
                                        {"Artwork1.png", imageBytes(300, 200)},
                                        {"Artwork2.png", imageBytes(10, 10)}}));
        } else if (change == "same size") {
            struct stat old
            {
            };
            QCOMPARE(::stat(path.constData(), &old), 0);
            QByteArray bytes = original;
            bytes[bytes.size() - 30] = char(bytes[bytes.size() - 30] ^ 0x55);
            QFile file(f.zip);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QCOMPARE(file.write(bytes), bytes.size());
            file.close();
            const struct utimbuf times
            {
                old.st_atime, old.st_mtime
            };
            QCOMPARE(::utime(path.constData(), &times), 0);
        } else if (change == "removed") {
            QVERIFY(QFile::remove(f.zip));
        } else if (change == "same bytes") {
            QVERIFY(QFile::remove(f.zip));
            QVERIFY(writeBytes(f.zip, original));
        } else if (change == "touched") {
            QVERIFY(runProgram("touch", {"-d", "2 days ago", f.zip}));
            QCOMPARE(::chmod(path.constData(), 0640), 0);
        }
        // A sync that lands while the new package is being packed.
        QTemporaryDir tools;
        ThemePackageWriter::Options options;
        if (change == "during the save") {
            const QString incoming = tools.path() + "/incoming.zip";
            QVERIFY(makePackage(incoming, {{"Theme.xml", "<Theme>\r\n\t<artwork3 x=\"1\"/>\r\n"
                                                         "</Theme>\r\n"},
                                           {"Artwork3.png", imageBytes(12, 12)}}));
            options.zipProgram = writeScript(
                tools.path() + "/zip", "/usr/bin/zip \"$@\" || exit 1\ncp '" +
                                           QFile::encodeName(incoming) + "' '" + path + "'\n");
        }
        const QByteArray theirs = change == "during the save"
                                      ? readBytes(tools.path() + "/incoming.zip")
                                      : readBytes(f.zip);
        const bool existed = QFileInfo::exists(f.zip);
        const QStringList folder = entries(themesFolder(f.system));

        f.doc->setCenter(QPointF(7, 8), LayerKind::artworkLayer(1));
        QVERIFY(f.doc->writeXML());
        QString problem;
        bool changed = false;
        QCOMPARE(f.doc->repackZip(&problem, options, &changed), saved);
        QCOMPARE(changed, !saved);
        if (saved) {
            QVERIFY(packageFile(f.zip, "Theme.xml").contains("x=\"7\" y=\"8\""));
            return;
        }
        QCOMPARE(problem, ThemePackageWriter::changedOnDiskProblem());
        QCOMPARE(QFileInfo::exists(f.zip), existed);
        QCOMPARE(readBytes(f.zip), theirs);
        QCOMPARE(entries(themesFolder(f.system)), folder);
        // Still refused on the next try: only opening the package again takes the new one.
        QVERIFY(!f.doc->repackZip(&problem));
        QCOMPARE(readBytes(f.zip), theirs);
    }

    // The same through the editor: the status line says what happened and what to do, and a
    // package the editor wrote itself is replaced by its next save.
    void editorSaysThePackageChanged()
    {
        const QString root = QDir::homePath() + "/Zephyrola";
        const QString zip = themesFolder("Changed") + "/t.zip";
        QVERIFY(makePackage(zip, {{"Theme.xml", "<Theme>\r\n\t<artwork1 x=\"5\"/>\r\n</Theme>\r\n"},
                                  {"Artwork1.png", imageBytes(30, 20)}}));
        ThemeEditorModel model(root, &testPictures(), &saveThemes(), &saveWorker());
        model.selectSystem("Changed");
        QSignalSpy opened(&model, &ThemeEditorModel::openFinished);
        model.open("t");
        QVERIFY(opened.wait(60000));
        QVERIFY(model.doc());
        const auto save = [&] {
            QSignalSpy finished(&model, &ThemeEditorModel::saveFinished);
            model.save();
            return finished.wait(60000) && finished.first().first().toBool();
        };
        model.doc()->setCenter(QPointF(1, 2), LayerKind::artworkLayer(1));
        QVERIFY(save());
        model.doc()->setCenter(QPointF(3, 4), LayerKind::artworkLayer(1));
        QVERIFY(save());
        QVERIFY(packageFile(zip, "Theme.xml").contains("x=\"3\" y=\"4\""));

        // Another editor's save lands.
        QVERIFY(makePackage(zip, {{"Theme.xml", "<Theme>\r\n\t<artwork2 x=\"9\"/>\r\n</Theme>\r\n"},
                                  {"Artwork2.png", imageBytes(10, 10)}}));
        const QByteArray theirs = readBytes(zip);
        model.doc()->setCenter(QPointF(5, 6), LayerKind::artworkLayer(1));
        QVERIFY(!save());
        QCOMPARE(model.status(),
                 QString::fromUtf8("Not saved: \u201Ct\u201D has changed on disk since it was "
                                   "opened. Open it again to edit it as it is now."));
        QCOMPARE(readBytes(zip), theirs);
        QCOMPARE(entries(themesFolder("Changed")), QStringList{"t.zip"});
    }

    // A package that is a link to a file elsewhere (another disk, a shared folder) stays a link:
    // the file it points to gets the new package, in its own folder.
    void linkedPackageStaysALink_data()
    {
        QTest::addColumn<QString>("linkTo"); // relative to the Themes folder, or absolute
        QTest::addColumn<bool>("chain");     // through a second link
        QTest::newRow("absolute link") << "@/Shared/Real Theme.zip" << false;
        QTest::newRow("relative link") << "../../../Elsewhere/Real.zip" << false;
        QTest::newRow("link to a link") << "@/Shared/Real Theme.zip" << true;
    }
    void linkedPackageStaysALink()
    {
        QFETCH(QString, linkTo);
        QFETCH(bool, chain);
        const QString system = QStringLiteral("Linked%1").arg(++m_count);
        const QString folder = themesFolder(system);
        QVERIFY(QDir().mkpath(folder));
        QTemporaryDir elsewhere;
        QString link = linkTo;
        if (link.startsWith('@'))
            link = elsewhere.path() + link.mid(1);
        const QString target = link.startsWith('/') ? link : QDir::cleanPath(folder + '/' + link);
        QVERIFY(
            makePackage(target, {{"Theme.xml", "<Theme>\r\n\t<artwork1 x=\"5\"/>\r\n</Theme>\r\n"},
                                 {"Artwork1.png", imageBytes(30, 20)}}));
        QCOMPARE(::chmod(QFile::encodeName(target).constData(), 0664), 0);
        const QString zip = folder + "/Default.zip";
        QString first = link;
        if (chain) {
            first = elsewhere.path() + "/middle.zip";
            QCOMPARE(::symlink(QFile::encodeName(link).constData(),
                               QFile::encodeName(first).constData()),
                     0);
        }
        QCOMPARE(
            ::symlink(QFile::encodeName(first).constData(), QFile::encodeName(zip).constData()), 0);
        const QStringList targetFolder = entries(QFileInfo(target).path());

        auto doc = ThemeDocument::open(system, "Default", zip, &testPictures());
        QVERIFY(doc);
        doc->setCenter(QPointF(7, 8), LayerKind::artworkLayer(1));
        QVERIFY(doc->writeXML());
        QString problem;
        QVERIFY2(doc->repackZip(&problem), qPrintable(problem));

        QVERIFY(QFileInfo(zip).isSymLink());
        QCOMPARE(linkText(zip), first);
        QVERIFY(packageFile(target, "Theme.xml").contains("x=\"7\" y=\"8\""));
        QVERIFY(!QFileInfo(target).isSymLink());
        struct stat info
        {
        };
        QCOMPARE(::stat(QFile::encodeName(target).constData(), &info), 0);
        QCOMPARE(int(info.st_mode & 07777), 0664);
        // Nothing left beside the link or beside the file.
        QCOMPARE(entries(folder), QStringList{"Default.zip"});
        QCOMPARE(entries(QFileInfo(target).path()), targetFolder);

        // A second save goes the same way.
        doc->setCenter(QPointF(9, 10), LayerKind::artworkLayer(1));
        QVERIFY(doc->writeXML());
        QVERIFY2(doc->repackZip(&problem), qPrintable(problem));
        QCOMPARE(linkText(zip), first);
        QVERIFY(packageFile(zip, "Theme.xml").contains("x=\"9\" y=\"10\""));

        // The file it points to taken away (a disk not mounted, a sync that removed it): the save
        // is refused, and neither the link nor the missing file is made anew.
        QVERIFY(QFile::remove(target));
        bool changed = false;
        QVERIFY(!doc->repackZip(&problem, {}, &changed));
        QVERIFY(changed);
        QCOMPARE(linkText(zip), first);
        QVERIFY(!QFileInfo::exists(target));
        QCOMPARE(entries(folder), QStringList{"Default.zip"});
    }

    // A save whose zip is killed with the program leaves no scratch file anywhere: not in the
    // temporary folder, and beside the package only the save's own hidden entry, which the next
    // listing of the Themes folder takes away.
    void killedSaveLeavesNoScratchFile()
    {
        const QString zip = themesFolder("Scratch") + "/t.zip";
        QVERIFY(makeNoisyPackage(zip, 11, "<Theme>\r\n\t<artwork1 x=\"5\"/>\r\n</Theme>\r\n"));
        const QByteArray hash = fileHash(zip);
        QTemporaryDir helperTemp;
        QVERIFY(helperTemp.isValid());
        QProcess helper;
        startSaveHelper(helper, zip, helperTemp.path());
        QVERIFY(helper.waitForStarted());
        // A zip of the helper, held once its scratch file is there (wherever zip put it); one that
        // has not made it yet goes on until it has.
        qint64 zipPid = 0;
        const auto holdOneWithScratch = [&] {
            for (const qint64 pid : childrenRunning(helper.processId(), "zip")) {
                if (::kill(pid_t(pid), SIGSTOP) != 0 || processGone(pid))
                    continue;
                if (!zipScratchFiles(helperTemp.path()).isEmpty() ||
                    !zipScratchFiles(themesFolder("Scratch")).isEmpty()) {
                    zipPid = pid;
                    return true;
                }
                ::kill(pid_t(pid), SIGCONT);
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(holdOneWithScratch(), 120000);
        killHelperHoldingZip(helper, zipPid);
        if (QTest::currentTestFailed())
            return;

        QCOMPARE(fileHash(zip), hash);
        QCOMPARE(zipScratchFiles(helperTemp.path()), QStringList());
        // Beside the package: the package and one hidden save entry, not a package by its name.
        const QStringList left = entries(themesFolder("Scratch"));
        QCOMPARE(left.size(), 2);
        QCOMPARE(left.last(), "t.zip");
        QVERIFY2(left.first().startsWith(".t.zip.saving-") &&
                     !left.first().endsWith(".zip", Qt::CaseInsensitive),
                 qPrintable(left.first()));
        // Listing the Themes folder takes what the killed save left, scratch file and all.
        ThemePackageWriter::removeDeadTemporaries(themesFolder("Scratch"));
        QCOMPARE(entries(themesFolder("Scratch")), QStringList{"t.zip"});
        QCOMPARE(fileHash(zip), hash);
    }

    // The editor's work folders are its user's alone: made so that only the user may enter them,
    // and never one that another account made or may read.
    void workFoldersBelongToTheirUser_data()
    {
        QTest::addColumn<QString>("before"); // what is at the root's place before the opening
        QTest::addColumn<bool>("opens");
        QTest::newRow("nothing") << "" << true;
        QTest::newRow("a folder of the user open to all") << "0755" << true;
        QTest::newRow("a folder of the user anyone may write") << "0777" << true;
        QTest::newRow("a folder of another user") << "other" << false;
        QTest::newRow("a link to a private folder") << "link" << false;
        QTest::newRow("a file") << "file" << false;
    }
    void workFoldersBelongToTheirUser()
    {
        QFETCH(QString, before);
        QFETCH(bool, opens);
        const QString root = ThemeDocument::workFoldersRoot();
        QVERIFY(root.startsWith(QDir::tempPath() + '/'));
        const QByteArray rootPath = QFile::encodeName(root);
        // Whatever this row puts at the root's place goes afterwards.
        const auto restore = qScopeGuard([&] {
            ::unlink(rootPath.constData());
            ThemePackage::makeRemovable(root);
            QDir(root).removeRecursively();
        });
        ThemePackage::makeRemovable(root);
        QDir(root).removeRecursively();
        QTemporaryDir elsewhere;
        const QString left = root + "/LEFT-BY-OTHERS";
        if (before == "0755" || before == "0777" || before == "other") {
            QVERIFY(writeBytes(left + "/Theme.xml", "<Theme/>"));
            QCOMPARE(::chmod(rootPath.constData(), before == "0777" ? 0777 : 0755), 0);
            if (before == "other" && ::chown(rootPath.constData(), 65534, 65534) != 0)
                QSKIP("no way to give the folder to another user here");
        } else if (before == "link") {
            QCOMPARE(::chmod(QFile::encodeName(elsewhere.path()).constData(), 0700), 0);
            QVERIFY(QFile::link(elsewhere.path(), root));
        } else if (before == "file") {
            QVERIFY(writeBytes(root, "not a folder"));
        }
        if (!opens) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("could not open theme package"));
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("could not open theme package"));
        }
        Fixture f = make();
        QCOMPARE(bool(f.doc), opens);
        QString refusal;
        const auto again = ThemeDocument::unpack(f.system, "t", f.zip, &refusal);
        QCOMPARE(again.has_value(), opens);
        if (!opens) {
            QVERIFY2(refusal.startsWith("the editor's work folder " + root), qPrintable(refusal));
            // Left as it was.
            if (before == "other") {
                QVERIFY(QFileInfo::exists(left + "/Theme.xml"));
                struct stat info
                {
                };
                QCOMPARE(::stat(rootPath.constData(), &info), 0);
                QCOMPARE(info.st_uid, uid_t(65534));
            }
            if (before == "link") {
                QVERIFY(QFileInfo(root).isSymLink());
                QVERIFY(QDir(elsewhere.path())
                            .isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
            }
            if (before == "file")
                QCOMPARE(readBytes(root), QByteArray("not a folder"));
            return;
        }
        struct stat info
        {
        };
        QCOMPARE(::lstat(rootPath.constData(), &info), 0);
        QVERIFY(S_ISDIR(info.st_mode));
        QCOMPARE(info.st_uid, ::geteuid());
        QCOMPARE(int(info.st_mode & 07777), 0700);
        // What others could have read or put there is gone with the folder it was in.
        QVERIFY(!QFileInfo::exists(left));
        QCOMPARE(QFileInfo(f.doc->workFolder()).path(), root);
        QVERIFY(QFileInfo(again->workFolder).isDir());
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
