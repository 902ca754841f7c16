/*
 * Checks how the app state starts the ares emulator. A failed start raises the launch alert and
 * leaves the settings sheet and the running flag alone. A running ares takes the controller from
 * the front end until it exits, and overlapping starts are each waited for. The first two tests go
 * through aresOpener over a throwaway library with shell scripts at the ares path; the last swaps
 * in an opener lambda that keeps each exit callback. Each script waits on a release file named
 * after the test function, which cleanup writes so no script outlives its test.
 */
#include "../core/LaunchTestSupport.h"
#include "TestMain.h"
#include "app/AppWiring.h"
#include "core/AppSettings.h"
#include "core/EmulatorDiscovery.h"
#include "core/FolderListingCache.h"
#include "core/LaunchError.h"
#include "frontend/ControllerManager.h"
#include "state/AppState.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <functional>
#include <memory>

using namespace zephyrola;
using namespace zephyrola::test;

namespace {

// A controller that is always there; records whether the front end holds it.
class HeldSource : public ControllerInputSource
{
public:
    // Set by acquire and cleared by release; the test reads it to see whether the front end still
    // holds the pad or has let it go while ares runs.
    bool held = false;

    void acquire() override { held = true; }
    void release() override { held = false; }
    bool update() override { return false; }
    std::optional<QString> firstControllerName() const override { return QStringLiteral("Pad"); }
    std::optional<GamepadState> readFirst() const override { return GamepadState(); }
};

} // namespace

class OpenAresTest : public QObject
{
    Q_OBJECT

private:
    // Holds the library and the release files, so every path below lives under it and goes away
    // with the test object.
    QTemporaryDir m_dir;

