/*
 * Drives the front end's root view with real key and mouse events sent to its window, then checks
 * the state object and named QML items after each step. Every slot calls open, which rebuilds the
 * settings, the state and the view from scratch over one library fixture written in initTestCase,
 * so no test inherits another's screen or selection. The launcher installed by open starts
 * nothing: it counts each launch and keeps the exit callback, so a test decides when a game ends.
 * The game named missing instead returns an error text, which becomes the launch alert. The
 * helpers text and shown read items by object name and fold absent or invisible items into
 * "<hidden>" or false.
 */
#include "../state/StateFixture.h"
#include "../themes/ViewHarness.h"
#include "FrontEndStandIns.h"
#include "TestMain.h"
#include "core/FolderListingCache.h"

#include <QKeyEvent>
#include <QSignalSpy>

using namespace zephyrola;
using zephyrola::test::FrontEndHarness;
using zephyrola::test::LibraryFixture;
using zephyrola::test::ViewHarness;

namespace {

// Disabled systems that leave only MAME enabled; adding "MAME" to this set switches every system
// off, which gives the empty-library screen.
const QSet<QString> kAllButMame{"Vectrex", "NeoGeo", "NES", "SNES", "SMS"};

// Sent on its own to end a held key after auto-repeat presses, e.g. Left is released before Return
// confirms the alphabet menu's letter.
void release(QQuickWindow *window, int key)
{
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
    QGuiApplication::sendEvent(window, &up);
}

// Sends one key press the way the window system does, auto-repeat flag included. A key pressed
// without the flag is let go again at once (a tap); a held key's repeats keep it down until the
// test releases it, as a keyboard does.
void press(QQuickWindow *window, int key, bool autoRepeat = false,
           Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // The autoRepeat flag goes straight into the event, so QML key handlers see isAutoRepeat
    // exactly as the test sets it.
    QKeyEvent down(QEvent::KeyPress, key, modifiers, QString(), autoRepeat);
    QGuiApplication::sendEvent(window, &down);
    // With autoRepeat true the release is left to the caller, so several repeats can arrive while
    // the key stays down.
    if (!autoRepeat)
        release(window, key);
}

// Returns "<hidden>" both for a missing item and for an invisible one, so data rows can expect
// "<hidden>" where a line must not appear; a visible item with empty text gives "".
QString text(ViewHarness &view, const char *name)
{
    QQuickItem *item = view.item(name);
    return item && item->isVisible() ? item->property("text").toString() : QString("<hidden>");
}

// False for a missing item as well as a hidden one.
bool shown(ViewHarness &view, const char *name)
{
    QQuickItem *item = view.item(name);
    return item && item->isVisible();
}

// Stands in for the preview conversion service: the four published fields the badge reads.
class FakeConversion : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isRunning MEMBER isRunning NOTIFY changed)
    Q_PROPERTY(int done MEMBER done NOTIFY changed)
    Q_PROPERTY(int total MEMBER total NOTIFY changed)
    Q_PROPERTY(QString status MEMBER status NOTIFY changed)
public:
    // These members are written directly by the test, and writing them emits nothing, so the test
    // emits changed() once after setting all four.
    bool isRunning = false;
    int done = 0;
    int total = 0;
    QString status;
signals:
    void changed();
};

} // namespace

// Each slot builds its own view through open; only the library fixture lives for the whole run,
// and it is deleted in cleanupTestCase.
class TestFrontEndView : public QObject
{
    Q_OBJECT

    LibraryFixture *m_lib = nullptr;
    // The three are reset in reverse order of use: the view holds the state pointer, and the state
    // was built with settings.get().
    std::unique_ptr<AppSettings> m_settings;
    std::unique_ptr<AppState> m_state;
    std::unique_ptr<FrontEndHarness> m_view;
    // One exit callback per successful launch; calling it tells the state that the game has ended.
    QList<std::function<void()>> m_exits;
    // Counts only launches that returned no error, so the game named missing never adds to it.
    int m_launches = 0;

