/*
 * Tests the emulator launch layer: finding the ares and MAME executables, choosing ROM files,
 * building each emulator's command line, reporting launch errors, and seeding MAME's default
 * settings. Each test writes stub emulators, which are shell scripts, and ROM files into a fresh
 * library, bundle and system layout. It then calls the launcher functions and reads back what the
 * stub recorded: its arguments, its working folder and its exit. All tests share one temporary
 * folder and one LaunchEnvironment, which init rebuilds before every test. cleanup releases any
 * stub that is still waiting and waits until no game counts as running, so the next test can
 * launch again.
 */
#include "FifoRelease.h"
#include "LaunchTestSupport.h"
#include "TestMain.h"

#include "core/AresLauncher.h"
#include "core/EmulatorDiscovery.h"
#include "core/FolderListingCache.h"
#include "core/LaunchError.h"
#include "core/MAMELauncher.h"

#include <QPointer>
#include <QRegularExpression>
#include <QTemporaryDir>

using namespace zephyrola;
using namespace zephyrola::test;

namespace {

// Looks up a built-in system by its key. An unknown key gives a default-constructed BuiltInSystem
// rather than an error, so a mistyped key fails later in the test, not here.
BuiltInSystem row(const QString &key)
{
    const std::optional<BuiltInSystem> system = BuiltInSystem::find(key);
    return system.value_or(BuiltInSystem());
}

// Builds a Game whose title falls back to its name. Tests pass a separate title, as in
// game("Contra (USA)", "Contra"), to show that messages and logs quote the name, not the title.
Game game(const QString &name, const QString &title = QString())
{
    Game g;
    g.name = name;
    g.title = title.isEmpty() ? name : title;
    return g;
}

} // namespace

// Waits for the launched process to end and its exit call to arrive, then checks that nothing more
// arrives.
#define WAIT_FOR_EXIT_CALLS(calls)                                                                 \
    do {                                                                                           \
        QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 20000);                                                \
        QTest::qWait(150);                                                                         \
        QCOMPARE(calls, 1);                                                                        \
    } while (false)

class EmulatorLaunchTest : public QObject
{
    Q_OBJECT

private:
    // Holds the bundle, the system folders, the stub's log and working-folder files, and the
    // release file. Every test reuses it, so init deletes whatever the last test left behind.
    QTemporaryDir m_dir;
    // The preferred shader and the folder listings the launches are given.
    ShaderOption m_shader = ShaderOption::crtGeom;
    // Passed to every launch and lookup that lists ROM or bezel folders.
    FolderListingCache m_listings;
    // Where the launchers look: the test's library, bundle and system folders.
    LaunchEnvironment m_environment;
    // The home path read once in initTestCase. The library folder sits under it rather than under
    // m_dir.
    QString m_home;

    // Library root. Its Roms, Emulators and Bezels subfolders are where the tests place ROMs and
    // emulators and where they expect the launcher's folders.
    QString library() const { return m_home + "/Zephyrola"; }
    QString bundle() const { return m_dir.path() + "/Resources"; }
    QString logPath() const { return m_dir.path() + "/emulator.log"; }
    QString cwdPath() const { return m_dir.path() + "/emulator.cwd"; }
    // Once this file exists, a stub that loops on it ends. cleanup writes it after every test.
    QString releasePath() const { return m_dir.path() + "/release"; }

    // A stub emulator that records its arguments and working folder, then does `tail`.
    void makeStub(const QString &path, const QString &tail = QStringLiteral("exit 0"))
    {
        // Writes one argument per line to the log and then an "--end--" line after the last one,
        // which ends that run's list. pwd -P writes the physical working folder with symlinks
        // resolved, which is why the checks compare it with canonical paths.
        const QString body = "for a in \"$@\"; do printf '%s\\n' \"$a\" >> " +
                             shellQuoted(logPath()) + "; done\necho --end-- >> " +
                             shellQuoted(logPath()) + "\npwd -P > " + shellQuoted(cwdPath()) +
                             "\n" + tail + "\n";
        // A QVERIFY failure here returns only from this helper. The test function itself goes on
        // to its own checks.
        QVERIFY(writeScript(path, body));
    }

    void makeFile(const QString &path, const QByteArray &bytes = "rom")
    {
        QVERIFY(writeFile(path, bytes));
    }

    // The ROM folder named by the system row. For example, NES gives "<library>/Roms/Nintendo
    // Entertainment System" and Vectrex gives "<library>/Roms/GCE Vectrex", as the expected log
    // lines and payloads below show.
    QString romFolder(const QString &key) const
    {
        return library() + "/Roms/" + row(key).romFolder;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Read once here so that every later path helper gives the same library for the whole run.
        m_home = QDir::homePath();
    }

    void init()
    {
        // Removes the library, bundle and system folders, so that discovery and ROM lookups see
        // only what the current test creates.
        QDir(library()).removeRecursively();
        QDir(bundle()).removeRecursively();
        QDir(m_dir.path() + "/system").removeRecursively();
        QFile::remove(logPath());
        QFile::remove(cwdPath());
        QFile::remove(releasePath());
        // Starts from a fresh environment so that no change a test made, such as a new screenSize,
        // leaks into the next test.
        m_environment = LaunchEnvironment();
        m_environment.libraryRoot = library();
        m_environment.resourceFolder = bundle();
        // Points the system executable and data lookups into m_dir/system. The "s:" discovery rows
        // and the packaged MAME test create their files there.
        m_environment.systemMAMEExecutables = {m_dir.path() + "/system/games/mame"};
        m_environment.systemAresExecutables = {m_dir.path() + "/system/bin/ares"};
        m_environment.systemMAMEDataFolder = m_dir.path() + "/system/share/games/mame";
        // 1920x1080 is a 16:9 screen, so bezel and chain choices default to "16-9" unless a test
        // changes the size.
        m_environment.screenSize = QSizeF(1920, 1080);
        m_shader = ShaderOption::crtGeom;
        // A game left running by the previous test would make every launch in this one return that
        // process instead of starting a new one.
        QVERIFY(!runningGame());
    }

    void cleanup()
    {
        // Let any stub that is still waiting go, so no test leaves a game running.
        writeFile(releasePath(), "go");
        // Waits up to 20 s so that a stub that has just been released has time to exit and be
        // reported.
        QTRY_VERIFY_WITH_TIMEOUT(!runningGame(), 20000);
    }

