/*
 * Tests ControllerManager by handing it a ScriptedSource controller, a RecordingTarget (or the
 * real AppState) and, in some tests, a clock lambda, then calling poll() by hand. Timeline tests
 * describe each poll as a text frame. applyFrame parses a frame into the pad state, the target's
 * screen flags and the clock value, and the target logs each action with the stamp of its poll.
 * Other tests cover several buttons pressed in one poll, the reported controller name and its
 * change signal, and how the source is released while a game or the theme editor is shown and
 * reacquired afterwards. One test drives a real AppState through a game list and a launch.
 */
#include "../state/StateFixture.h"
#include "RecordingTarget.h"
#include "TestMain.h"
#include "core/FolderListingCache.h"
#include "frontend/ControllerManager.h"

#include <QSignalSpy>

using namespace zephyrola;

namespace {

// A controller that plays back whatever the test sets.
class ScriptedSource : public ControllerInputSource
{
public:
    // When false, both firstControllerName and readFirst return nothing, as if no controller were
    // present.
    bool connected = true;
    // When false, the name is still reported but readFirst returns nothing, so no input is read.
    bool gamepadLayout = true;
    QString name = "8BitDo Pro 2";
    GamepadState state;
    // held, acquires and releases track the manager's acquire and release calls. Tests use them to
    // see when the controller is let go and taken back.
    bool held = false;
    int acquires = 0;
    int releases = 0;
    // A one-shot flag: update() reports true once after a test sets it. In
    // nameFollowsConnectAndDisconnect, that is what makes the manager read the name again.
    bool changed = false;

    void acquire() override
    {
        held = true;
        ++acquires;
    }
    void release() override
    {
        held = false;
        ++releases;
    }
    // std::exchange returns the old value and stores false, so each change is reported by a single
    // update() only.
    bool update() override { return std::exchange(changed, false); }
    std::optional<QString> firstControllerName() const override
    {
        return connected ? std::optional<QString>(name) : std::nullopt;
    }
    std::optional<GamepadState> readFirst() const override
    {
        if (!connected || !gamepadLayout)
            return std::nullopt;
        return state;
    }
};

// One poll of a timeline: "<ms>: <inputs>", inputs separated by spaces: up down left right (d-pad),
// a b y, stick directions as su=0.6 sd= sl= sr=; and state changes applied before the poll:
// game=1/0, editor=1/0, settings=1/0, menu=1/0, list=1/0, gone, unplugged.
void applyFrame(const QString &frame, ScriptedSource &source, RecordingTarget &target, qint64 &now)
{
    // For example, "150: down a" sets the clock to 150 and holds down and A. A bare "50:" holds
    // nothing.
    const int colon = frame.indexOf(':');
    now = frame.left(colon).trimmed().toLongLong();
    // A fresh state for every frame, so any input a frame does not list counts as released.
    GamepadState s;
    for (const QString &token : frame.mid(colon + 1).split(' ', Qt::SkipEmptyParts)) {
        // For "su=0.6", key is "su" and value is "0.6". Tokens without '=' give an empty value and
        // are matched whole.
        const QString key = token.section('=', 0, 0);
        const QString value = token.section('=', 1);
        if (token == "up")
            s.dpadUp = true;
        else if (token == "down")
            s.dpadDown = true;
        else if (token == "left")
            s.dpadLeft = true;
        else if (token == "right")
            s.dpadRight = true;
        else if (token == "a")
            s.a = true;
        else if (token == "b")
            s.b = true;
        else if (token == "y")
            s.y = true;
        else if (key == "su")
            s.stickUp = value.toFloat();
        else if (key == "sd")
            s.stickDown = value.toFloat();
        else if (key == "sl")
            s.stickLeft = value.toFloat();
        else if (key == "sr")
            s.stickRight = value.toFloat();
        else if (key == "game")
            target.gameRunning = value == "1";
        else if (key == "editor")
            target.editorShown = value == "1";
        else if (key == "settings")
            target.settingsShown = value == "1";
        else if (key == "menu")
            target.alphabetMode = value == "1";
        else if (key == "list")
            target.inGameList = value == "1";
        else if (token == "gone")
            target.available = false;
        else if (token == "unplugged")
            source.connected = false;
        else if (token == "nolayout")
            source.gamepadLayout = false;
        else
            qFatal("unknown timeline token %s", qPrintable(token));
    }
    // The pad state is stored only after all tokens are read, and it replaces the previous frame's
    // state entirely.
    source.state = s;
}

// Polls every 50 ms from `from` to `to` (inclusive) with the same inputs.
QStringList held(const QString &inputs, int from, int to)
{
    // With a 50 ms interval, held("down", 0, 700) yields 15 frames, at 0, 50, … 700.
    QStringList frames;
    for (int t = from; t <= to; t += ControllerManager::kPollIntervalMs)
        frames << QString("%1: %2").arg(t).arg(inputs);
    return frames;
}

} // namespace