    // disabled picks the enabled systems; conversion, when null, leaves the view's videoConv
    // property null.
    void open(const QSet<QString> &disabled = kAllButMame, QObject *conversion = nullptr)
    {
        // The view goes before the state it points at, and the state before the settings it was
        // built with.
        m_view.reset();
        m_state.reset();
        m_settings = zephyrola::test::makeSettings(disabled);
        m_state = std::make_unique<AppState>(m_settings.get(), m_lib->root(),
                                             std::make_shared<FolderListingCache>());
        // An empty return means the launch succeeded. Any other text is the error that the state
        // turns into the alert message, e.g. "ROM not found: missing".
        m_state->setLauncher([this](const BuiltInSystem &, const Game &game,
                                    std::function<void()> onExit) -> QString {
            if (game.name == "missing")
                return "ROM not found: missing";
            ++m_launches;
            m_exits << onExit;
            return QString();
        });
        // Systems are loaded before the view is built, so the first frame already shows the
        // library.
        m_state->reloadSystems();
        m_view = std::make_unique<FrontEndHarness>(
            "RootView",
            QVariantMap{{"appState", QVariant::fromValue(m_state.get())},
                        {"videoConv", QVariant::fromValue(conversion)}},
            QSize(1280, 720));
        // On failure the harness's error text is printed with the check.
        QVERIFY2(m_view->ok(), qPrintable(m_view->error()));
        QVERIFY(m_view->show());
        // Activating the window lets its focused item receive the keys that press sends to the
        // window.
        m_view->window()->requestActivate();
    }

private slots:
    void initTestCase()
    {
        // The software backend is set before any view exists, so the scenes render without a GPU.
        qputenv("QT_QUICK_BACKEND", "software");
        // Four games in list order: 0 Amidar, 1 Asteroids, 2 missing (shown as Bosconian), 3 crush
        // (Crush Roller). The letters A, A, B, C therefore give the alphabet menu A, B and C.
        m_lib = new LibraryFixture;
        // Titles in letter groups A, A, B, C.
        m_lib->write(
            "Databases/MAME/MAME.xml",
            "<menu>"
            "<game name=\"amidar\"><description>Amidar</description>"
            "<manufacturer>Konami</manufacturer><year>1981</year><genre>Maze</genre></game>"
            "<game name=\"asteroid\"><description>Asteroids</description>"
            "<manufacturer>Atari</manufacturer><year>1979</year><genre></genre></game>"
            "<game name=\"missing\"><description>Bosconian</description></game>"
            "<game name=\"crush\"><description>Crush Roller</description>"
            "<manufacturer> </manufacturer></game>"
            "</menu>");
    }
    void cleanupTestCase()
    {
        m_view.reset();
        m_state.reset();
        delete m_lib;
    }

    // The theme-editor flag takes precedence over both the front end and the empty library.
    void screenChoice_data()
    {
        QTest::addColumn<bool>("allOff");
        QTest::addColumn<bool>("editor");
        QTest::addColumn<QString>("screen");
        QTest::newRow("systems enabled") << false << false << "frontEnd";
        QTest::newRow("every system off") << true << false << "empty";
        QTest::newRow("editor wins over the empty library") << true << true << "editor";
        QTest::newRow("editor wins over the front end") << false << true << "editor";
    }
    void screenChoice()
    {
        QFETCH(bool, allOff);
        QFETCH(bool, editor);
        QFETCH(QString, screen);
        QSet<QString> disabled = kAllButMame;
        if (allOff)
            disabled << "MAME";
        open(disabled);
        m_state->setShowThemeEditor(editor);
        // screenName is the root view's own report of which screen it picked.
        QCOMPARE(m_view->root()->property("screenName").toString(), screen);
        QCOMPARE(shown(*m_view, "frontEnd"), screen == "frontEnd");
        QCOMPARE(shown(*m_view, "emptyLibrary"), screen == "empty");
        if (screen == "editor") {
            // The editor's screen is loaded and holds the front end's state for Close Editor.
            QTRY_VERIFY(m_view->item("themeEditorView"));
            // The front end, with its video players and key handling, is gone while it shows.
            QTRY_VERIFY(!m_view->item("frontEnd"));
            QTRY_VERIFY(m_view->item("themeEditorView")->property("appState").value<QObject *>());
        }
        if (screen == "empty") {
            QCOMPARE(text(*m_view, "emptyTitle"), QString("Zephyrola"));
            QVERIFY(text(*m_view, "emptyMessage").startsWith("Your library is empty."));
            // Emits the button's clicked signal directly, without a mouse; settingsButton covers a
            // real click.
            QMetaObject::invokeMethod(m_view->item("settingsButton"), "clicked");
            QVERIFY(m_state->showSettings());
        }
    }

