/*
 * Exercises AppState's game launch end to end. Each row writes a library with a three-game list,
 * optionally a shell-script emulator and a ROM, sets the launch environment to that library, walks
 * the menu to the second game of the row's system and launches it through emulatorLauncher.
 * Successful rows check that the window hides once and is restored once after the script exits,
 * that gameRunning goes true then false, that the script received the expected argument and that
 * the selection and media URLs are unchanged. Failing rows expect an alert instead and no window
 * change; a separate test checks that launching from the main menu or an empty list calls nothing.
 */
#include "TestMain.h"

#include "AppWiring.h"

#include "BuiltInSystem.h"
#include "EmulatorDiscovery.h"
#include "StateFixture.h"

#include <QSignalSpy>

using namespace zephyrola;
using namespace zephyrola::test;

namespace {

// A stand-in emulator: records its arguments, waits a little so the test sees the game running,
// and exits with the given status.
QString writeEmulator(const LibraryFixture &library, const QString &relative, int status)
{
    // Each run overwrites this file with its arguments, one per line, so readLines sees only the
    // last run.
    const QString record = library.path("emulator-args.txt");
    const QByteArray script =
        QStringLiteral("#!/bin/sh\n"
                       "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '%1'\n"
                       "sleep 0.3\n"
                       "exit %2\n")
            .arg(record)
            .arg(status)
            .toUtf8();
    const QString file = library.write(relative, script);
    // Owner read, write and execute, so the script can be run as a program.
    QFile(file).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Returns the record file's path, not the script's.
    return record;
}

// A missing file gives an empty list, so the later contains() check fails instead of the test
// crashing; blank lines are dropped.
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
};

void TestAppStateLaunch::launch_data()
{
    QTest::addColumn<QString>("systemKey");
    QTest::addColumn<QString>("emulator"); // relative to the library; empty: none installed
    QTest::addColumn<QString>("rom");      // relative to the library; empty: none
    QTest::addColumn<int>("exitStatus");
    QTest::addColumn<QString>("alert");    // empty: the game starts
    QTest::addColumn<QString>("argument"); // one argument the emulator must receive

    QTest::newRow("ares game starts and the window comes back")
        << "NES"
        << "Emulators/ares/ares"
        << "Roms/Nintendo Entertainment System/g1.nes" << 0 << ""
        << "Famicom";
    QTest::newRow("emulator failing at once still brings the window back")
        << "SMS"
        << "Emulators/ares/ares"
        << "Roms/Sega Master System/g1.sms" << 3 << ""
        << "Master System";
    QTest::newRow("MAME arcade game starts") << "MAME"
                                             << "Emulators/mame"
                                             << "Roms/MAME/g1.zip" << 0 << ""
                                             << "g1";
    // The alert names the game, g1, in typographic quotes.
    QTest::newRow("missing ROM shows the message and stays")
        << "NES"
        << "Emulators/ares/ares"
        << "" << 0
        << QString::fromUtf8("Could not find a ROM file for \u201cg1\u201d in the configured "
                             "ROM folder.")
        << "";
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
    LaunchEnvironment environment;
    environment.libraryRoot = library.root();
    // Cleared or pointed at a folder that is never created, so nothing installed on the machine
    // takes part in the launch.
    environment.resourceFolder.clear();
    environment.systemAresExecutables.clear();
    environment.systemMAMEExecutables.clear();
    environment.systemMAMEDataFolder = library.path("no-system-mame");
    environment.screenSize = QSizeF(1920, 1080);
    setLaunchEnvironment(environment);

    const auto row = BuiltInSystem::find(systemKey);
    QVERIFY(row);
    // Games g0, g1 and g2; the later move(1) selects g1, which is why the index checked after
    // return is 1.
    library.writeTitles(row->hyperspinName, {"Zero", "One", "Two"});
    QString record;
    if (!emulator.isEmpty())
        record = writeEmulator(library, emulator, exitStatus);
    if (!rom.isEmpty())
        library.write(rom, "rom");
    library.write("Media/Main Menu/Video/x.mp4", "v");

    auto settings = makeSettings({}, false);
    AppState state(settings.get(), library.root());
    // A prefetcher that does nothing, so no media is fetched in the background.
    state.setPrefetcher([](const QList<QUrl> &) {});
    state.setLauncher(emulatorLauncher());
    state.reloadSystems();
    // Steps through the systems until the row's one is current; the loop has no bound and relies
    // on that system being listed.
    while (state.currentSystem()->key != systemKey)
        state.move(1);
    state.enterSelectedSystem();
    state.move(1);
    state.refreshMedia();
    // Media URLs taken before launching, to check they are the same once the window comes back.
    const QUrl image = state.currentImageURL();
    const QUrl pointer = state.currentPointerURL();

    QSignalSpy hidden(&state, &AppState::windowHideRequested);
    QSignalSpy restored(&state, &AppState::windowRestoreRequested);
    QSignalSpy running(&state, &AppState::gameRunningChanged);
    state.launchSelectedGame();

    if (!alert.isEmpty()) {
        QVERIFY2(state.alertMessage().startsWith(alert), qPrintable(state.alertMessage()));
        QVERIFY(!state.gameRunning());
        QCOMPARE(running.count(), 2); // true before the launcher runs, false after its error
        QCOMPARE(hidden.count(), 0);
        // Waits a little to show that no restore arrives later either.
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

    // Up to 10 s for the script's 0.3 s sleep and exit; the row whose script exits with status 3
    // must also bring the window back.
    QTRY_COMPARE_WITH_TIMEOUT(restored.count(), 1, 10000);
    QVERIFY(!state.gameRunning());
    QCOMPARE(running.count(), 2);
    QVERIFY(readLines(record).contains(argument));
    // The user returns to the game that was started, with its media.
    QVERIFY(state.level().isGameList());
    QCOMPARE(state.gameIndex(), 1);
    QCOMPARE(state.currentGame()->name, QStringLiteral("g1"));
    QCOMPARE(state.currentImageURL(), image);
    QCOMPARE(state.currentPointerURL(), pointer);
    QCOMPARE(hidden.count(), 1);
}

// A counting launcher must not be called from the main menu or from a game list with no games; the
// library has no game lists, so the entered system has zero games.
void TestAppStateLaunch::launchOnMainMenuDoesNothing()
{
    LibraryFixture library;
    auto settings = makeSettings({}, false);
    AppState state(settings.get(), library.root());
    int calls = 0;
    state.setLauncher([&calls](const BuiltInSystem &, const Game &, std::function<void()>) {
        ++calls;
        return QString();
    });
    QSignalSpy running(&state, &AppState::gameRunningChanged);
    state.reloadSystems();
    state.launchSelectedGame();
    // A game list without games does nothing either.
    state.enterSelectedSystem();
    QCOMPARE(state.gameCount(), 0);
    state.launchSelectedGame();
    QCOMPARE(calls, 0);
    QCOMPARE(running.count(), 0);
    QVERIFY(state.alertMessage().isEmpty());
}

ZEPHYROLA_TEST_MAIN(TestAppStateLaunch)
#include "tst_appstate_launch.moc"