class TestControllerManager : public QObject
{
    Q_OBJECT

private slots:
    void timeline_data()
    {
        QTest::addColumn<bool>("startInGameList");
        QTest::addColumn<QStringList>("frames");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("down pressed and released moves once")
            << false << QStringList{"0: down", "50:", "100:"} << QStringList{"0 move(+1)"};
        // The 90 ms repeats fall between polls, so each one lands on the next poll. The repeat
        // after 350 is due at 440 and fires at 450, then at 550 and 650.
        QTest::newRow("held down repeats after 0.35 s then every 0.09 s")
            << false << held("down", 0, 700)
            << QStringList{"0 move(+1)", "350 move(+1)", "450 move(+1)", "550 move(+1)",
                           "650 move(+1)"};
        QTest::newRow("release stops the repeat at once")
            << false << (held("down", 0, 400) + QStringList{"450:", "500:", "550:"})
            << QStringList{"0 move(+1)", "350 move(+1)"};
        // The switch to down at 150 steps at once, and the repeat delay starts again from there:
        // 150 + 350 = 500.
        QTest::newRow("switching from up to down steps at once and restarts the delay")
            << false << (held("up", 0, 100) + held("down", 150, 550))
            << QStringList{"0 move(-1)", "150 move(+1)", "500 move(+1)"};
        QTest::newRow("up and down together step up")
            << false << QStringList{"0: up down", "50: up down"} << QStringList{"0 move(-1)"};
        // A stick axis counts only when strictly above 0.5.
        QTest::newRow("stick exactly half-way does not count")
            << false << QStringList{"0: sd=0.5", "50: su=0.5", "100: sl=0.5 sr=0.5"}
            << QStringList{};
        QTest::newRow("stick just past half-way counts")
            << false << QStringList{"0: sd=0.51", "50:", "100: su=0.51", "150:", "200: sr=0.51"}
            << QStringList{"0 move(+1)", "100 move(-1)", "200 jumpLetter(+1)"};
        QTest::newRow("stick and d-pad held together count as one press")
            << false << QStringList{"0: down", "50: down sd=1", "100: sd=1", "150:"}
            << QStringList{"0 move(+1)"};
        QTest::newRow("left and right jump on each press only")
            << true << QStringList{"0: left", "50: left", "100:", "150: right", "200: right"}
            << QStringList{"0 jumpLetter(-1)", "150 jumpLetter(+1)"};
        // The target is on the main menu, so A enters the system. The A still held after entering
        // does not launch; only the new press at 200 does.
        QTest::newRow("A held on a system enters once, launches only after a new press")
            << false << QStringList{"0: a", "50: a", "100: a", "150:", "200: a"}
            << QStringList{"0 enterSelectedSystem", "200 launchSelectedGame"};
        QTest::newRow("B held in a game list goes back once")
            << true << QStringList{"0: b", "50: b", "100: b"} << QStringList{"0 back"};
        // In the letter menu, up and left move back a letter and down and right move forward. Y
        // does nothing there, and B closes the menu.
        QTest::newRow("Y in a game list opens the menu; menu moves once per press")
            << true << QStringList{"0: y",       "50: y",     "100:",  "150: up",   "200: up",
                                   "250:",       "300: left", "350:",  "400: down", "450:",
                                   "500: right", "550: y",    "600: b"}
            << QStringList{"0 openAlphabetMenu", "150 moveLetter(-1)", "300 moveLetter(-1)",
                           "400 moveLetter(+1)", "500 moveLetter(+1)", "600 closeAlphabetMenu"};
        QTest::newRow("A in the menu confirms and does not launch while held")
            << true << QStringList{"0: y", "50:", "100: a", "150: a", "200: a"}
            << QStringList{"0 openAlphabetMenu", "100 confirmLetter"};
        QTest::newRow("B that closes the menu does not also go back")
            << true << QStringList{"0: y", "50:", "100: b", "150: b", "200: b", "250:", "300: b"}
            << QStringList{"0 openAlphabetMenu", "100 closeAlphabetMenu", "300 back"};
        // Down is still held when the menu closes, so it steps the list at once on the next poll
        // instead of waiting out a repeat delay.
        QTest::newRow("direction held through confirming steps at once after the menu closes")
            << true << QStringList{"0: y", "50:", "100: down", "150: down a", "200: down"}
            << QStringList{"0 openAlphabetMenu", "100 moveLetter(+1)", "150 confirmLetter",
                           "200 move(+1)"};
        QTest::newRow("diagonal stick steps up and jumps a letter in one poll")
            << true << QStringList{"0: su=0.8 sr=0.8"}
            << QStringList{"0 move(-1)", "0 jumpLetter(+1)"};
        QTest::newRow("nothing acts while a game runs")
            << true << QStringList{"0: game=1 a", "50: game=1 down", "100: game=1 b y left"}
            << QStringList{};
        // The held B counts as a new press on the first poll after the game ends, and only on that
        // one.
        QTest::newRow("a button held when the game ends acts once at the next poll")
            << true << QStringList{"0: game=1 b", "50: game=1 b", "100: game=0 b", "150: b"}
            << QStringList{"100 back"};
        QTest::newRow("nothing acts while the theme editor is shown")
            << false << QStringList{"0: editor=1 a", "50: editor=1 down", "100: editor=0 down"}
            << QStringList{"100 move(+1)"};
        QTest::newRow("nothing moves behind the settings sheet; polling goes on")
            << true
            << QStringList{"0: settings=1 down", "50: settings=1 y", "100: settings=1 a",
                           "150: settings=0", "200: down"}
            << QStringList{"200 move(+1)"};
        // A launches the game in that poll, so the B and Y read with it are dropped.
        QTest::newRow("B or Y in the poll that starts a game do nothing")
            << true << QStringList{"0: a b y", "50: game=0", "100: b"}
            << QStringList{"0 launchSelectedGame", "100 back"};
        // The unplugged poll forgets held buttons, so the A still held afterwards acts again as a
        // new press.
        QTest::newRow("unplugged controller does nothing; a held button acts again after")
            << false << QStringList{"0: a", "50: a unplugged", "100: a"}
            << QStringList{"0 enterSelectedSystem", "100 launchSelectedGame"};
        QTest::newRow("controller without a gamepad layout is ignored")
            << false << QStringList{"0: a nolayout", "50: down nolayout"} << QStringList{};
        QTest::newRow("state gone: nothing acts")
            << false << QStringList{"0: gone a", "50: gone down"} << QStringList{};
        // Starts on the main menu with the letter-menu flag set. The manager clears the flag and
        // then moves the wheel in the same poll.
        QTest::newRow("menu flag left over on the main menu is cleared; the wheel moves")
            << false << QStringList{"0: menu=1 down", "50: a"}
            << QStringList{"0 closeAlphabetMenu", "0 move(+1)", "50 enterSelectedSystem"};
    }

