/*
 * Drives AppState's game launch through the real emulatorLauncher over a temporary library, with
 * shell scripts placed at the emulator paths that record their arguments, write error output,
 * sleep, or end with a chosen status or signal. launch enters a system's game list, selects the
 * second game and launches it. It checks the hide, restore and gameRunningChanged signal counts,
 * the alert for a missing ROM or emulator, and that the selection and media are unchanged when the
 * window returns. launchOnMainMenuDoesNothing checks that the launcher is never reached without a
 * selected game. emulatorGivingUpIsTold checks which emulator endings raise an alert, its wording,
 * that it follows the window restore, and that the emulator's lines reach stderr, which it
 * captures by redirecting descriptor 2.
 */
#include "../core/LaunchTestSupport.h"
#include "TestMain.h"

#include "app/AppWiring.h"
#include "core/FolderListingCache.h"

#include "../state/StateFixture.h"
#include "core/BuiltInSystem.h"
#include "core/EmulatorDiscovery.h"

#include <QSignalSpy>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

using namespace zephyrola;
using namespace zephyrola::test;

namespace {

// A stand-in emulator: records its arguments, waits a little so the test sees the game running,
// and exits with the given status.
QString writeEmulator(const LibraryFixture &library, const QString &relative, int status)
{
    // The record sits in the library root beside the script; the script's redirection truncates it
    // on every run, so it holds only the last launch's arguments.
    const QString record = library.path("emulator-args.txt");
    // Each argument is printed on its own line, so an argument with spaces such as "Master System"
    // stays whole and can be matched by readLines(...).contains().
    const QByteArray script =
        QStringLiteral("#!/bin/sh\n"
                       "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '%1'\n"
                       "sleep 0.3\n"
                       "exit %2\n")
            .arg(record)
            .arg(status)
            .toUtf8();
    const QString file = library.write(relative, script);
    // setPermissions sets exactly these flags; owner execute is what lets the launcher run the
    // script through its #! line.
    QFile(file).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return record;
}

// A stand-in emulator that runs the given shell commands (its error output, its exit).
void writeScriptEmulator(const LibraryFixture &library, const QString &relative,
                         const QString &commands)
{
    // The row's commands go in verbatim, so a row can write to stderr, sleep, exit with a status
    // or signal the shell itself.
    const QString file = library.write(relative, ("#!/bin/sh\n" + commands + "\n").toUtf8());
    QFile(file).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Sends this process's error output to a file while it lives, so a test can read what was passed
// on there.
class CapturedErrorOutput
{
public:
    explicit CapturedErrorOutput(const QString &file)
    {
        // Flushing first sends text already buffered for stderr to its old destination rather than
        // into the capture file.
        std::fflush(stderr);
        // A duplicate of the original descriptor 2 is kept so the destructor can put it back.
        m_saved = ::dup(STDERR_FILENO);
        // The file is created or truncated with owner read/write. dup2 makes it descriptor 2, and
        // the opened descriptor is then closed because descriptor 2 now holds its own reference.
        const int fd =
            ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    // Flushes again so text buffered during the capture lands in the file, then restores
    // descriptor 2 and releases the saved copy.
    ~CapturedErrorOutput()
    {
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
    }

private:
    // Holds -1 until the constructor stores the duplicated descriptor.
    int m_saved = -1;
};

// Returns an empty list when the file cannot be opened, for example when the emulator script never
// ran. Blank lines are dropped.
QStringList readLines(const QString &file)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(in.readAll()).split('\n', Qt::SkipEmptyParts);
}

} // namespace

class TestAppStateLaunch : public QObject
{
    Q_OBJECT

private slots:
    void launch_data();
    void launch();
    void launchOnMainMenuDoesNothing();
    void emulatorGivingUpIsTold_data();
    void emulatorGivingUpIsTold();
};

void TestAppStateLaunch::launch_data()
{
    QTest::addColumn<QString>("systemKey");
    QTest::addColumn<QString>("emulator"); // relative to the library; empty: none installed
    QTest::addColumn<QString>("rom");      // relative to the library; empty: none
    // Status the argument-recording script exits with after its 0.3 s sleep.
    QTest::addColumn<int>("exitStatus");
    QTest::addColumn<QString>("alert");    // empty: the game starts
    QTest::addColumn<QString>("argument"); // one argument the emulator must receive

    // The launcher must pass "Famicom" among the arguments to the script at the ares path for this
    // system.
    QTest::newRow("ares game starts and the window comes back")
        << "NES"
        << "Emulators/ares/ares"
        << "Roms/Nintendo Entertainment System/g1.nes" << 0 << ""
        << "Famicom";
    // The script exits 3 after 0.3 s and writes no error output; this test only checks that the
    // window comes back and the game stops running, not whether an alert follows.
    QTest::newRow("emulator failing at once still brings the window back")
        << "SMS"
        << "Emulators/ares/ares"
        << "Roms/Sega Master System/g1.sms" << 3 << ""
        << "Master System";
    // The emulator is the file at Emulators/mame itself; the ROM's base name g1 must be among its
    // arguments.
    QTest::newRow("MAME arcade game starts") << "MAME"
                                             << "Emulators/mame"
                                             << "Roms/MAME/g1.zip" << 0 << ""
                                             << "g1";
    // No ROM is written. The alert names g1, the game selected by the single move in launch().
    QTest::newRow("missing ROM shows the message and stays")
        << "NES"
        << "Emulators/ares/ares"
        << "" << 0
        << QString::fromUtf8("Could not find a ROM file for \u201cg1\u201d in the configured "
                             "ROM folder.")
        << "";
    // No script is written at all. The alert is compared with startsWith because the path follows
    // this prefix.
    QTest::newRow("missing emulator shows the message and stays")
        << "SNES"
        << ""
        << "Roms/Super Nintendo Entertainment System/g1.sfc" << 0 << "Emulator not found at:\n"
        << "";
}

void TestAppStateLaunch::launch()
{
    QFETCH(QString, systemKey);
    QFETCH(QString, emulator);
    QFETCH(QString, rom);
    QFETCH(int, exitStatus);
    QFETCH(QString, alert);
    QFETCH(QString, argument);

    LibraryFixture library;
    // The launch environment looks only inside the library; the MAME data folder points at a
    // folder the test never creates.
    LaunchEnvironment environment = zephyrola::test::libraryOnlyLaunchEnvironment(library.root());
    environment.systemMAMEDataFolder = library.path("no-system-mame");
    environment.screenSize = QSizeF(1920, 1080);

    // Unknown keys fail here, before any files are written.
    const auto row = BuiltInSystem::find(systemKey);
    QVERIFY(row);
    // Three titles give games g0, g1 and g2, the names checked later through currentGame()->name.
    library.writeTitles(row->hyperspinName, {"Zero", "One", "Two"});
    QString record;
    if (!emulator.isEmpty())
        record = writeEmulator(library, emulator, exitStatus);
    if (!rom.isEmpty())
        library.write(rom, "rom");
    library.write("Media/Main Menu/Video/x.mp4", "v");

    auto settings = makeSettings({}, false);
    AppState state(settings.get(), library.root(), std::make_shared<FolderListingCache>());
    // A no-op prefetcher keeps media prefetching out of the test.
    state.setPrefetcher([](const QList<QUrl> &) {});
    state.setLauncher(
        emulatorLauncher(*settings, std::make_shared<FolderListingCache>(), environment));
    state.reloadSystems();
    // move(1) steps through the systems until the wanted one is current.
    while (state.currentSystem()->key != systemKey)
        state.move(1);
    state.enterSelectedSystem();
    // One move selects index 1, game g1, whose ROM file the row wrote.
    state.move(1);
    state.refreshMedia();
    // The media URLs are taken before the launch so the test can check they are the same once the
    // window returns.
    const QUrl image = state.currentImageURL();
    const QUrl pointer = state.currentPointerURL();

    // The spies are created just before the launch, so they count only signals caused by it.
    QSignalSpy hidden(&state, &AppState::windowHideRequested);
    QSignalSpy restored(&state, &AppState::windowRestoreRequested);
    QSignalSpy running(&state, &AppState::gameRunningChanged);
    state.launchSelectedGame();

    if (!alert.isEmpty()) {
        QVERIFY2(state.alertMessage().startsWith(alert), qPrintable(state.alertMessage()));
        QVERIFY(!state.gameRunning());
        QCOMPARE(running.count(), 2); // true before the launcher runs, false after its error
        QCOMPARE(hidden.count(), 0);
        // Waits 200 ms to show that no restore arrives late after a refused launch.
        QTest::qWait(200);
        QCOMPARE(restored.count(), 0);
        return;
    }

    QVERIFY(state.alertMessage().isEmpty());
    QVERIFY(state.gameRunning());
    QCOMPARE(hidden.count(), 1);
    QCOMPARE(restored.count(), 0);
    // A second press while the game runs starts nothing more.
    state.launchSelectedGame();
    QCOMPARE(hidden.count(), 1);

    // Waits up to 10 s for the script's sleep and exit to trigger the restore.
    QTRY_COMPARE_WITH_TIMEOUT(restored.count(), 1, 10000);
    QVERIFY(!state.gameRunning());
    // Exactly two changes, true at launch and false at exit, so the second press added none.
    QCOMPARE(running.count(), 2);
    // The record file is written by the script, so this shows the emulator really ran with the
    // expected argument.
    QVERIFY(readLines(record).contains(argument));
    // The user returns to the game that was started, with its media.
    QVERIFY(state.level().isGameList());
    QCOMPARE(state.gameIndex(), 1);
    QCOMPARE(state.currentGame()->name, QStringLiteral("g1"));
    QCOMPARE(state.currentImageURL(), image);
    QCOMPARE(state.currentPointerURL(), pointer);
    QCOMPARE(hidden.count(), 1);
}

void TestAppStateLaunch::launchOnMainMenuDoesNothing()
{
    LibraryFixture library;
    auto settings = makeSettings({}, false);
    AppState state(settings.get(), library.root(), std::make_shared<FolderListingCache>());
    int calls = 0;
    // Counts calls; with no selected game it must never be called.
    state.setLauncher([&calls](const BuiltInSystem &, const Game &, std::function<void()>) {
        ++calls;
        return QString();
    });
    QSignalSpy running(&state, &AppState::gameRunningChanged);
    // No titles are written, so after the reload the state sits on the main menu with nothing to
    // launch.
    state.reloadSystems();
    state.launchSelectedGame();
    // A game list without games does nothing either.
    state.enterSelectedSystem();
    // The entered system has no games because the library holds no titles for it.
    QCOMPARE(state.gameCount(), 0);
    state.launchSelectedGame();
    QCOMPARE(calls, 0);
    QCOMPARE(running.count(), 0);
    QVERIFY(state.alertMessage().isEmpty());
}

void TestAppStateLaunch::emulatorGivingUpIsTold_data()
{
    QTest::addColumn<QString>("systemKey");
    QTest::addColumn<QString>("emulator"); // relative to the library
    QTest::addColumn<QString>("commands");
    QTest::addColumn<QString>("alert"); // empty: none

    const QString ares = QStringLiteral("Emulators/ares/ares");
    const QString mame = QStringLiteral("Emulators/mame/mame");
    const QString missingFiles =
        QStringLiteral("Fatal error: Required files are missing, the machine cannot be run.");

    QTest::newRow("error line and status 1 at once")
        << "NES" << ares << "echo 'Required files are missing' >&2; exit 1"
        << "Failed to launch emulator:\nRequired files are missing";
    // The expected alert is the last non-blank line, with its trailing spaces trimmed.
    QTest::newRow("the last of several lines, past blank lines and trailing spaces")
        << "NES" << ares
        << "printf 'pacman.zip NOT FOUND\\n\\nfatal: romset incomplete  \\n\\n' >&2; exit 2"
        << "Failed to launch emulator:\nfatal: romset incomplete";
    // With no error output, the alert falls back to a sentence naming the exit status.
    QTest::newRow("error status without a word")
        << "NES" << ares << "exit 3"
        << "Failed to launch emulator:\nThe emulator exited with status 3.";
    // The shell kills itself with SIGSEGV; for ares the alert still quotes its last error line.
    QTest::newRow("killed by a signal at once")
        << "NES" << ares << "echo 'Segmentation fault' >&2; kill -SEGV $$"
        << "Failed to launch emulator:\nSegmentation fault";
    // Status 0 never raises an alert, whatever the timing or error output.
    QTest::newRow("status 0 after a while")
        << "NES" << ares << "echo 'Average speed: 100%' >&2; sleep 1; exit 0"
        << "";
    QTest::newRow("status 0 at once with error output")
        << "NES" << ares << "echo 'warning: no joystick' >&2; exit 0"
        << "";
    // ares has no documented exit status: an error status after a game ran says nothing.
    QTest::newRow("ares error status after the game ran")
        << "NES" << ares << "sleep 6.5; echo 'Quit with errors' >&2; exit 1"
        << "";

    // MAME says in its exit status whether it ran the machine, however long it took to find out.
    QTest::newRow("MAME missing files at once")
        << "MAME" << mame
        << "echo 'g0.6e NOT FOUND (tried in g0)' >&2; echo '" + missingFiles + "' >&2; exit 2"
        << "Failed to launch emulator:\n" + missingFiles;
    // The same 6.5 s delay that silences ares's error status still gives an alert for MAME, since
    // its status is judged at any time.
    QTest::newRow("MAME missing files after a slow start")
        << "MAME" << mame
        << "sleep 6.5; echo 'g0.6e NOT FOUND (tried in g0)' >&2; echo '" + missingFiles +
               "' >&2; exit 2"
        << "Failed to launch emulator:\n" + missingFiles;
    // Its report line, not the last line: the list of machine names it suggests, or noise from
    // the libraries it uses before the report.
    QTest::newRow("MAME unknown system with its suggestions")
        << "MAME" << mame
        << "printf \"Unknown system 'g0'\\n\\n\\\"g0\\\" approximately matches the following\\n"
           "supported machines (best match first):\\n\\n"
           "galaga            Galaga (Namco rev. B)      (Namco, 1981)\\n"
           "g1                Galaxy                     (Stern, 1980)\\n\" >&2; exit 5"
        << "Failed to launch emulator:\nUnknown system 'g0'";
    // The XDG line and the NOT FOUND line come first; the alert must still pick the fatal report
    // line.
    QTest::newRow("MAME missing files after the libraries' own errors")
        << "MAME" << mame
        << "echo 'error: XDG_RUNTIME_DIR is invalid or not set in the environment.' >&2; "
           "echo 'g0.6e NOT FOUND (tried in g0)' >&2; echo '" +
               missingFiles + "' >&2; exit 2"
        << "Failed to launch emulator:\n" + missingFiles;
    // A MAME crash with no words gets a fixed sentence instead of a status sentence.
    QTest::newRow("MAME crash") << "MAME" << mame << "kill -SEGV $$"
                                << "Failed to launch emulator:\nThe emulator quit unexpectedly.";
    // A MAME run that ends with status 0 after a while raises no alert, even with error output.
    QTest::newRow("MAME quit after playing")
        << "MAME" << mame << "echo 'Average speed: 100%' >&2; sleep 6.5; exit 0"
        << "";
    QTest::newRow("MAME status 0 at once with error output")
        << "MAME" << mame << "echo 'warning: no joystick' >&2; exit 0"
        << "";
}

// An emulator whose end says it could not run the game: the window comes back with the alert, in
// the emulator's own words, which also reach our error output.
void TestAppStateLaunch::emulatorGivingUpIsTold()
{
    QFETCH(QString, systemKey);
    QFETCH(QString, emulator);
    QFETCH(QString, commands);
    QFETCH(QString, alert);
    LibraryFixture library;
    LaunchEnvironment environment = zephyrola::test::libraryOnlyLaunchEnvironment(library.root());
    // Same environment as in launch(): library only, an uncreated MAME data folder and a fixed
    // screen size.
    environment.systemMAMEDataFolder = library.path("no-system-mame");
    environment.screenSize = QSizeF(1920, 1080);
    writeScriptEmulator(library, emulator, commands);
    const auto row = BuiltInSystem::find(systemKey);
    QVERIFY(row);
    // One title gives game g0; its ROM goes in the system's ROM folder with the system's first
    // listed extension so the launcher finds it.
    library.writeTitles(row->hyperspinName, {"Zero"});
    library.write("Roms/" + row->romFolder + "/g0." + row->romExtensions.first(), "rom");

    auto settings = makeSettings({}, false);
    AppState state(settings.get(), library.root(), std::make_shared<FolderListingCache>());
    state.setPrefetcher([](const QList<QUrl> &) {});
    state.setLauncher(
        emulatorLauncher(*settings, std::make_shared<FolderListingCache>(), environment));
    state.reloadSystems();
    while (state.currentSystem()->key != systemKey)
        state.move(1);
    state.enterSelectedSystem();
    // Entering the system selects its first game, g0.
    QCOMPARE(state.currentGame()->name, QStringLiteral("g0"));
    QSignalSpy restored(&state, &AppState::windowRestoreRequested);
    QStringList seen;
    // seen records the order of restore and alert. The connections go when state is destroyed at
    // the end of this function, before the captured locals.
    connect(&state, &AppState::windowRestoreRequested, this, [&] { seen << "restore"; });
    connect(&state, &AppState::alertMessageChanged, this, [&] { seen << "alert"; });

    const QString captured = library.path("stderr.txt");
    {
        // The capture lives only inside this block; its destructor restores descriptor 2 before
        // the file is read below.
        CapturedErrorOutput capture(captured);
        state.launchSelectedGame();
        // The game counts as running right after the launch even for rows that fail at once,
        // because the emulator's end is seen only once events are processed.
        QVERIFY(state.gameRunning());
        QVERIFY(state.alertMessage().isEmpty());
        // 20 s leaves room for the rows that sleep 6.5 s before ending.
        QTRY_COMPARE_WITH_TIMEOUT(restored.count(), 1, 20000);
    }
    QVERIFY(!state.gameRunning());
    QCOMPARE(state.alertMessage(), alert);
    // The alert comes with the window, never while it is hidden.
    const QStringList order =
        alert.isEmpty() ? QStringList{"restore"} : QStringList{"restore", "alert"};
    QCOMPARE(seen, order);
    QFile out(captured);
    QVERIFY(out.open(QIODevice::ReadOnly));
    const QByteArray passedOn = out.readAll();
    // Only lines that this row's commands actually write are looked for in the captured output.
    for (const char *line : {"Required files are missing", "pacman.zip NOT FOUND",
                             "g0.6e NOT FOUND", "Average speed: 100%", "warning: no joystick"}) {
        if (commands.contains(line))
            QVERIFY2(passedOn.contains(line), passedOn.constData());
    }
}

ZEPHYROLA_TEST_MAIN(TestAppStateLaunch)
#include "tst_appstate_launch.moc"