    void messages_data()
    {
        // kind is stored as an int because the test data columns hold it that way. The test turns
        // it back into the enum to pick the factory.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QStringList>("payload");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing ares")
            << int(LaunchError::Kind::missingEmulator) << QStringList{LaunchError::aresPayload}
            << "Emulator not found at:\nares (Emulators/ares/ares or /usr/bin/ares)";
        QTest::newRow("missing MAME")
            << int(LaunchError::Kind::missingEmulator) << QStringList{LaunchError::mamePayload}
            << "Emulator not found at:\nMAME (Emulators/mame/mame or /usr/games/mame)";
        QTest::newRow("rom not found")
            << int(LaunchError::Kind::romNotFound) << QStringList{"smb3"}
            << "Could not find a ROM file for “smb3” in the configured ROM folder.";
        QTest::newRow("launch failed")
            << int(LaunchError::Kind::launchFailed) << QStringList{"Permission denied"}
            << "Failed to launch emulator:\nPermission denied";
        QTest::newRow("vectrex bios")
            << int(LaunchError::Kind::missingBIOS)
            << QStringList{"Vectrex", "vectrex.zip", "/home/u/Zephyrola/Roms/GCE Vectrex"}
            << "Vectrex needs its system BIOS to run.\n\nPut “vectrex.zip” into:\n"
               "/home/u/Zephyrola/Roms/GCE Vectrex\n\nAdd that one file and your games will "
               "launch.";
    }
    // Builds each error with the factory that matches its kind, then checks that kind, payload,
    // message and what() all agree. what() must be the UTF-8 form of message().
    void messages()
    {
        QFETCH(int, kind);
        QFETCH(QStringList, payload);
        QFETCH(QString, message);
        std::optional<LaunchError> error;
        // Every enum value has a case here. Otherwise error would stay empty and the dereference
        // below would be invalid.
        switch (LaunchError::Kind(kind)) {
        case LaunchError::Kind::missingEmulator:
            error = LaunchError::missingEmulator(payload.at(0));
            break;
        case LaunchError::Kind::romNotFound:
            error = LaunchError::romNotFound(payload.at(0));
            break;
        case LaunchError::Kind::launchFailed:
            error = LaunchError::launchFailed(payload.at(0));
            break;
        case LaunchError::Kind::missingBIOS:
            error = LaunchError::missingBIOS(payload.at(0), payload.at(1), payload.at(2));
            break;
        }
        QCOMPARE(int(error->kind()), kind);
        QCOMPARE(error->payload(), payload);
        QCOMPARE(error->message(), message);
        // The same text is shown to the user through message() and read through std::exception's
        // what().
        QCOMPARE(QString::fromUtf8(error->what()), message);
    }

    // Layout entries: "b:" under the bundle's Emulators, "l:" under the library's Emulators,
    // "s:" under the system folder; a trailing "!" makes a file that is not executable.
    void discovery_data()
    {
        // "ares" picks findAresExecutable. Any other value picks findMAMEExecutable.
        QTest::addColumn<QString>("emulator");
        QTest::addColumn<QStringList>("layout");
        QTest::addColumn<QString>("expected"); // empty: none

        // The rows pin the search order: the bundle root is searched before the library root, and
        // within a root a file directly in the root comes before any subfolder.
        QTest::newRow("ares in bundle and library: bundle wins")
            << "ares" << QStringList{"l:ares/ares", "b:ares/ares"} << "b:ares/ares";
        QTest::newRow("ares file in the root before any folder")
            << "ares" << QStringList{"l:aaa/ares", "l:ares"} << "l:ares";
        QTest::newRow("ares linux build in a folder")
            << "ares" << QStringList{"l:ares-v126/ares"} << "l:ares-v126/ares";
        // A candidate without execute permission is passed over even when it ranks higher, and the
        // search goes on to the next candidate.
        QTest::newRow("ares not executable skipped")
            << "ares" << QStringList{"b:ares/ares!", "l:ares/ares"} << "l:ares/ares";
        // The system executables are searched only after both Emulators roots. Here the library's
        // x/ares is not executable, so the system copy is found.
        QTest::newRow("ares from the system last")
            << "ares" << QStringList{"s:bin/ares", "l:x/ares!"} << "s:bin/ares";
        QTest::newRow("ares nowhere") << "ares" << QStringList{"l:ares!"} << "";

        // For MAME the folder names are ranked "Mame", then "MAME", then "mame". After those, any
        // other folder that holds a mame executable is accepted, as in mame0261.
        QTest::newRow("MAME before mame")
            << "mame" << QStringList{"l:mame/mame", "l:MAME/mame"} << "l:MAME/mame";
        QTest::newRow("MAME file in the root before any folder")
            << "mame" << QStringList{"l:aaa/mame", "l:mame"} << "l:mame";
        QTest::newRow("MAME Mame before MAME")
            << "mame" << QStringList{"l:MAME/mame", "l:Mame/mame"} << "l:Mame/mame";
        QTest::newRow("MAME in bundle and library: bundle wins")
            << "mame" << QStringList{"l:mame/mame", "b:mame"} << "b:mame";
        QTest::newRow("MAME in any folder")
            << "mame" << QStringList{"l:mame0261/mame"} << "l:mame0261/mame";
        QTest::newRow("MAME not executable skipped")
            << "mame" << QStringList{"l:mame/mame!", "l:other/mame"} << "l:other/mame";
        QTest::newRow("MAME from the system last")
            << "mame" << QStringList{"s:games/mame"} << "s:games/mame";
        QTest::newRow("MAME library copy before the system's")
            << "mame" << QStringList{"s:games/mame", "l:mame"} << "l:mame";
        QTest::newRow("MAME nowhere") << "mame" << QStringList{} << "";
    }
    void discovery()
    {
        QFETCH(QString, emulator);
        QFETCH(QStringList, layout);
        QFETCH(QString, expected);
        // Maps a layout entry to its absolute path after dropping the "!" marker. For example,
        // "l:ares/ares!" becomes "<library>/Emulators/ares/ares". Any prefix other than "b:" or
        // "l:" is treated as the system folder.
        const auto resolve = [&](QString entry) {
            entry.remove('!');
            const QString prefix = entry.left(2);
            const QString rest = entry.mid(2);
            if (prefix == u"b:")
                return bundle() + "/Emulators/" + rest;
            if (prefix == u"l:")
                return library() + "/Emulators/" + rest;
            return m_dir.path() + "/system/" + rest;
        };
        for (const QString &entry : layout) {
            // A "!" entry is a plain file with a script header. It looks like a program but cannot
            // be executed.
            if (entry.endsWith('!'))
                makeFile(resolve(entry), "#!/bin/sh\n");
            else
                QVERIFY(writeScript(resolve(entry), "exit 0\n"));
        }
        const std::optional<QString> found = emulator == u"ares"
                                                 ? findAresExecutable(m_environment)
                                                 : findMAMEExecutable(m_environment);
        if (expected.isEmpty())
            QVERIFY2(!found, qPrintable(found.value_or(QString())));
        else
            QCOMPARE(found.value_or(QString()), resolve(expected));
    }

    void emulatorRootsOrder()
    {
        // The bundle's Emulators folder comes first and the library's second, which is why a
        // bundled emulator wins in discovery.
        QCOMPARE(emulatorRoots(m_environment),
                 (QStringList{bundle() + "/Emulators", library() + "/Emulators"}));
        LaunchEnvironment environment = m_environment;
        // With no resource folder, only the library root is searched.
        environment.resourceFolder.clear();
        QCOMPARE(emulatorRoots(environment), QStringList{library() + "/Emulators"});
    }