    // Information panel on the main menu and for each game of the list.
    void infoPanel_data()
    {
        QTest::addColumn<int>("game");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("metadata");
        // Title and metadata go unused on the main-menu row.
        QTest::newRow("main menu") << -1 << ""
                                   << "";
        QTest::newRow("manufacturer, year and genre")
            << 0 << "Amidar" << QString::fromUtf8("Konami  •  1981  •  Maze");
        QTest::newRow("empty genre left out")
            << 1 << "Asteroids" << QString::fromUtf8("Atari  •  1979");
        // The game named missing has only a description, so its metadata line is hidden rather
        // than shown empty.
        QTest::newRow("nothing known: no line") << 2 << "Bosconian"
                                                << "<hidden>";
        // A manufacturer that is a single space counts as no manufacturer.
        QTest::newRow("blank manufacturer only") << 3 << "Crush Roller"
                                                 << "<hidden>";
    }
    void infoPanel()
    {
        QFETCH(int, game);
        QFETCH(QString, title);
        QFETCH(QString, metadata);
        open();
        QQuickWindow *w = m_view->window();
        // A negative row means staying on the main menu. With only MAME enabled the count reads "1
        // systems", with no singular form.
        if (game < 0) {
            QCOMPARE(text(*m_view, "systemName"), QString("Arcade"));
            QCOMPARE(text(*m_view, "systemCount"), QString("1 systems"));
            QVERIFY(!shown(*m_view, "gameTitle"));
            QTRY_VERIFY(shown(*m_view, "attractOverlayLoader"));
            return;
        }
        // Return enters the system's game list; each Down then moves one game, so row 2 ends on
        // Bosconian.
        press(w, Qt::Key_Return);
        QVERIFY(m_state->inGameList());
        for (int i = 0; i < game; ++i)
            press(w, Qt::Key_Down);
        QCOMPARE(text(*m_view, "gameTitle"), title);
        QCOMPARE(text(*m_view, "gameMetadata"), metadata);
        QCOMPARE(text(*m_view, "gameHint"),
                 QString::fromUtf8("Return to play  •  Backspace to go back"));
        QVERIFY(!shown(*m_view, "systemName"));
        // The attract overlay's loader is inactive while the game list shows.
        QVERIFY(!m_view->item("attractOverlayLoader")->property("active").toBool());
        // The background key is "game:" plus the game's name, e.g. "game:amidar" for row 0.
        QCOMPARE(m_view->item("frontEnd")->property("backgroundID").toString(),
                 QString("game:") + m_state->currentGame()->name);
    }