    QString library() const { return m_dir.path() + "/Zephyrola"; }
    QString aresPath() const { return library() + "/Emulators/ares/ares"; }
    // One per test function, so that a stub left by a failed test ends without touching another's.
    QString releasePath() const
    {
        // Example: in controllerIsAresWhileItRuns this is the temporary directory plus
        // "/release-controllerIsAresWhileItRuns".
        return m_dir.path() + "/release-" + QString::fromLatin1(QTest::currentTestFunction());
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void init()
    {
        // Starts each test with nothing at the ares path, so the "ares missing" row finds none,
        // and removes this test's release file so a new script waits.
        QDir(library()).removeRecursively();
        QFile::remove(releasePath());
    }

    // Writing the release file lets a script still looping after a failed check end, so its
    // process does not run on past the test.
    void cleanup() { writeFile(releasePath(), "go"); }

    void failureRaisesTheLaunchAlert_data()
    {
        QTest::addColumn<QString>("stub"); // empty: no ares at all
        QTest::addColumn<QString>("message");
        // exact: compare the whole alert; otherwise the launcher's message only has to be its
        // prefix, with more text after it.
        QTest::addColumn<bool>("exact");
        QTest::newRow("ares missing")
            << "" << LaunchError::missingEmulator(LaunchError::aresPayload).message() << true;
        // An executable whose interpreter line points to no file, so starting it fails after the
        // launcher has found it.
        QTest::newRow("ares cannot start") << "#!/nonexistent/interpreter\n"
                                           << LaunchError::launchFailed("").message() << false;
    }
    void failureRaisesTheLaunchAlert()
    {
        QFETCH(QString, stub);
        QFETCH(QString, message);
        QFETCH(bool, exact);
        if (!stub.isEmpty()) {
            QVERIFY(writeFile(aresPath(), stub.toUtf8()));
            // Adds the owner's execute bit to what writeFile left, so the launcher tries to run
            // the file instead of reporting it missing.
            QVERIFY(QFile::setPermissions(aresPath(),
                                          QFile::permissions(aresPath()) | QFileDevice::ExeOwner));
        }
        AppSettings settings;
        AppState state(&settings, library(), std::make_shared<FolderListingCache>());
        state.setAresOpener(aresOpener(libraryOnlyLaunchEnvironment(library())));
        // Opened before the start so the check below can show that a failure leaves the sheet
        // open.
        state.setShowSettings(true);
        // Counts changes of the running flag; a failed start must emit none.
        QSignalSpy running(&state, &AppState::aresRunningChanged);

        state.openAres();
        QVERIFY(state.hasAlert());
        if (exact) {
            QCOMPARE(state.alertMessage(), message);
        } else {
            // The platform's own words follow the launcher's.
            QVERIFY2(state.alertMessage().startsWith(message), qPrintable(state.alertMessage()));
            QVERIFY(state.alertMessage().size() > message.size());
        }
        QVERIFY(state.showSettings());
        QVERIFY(!state.aresRunning());
        QCOMPARE(running.count(), 0);
    }

    void controllerIsAresWhileItRuns()
    {
        // Stays until the test lets it go.
        QVERIFY(writeScript(aresPath(), "while [ ! -e " + shellQuoted(releasePath()) +
                                            " ]; do sleep 0.05; done\n"));
        // The loop polls every 0.05 s for releasePath(), quoted for the shell because the
        // temporary directory's path is not chosen by the test.
        AppSettings settings;
        AppState state(&settings, library(), std::make_shared<FolderListingCache>());
        state.setAresOpener(aresOpener(libraryOnlyLaunchEnvironment(library())));
        state.setShowSettings(true);
        auto source = std::make_unique<HeldSource>();
        HeldSource *pad = source.get();
        // The manager takes ownership of the source; pad keeps a raw pointer that stays valid
        // while controller lives.
        ControllerManager controller(std::move(source));
        controller.attach(&state);
        // attach must start polling and acquire the pad, so the checks after openAres show a
        // change and not a starting state.
        QVERIFY(controller.isPolling());
        QVERIFY(pad->held);

        state.openAres();
        QVERIFY(!state.hasAlert());
        QVERIFY(state.aresRunning());
        // While ares runs the front end stops polling and releases the pad; the sheet stays open
        // and no game counts as running.
        QVERIFY(!controller.isPolling());
        QVERIFY(!pad->held);
        QVERIFY(state.showSettings());
        QVERIFY(!state.gameRunning());

        QVERIFY(writeFile(releasePath(), "go"));
        // The script sees the file within 0.05 s and exits; the wait lets the exit reach the state
        // through the event loop.
        QTRY_VERIFY_WITH_TIMEOUT(!state.aresRunning(), 30000);
        // After the exit the front end polls again and holds the pad again.
        QVERIFY(controller.isPolling());
        QVERIFY(pad->held);
        QVERIFY(!state.hasAlert());
    }

    void eachStartedAresIsWaitedFor()
    {
        // One callback per started ares; the test calls them to decide when each run ends.
        QList<std::function<void()>> exits;
        QString failure;
        AppSettings settings;
        AppState state(&settings, library(), std::make_shared<FolderListingCache>());
        // The opener returns an error string, empty when the start worked; only then is the exit
        // callback kept.
        state.setAresOpener([&](std::function<void()> onExit) {
            if (failure.isEmpty())
                exits << std::move(onExit);
            return failure;
        });
        QSignalSpy running(&state, &AppState::aresRunningChanged);

        state.openAres();
        state.openAres();
        QCOMPARE(exits.size(), 2);
        QVERIFY(state.aresRunning());
        // Two starts but one change of the flag: a start while already running does not emit.
        QCOMPARE(running.count(), 1);

        // One ends: the other still has the controller.
        exits.at(0)();
        // Lets any queued handling of the first exit run before the flag is checked; the second
        // ares is still running.
        QCoreApplication::processEvents();
        QVERIFY(state.aresRunning());
        exits.at(1)();
        // Only after the second exit does the flag drop, the second change in all.
        QTRY_VERIFY_WITH_TIMEOUT(!state.aresRunning(), 10000);
        QCOMPARE(running.count(), 2);

        // A non-empty string from the opener is a failed start: it becomes the alert as it stands,
        // and the flag and its change count stay put.
        failure = QStringLiteral("Failed to launch emulator:\nno");
        state.openAres();
        QCOMPARE(state.alertMessage(), failure);
        QVERIFY(!state.aresRunning());
        QCOMPARE(running.count(), 2);
    }
};

ZEPHYROLA_TEST_MAIN(OpenAresTest)
#include "tst_openares.moc"