    void mameData_data()
    {
        // ownBgfx gives MAME's own folder a bgfx subfolder, and systemData does the same for the
        // packaged data folder.
        QTest::addColumn<bool>("ownBgfx");
        QTest::addColumn<bool>("systemData");
        QTest::addColumn<QString>("expected"); // "own" or "system"
        QTest::newRow("own folder with bgfx") << true << true << "own";
        QTest::newRow("packaged data") << false << true << "system";
        // With no bgfx folder anywhere, the choice falls back to the executable's own folder
        // rather than the system one.
        QTest::newRow("no data anywhere") << false << false << "own";
    }
    void mameData()
    {
        QFETCH(bool, ownBgfx);
        QFETCH(bool, systemData);
        QFETCH(QString, expected);
        const QString exe = library() + "/Emulators/mame/mame";
        QVERIFY(writeScript(exe, "exit 0\n"));
        if (ownBgfx)
            QVERIFY(QDir().mkpath(library() + "/Emulators/mame/bgfx"));
        const QString system = m_environment.systemMAMEDataFolder;
        if (systemData)
            QVERIFY(QDir().mkpath(system + "/bgfx"));
        // The own folder wins whenever it holds bgfx. The system data folder is chosen only when
        // it has bgfx and the own folder does not.
        QCOMPARE(mameDataFolder(m_environment, exe),
                 expected == u"own" ? library() + "/Emulators/mame" : system);
    }