    // Real key events through the window: held Left opens the alphabet menu at its first repeat.
    void heldLeftOpensTheAlphabetMenu()
    {
        open();
        QQuickWindow *w = m_view->window();
        // Return and two Downs put the list on index 2, the only B title.
        press(w, Qt::Key_Return);
        press(w, Qt::Key_Down);
        press(w, Qt::Key_Down);
        QCOMPARE(m_state->gameIndex(), 2);
        // A tapped Left jumps to the first game of the previous letter group (2 to 0) and does not
        // open the menu.
        press(w, Qt::Key_Left);
        QCOMPARE(m_state->gameIndex(), 0);
        QVERIFY(!m_state->alphabetMode());
        // Right jumps to the first game of the next letter, A to B, so back to index 2.
        press(w, Qt::Key_Right);
        QCOMPARE(m_state->gameIndex(), 2);
        press(w, Qt::Key_Left);
        QCOMPARE(m_state->gameIndex(), 0);
        // The first auto-repeat opens the menu on the current letter, A (index 0), without moving.
        press(w, Qt::Key_Left, true);
        QVERIFY(m_state->alphabetMode());
        QCOMPARE(m_state->availableLetters(), (QStringList{"A", "B", "C"}));
        QCOMPARE(m_state->letterIndex(), 0);
        // The second repeat moves left from A and wraps to the last letter, C (index 2).
        press(w, Qt::Key_Left, true);
        QCOMPARE(m_state->letterIndex(), 2);
        release(w, Qt::Key_Left);
        // Confirming C selects its first game, crush at index 3.
        press(w, Qt::Key_Return);
        QVERIFY(!m_state->alphabetMode());
        QCOMPARE(m_state->gameIndex(), 3);
    }

    void escapeOnEachLevel()
    {
        open();
        QQuickWindow *w = m_view->window();
        auto *frontEnd = m_view->item("frontEnd");
        QObject *input = frontEnd->property("input").value<QObject *>();
        // The quit request is spied on the front end's input object, and the engine's quit
        // separately, to show that one leads to the other.
        QSignalSpy quit(input, SIGNAL(quitRequested()));
        QSignalSpy engineQuit(m_view->engine(), &QQmlEngine::quit);
        press(w, Qt::Key_Return);
        // A held Right opens the alphabet menu just as a held Left does.
        press(w, Qt::Key_Right, false);
        press(w, Qt::Key_Right, true);
        release(w, Qt::Key_Right);
        QVERIFY(m_state->alphabetMode());
        // Each Escape steps back one level: alphabet menu, game list, main menu, then the exit
        // prompt.
        press(w, Qt::Key_Escape);
        QVERIFY(!m_state->alphabetMode());
        QVERIFY(m_state->inGameList());
        press(w, Qt::Key_Escape);
        QVERIFY(!m_state->inGameList());
        QVERIFY(!input->property("showExitPrompt").toBool());
        press(w, Qt::Key_Escape);
        QVERIFY(input->property("showExitPrompt").toBool());
        QTRY_VERIFY(shown(*m_view, "exitPrompt"));
        // The attract overlay is switched off while the exit prompt shows.
        QTRY_VERIFY(!m_view->item("attractOverlayLoader")->property("active").toBool());
        // While the prompt is open keys go to it, so Down leaves the system index unchanged.
        press(w, Qt::Key_Down);
        QCOMPARE(m_state->systemIndex(), 0);
        press(w, Qt::Key_Right);
        QCOMPARE(m_view->item("exitPrompt")->property("selection").toInt(), 1);
        // Escape closes the prompt without quitting; the engine's quit count stays 0.
        press(w, Qt::Key_Escape);
        QVERIFY(!input->property("showExitPrompt").toBool());
        QTRY_VERIFY(!shown(*m_view, "exitPromptLayer"));
        // Reopening the prompt resets its selection to 0, and Return on 0 quits exactly once.
        press(w, Qt::Key_Escape);
        QTRY_VERIFY(m_view->item("exitPrompt"));
        QCOMPARE(m_view->item("exitPrompt")->property("selection").toInt(), 0);
        QCOMPARE(engineQuit.count(), 0);
        press(w, Qt::Key_Return);
        QCOMPARE(quit.count(), 1);
        QCOMPARE(engineQuit.count(), 1);
    }