    void timeline()
    {
        QFETCH(bool, startInGameList);
        QFETCH(QStringList, frames);
        QFETCH(QStringList, expected);

        qint64 now = 0;
        auto source = std::make_unique<ScriptedSource>();
        ScriptedSource *src = source.get();
        // The clock lambda returns now, which applyFrame sets from each frame. All repeat timing
        // is therefore driven by the frame stamps, not real time.
        ControllerManager manager(std::move(source), [&now] { return now; });
        auto target = std::make_shared<RecordingTarget>();
        target->inGameList = startInGameList;
        manager.attachTarget(target);
        // Attaching a target is what starts polling and acquires the source.
        QVERIFY(manager.isPolling());

        // Each frame starts from a connected controller and an existing state unless it says so.
        for (const QString &frame : frames) {
            // Reset before every frame, so "unplugged", "nolayout" and "gone" last for one poll
            // only.
            src->connected = true;
            src->gamepadLayout = true;
            target->available = true;
            applyFrame(frame, *src, *target, now);
            // Log entries are prefixed with this stamp, which gives the expected strings such as
            // "350 move(+1)".
            target->stamp = QString::number(now);
            manager.poll();
        }
        QCOMPARE(target->log, expected);
    }

    // Buttons pressed together are read in one poll and act as one input, on the screen the poll
    // began on: what one of them changes (the menu closed, a list entered) is not acted on again by
    // the others, and holding them all on acts no more.
    void twoButtonsInOnePoll_data()
    {
        // The letter menu is opened from a game list, so that screen sets both flags below.
        QTest::addColumn<QString>("screen"); // "main menu", "game list" or "letter menu"
        QTest::addColumn<QString>("inputs");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("menu: A and B confirm only") << "letter menu"
                                                    << "a b" << QStringList{"confirmLetter"};
        QTest::newRow("menu: A and Y confirm only") << "letter menu"
                                                    << "a y" << QStringList{"confirmLetter"};
        QTest::newRow("menu: A, B and Y confirm only") << "letter menu"
                                                       << "a b y" << QStringList{"confirmLetter"};
        QTest::newRow("menu: B and Y close only") << "letter menu"
                                                  << "b y" << QStringList{"closeAlphabetMenu"};
        QTest::newRow("menu: right and A move the letter, then confirm")
            << "letter menu"
            << "right a" << QStringList{"moveLetter(+1)", "confirmLetter"};
        QTest::newRow("menu: left and B move the letter, then close")
            << "letter menu"
            << "left b" << QStringList{"moveLetter(-1)", "closeAlphabetMenu"};
        QTest::newRow("list: B and Y go back only") << "game list"
                                                    << "b y" << QStringList{"back"};
        QTest::newRow("list: down and B step, then go back")
            << "game list"
            << "down b" << QStringList{"move(+1)", "back"};
        QTest::newRow("list: left and Y jump, then open the menu")
            << "game list"
            << "left y" << QStringList{"jumpLetter(-1)", "openAlphabetMenu"};
        QTest::newRow("main menu: A and B enter only")
            << "main menu"
            << "a b" << QStringList{"enterSelectedSystem"};
        QTest::newRow("main menu: A and Y enter only")
            << "main menu"
            << "a y" << QStringList{"enterSelectedSystem"};
        QTest::newRow("main menu: up and A step, then enter")
            << "main menu"
            << "up a" << QStringList{"move(-1)", "enterSelectedSystem"};
    }

