/*
 * Tests the reading of emulator versions: two static parsers turn a program's raw output into a
 * version string, and EmulatorVersions objects run the MAME and ares programs they find and
 * report, for each, whether it was found and its version. Every test writes shell stubs into a
 * temporary library before building a reader, because libraryOnly() makes the reader look only
 * there. load() returns at once and the result arrives later through loadedChanged, so the checks
 * poll with the QTRY macros while the event loop runs. The stubs leave run logs and process ids in
 * files that the tests then inspect.
 */
#include "LaunchTestSupport.h"
#include "TestMain.h"
#include "core/EmulatorDiscovery.h"
#include "core/EmulatorVersions.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace zephyrola;
using namespace zephyrola::test;

class EmulatorVersionsTest : public QObject
{
    Q_OBJECT

private:
    // Holds the library, the pid file and the run logs of every test; init() empties it between
    // tests rather than making a new one.
    QTemporaryDir m_dir;

    QString library() const { return m_dir.path() + "/Zephyrola"; }
    // Where the library-only environment finds the stubs; a test that writes no stub here leaves
    // that emulator not found.
    QString mamePath() const { return library() + "/Emulators/mame/mame"; }
    QString aresPath() const { return library() + "/Emulators/ares/ares"; }
    QString pidPath() const { return m_dir.path() + "/hanging.pid"; }
    // Finds only the stubs in the test's library.
    LaunchEnvironment libraryOnly() const { return libraryOnlyLaunchEnvironment(library()); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The version is asked without a screen; a stub checks that none is passed on.
        qputenv("DISPLAY", ":77");
        // Both get non-empty values, so the ares stub in readsOnce, which prints its version only
        // when both are empty, yields no version if either reaches the child.
        qputenv("WAYLAND_DISPLAY", "wayland-77");
    }

    // Runs before each test: without it a stub left by an earlier test would make a missing
    // emulator look found, and an old pid file would end the hanging test's wait early.
    void init()
    {
        QDir(library()).removeRecursively();
        QFile::remove(pidPath());
    }