    void launchAlertAndFocus()
    {
        open();
        QQuickWindow *w = m_view->window();
        // Return, two Downs and Return launch the game named missing, and the launcher reports the
        // error.
        press(w, Qt::Key_Return);
        press(w, Qt::Key_Down);
        press(w, Qt::Key_Down);
        press(w, Qt::Key_Return);
        QCOMPARE(m_state->alertMessage(), QString("ROM not found: missing"));
        QObject *alert = m_view->root()->property("alert").value<QObject *>();
        QTRY_VERIFY(alert->property("visible").toBool());
        QCOMPARE(alert->property("title").toString(), QString::fromUtf8("Couldn’t Launch"));
        QCOMPARE(
            m_view->root()->findChild<QObject *>("launchAlertMessage")->property("text").toString(),
            QString("ROM not found: missing"));
        // A new message replaces the text.
        m_state->setAlertMessage("second");
        QCOMPARE(
            m_view->root()->findChild<QObject *>("launchAlertMessage")->property("text").toString(),
            QString("second"));
        // Keys go to the alert, not the wheel.
        press(w, Qt::Key_Down);
        // The index stays 2 because the alert holds the keys.
        QCOMPARE(m_state->gameIndex(), 2);
        press(w, Qt::Key_Return);
        QTRY_VERIFY(!alert->property("visible").toBool());
        QCOMPARE(m_state->alertMessage(), QString());
        QVERIFY(m_state->inGameList());
        // The keyboard is back on the front end without a click.
        press(w, Qt::Key_Down);
        // After OK the next Down moves the list at once, showing that focus came back without a
        // click.
        QCOMPARE(m_state->gameIndex(), 3);

        // Setting the message from the state opens the alert, and clearing it closes the alert
        // with no key pressed.
        m_state->setAlertMessage("closed from outside");
        QTRY_VERIFY(alert->property("visible").toBool());
        m_state->setAlertMessage(QString());
        QTRY_VERIFY(!alert->property("visible").toBool());
        press(w, Qt::Key_Up);
        QCOMPARE(m_state->gameIndex(), 2);

        // Escape closes the alert and clears the message; it does not reach the game list.
        m_state->setAlertMessage("third");
        QTRY_VERIFY(alert->property("visible").toBool());
        press(w, Qt::Key_Escape);
        QTRY_VERIFY(!alert->property("visible").toBool());
        QCOMPARE(m_state->alertMessage(), QString());
        QVERIFY(m_state->inGameList());
    }

    // An alert with an empty text is an alert all the same: shown, and gone after OK.
    void emptyAlertIsShown()
    {
        open();
        QQuickWindow *w = m_view->window();
        QObject *alert = m_view->root()->property("alert").value<QObject *>();
        QVERIFY(!alert->property("visible").toBool());
        // hasAlert turns true even for an empty message, so whether an alert is up is tracked
        // apart from its text.
        m_state->setAlertMessage(QStringLiteral(""));
        QVERIFY(m_state->hasAlert());
        QTRY_VERIFY(alert->property("visible").toBool());
        QCOMPARE(alert->property("title").toString(), QString::fromUtf8("Couldn’t Launch"));
        QCOMPARE(
            m_view->root()->findChild<QObject *>("launchAlertMessage")->property("text").toString(),
            QString());
        press(w, Qt::Key_Return);
        QTRY_VERIFY(!alert->property("visible").toBool());
        QVERIFY(!m_state->hasAlert());
        // Shown again for the next empty text.
        m_state->setAlertMessage(QStringLiteral(""));
        QTRY_VERIFY(alert->property("visible").toBool());
        // clearAlert closes the alert just as OK does.
        m_state->clearAlert();
        QTRY_VERIFY(!alert->property("visible").toBool());
        QVERIFY(!m_state->hasAlert());
    }