    void findROM_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("expected");
        // Rows for one system show its extension order: for NES an exact ".nes" beats ".zip",
        // while for Vectrex ".zip" beats ".vec".
        QTest::newRow("nes before zip")
            << "NES"
            << "Contra" << QStringList{"Contra.zip", "Contra.nes"} << "Contra.nes";
        QTest::newRow("only zip") << "NES"
                                  << "Contra" << QStringList{"Contra.zip"} << "Contra.zip";
        QTest::newRow("vectrex zip before vec")
            << "Vectrex"
            << "Mine Storm" << QStringList{"Mine Storm.vec", "Mine Storm.zip"} << "Mine Storm.zip";
        // Both files match the name without regard to case. In the sorted listing "Contra.NES"
        // comes before "contra.nes" because 'C' sorts before 'c', so the upper-case one is
        // returned.
        QTest::newRow("other letter case found, sorted listing decides")
            << "NES"
            << "Contra" << QStringList{"contra.nes", "Contra.NES"} << "Contra.NES";
        QTest::newRow("none") << "SNES"
                              << "Zelda" << QStringList{} << "";
        // A name with folder parts or a leading '-' never yields a path, even though a file of
        // that exact name exists.
        QTest::newRow("name leaving the folder") << "NES"
                                                 << "../NES/x" << QStringList{"../NES/x.nes"} << "";
        QTest::newRow("name reading as an option") << "MAME"
                                                   << "-help" << QStringList{"-help.zip"} << "";
    }
    void findROM()
    {
        QFETCH(QString, key);
        QFETCH(QString, name);
        QFETCH(QStringList, files);
        QFETCH(QString, expected);
        // The ROM folder is created even when no files are listed, so the "none" row tests an
        // empty folder rather than a missing one.
        QVERIFY(QDir().mkpath(romFolder(key)));
        for (const QString &file : files)
            makeFile(romFolder(key) + '/' + file);
        // Qualified because this test slot has the same name as the library function.
        const std::optional<QString> found =
            zephyrola::findROM(m_environment, row(key), game(name), m_listings);
        if (expected.isEmpty())
            QVERIFY2(!found, qPrintable(found.value_or(QString())));
        else
            QCOMPARE(found.value_or(QString()), romFolder(key) + '/' + expected);
    }

    void aresCommandLine_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("shader");
        // The shader choice maps to "--shader crt/<chain>", except that off becomes "--setting
        // Video/Shader=None".
        QTest::addColumn<QStringList>("expected"); // the ROM path is appended

        QTest::newRow("NES crt-geom")
            << "NES"
            << "Contra.nes" << int(ShaderOption::crtGeom)
            << QStringList{"--system", "Famicom", "--fullscreen", "--shader", "crt/crt-geom"};
        QTest::newRow("SNES shader off") << "SNES"
                                         << "Super Metroid (USA).sfc" << int(ShaderOption::off)
                                         << QStringList{"--system", "Super Famicom", "--fullscreen",
                                                        "--setting", "Video/Shader=None"};
        QTest::newRow("Master System deluxe")
            << "SMS"
            << "Alex Kidd.sms" << int(ShaderOption::crtGeomDeluxe)
            << QStringList{"--system", "Master System", "--fullscreen", "--shader",
                           "crt/crt-geom-deluxe"};
    }
    void aresCommandLine()
    {
        QFETCH(QString, key);
        QFETCH(QString, file);
        QFETCH(int, shader);
        QFETCH(QStringList, expected);
        // The stub sits in the library's ares folder, and the default tail makes it exit at once.
        makeStub(library() + "/Emulators/ares/ares");
        const QString rom = romFolder(key) + '/' + file;
        makeFile(rom);
        m_shader = ShaderOption(shader);
        const BuiltInSystem system = row(key);
        int calls = 0;
        QProcess *ended = nullptr;
        // The game's name is the file name without its extension, for example "Contra" for
        // "Contra.nes". The title "A Title" must not appear in the arguments.
        QProcess *process = launchAres(m_environment, system, system.driver.system(),
                                       game(QFileInfo(file).completeBaseName(), "A Title"),
                                       m_shader, m_listings, [&](QProcess *p) {
                                           ++calls;
                                           ended = p;
                                       });
        QVERIFY(process);
        WAIT_FOR_EXIT_CALLS(calls);
        // The exit callback is given the same QProcess object that launchAres returned.
        QCOMPARE(ended, process);
        const QList<QStringList> runs = recordedRuns(logPath());
        QCOMPARE(runs.size(), 1);
        // ares gets the system, fullscreen and shader options first, and then the absolute ROM
        // path as its last argument.
        QCOMPARE(runs.first(), expected + QStringList{rom});
        // No working folder is set: ares inherits ours.
        QCOMPARE(QString::fromUtf8(readFile(cwdPath())).trimmed(),
                 QFileInfo(QDir::currentPath()).canonicalFilePath());
    }

    void aresErrors_data()
    {
        QTest::addColumn<bool>("withAres");
        QTest::addColumn<bool>("withROM");
        QTest::addColumn<bool>("startable");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("logged"); // the launcher's one line, as a pattern; empty: none
        // Parentheses in the game name are escaped because this string is used as a regular
        // expression.
        const QString notFound = "^ares not started for \"Contra \\(USA\\)\" - ares not found$";
        QTest::newRow("missing emulator")
            << false << true << true
            << "Emulator not found at:\nares (Emulators/ares/ares or /usr/bin/ares)" << notFound;
        QTest::newRow("missing emulator comes before missing rom")
            << false << false << true
            << "Emulator not found at:\nares (Emulators/ares/ares or /usr/bin/ares)" << notFound;
        QTest::newRow("missing rom quotes the name, not the title")
            << true << false << true
            << "Could not find a ROM file for “Contra (USA)” in the configured ROM folder."
            << "^ares not started for \"Contra \\(USA\\)\" - no ROM in \".+/Roms/Nintendo "
               "Entertainment System\"$";
        // The reason text depends on the system, so the message here is only the prefix. A
        // trailing newline marks rows checked by prefix.
        QTest::newRow("executable that cannot start")
            << true << true << false << "Failed to launch emulator:\n"
            << "";
    }
    void aresErrors()
    {
        QFETCH(bool, withAres);
        QFETCH(bool, withROM);
        QFETCH(bool, startable);
        QFETCH(QString, message);
        QFETCH(QString, logged);
        const QString ares = library() + "/Emulators/ares/ares";
        // Without withAres no file is created at all. With withAres but not startable, the file is
        // executable but cannot run.
        if (withAres && startable) {
            makeStub(ares);
        } else if (withAres) {
            // Executable but no program: exec fails with "Exec format error".
            makeFile(ares, QByteArray(64, '\x01'));
            QVERIFY(QFile::setPermissions(ares, QFile::permissions(ares) | QFile::ExeOwner));
        }
        if (withROM)
            makeFile(romFolder("NES") + "/Contra (USA).nes");
        // A program that cannot start is logged with why, once; each error found before starting
        // it is logged once by the launcher.
        if (!startable)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^emulator " +
                                                                  QRegularExpression::escape(ares) +
                                                                  " did not start: .+"));
        if (!logged.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(logged));
        QTest::failOnWarning(QRegularExpression("^emulator "));
        QTest::failOnWarning(QRegularExpression("^ares "));
        int calls = 0;
        try {
            // The system key and machine name are fixed to NES and Famicom, so that only the
            // presence of the emulator and the ROM changes between rows.
            launchAres(m_environment, row("NES"), "Famicom", game("Contra (USA)", "Contra"),
                       m_shader, m_listings, [&](QProcess *) { ++calls; });
            QFAIL("no error thrown");
        } catch (const LaunchError &error) {
            // A launchFailed error must carry a reason after the prefix, which is why its message
            // must be longer than the expected text.
            if (message.endsWith('\n')) {
                QCOMPARE(error.kind(), LaunchError::Kind::launchFailed);
                QVERIFY(error.message().startsWith(message));
                QVERIFY(error.message().size() > message.size());
            } else {
                QCOMPARE(error.message(), message);
            }
        }
        // Gives a wrongly started process time to write its log or invoke the callback before the
        // test checks that neither happened.
        QTest::qWait(100);
        QCOMPARE(calls, 0);
        QVERIFY(!QFileInfo::exists(logPath()));
        // A failed launch must not leave a game marked as running, or every later launch would be
        // blocked.
        QVERIFY(!runningGame());
    }

    void openAresAlone()
    {
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("^ares not opened - ares not found$"));
        QTest::failOnWarning(QRegularExpression("^ares "));
        // With no ares anywhere, opening ares on its own fails with missingEmulator and logs the
        // one expected line.
        try {
            openAres(m_environment);
            QFAIL("no error thrown");
        } catch (const LaunchError &error) {
            QCOMPARE(error.kind(), LaunchError::Kind::missingEmulator);
        }
        // The stub is put in the system location, so it is found only by the final system lookup.
        makeStub(m_dir.path() + "/system/bin/ares");
        // A QPointer is used so that the test can see the QProcess being deleted after it ends.
        QPointer<QProcess> process = openAres(m_environment);
        QVERIFY(process);
        QVERIFY(!runningGame());                           // ares on its own is no game
        QTRY_VERIFY_WITH_TIMEOUT(process.isNull(), 20000); // gone once it has ended
        const QList<QStringList> runs = recordedRuns(logPath());
        QCOMPARE(runs.size(), 1);
        // ares opened on its own receives no arguments, which shows as one run with an empty list.
        QCOMPARE(runs.first(), QStringList());
    }

    void exitIsReportedOnce_data()
    {
        QTest::addColumn<QString>("tail");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("crashed");
        // The pattern follows "emulator <path>/mame ". An empty value means a normal exit logs
        // nothing.
        QTest::addColumn<QString>("logged"); // the one line logged after "emulator <program> "
        QTest::newRow("normal exit") << "exit 0" << 0 << false << "";
        QTest::newRow("error status")
            << "exit 3" << 3 << false << "exited with status 3 after \\d+ ms$";
        // Only the last non-empty line of stderr is quoted. "first" and the trailing blank line
        // are dropped, leaving "missing rom pacman".
        QTest::newRow("error status with its last error line")
            << "echo 'first' >&2; printf 'missing rom pacman\\n\\n' >&2; exit 2" << 2 << false
            << "exited with status 2 after \\d+ ms: missing rom pacman$";
        // Killed by a signal, the process counts as a crash. status is then unused, because the
        // exit code is checked only for normal exits.
        QTest::newRow("crash") << "kill -SEGV $$" << -1 << true << "crashed after \\d+ ms$";
        QTest::newRow("killed") << "kill -KILL $$" << -1 << true << "crashed after \\d+ ms$";
    }
    void exitIsReportedOnce()
    {
        QFETCH(QString, tail);
        QFETCH(int, status);
        QFETCH(bool, crashed);
        QFETCH(QString, logged);
        // The stub is a file named mame directly in the Emulators root, which discovery accepts.
        makeStub(library() + "/Emulators/mame", tail);
        if (!logged.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^emulator .+/mame " + logged));
        QTest::failOnWarning(QRegularExpression("^emulator "));
        int calls = 0;
        QProcess::ExitStatus exitStatus = QProcess::NormalExit;
        int exitCode = -1;
        // pacman has no ROM file here. The arcade path still launches, because MAME resolves the
        // name itself.
        QPointer<QProcess> process = launchMAME(
            m_environment, row("MAME"), game("pacman"), m_shader, m_listings, [&](QProcess *ended) {
                ++calls;
                exitStatus = ended->exitStatus();
                exitCode = ended->exitCode();
                // The running game is cleared before the callback runs, so the callback may start
                // the next launch itself.
                QVERIFY(!runningGame()); // a new launch is possible from the exit call on
            });
        QVERIFY(process);
        // While the stub runs, runningGame() returns the very process that was launched.
        QCOMPARE(runningGame(), process.data());
        WAIT_FOR_EXIT_CALLS(calls);
        QCOMPARE(exitStatus == QProcess::CrashExit, crashed);
        if (!crashed)
            QCOMPARE(exitCode, status);
        // The QProcess is deleted only after the callback returns, so the callback can still read
        // its exit status and code.
        QTRY_VERIFY(process.isNull()); // deleted after the exit call, never before
    }

    void secondLaunchWhileRunning()
    {
        // This stub keeps running until the release file appears, which keeps a game running for
        // the rest of the test.
        makeStub(library() + "/Emulators/mame/mame",
                 "while [ ! -e " + shellQuoted(releasePath()) + " ]; do sleep 0.05; done");
        makeStub(library() + "/Emulators/ares/ares");
        makeFile(romFolder("NES") + "/Contra.nes");
        int first = 0;
        int second = 0;
        QProcess *process = launchMAME(m_environment, row("MAME"), game("pacman"), m_shader,
                                       m_listings, [&](QProcess *) { ++first; });
        // Waits until the stub has recorded its arguments. That proves it started before the
        // repeated launches are tried.
        QTRY_COMPARE_WITH_TIMEOUT(recordedRuns(logPath()).size(), 1, 20000);
        // Key repeats: more launches of any game while it runs start nothing.
        for (int i = 0; i < 5; ++i) {
            // A repeated launch of any game, through either launcher, returns the process already
            // running and starts nothing.
            QCOMPARE(launchMAME(m_environment, row("MAME"), game("galaga"), m_shader, m_listings,
                                [&](QProcess *) { ++second; }),
                     process);
            QCOMPARE(launchAres(m_environment, row("NES"), "Famicom", game("Contra"), m_shader,
                                m_listings, [&](QProcess *) { ++second; }),
                     process);
        }
        QTest::qWait(200);
        // Still one recorded run after 200 ms, so none of the ten repeated calls started a stub.
        QCOMPARE(recordedRuns(logPath()).size(), 1);
        QVERIFY(writeFile(releasePath(), "go"));
        WAIT_FOR_EXIT_CALLS(first);
        // The callbacks passed with the rejected launches are never called, even after the running
        // game ends.
        QCOMPARE(second, 0);
        // Once it has ended the next launch starts a new process.
        QFile::remove(releasePath());
        int third = 0;
        QProcess *next = launchAres(m_environment, row("NES"), "Famicom", game("Contra"), m_shader,
                                    m_listings, [&](QProcess *) { ++third; });
        QVERIFY(next);
        WAIT_FOR_EXIT_CALLS(third);
        // The log now holds the MAME run and the new ares run.
        QCOMPARE(recordedRuns(logPath()).size(), 2);
    }

    // The emulator gets no terminal input and its own session.
    void childSetup()
    {
        const QString report = m_dir.path() + "/child.txt";
        makeStub(library() + "/Emulators/mame/mame",
                 "{ readlink /proc/self/fd/0; echo $$; cut -d' ' -f6 /proc/$$/stat; } > " +
                     shellQuoted(report));
        int calls = 0;
        launchMAME(m_environment, row("MAME"), game("pacman"), m_shader, m_listings,
                   [&](QProcess *) { ++calls; });
        WAIT_FOR_EXIT_CALLS(calls);
        const QStringList lines = QString::fromUtf8(readFile(report)).split('\n');
        QVERIFY2(lines.size() >= 3, qPrintable(lines.join('|')));
        // Standard input is /dev/null, so the emulator cannot read the terminal.
        QCOMPARE(lines.at(0), QStringLiteral("/dev/null"));
        // The session id equals the process id, which means the emulator leads its own session.
        QCOMPARE(lines.at(2), lines.at(1));
    }

    void mameCommandLine_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("romFiles"); // "file=bytes"; a trailing "/" makes a folder
        QTest::addColumn<int>("shader");
        QTest::addColumn<QSizeF>("screen");
        // Arguments before "-rompath". An entry starting with '@' stands for that file inside the
        // system's ROM folder.
        QTest::addColumn<QStringList>("head"); // arguments before "-rompath"
        // The bgfx screen chain follows the shader: off gives "default", and the others give their
        // own chain names.
        QTest::addColumn<QString>("chain");
        // The bezel class follows the screen size. For example, 2560x1080 has a ratio of about
        // 2.37 and gives "21-9", while 1024x768 has about 1.33 and gives "16-10".
        QTest::addColumn<QString>("bezelClass");

        QTest::newRow("pacman, crt-geom, 16:9")
            << "MAME"
            << "pacman" << QStringList{"pacman.zip=PK"} << int(ShaderOption::crtGeom)
            << QSizeF(1920, 1080) << QStringList{"pacman"} << "crt-geom"
            << "16-9";
        // A name with no ROM file is still passed to MAME as the machine's ROM name.
        QTest::newRow("arcade without rom still passes the name")
            << "MAME"
            << "sf2" << QStringList{} << int(ShaderOption::off) << QSizeF(2560, 1080)
            << QStringList{"sf2"} << "default"
            << "21-9";
        QTest::newRow("neo-geo deluxe 16:10")
            << "NeoGeo"
            << "mslug" << QStringList{"mslug.zip=PK"} << int(ShaderOption::crtGeomDeluxe)
            << QSizeF(1680, 1050) << QStringList{"mslug"} << "crt-geom-deluxe"
            << "16-10";
        // A file whose content makes isVectrexCartridge true is passed with "-cart" and its full
        // path.
        QTest::newRow("vectrex raw cartridge")
            << "Vectrex"
            << "Mine Storm" << QStringList{"Mine Storm.vec=g GCE 1982"}
            << int(ShaderOption::crtGeom) << QSizeF(1920, 1080)
            << QStringList{"vectrex", "-cart", "@Mine Storm.vec"} << "crt-geom"
            << "16-9";
        QTest::newRow("vectrex raw cartridge, shader off, 21:9")
            << "Vectrex"
            << "Spike" << QStringList{"Spike.bin=g GCE 1983"} << int(ShaderOption::off)
            << QSizeF(3440, 1440) << QStringList{"vectrex", "-cart", "@Spike.bin"} << "default"
            << "21-9";
        QTest::newRow("vectrex raw cartridge, deluxe, 4:3")
            << "Vectrex"
            << "Scramble" << QStringList{"Scramble.vec=g GCE 1983"}
            << int(ShaderOption::crtGeomDeluxe) << QSizeF(1024, 768)
            << QStringList{"vectrex", "-cart", "@Scramble.vec"} << "crt-geom-deluxe"
            << "16-10";
        // When the zip is chosen it is not passed at all. Only the machine name "vectrex" appears.
        QTest::newRow("vectrex zip wins and is not passed")
            << "Vectrex"
            << "Mine Storm" << QStringList{"Mine Storm.zip=PK\x03\x04", "Mine Storm.vec=g GCE 1982"}
            << int(ShaderOption::crtGeom) << QSizeF(1920, 1080) << QStringList{"vectrex"}
            << "crt-geom"
            << "16-9";
        // With no ROM file, the game name follows the machine name as a plain argument.
        QTest::newRow("vectrex without rom passes the name")
            << "Vectrex"
            << "Mine Storm" << QStringList{} << int(ShaderOption::crtGeom) << QSizeF(1920, 1080)
            << QStringList{"vectrex", "Mine Storm"} << "crt-geom"
            << "16-9";
        // A folder named like a zip cannot be read as a file, so it is treated as a cartridge and
        // passed with "-cart".
        QTest::newRow("vectrex rom that cannot be opened is passed")
            << "Vectrex"
            << "Berzerk" << QStringList{"Berzerk.zip/"} << int(ShaderOption::crtGeom)
            << QSizeF(1920, 1080) << QStringList{"vectrex", "-cart", "@Berzerk.zip"} << "crt-geom"
            << "16-9";
    }
    void mameCommandLine()
    {
        QFETCH(QString, key);
        QFETCH(QString, name);
        QFETCH(QStringList, romFiles);
        QFETCH(int, shader);
        QFETCH(QSizeF, screen);
        QFETCH(QStringList, head);
        QFETCH(QString, chain);
        QFETCH(QString, bezelClass);

        const QString mameFolder = library() + "/Emulators/mame";
        makeStub(mameFolder + "/mame");
        // With bgfx present, the own folder is the data folder, so every data path below points
        // into mameFolder.
        QVERIFY(QDir().mkpath(mameFolder + "/bgfx"));
        if (key == u"Vectrex")
            makeFile(mameFolder + "/roms/vectrex.zip", "PK");
        for (const QString &entry : romFiles) {
            // Splits "file=bytes" at the first '='. The rest becomes the file's content, for
            // example "Mine Storm.vec" with content "g GCE 1982".
            const QString file = entry.section('=', 0, 0);
            if (file.endsWith('/'))
                QVERIFY(QDir().mkpath(romFolder(key) + '/' + file));
            else
                makeFile(romFolder(key) + '/' + file, entry.section('=', 1).toLatin1());
        }
        m_environment.screenSize = screen;
        m_shader = ShaderOption(shader);

        QStringList expected;
        for (const QString &argument : head)
            expected << (argument.startsWith('@') ? romFolder(key) + '/' + argument.mid(1)
                                                  : argument);
        // The working folder is "MAME" in capitals, next to the executable's "mame" folder. It
        // holds cfg, nvram and sta and is the emulator's working folder.
        const QString work = library() + "/Emulators/MAME";
        // Search paths are joined with ';'. ROMs come from the system's folder and then MAME's
        // roms. Artwork comes from the bezel class folder, then the Bezels root, then MAME's
        // artwork.
        expected << "-rompath" << romFolder(key) + ';' + mameFolder + "/roms"
                 << "-artpath"
                 << library() + "/Bezels/" + bezelClass + ';' + library() + "/Bezels;" +
                        mameFolder + "/artwork"
                 << "-cfg_directory" << work + "/cfg"
                 << "-nvram_directory" << work + "/nvram"
                 << "-state_directory" << work + "/sta"
                 << "-video"
                 << "bgfx"
                 << "-autosave"
                 << "-skip_gameinfo"
                 << "-nowindow"
                 << "-hashpath" << mameFolder + "/hash"
                 << "-pluginspath" << mameFolder + "/plugins"
                 << "-samplepath" << mameFolder + "/samples"
                 << "-languagepath" << mameFolder + "/language"
                 << "-ctrlrpath" << mameFolder + "/ctrlr"
                 << "-bgfx_path" << mameFolder + "/bgfx"
                 << "-bgfx_screen_chains" << chain << "-joystickprovider"
                 << "auto";

        // mameArguments alone must give the same list the launched stub receives, and building
        // that list creates the work and bezel class folders.
        QCOMPARE(mameArguments(m_environment, row(key), game(name), m_shader, m_listings),
                 expected);
        QVERIFY(QFileInfo(work).isDir());
        QVERIFY(QFileInfo(library() + "/Bezels/" + bezelClass).isDir());

        int calls = 0;
        launchMAME(m_environment, row(key), game(name), m_shader, m_listings,
                   [&](QProcess *) { ++calls; });
        WAIT_FOR_EXIT_CALLS(calls);
        const QList<QStringList> runs = recordedRuns(logPath());
        QCOMPARE(runs.size(), 1);
        QCOMPARE(runs.first(), expected);
        // Unlike ares, MAME runs in the work folder, compared through its canonical path because
        // the stub records it with pwd -P.
        QCOMPARE(QString::fromUtf8(readFile(cwdPath())).trimmed(),
                 QFileInfo(work).canonicalFilePath());
    }

    void pacmanHas32Arguments()
    {
        makeStub(library() + "/Emulators/mame/mame");
        // The full list from mameCommandLine holds 32 entries: the name, three bare flags
        // (-autosave, -skip_gameinfo, -nowindow) and 14 option-value pairs.
        QCOMPARE(
            mameArguments(m_environment, row("MAME"), game("pacman"), m_shader, m_listings).size(),
            32);
    }

    // Debian's packaged MAME: executable in /usr/games, data in /usr/share/games/mame.
    void packagedMAMEData()
    {
        // Only the system executable exists. The data folder then comes from systemMAMEDataFolder
        // because it has a bgfx folder.
        makeStub(m_dir.path() + "/system/games/mame");
        const QString data = m_environment.systemMAMEDataFolder;
        QVERIFY(QDir().mkpath(data + "/bgfx"));
        const QStringList arguments =
            mameArguments(m_environment, row("MAME"), game("pacman"), m_shader, m_listings);
        // Each option's value is the entry right after it. The packaged data folder replaces
        // MAME's own folder in the ROM, bgfx, hash and artwork paths.
        QCOMPARE(arguments.at(arguments.indexOf("-rompath") + 1),
                 romFolder("MAME") + ';' + data + "/roms");
        QCOMPARE(arguments.at(arguments.indexOf("-bgfx_path") + 1), data + "/bgfx");
        QCOMPARE(arguments.at(arguments.indexOf("-hashpath") + 1), data + "/hash");
        QVERIFY(arguments.at(arguments.indexOf("-artpath") + 1).endsWith(";" + data + "/artwork"));
    }

    void argumentsWithoutMAME()
    {
        // With no MAME found, the arguments still build. Every path that depends on MAME's data
        // folder is left out, and the ROM and art paths keep only their library parts.
        const QStringList arguments =
            mameArguments(m_environment, row("MAME"), game("pacman"), m_shader, m_listings);
        const QString work = library() + "/Emulators/MAME";
        QCOMPARE(arguments, (QStringList{"pacman",
                                         "-rompath",
                                         romFolder("MAME"),
                                         "-artpath",
                                         library() + "/Bezels/16-9;" + library() + "/Bezels",
                                         "-cfg_directory",
                                         work + "/cfg",
                                         "-nvram_directory",
                                         work + "/nvram",
                                         "-state_directory",
                                         work + "/sta",
                                         "-video",
                                         "bgfx",
                                         "-autosave",
                                         "-skip_gameinfo",
                                         "-nowindow",
                                         "-bgfx_screen_chains",
                                         "crt-geom",
                                         "-joystickprovider",
                                         "auto"}));
    }

    void mameErrors_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("withMAME");
        // "roms-capitals" also puts the BIOS in the ROM folder, spelled VECTREX.ZIP.
        QTest::addColumn<QString>("bios");    // "", "roms" (in the ROM folder) or "mame"
        QTest::addColumn<QString>("message"); // empty: starts
        QTest::addColumn<QString>("logged");  // the one line logged, as a pattern; empty: none
        // '@' stands for the system's ROM folder and is replaced by the test before comparing.
        const QString biosMessage =
            "Vectrex needs its system BIOS to run.\n\nPut “vectrex.zip” into:\n@\n\nAdd that one "
            "file and your games will launch.";
        const QString notFound = "Emulator not found at:\nMAME (Emulators/mame/mame or "
                                 "/usr/games/mame)";
        QTest::newRow("missing MAME") << "MAME"
                                      << "pacman" << false << "" << notFound
                                      << "^MAME not started for \"pacman\" - MAME not found$";
        // The missing emulator is reported before the missing BIOS, so the BIOS is never checked.
        QTest::newRow("missing MAME before missing BIOS")
            << "Vectrex"
            << "Mine Storm" << false << "" << notFound
            << "^MAME not started for \"Mine Storm\" - MAME not found$";
        // The log names both places that were searched: the system's ROM folder and MAME's roms
        // folder.
        QTest::newRow("vectrex without BIOS")
            << "Vectrex"
            << "Mine Storm" << true << "" << biosMessage
            << "^MAME not started for \"Mine Storm\" - BIOS \"vectrex\\.zip\" is in neither "
               "\".+/Roms/GCE Vectrex\" nor \".+/Emulators/mame/roms\"$";
        QTest::newRow("vectrex BIOS in the ROM folder") << "Vectrex"
                                                        << "Mine Storm" << true << "roms"
                                                        << ""
                                                        << "";
        // The BIOS is found without regard to case.
        QTest::newRow("vectrex BIOS in the ROM folder in capitals")
            << "Vectrex"
            << "Mine Storm" << true << "roms-capitals"
            << ""
            << "";
        QTest::newRow("vectrex BIOS in MAME's roms") << "Vectrex"
                                                     << "Mine Storm" << true << "mame"
                                                     << ""
                                                     << "";
        QTest::newRow("arcade needs no BIOS") << "MAME"
                                              << "pacman" << true << ""
                                              << ""
                                              << "";
        // A name with a leading '-' or an empty name is refused as no plain ROM name and reported
        // as romNotFound. It is never passed to MAME as an option.
        QTest::newRow("name reading as an option")
            << "MAME"
            << "-listxml" << true << ""
            << "Could not find a ROM file for “-listxml” in the configured ROM folder."
            << "^MAME not started for \"-listxml\" - the name is no plain ROM name$";
        QTest::newRow("empty name")
            << "NeoGeo"
            << "" << true << ""
            << "Could not find a ROM file for “” in the configured ROM "
               "folder."
            << "^MAME not started for \"\" - the name is no plain ROM name$";
    }
    void mameErrors()
    {
        QFETCH(QString, key);
        QFETCH(QString, name);
        QFETCH(bool, withMAME);
        QFETCH(QString, bios);
        QFETCH(QString, message);
        QFETCH(QString, logged);
        const QString mameFolder = library() + "/Emulators/mame";
        if (withMAME) {
            makeStub(mameFolder + "/mame");
            QVERIFY(QDir().mkpath(mameFolder + "/bgfx"));
        }
        if (bios == u"roms")
            makeFile(romFolder(key) + "/vectrex.zip", "PK");
        else if (bios == u"roms-capitals")
            makeFile(romFolder(key) + "/VECTREX.ZIP", "PK");
        else if (bios == u"mame")
            makeFile(mameFolder + "/roms/vectrex.zip", "PK");
        if (!logged.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(logged));
        QTest::failOnWarning(QRegularExpression("^MAME "));
        int calls = 0;
        try {
            launchMAME(m_environment, row(key), game(name), m_shader, m_listings,
                       [&](QProcess *) { ++calls; });
            // A row with an expected message must throw. Reaching this line means the launch
            // wrongly succeeded.
            QVERIFY2(message.isEmpty(), "no error thrown");
            WAIT_FOR_EXIT_CALLS(calls);
            QCOMPARE(recordedRuns(logPath()).size(), 1);
        } catch (const LaunchError &error) {
            QString expected = message;
            // With the ROM folder in place of '@', the text ends in a path such as
            // "<library>/Roms/GCE Vectrex".
            expected.replace('@', romFolder(key));
            QCOMPARE(error.message(), expected);
            if (error.kind() == LaunchError::Kind::missingBIOS) {
                // The BIOS message has six lines: the need, a blank line, "Put…", the folder, a
                // blank line and the closing sentence.
                QCOMPARE(error.message().split('\n').size(), 6);
                // The payload holds the display name, the BIOS file and the folder where the user
                // should put it.
                QCOMPARE(error.payload(),
                         (QStringList{"Vectrex", "vectrex.zip", library() + "/Roms/GCE Vectrex"}));
            }
            QTest::qWait(100);
            QCOMPARE(calls, 0);
            // No stub ran, because the error was raised before any process started.
            QVERIFY(!QFileInfo::exists(logPath()));
        }
    }

    void vectrexCartridge_data()
    {
        QTest::addColumn<QString>("machine");
        QTest::addColumn<QByteArray>("bytes"); // "<missing>" for no file
        QTest::addColumn<bool>("expected");
        QTest::newRow("raw image") << "vectrex" << QByteArray("g GCE 1982\x80") << true;
        QTest::newRow("exactly g and space") << "vectrex" << QByteArray("g ") << true;
        QTest::newRow("zip archive") << "vectrex" << QByteArray("PK\x03\x04") << false;
        QTest::newRow("capital G") << "vectrex" << QByteArray("G ") << false;
        QTest::newRow("one byte") << "vectrex" << QByteArray("g") << false;
        QTest::newRow("empty") << "vectrex" << QByteArray() << false;
        // A vectrex file that cannot be opened counts as a cartridge.
        QTest::newRow("cannot be opened") << "vectrex" << QByteArray("<missing>") << true;
        // Only the machine name "vectrex" is checked, and the comparison is case-sensitive. Any
        // other machine, "Vectrex" included, counts as a cartridge without the file being read.
        QTest::newRow("other machine") << "Vectrex" << QByteArray("PK") << true;
        QTest::newRow("other machine, no file") << "a2600" << QByteArray("<missing>") << true;
    }
    void vectrexCartridge()
    {
        QFETCH(QString, machine);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, expected);
        const QString path = m_dir.path() + "/cart.bin";
        // Every row reuses the same path, so the previous row's file is removed first.
        QFile::remove(path);
        if (bytes != "<missing>")
            makeFile(path, bytes);
        // For "vectrex" the result is true only when the first two bytes are exactly 'g' and a
        // space.
        QCOMPARE(isVectrexCartridge(path, machine), expected);
    }

    void aspectClass_data()
    {
        QTest::addColumn<bool>("hasScreen");
        QTest::addColumn<QSizeF>("frame");
        QTest::addColumn<QString>("expected");
        // No screen, or a height of zero or less, falls back to "16-9".
        QTest::newRow("no screen") << false << QSizeF() << "16-9";
        QTest::newRow("no height") << true << QSizeF(1920, 0) << "16-9";
        QTest::newRow("negative height") << true << QSizeF(1920, -1080) << "16-9";
        // A width/height ratio of 2.0 or more gives "21-9", 1.7 up to 2.0 gives "16-9", and
        // anything lower gives "16-10". For example, 1999/1000 = 1.999 gives "16-9" and 1699/1000
        // = 1.699 gives "16-10".
        QTest::newRow("exactly 2.0") << true << QSizeF(2000, 1000) << "21-9";
        QTest::newRow("21:9") << true << QSizeF(3440, 1440) << "21-9";
        QTest::newRow("just under 2.0") << true << QSizeF(1999, 1000) << "16-9";
        QTest::newRow("16:9") << true << QSizeF(1920, 1080) << "16-9";
        QTest::newRow("exactly 1.7") << true << QSizeF(1700, 1000) << "16-9";
        QTest::newRow("just under 1.7") << true << QSizeF(1699, 1000) << "16-10";
        QTest::newRow("16:10") << true << QSizeF(1680, 1050) << "16-10";
        QTest::newRow("3:2") << true << QSizeF(1500, 1000) << "16-10";
        QTest::newRow("4:3") << true << QSizeF(1024, 768) << "16-10";
    }
    void aspectClass()
    {
        QFETCH(bool, hasScreen);
        QFETCH(QSizeF, frame);
        QFETCH(QString, expected);
        QCOMPARE(screenAspectClass(hasScreen ? std::optional<QSizeF>(frame) : std::nullopt),
                 expected);
    }

    void bezelFolders()
    {
        // 3440/1440 is about 2.39, so the class is 21-9. The art path lists the class folder and
        // then the Bezels root.
        QCOMPARE(bezelArtPath(m_environment, QSizeF(3440, 1440), m_listings),
                 library() + "/Bezels/21-9;" + library() + "/Bezels");
        // Only the chosen class folder is created, so the 16-9 folder does not exist yet.
        QVERIFY(QFileInfo(library() + "/Bezels/21-9").isDir());
        QVERIFY(!QFileInfo::exists(library() + "/Bezels/16-9"));
        // Without a screen size the class is 16-9, and that folder is created on this call.
        QCOMPARE(bezelArtPath(m_environment, std::nullopt, m_listings),
                 library() + "/Bezels/16-9;" + library() + "/Bezels");
        QVERIFY(QFileInfo(library() + "/Bezels/16-9").isDir());
    }

    void seedDefaults_data()
    {
        QTest::addColumn<bool>("withMAME");
        // Files placed in mame/cfg_defaults. An empty list creates no defaults folder.
        QTest::addColumn<QStringList>("defaults"); // files of cfg_defaults; empty list: no folder
        QTest::addColumn<QStringList>("existing"); // files already in the cfg folder
        QTest::addColumn<QStringList>("expected"); // cfg folder afterwards; "-" for no folder
        // Only lower-case ".cfg" names are copied, so "EXTRA.CFG" and "notes.txt" stay behind.
        QTest::newRow("only lower-case cfg files copied")
            << true << QStringList{"default.cfg", "notes.txt", "EXTRA.CFG", "pacman.cfg"}
            << QStringList{} << QStringList{"default.cfg", "pacman.cfg"};
        QTest::newRow("existing file never overwritten")
            << true << QStringList{"default.cfg", "pacman.cfg"} << QStringList{"default.cfg"}
            << QStringList{"default.cfg", "pacman.cfg"};
        QTest::newRow("no defaults folder: nothing created")
            << true << QStringList{} << QStringList{} << QStringList{"-"};
        // With no MAME executable, seeding does nothing, even when defaults exist.
        QTest::newRow("no MAME: nothing created")
            << false << QStringList{"default.cfg"} << QStringList{} << QStringList{"-"};
    }
    void seedDefaults()
    {
        QFETCH(bool, withMAME);
        QFETCH(QStringList, defaults);
        QFETCH(QStringList, existing);
        QFETCH(QStringList, expected);
        const QString mameFolder = library() + "/Emulators/mame";
        if (withMAME) {
            makeStub(mameFolder + "/mame");
            QVERIFY(QDir().mkpath(mameFolder + "/bgfx"));
        }
        for (const QString &file : defaults)
            makeFile(mameFolder + "/cfg_defaults/" + file, "default " + file.toUtf8());
        const QString cfg = library() + "/Emulators/MAME/cfg";
        for (const QString &file : existing)
            makeFile(cfg + '/' + file, "the user's own");

        seedMAMEConfigDefaults(m_environment);

        // "-" means the cfg folder must not exist at all, not merely be empty.
        if (expected == QStringList{"-"}) {
            QVERIFY(!QFileInfo::exists(cfg));
            return;
        }
        // The listing is sorted by name, which is the order the expected lists use.
        QCOMPARE(QDir(cfg).entryList(QDir::Files, QDir::Name), expected);
        for (const QString &file : expected) {
            // A file the user already had keeps its content, and every other file gets the
            // default's content.
            QCOMPARE(readFile(cfg + '/' + file), existing.contains(file)
                                                     ? QByteArray("the user's own")
                                                     : "default " + file.toUtf8());
        }
    }

    // Only regular files are copied: a FIFO among the defaults is passed over, with a warning,
    // and never blocks the start.
    void seedDefaultsSkipsAFifo()
    {
        const QString mameFolder = library() + "/Emulators/mame";
        makeStub(mameFolder + "/mame");
        QVERIFY(QDir().mkpath(mameFolder + "/bgfx"));
        makeFile(mameFolder + "/cfg_defaults/default.cfg", "default");
        // Creates a FIFO named like a config file among the defaults. made() reports whether that
        // worked.
        test::FifoRelease fifo(mameFolder + "/cfg_defaults/fifo.cfg", "from the FIFO");
        QVERIFY(fifo.made());
        const QString cfg = library() + "/Emulators/MAME/cfg";
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("^MAME default setting \".+/fifo\\.cfg\" not "
                                                "copied to \".+/cfg\"$"));
        // Any other warning about default settings fails the test, so the FIFO warning must appear
        // exactly as expected above.
        QTest::failOnWarning(QRegularExpression("^MAME default setting"));
        seedMAMEConfigDefaults(m_environment);
        QCOMPARE(QDir(cfg).entryList(QDir::Files, QDir::Name), QStringList{"default.cfg"});
        // The regular file next to the FIFO is still copied unchanged.
        QCOMPARE(readFile(cfg + "/default.cfg"), QByteArray("default"));
    }
};

ZEPHYROLA_TEST_MAIN(EmulatorLaunchTest)
#include "tst_emulatorlaunch.moc"