    void parseMAMEVersion_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QString>("version");
        // A version is taken only as digits, a dot and digits at the start of the first non-blank
        // line: the usage row gives nothing although its second line holds 0.251, and a number
        // without a dot is refused.
        QTest::newRow("debian build") << QByteArray("0.251 (unknown)\n") << "0.251";
        QTest::newRow("release build") << QByteArray("0.280 (mame0280)") << "0.280";
        QTest::newRow("leading blank lines") << QByteArray("\n  0.261\r\n") << "0.261";
        QTest::newRow("nothing") << QByteArray() << "";
        QTest::newRow("usage text") << QByteArray("Usage: mame [options]\n0.251\n") << "";
        QTest::newRow("a lone number") << QByteArray("251\n") << "";
    }
    void parseMAMEVersion()
    {
        QFETCH(QByteArray, output);
        QFETCH(QString, version);
        QCOMPARE(EmulatorVersions::parseMAMEVersion(output), version);
    }

    void parseAresVersion_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QString>("version");
        // A number is accepted with or without a leading v, also after the program's name; a
        // warning line or the bare name gives an empty version.
        QTest::newRow("v and number") << QByteArray("v132\n") << "132";
        QTest::newRow("name and version") << QByteArray("ares v132.1\n") << "132.1";
        QTest::newRow("plain number") << QByteArray("\n126\n") << "126";
        QTest::newRow("nothing") << QByteArray() << "";
        QTest::newRow("warning") << QByteArray("(ares:1234): Gtk-WARNING **: 19:29:47\n") << "";
        QTest::newRow("name only") << QByteArray("ares\n") << "";
    }
    void parseAresVersion()
    {
        QFETCH(QByteArray, output);
        QFETCH(QString, version);
        QCOMPARE(EmulatorVersions::parseAresVersion(output), version);
    }

    void readsOnce_data()
    {
        QTest::addColumn<QString>("mameScript"); // empty: no MAME
        QTest::addColumn<QString>("aresScript"); // empty: no ares
        QTest::addColumn<bool>("mameFound");
        QTest::addColumn<QString>("mameVersion");
        QTest::addColumn<bool>("aresFound");
        QTest::addColumn<QString>("aresVersion");

        // Prints only when called with exactly one argument, -version; any extra argument leaves
        // the version empty.
        const QString mameWithVersion =
            "[ \"$1\" = -version ] && [ $# -eq 1 ] && echo '0.251 (unknown)'\nexit 0\n";
        // Prints only for --version with neither display variable set, so this row also checks
        // that the reader clears them.
        const QString aresWithVersion = "[ \"$1\" = --version ] && [ -z \"$DISPLAY\" ] && "
                                        "[ -z \"$WAYLAND_DISPLAY\" ] && echo 'ares v132'\nexit 0\n";
        QTest::newRow("both found with versions")
            << mameWithVersion << aresWithVersion << true << "0.251" << true << "132";
        // Found means the program exists; output that does not parse, or a failing exit, only
        // leaves the version empty.
        QTest::newRow("found without a parsable version")
            << "echo 'Usage: mame [options]'\nexit 0\n"
            << "echo '(ares:1234): Gtk-WARNING **: cannot open display:' >&2\nexit 1\n"
            << true << "" << true << "";
        QTest::newRow("version on an error exit is not taken") << "echo '0.251 (unknown)'\nexit 2\n"
                                                               << "" << true << "" << false << "";
        QTest::newRow("missing") << ""
                                 << "" << false << "" << false << "";
        QTest::newRow("only ares") << "" << aresWithVersion << false << "" << true << "132";
    }
    void readsOnce()
    {
        QFETCH(QString, mameScript);
        QFETCH(QString, aresScript);
        QFETCH(bool, mameFound);
        QFETCH(QString, mameVersion);
        QFETCH(bool, aresFound);
        QFETCH(QString, aresVersion);
        if (!mameScript.isEmpty())
            QVERIFY(writeScript(mamePath(), mameScript));
        if (!aresScript.isEmpty())
            QVERIFY(writeScript(aresPath(), aresScript));

        EmulatorVersions versions(libraryOnly());
        QSignalSpy loaded(&versions, &EmulatorVersions::loadedChanged);
        // The second load() comes while the first is still pending; the spy must see loadedChanged
        // exactly once, so a repeated call neither starts another reading nor signals again.
        versions.load();
        versions.load();
        QTRY_VERIFY_WITH_TIMEOUT(versions.isLoaded(), 30000);
        QCOMPARE(versions.mameFound(), mameFound);
        QCOMPARE(versions.mameVersion(), mameVersion);
        QCOMPARE(versions.aresFound(), aresFound);
        QCOMPARE(versions.aresVersion(), aresVersion);
        QCOMPARE(loaded.count(), 1);
    }

    // An emulator asked for its version writes its output folders (MAME's cfg/ and the like)
    // somewhere of its own, never into the folder the front end was started from.
    void versionProbeWritesNothingWhereTheFrontEndRuns()
    {
        // Each stub creates folders and a file in its current directory before printing, so a run
        // from the directory the test switches to would leave entries there.
        const QString writesHere = "mkdir -p cfg sta && echo x > cfg/default.cfg\n";
        QVERIFY(writeScript(mamePath(), writesHere + "echo '0.251 (unknown)'\n"));
        QVERIFY(writeScript(aresPath(), writesHere + "echo v132\n"));
        QTemporaryDir startedIn;
        QVERIFY(startedIn.isValid());
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(startedIn.path()));
        // read() is the blocking form with a limit in milliseconds; the directory is restored
        // right after it so that a failing comparison below does not leave the process in a folder
        // deleted at the end of this function.
        const EmulatorVersions::Reading reading = EmulatorVersions::read(libraryOnly(), 30000);
        QVERIFY(QDir::setCurrent(previous));
        // The stubs ran to the end.
        QCOMPARE(reading.mame.version, QStringLiteral("0.251"));
        QCOMPARE(reading.ares.version, QStringLiteral("132"));
        QCOMPARE(QDir(startedIn.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList());
    }

    // A reading still queued when its object goes runs no emulator: views made and dropped one
    // after another never pile up emulator runs.
    void droppedReadingRunsNoEmulator()
    {
        const QString runs = m_dir.path() + "/runs.log";
        const QString release = m_dir.path() + "/release";
        QFile::remove(runs);
        QFile::remove(release);
        // The stub logs a run, then loops until the release file exists, so the test holds a
        // reading open as long as it likes.
        QVERIFY(writeScript(mamePath(), "echo run >> " + shellQuoted(runs) + "\nwhile [ ! -e " +
                                            shellQuoted(release) +
                                            " ]; do sleep 0.05; done\necho '0.251 (unknown)'\n"));
        const auto runCount = [&] { return readFile(runs).count("run\n"); };

        EmulatorVersions first(libraryOnly());
        first.setTimeoutMs(120000);
        first.load();
        // The first reading holds the worker until it is let go.
        QTRY_COMPARE_WITH_TIMEOUT(runCount(), 1, 30000);
        {
            // Created and destroyed while the first reading still holds the worker, so its reading
            // is still queued when the object goes.
            EmulatorVersions dropped(libraryOnly());
            dropped.load();
        }
        QVERIFY(writeFile(release, "go"));
        EmulatorVersions last(libraryOnly());
        last.load();
        QTRY_VERIFY_WITH_TIMEOUT(last.isLoaded(), 60000);
        QVERIFY(first.isLoaded());
        QCOMPARE(last.mameVersion(), QStringLiteral("0.251"));
        // Two runs are the first reader's and the last's; a third would mean the dropped reader's
        // queued reading ran.
        QCOMPARE(runCount(), 2);
        QFile::remove(release);
    }

    // A reading still running is waited for as the application goes: the program never ends while
    // it still runs an emulator.
    void readingInProgressIsWaitedFor()
    {
        const QString runs = m_dir.path() + "/runs.log";
        QFile::remove(runs);
        QVERIFY(writeScript(mamePath(), "echo run >> " + shellQuoted(runs) +
                                            "\nsleep 1\necho end >> " + shellQuoted(runs) +
                                            "\necho '0.251 (unknown)'\n"));
        EmulatorVersions versions(libraryOnly());
        versions.setTimeoutMs(120000);
        versions.load();
        QTRY_VERIFY_WITH_TIMEOUT(readFile(runs).contains("run\n"), 30000);
        // Called once the stub has logged run: the log must then also hold end, so the wait
        // returned only after the stub finished.
        EmulatorVersions::waitForReadings();
        QCOMPARE(readFile(runs), QByteArray("run\nend\n"));
        QTRY_VERIFY_WITH_TIMEOUT(versions.isLoaded(), 30000);
        QCOMPARE(versions.mameVersion(), QStringLiteral("0.251"));
    }

    // Each reader looks where its own environment says, also while another reads elsewhere.
    void eachReadsItsOwnEnvironment()
    {
        const QString other = m_dir.path() + "/Other";
        QDir(other).removeRecursively();
        QVERIFY(writeScript(mamePath(), "echo '0.251 (unknown)'\n"));
        QVERIFY(writeScript(other + "/Emulators/mame/mame", "echo '0.261 (mame0261)'\n"));
        QVERIFY(writeScript(other + "/Emulators/ares/ares", "echo v132\n"));
        // Both readers load at the same time with different roots; here has only a MAME stub, so
        // its ares stays not found while there finds both.
        EmulatorVersions here(libraryOnly());
        EmulatorVersions there(libraryOnlyLaunchEnvironment(other));
        here.load();
        there.load();
        QTRY_VERIFY_WITH_TIMEOUT(here.isLoaded() && there.isLoaded(), 30000);
        QCOMPARE(here.mameVersion(), QStringLiteral("0.251"));
        QVERIFY(!here.aresFound());
        QCOMPARE(there.mameVersion(), QStringLiteral("0.261"));
        QCOMPARE(there.aresVersion(), QStringLiteral("132"));
    }

    void hangingEmulatorIsEndedAtTheTimeLimit()
    {
        QVERIFY(
            writeScript(mamePath(), "echo $$ > " + shellQuoted(pidPath()) + "\nexec sleep 600\n"));
        QVERIFY(writeScript(aresPath(), "echo v132\n"));

        constexpr int limitMs = 5000;
        EmulatorVersions versions(libraryOnly());
        versions.setTimeoutMs(limitMs);
        QSignalSpy loaded(&versions, &EmulatorVersions::loadedChanged);
        QElapsedTimer timer;
        timer.start();
        versions.load();
        // Read off this thread: the caller goes on while the stub still hangs.
        QTRY_VERIFY_WITH_TIMEOUT(readFile(pidPath()).trimmed().toLongLong() > 0, 30000);
        const qint64 pid = readFile(pidPath()).trimmed().toLongLong();
        QVERIFY(processExists(pid));
        // Not yet loaded although the ares stub finished at once: the result arrives only once
        // both emulators have answered or been ended.
        QVERIFY(!versions.isLoaded());

        QTRY_VERIFY_WITH_TIMEOUT(loaded.count() > 0, 60000);
        // Ended when the limit was up, not before, and long before the stub's own end.
        const qint64 elapsed = timer.elapsed();
        QVERIFY2(elapsed >= limitMs - 50, qPrintable(QString::number(elapsed)));
        QVERIFY2(elapsed < limitMs + kStalledMachineMs, qPrintable(QString::number(elapsed)));
        QVERIFY(versions.isLoaded());
        QVERIFY(versions.mameFound());
        QCOMPARE(versions.mameVersion(), QString());
        QCOMPARE(versions.aresVersion(), QStringLiteral("132"));
        // The reader ends the hung process instead of leaving it running; up to 20 seconds are
        // allowed for it to go.
        QTRY_VERIFY_WITH_TIMEOUT(!processExists(pid), 20000);
    }

    void installedEmulators()
    {
        // Built by hand rather than through libraryOnly(); the library holds no stubs after
        // init(), so any emulator found is installed on the system, and the test is skipped unless
        // MAME is at /usr/games/mame.
        LaunchEnvironment environment;
        environment.libraryRoot = library();
        environment.resourceFolder.clear();
        if (!QFileInfo(QStringLiteral("/usr/games/mame")).isExecutable())
            QSKIP("MAME is not installed");
        const EmulatorVersions::Reading reading = EmulatorVersions::read(environment, 60000);
        QVERIFY(reading.mame.found);
        QVERIFY2(
            QRegularExpression(QStringLiteral("^0\\.\\d+$")).match(reading.mame.version).hasMatch(),
            qPrintable(reading.mame.version));
        QCOMPARE(reading.ares.found, QFileInfo(QStringLiteral("/usr/bin/ares")).isExecutable());
    }
};

ZEPHYROLA_TEST_MAIN(EmulatorVersionsTest)
#include "tst_emulatorversions.moc"