    void keysIdleWhileAGameRuns()
    {
        open();
        QQuickWindow *w = m_view->window();
        // Return enters the list, and Return again launches game 0.
        press(w, Qt::Key_Return);
        const int before = m_launches;
        press(w, Qt::Key_Return);
        QVERIFY(m_state->gameRunning());
        QCOMPARE(m_launches, before + 1);
        QVERIFY(shown(*m_view, "gameRunningBackground"));
        // While a game runs, taps and auto-repeats alike are ignored: no second launch, no
        // movement, no leaving the list.
        for (int key : {Qt::Key_Return, Qt::Key_Down, Qt::Key_Escape, Qt::Key_Backspace})
            press(w, key);
        press(w, Qt::Key_Return, true);
        QCOMPARE(m_launches, before + 1);
        QCOMPARE(m_state->gameIndex(), 0);
        QVERIFY(m_state->inGameList());
        // Calling the latest launch's exit callback ends the game, after which Down moves the list
        // again.
        m_exits.takeLast()();
        QTRY_VERIFY(!m_state->gameRunning());
        QVERIFY(!shown(*m_view, "gameRunningBackground"));
        press(w, Qt::Key_Down);
        QCOMPARE(m_state->gameIndex(), 1);
    }

    void settingsShortcut_data()
    {
        QTest::addColumn<bool>("allOff");
        QTest::addColumn<bool>("alertOpen");
        QTest::newRow("front end") << false << false;
        QTest::newRow("empty library") << true << false;
        QTest::newRow("launch alert open") << false << true;
        QTest::newRow("launch alert open over the empty library") << true << true;
    }
    void settingsShortcut()
    {
        QFETCH(bool, allOff);
        QFETCH(bool, alertOpen);
        // allOff adds MAME to the disabled set, which gives the empty library.
        open(allOff ? kAllButMame + QSet<QString>{"MAME"} : kAllButMame);
        QVERIFY(!m_state->showSettings());
        QObject *command = m_view->root()->findChild<QObject *>("settingsCommand");
        QVERIFY(command);
        QCOMPARE(command->property("text").toString(), QString::fromUtf8("Settings…"));
        QObject *alert = m_view->root()->property("alert").value<QObject *>();
        if (alertOpen) {
            m_state->setAlertMessage("Failed to launch emulator:\nRequired files are missing");
            QTRY_VERIFY(alert->property("opened").toBool());
        }
        // Ctrl+Comma opens settings over the front end, the empty library and an open alert alike.
        QTest::keyClick(m_view->window(), Qt::Key_Comma, Qt::ControlModifier);
        QVERIFY(m_state->showSettings());
        // The message stays until the user acknowledges it.
        QCOMPARE(m_state->hasAlert(), alertOpen);
        QCOMPARE(alert->property("visible").toBool(), alertOpen);
        // Once more with the sheet flag cleared: the command works every time, not just once.
        m_state->setShowSettings(false);
        QTest::keyClick(m_view->window(), Qt::Key_Comma, Qt::ControlModifier);
        QVERIFY(m_state->showSettings());
    }