    void twoButtonsInOnePoll()
    {
        QFETCH(QString, screen);
        QFETCH(QString, inputs);
        QFETCH(QStringList, expected);

        qint64 now = 0;
        auto source = std::make_unique<ScriptedSource>();
        ScriptedSource *src = source.get();
        ControllerManager manager(std::move(source), [&now] { return now; });
        auto target = std::make_shared<RecordingTarget>();
        target->inGameList = screen != "main menu";
        target->alphabetMode = screen == "letter menu";
        manager.attachTarget(target);

        // The buttons pressed in one poll, held through the next, then let go.
        for (const QString &frame : {"0: " + inputs, "50: " + inputs, QString("100:")}) {
            applyFrame(frame, *src, *target, now);
            manager.poll();
        }
        QCOMPARE(target->log, expected);
    }

    void controllerName_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("vendor");
        QTest::addColumn<QString>("shown");
        QTest::newRow("vendor name") << true << "Xbox Wireless Controller"
                                     << "Xbox Wireless Controller";
        // An empty vendor name is shown as the generic "Controller".
        QTest::newRow("no vendor name") << true << ""
                                        << "Controller";
        QTest::newRow("no controller") << false << "Pad"
                                       << "";
    }

    void controllerName()
    {
        QFETCH(bool, connected);
        QFETCH(QString, vendor);
        QFETCH(QString, shown);
        auto source = std::make_unique<ScriptedSource>();
        source->connected = connected;
        source->name = vendor;
        ControllerManager manager(std::move(source));
        // The name is not read until a target is attached.
        QCOMPARE(manager.controllerName(), QString());
        manager.attachTarget(std::make_shared<RecordingTarget>());
        QCOMPARE(manager.controllerName(), shown);
    }

    void nameFollowsConnectAndDisconnect()
    {
        auto source = std::make_unique<ScriptedSource>();
        ScriptedSource *src = source.get();
        src->connected = false;
        ControllerManager manager(std::move(source));
        QSignalSpy spy(&manager, &ControllerManager::controllerNameChanged);
        manager.attachTarget(std::make_shared<RecordingTarget>());
        QCOMPARE(manager.controllerName(), QString());
        QCOMPARE(spy.count(), 0);

        src->connected = true;
        // Without this flag, update() reports no change and the manager keeps its old name.
        src->changed = true;
        manager.poll();
        QCOMPARE(manager.controllerName(), QString("8BitDo Pro 2"));
        QCOMPARE(spy.count(), 1);

        src->connected = false;
        src->changed = true;
        manager.poll();
        QCOMPARE(manager.controllerName(), QString());
        QCOMPARE(spy.count(), 2);
    }

    void lettingGoOfTheControllerDuringAGame_data()
    {
        QTest::addColumn<bool>("game");
        QTest::addColumn<bool>("editor");
        QTest::newRow("game running") << true << false;
        QTest::newRow("theme editor shown") << false << true;
    }

    void lettingGoOfTheControllerDuringAGame()
    {
        QFETCH(bool, game);
        QFETCH(bool, editor);
        auto source = std::make_unique<ScriptedSource>();
        ScriptedSource *src = source.get();
        ControllerManager manager(std::move(source));
        auto target = std::make_shared<RecordingTarget>();
        QVERIFY(!manager.isPolling());
        QVERIFY(!src->held);
        manager.attachTarget(target);
        QVERIFY(manager.isPolling());
        QVERIFY(src->held);

        target->gameRunning = game;
        target->editorShown = editor;
        // Re-reads the target's flags. A running game or a shown editor stops polling and releases
        // the source.
        manager.updateSuspension();
        QVERIFY(!manager.isPolling());
        QVERIFY(!src->held);
        QCOMPARE(src->releases, 1);

        // A stray poll while suspended reads nothing and acts on nothing.
        src->state.a = true;
        // A is set while suspended, but the poll must produce nothing.
        manager.poll();
        QVERIFY(target->log.isEmpty());

        target->gameRunning = false;
        target->editorShown = false;
        manager.updateSuspension();
        QVERIFY(manager.isPolling());
        QVERIFY(src->held);
        // Two acquires: one from attaching and one from resuming.
        QCOMPARE(src->acquires, 2);
        manager.poll();
        QCOMPARE(target->log, QStringList{"enterSelectedSystem"});
    }

    void repeatedAttachOnlyRenewsTheState()
    {
        auto source = std::make_unique<ScriptedSource>();
        ScriptedSource *src = source.get();
        ControllerManager manager(std::move(source));
        auto first = std::make_shared<RecordingTarget>();
        auto second = std::make_shared<RecordingTarget>();
        manager.attachTarget(first);
        manager.attachTarget(second);
        // The second attach does not acquire the source again. It only swaps the target, so
        // actions go to the second target alone.
        QCOMPARE(src->acquires, 1);
        src->state.b = true;
        manager.poll();
        QVERIFY(first->log.isEmpty());
        QCOMPARE(second->log, QStringList{"back"});
    }

    // Bound to the real state: the controller walks the game list, and it is let go of as soon as
    // a game starts and taken back when the game ends, without anyone else asking.
    void drivesTheAppStateAndFollowsItsGames()
    {
        zephyrola::test::LibraryFixture library;
        library.writeTitles("MAME", {"Alpha", "Avenger", "Bravo", "Charlie"});
        auto settings = zephyrola::test::makeSettings({"Vectrex", "NeoGeo", "NES", "SNES", "SMS"});
        AppState state(settings.get(), library.root(), std::make_shared<FolderListingCache>());
        std::function<void()> exitGame;
        // The launcher stub runs nothing and keeps the exit callback. The test can then end the
        // "game" whenever it chooses.
        state.setLauncher([&](const BuiltInSystem &, const Game &, std::function<void()> onExit) {
            exitGame = onExit;
            return QString();
        });
        state.reloadSystems();

        auto source = std::make_unique<ScriptedSource>();
        ScriptedSource *src = source.get();
        ControllerManager manager(std::move(source));
        manager.attach(&state);
        QVERIFY(manager.isPolling());

        // Takes a pointer to a GamepadState member and holds that input for one poll, then
        // releases it for the next. Each call is therefore a separate press.
        const auto press = [&](auto field) {
            src->state = GamepadState();
            src->state.*field = true;
            manager.poll();
            src->state = GamepadState();
            manager.poll();
        };
        press(&GamepadState::a);
        QVERIFY(state.inGameList());
        // The titles are Alpha, Avenger, Bravo, Charlie. Jumping to the next letter from index 0
        // lands on Bravo, at index 2.
        press(&GamepadState::dpadRight);
        QCOMPARE(state.gameIndex(), 2);
        press(&GamepadState::y);
        QVERIFY(state.alphabetMode());
        press(&GamepadState::dpadDown);
        // Down moved the menu to the next letter group. Confirming then jumps to Charlie, at index
        // 3.
        press(&GamepadState::a);
        QVERIFY(!state.alphabetMode());
        QCOMPARE(state.gameIndex(), 3);
        press(&GamepadState::b);
        QVERIFY(!state.inGameList());
        // Back on the main menu, the first A enters the system and the second launches a game. The
        // manager stops polling without being told.
        press(&GamepadState::a);
        press(&GamepadState::a);
        QVERIFY(state.gameRunning());
        QVERIFY(!manager.isPolling());
        QVERIFY(!src->held);

        exitGame();
        // Retried, since the state may record the game's end after the callback returns.
        QTRY_VERIFY(!state.gameRunning());
        QVERIFY(manager.isPolling());
        QVERIFY(src->held);

        // Showing the theme editor suspends polling just as a running game does.
        state.setShowThemeEditor(true);
        QVERIFY(!manager.isPolling());
        state.setShowThemeEditor(false);
        QVERIFY(manager.isPolling());
    }

    void attachedWhileAGameRuns()
    {
        auto source = std::make_unique<ScriptedSource>();
        ScriptedSource *src = source.get();
        ControllerManager manager(std::move(source));
        auto target = std::make_shared<RecordingTarget>();
        target->gameRunning = true;
        manager.attachTarget(target);
        QVERIFY(!manager.isPolling());
        QVERIFY(!src->held);
        // The name is still read from the source even though the controller was never acquired.
        QCOMPARE(manager.controllerName(), QString("8BitDo Pro 2"));
    }
};

ZEPHYROLA_TEST_MAIN(TestControllerManager)
#include "tst_controllermanager.moc"