    // A system whose game list gives no games says why, with the list's path, in one line.
    void gameListProblem_data()
    {
        QTest::addColumn<QByteArray>("list"); // "-": no file
        QTest::addColumn<QString>("line");    // %1: the list's path; empty: no line
        QTest::newRow("missing") << QByteArray("-") << "No game list at %1";
        QTest::newRow("empty file") << QByteArray("") << "The game list at %1 has no games.";
        QTest::newRow("no game elements")
            << QByteArray("<menu></menu>") << "The game list at %1 has no games.";
        QTest::newRow("every game disabled")
            << QByteArray("<menu><game name=\"a\"><enabled>no</enabled></game></menu>")
            << "The game list at %1 has no games.";
        QTest::newRow("not XML") << QByteArray("\x89PNG\r\n\x1a\n binary")
                                 << QString::fromUtf8("The game list at %1 couldn’t be read.");
        QTest::newRow("a folder in its place")
            << QByteArray("dir") << "Game list \"%1\" is not a regular file; it was not read.";
        QTest::newRow("a good list") << QByteArray("<menu><game name=\"a\"/></menu>") << "";
    }
    void gameListProblem()
    {
        QFETCH(QByteArray, list);
        QFETCH(QString, line);
        // Each row gets its own library and its own state and view, apart from the shared fixture
        // and members.
        LibraryFixture library;
        const QString path = library.path("Databases/MAME/MAME.xml");
        // "dir" puts a folder where the list file would be; "-" writes nothing at all.
        if (list == "dir")
            QDir().mkpath(path);
        else if (list != "-")
            library.write("Databases/MAME/MAME.xml", list);
        auto settings = zephyrola::test::makeSettings(kAllButMame);
        AppState state(settings.get(), library.root(), std::make_shared<FolderListingCache>());
        state.reloadSystems();
        FrontEndHarness view("RootView", {{"appState", QVariant::fromValue(&state)}},
                             QSize(1280, 720));
        QVERIFY2(view.ok(), qPrintable(view.error()));
        QVERIFY(view.show());
        // The problem line is hidden on the main menu.
        QCOMPARE(text(view, "gameListProblem"), QString("<hidden>"));
        press(view.window(), Qt::Key_Return);
        QVERIFY(state.inGameList());
        if (line.isEmpty()) {
            // The good list has exactly one game and shows no problem line.
            QCOMPARE(state.gameCount(), 1);
            QCOMPARE(text(view, "gameListProblem"), QString("<hidden>"));
            return;
        }
        QCOMPARE(state.gameCount(), 0);
        // %1 in the row's text is filled in with the list's full path.
        QCOMPARE(text(view, "gameListProblem"), line.arg(path));
        // A lineCount of 1 checks that the message fits on one line at 1280 pixels wide.
        QCOMPARE(view.item("gameListProblem")->property("lineCount").toInt(), 1);
        // Back on the main menu the line goes.
        press(view.window(), Qt::Key_Escape);
        QVERIFY(!state.inGameList());
        QCOMPARE(text(view, "gameListProblem"), QString("<hidden>"));
    }

    void conversionBadge_data()
    {
        QTest::addColumn<bool>("running");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("badge");
        // A running conversion shows done/total (3/120) and ignores the status text.
        QTest::newRow("running") << true << "Converting 3 of 120"
                                 << "Converting videos 3/120";
        // When nothing is running, this status is shown word for word, while a finished status or
        // an empty one hides the badge.
        QTest::newRow("ffmpeg missing") << false << "ffmpeg not found"
                                        << "ffmpeg not found";
        QTest::newRow("finished") << false << "Converted 120 videos"
                                  << "<hidden>";
        QTest::newRow("idle") << false << ""
                              << "<hidden>";
    }
    void conversionBadge()
    {
        QFETCH(bool, running);
        QFETCH(QString, status);
        QFETCH(QString, badge);
        // The fake lives on the stack, so the view holding it is reset at the end, before it goes.
        FakeConversion conversion;
        open(kAllButMame, &conversion);
        QCOMPARE(text(*m_view, "conversionBadgeText"), QString("<hidden>"));
        conversion.isRunning = running;
        conversion.done = 3;
        conversion.total = 120;
        conversion.status = status;
        // One notification after all four fields are set, so the badge reads them together.
        emit conversion.changed();
        QCOMPARE(shown(*m_view, "conversionBadge"), badge != "<hidden>");
        if (badge != "<hidden>")
            QCOMPARE(text(*m_view, "conversionBadgeText"), badge);
        m_view.reset();
    }

    void settingsButton()
    {
        open();
        QQuickItem *button = m_view->item("settingsButton");
        QVERIFY(button);
        // The click lands on the button's centre in scene coordinates and goes through the
        // window's own mouse handling.
        const QPointF centre = ViewHarness::sceneRect(button).center();
        QTest::mouseClick(m_view->window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
        QVERIFY(m_state->showSettings());
    }
};

ZEPHYROLA_TEST_MAIN(TestFrontEndView)
#include "tst_frontendview.moc"
