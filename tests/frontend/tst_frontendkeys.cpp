/*
 * Drives FrontEndInput with key presses and raw key events and checks which operations it asks a
 * RecordingTarget to perform. The checks also cover the resulting exit prompt state and whether
 * quitRequested fires. keys() calls handleKey directly with an explicit repeat flag, starting from
 * a state set by flags on the target. heldKeys() sends timestamped QKeyEvents and focus-out events
 * to a plain QObject installed through setKeySource. There, FrontEndInput itself must tell
 * auto-repeats from fresh presses, including repeats delivered as a release followed by a press.
 * The target's log holds the operation names in call order and is compared whole.
 */
#include "RecordingTarget.h"
#include "TestMain.h"
#include "frontend/FrontEndInput.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QSignalSpy>

using namespace zephyrola;

namespace {

// Returns -1 for names not in the table; keys() fails a row on that.
int keyCode(const QString &name)
{
    static const QHash<QString, int> keys{{"Up", Qt::Key_Up},
                                          {"Down", Qt::Key_Down},
                                          {"Left", Qt::Key_Left},
                                          {"Right", Qt::Key_Right},
                                          {"Return", Qt::Key_Return},
                                          {"Backspace", Qt::Key_Backspace},
                                          {"Escape", Qt::Key_Escape},
                                          {"Space", Qt::Key_Space},
                                          {"Enter", Qt::Key_Enter},
                                          {"Delete", Qt::Key_Delete},
                                          {"A", Qt::Key_A}};
    return keys.value(name, -1);
}

// Reduces the prompt to one word: closed, yes for selection 0, no for selection 1, and other for
// any other value.
QString promptState(const FrontEndInput &input)
{
    if (!input.showExitPrompt())
        return "closed";
    return input.exitSel() == 0 ? "yes" : (input.exitSel() == 1 ? "no" : "other");
}

// A key held from `start` for `heldMs` as this X server delivers it: the press, and after the
// repeat delay one release and one press with the same time at every repeat, which the toolkit
// does not always recognise as a repeat; then the real release.
QStringList xHold(const QString &key, int start, int heldMs, int delayMs = 660, int intervalMs = 40)
{
    // The first press carries no auto-repeat flag.
    QStringList events{QString("%1@%2").arg(key).arg(start)};
    // With start 1000, held 1500 and the defaults, t runs 1660, 1700 … 2460, giving 21
    // release-and-press pairs. None of them is flagged as a repeat.
    for (int t = start + delayMs; t < start + heldMs; t += intervalMs)
        events << QString("^%1@%2").arg(key).arg(t) << QString("%1@%2").arg(key).arg(t);
    // The final release falls at start + heldMs, for example 2500.
    events << QString("^%1@%2").arg(key).arg(start + heldMs);
    return events;
}

// The operations of `count` repeats.
QStringList times(int count, const QString &operation)
{
    // A list of count copies of operation, for example times(3, "moveLetter(+1)").
    return QStringList(count, operation);
}

} // namespace

class TestFrontEndKeys : public QObject
{
    Q_OBJECT

private slots:
    // Each row: where the screen starts, the keys pressed in order ("+" marks an auto-repeat), the
    // operations that reach the state, and the exit prompt afterwards.
    void keys_data()
    {
        // Besides the start state and keys, each row gives the expected operation log, the prompt
        // state and whether exactly one quit was requested.
        QTest::addColumn<QString>("start");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QStringList>("operations");
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<bool>("quits");

        // Wheel on the main menu.
        QTest::newRow("main: up") << "main" << QStringList{"Up"} << QStringList{"move(-1)"}
                                  << "closed" << false;
        QTest::newRow("main: down held")
            << "main" << QStringList{"Down", "Down+", "Down+"}
            << QStringList{"move(+1)", "move(+1)", "move(+1)"} << "closed" << false;
        // Only the first press jumps; each repeat after it asks for the alphabet menu again.
        QTest::newRow("main: left jumps, its repeats ask for the menu")
            << "main" << QStringList{"Left", "Left+", "Left+"}
            << QStringList{"jumpLetter(-1)", "openAlphabetMenu", "openAlphabetMenu"} << "closed"
            << false;
        QTest::newRow("main: right")
            << "main" << QStringList{"Right"} << QStringList{"jumpLetter(+1)"} << "closed" << false;
        QTest::newRow("main: return enters the system")
            << "main" << QStringList{"Return"} << QStringList{"enterSelectedSystem"} << "closed"
            << false;
        QTest::newRow("main: backspace calls back")
            << "main" << QStringList{"Backspace"} << QStringList{"back"} << "closed" << false;
        QTest::newRow("main: escape opens the prompt on yes")
            << "main" << QStringList{"Escape"} << QStringList{} << "yes" << false;
        QTest::newRow("main: escape, return quits")
            << "main" << QStringList{"Escape", "Return"} << QStringList{} << "yes" << true;
        QTest::newRow("main: escape, right, return closes the prompt")
            << "main" << QStringList{"Escape", "Right", "Return"} << QStringList{} << "closed"
            << false;
        // Escape opens on yes, Left swaps to no, Escape closes, and the next Escape opens again on
        // yes rather than on no.
        QTest::newRow("main: prompt reopens on yes after no was marked")
            << "main" << QStringList{"Escape", "Left", "Escape", "Escape"} << QStringList{} << "yes"
            << false;

        // Wheel in a game list.
        QTest::newRow("list: return launches")
            << "list" << QStringList{"Return"} << QStringList{"launchSelectedGame"} << "closed"
            << false;
        // Unlike the main menu, the list moves the letter on repeats after the menu was asked for.
        QTest::newRow("list: held left jumps then opens the menu, then moves the letter")
            << "list" << QStringList{"Left", "Left+", "Left+", "Left+"}
            << QStringList{"jumpLetter(-1)", "openAlphabetMenu", "moveLetter(-1)", "moveLetter(-1)"}
            << "closed" << false;
        QTest::newRow("list: held right jumps then opens the menu")
            << "list" << QStringList{"Right", "Right+", "Right+"}
            << QStringList{"jumpLetter(+1)", "openAlphabetMenu", "moveLetter(+1)"} << "closed"
            << false;
        QTest::newRow("list: backspace goes back")
            << "list" << QStringList{"Backspace"} << QStringList{"back"} << "closed" << false;
        QTest::newRow("list: escape goes back, second escape opens the prompt")
            << "list" << QStringList{"Escape", "Escape"} << QStringList{"back"} << "yes" << false;

        // Alphabet menu in a game list.
        QTest::newRow("menu: up and left move back")
            << "menu" << QStringList{"Up", "Left", "Left+"}
            << QStringList{"moveLetter(-1)", "moveLetter(-1)", "moveLetter(-1)"} << "closed"
            << false;
        QTest::newRow("menu: down and right move on")
            << "menu" << QStringList{"Down", "Right", "Down+"}
            << QStringList{"moveLetter(+1)", "moveLetter(+1)", "moveLetter(+1)"} << "closed"
            << false;
        QTest::newRow("menu: return confirms")
            << "menu" << QStringList{"Return"} << QStringList{"confirmLetter"} << "closed" << false;
        QTest::newRow("menu: escape closes, next escape goes back")
            << "menu" << QStringList{"Escape", "Escape"} << QStringList{"closeAlphabetMenu", "back"}
            << "closed" << false;
        QTest::newRow("menu: backspace closes")
            << "menu" << QStringList{"Backspace"} << QStringList{"closeAlphabetMenu"} << "closed"
            << false;

        // A menu flag left over on the main menu: the menu is not drawn, so the keys go to the
        // wheel and the flag is cleared.
        QTest::newRow("stale menu on main menu: down moves the wheel")
            << "stale menu" << QStringList{"Down"} << QStringList{"closeAlphabetMenu", "move(+1)"}
            << "closed" << false;
        QTest::newRow("stale menu on main menu: escape opens the prompt")
            << "stale menu" << QStringList{"Escape"} << QStringList{"closeAlphabetMenu"} << "yes"
            << false;

        // Exit prompt.
        QTest::newRow("prompt: held right swaps once")
            << "prompt" << QStringList{"Right", "Right+", "Right+"} << QStringList{} << "no"
            << false;
        // Left swaps as well as Right, so two presses return to yes.
        QTest::newRow("prompt: left swaps back")
            << "prompt" << QStringList{"Left", "Left"} << QStringList{} << "yes" << false;
        QTest::newRow("prompt: up and down do nothing")
            << "prompt" << QStringList{"Up", "Down", "Down+"} << QStringList{} << "yes" << false;
        QTest::newRow("prompt: backspace closes")
            << "prompt" << QStringList{"Backspace"} << QStringList{} << "closed" << false;
        QTest::newRow("prompt: escape closes")
            << "prompt" << QStringList{"Escape"} << QStringList{} << "closed" << false;
        QTest::newRow("prompt: return on yes quits")
            << "prompt" << QStringList{"Return"} << QStringList{} << "yes" << true;
        // Escape opens the prompt over the list, and Return on yes quits with no operation logged.
        QTest::newRow("prompt over a game list keeps the list")
            << "prompt list" << QStringList{"Escape", "Return"} << QStringList{"launchSelectedGame"}
            << "closed" << false;

        // Nothing acts while a game runs or the theme editor is shown.
        QTest::newRow("game running: no key acts")
            << "game" << QStringList{"Return", "Up", "Left", "Left+", "Escape", "Backspace"}
            << QStringList{} << "closed" << false;
        QTest::newRow("theme editor: no key acts")
            << "editor" << QStringList{"Return", "Down", "Escape"} << QStringList{} << "closed"
            << false;
        QTest::newRow("settings sheet open: no key moves the wheel or opens the prompt")
            << "settings" << QStringList{"Up", "Down", "Left", "Left+", "Return", "Escape"}
            << QStringList{} << "closed" << false;
        // "settings menu" sets the alphabet flag and settings but not the game list, since it is
        // not exactly "menu" and lacks "list".
        QTest::newRow("settings sheet open over a letter menu: the menu stays")
            << "settings menu" << QStringList{"Down", "Return", "Backspace"} << QStringList{}
            << "closed" << false;
        QTest::newRow("settings sheet open over the prompt: return does not quit")
            << "prompt settings" << QStringList{"Return"} << QStringList{} << "yes" << false;
        // The prompt is open and on yes, but no quit is expected while a game runs.
        QTest::newRow("game running with the prompt open: return does not quit")
            << "prompt game" << QStringList{"Return"} << QStringList{} << "yes" << false;

        // Keys that are not the front end's own.
        QTest::newRow("other keys do nothing")
            << "main" << QStringList{"Space", "Enter", "Delete", "A"} << QStringList{} << "closed"
            << false;
    }

    void keys()
    {
        QFETCH(QString, start);
        QFETCH(QStringList, keys);
        QFETCH(QStringList, operations);
        QFETCH(QString, prompt);
        QFETCH(bool, quits);

        // The start string sets the flags by substring, so "prompt list" enters a game list and
        // "stale menu" sets alphabetMode without inGameList.
        auto target = std::make_shared<RecordingTarget>();
        target->inGameList = start.contains("list") || start == "menu";
        target->alphabetMode = start.contains("menu");
        target->gameRunning = start.contains("game");
        target->editorShown = start == "editor";
        target->settingsShown = start.contains("settings");
        FrontEndInput input;
        input.setTarget(target);
        // The prompt opens through the setter and is checked to start on yes, as the "prompt" rows
        // expect.
        if (start.startsWith("prompt"))
            input.setShowExitPrompt(true);
        QSignalSpy quit(&input, &FrontEndInput::quitRequested);

        for (const QString &press : keys) {
            // A trailing "+" is stripped and passed as handleKey's repeat flag.
            const bool repeat = press.endsWith('+');
            const QString name = repeat ? press.chopped(1) : press;
            const int key = keyCode(name);
            QVERIFY2(key >= 0, qPrintable(name));
            const bool handled = input.handleKey(key, repeat);
            // Every key the front end uses must report handled, even when nothing acts in a game,
            // the editor or settings. Space, Enter, Delete and A must not.
            const bool own = !QStringList{"Space", "Enter", "Delete", "A"}.contains(name);
            QCOMPARE(handled, own);
        }
        QCOMPARE(target->log, operations);
        QCOMPARE(promptState(input), prompt);
        QCOMPARE(quit.count(), quits ? 1 : 0);
    }

    // Key events as they arrive at the screen, with their times: a press of a key that is held
    // is its auto-repeat, also when the repeat comes as a release and a press. Each event:
    // "Key@ms" press, "^Key@ms" release, a "+" after the key marks what the toolkit flagged as an
    // auto-repeat, "blur" the screen losing focus.
    void heldKeys_data()
    {
        // Unlike keys(), the repeat decision here rests on event order, timestamps and focus, not
        // on a flag passed in.
        QTest::addColumn<QString>("start");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QStringList>("operations");
        QTest::addColumn<QString>("prompt");

        // 1.5 s held: the repeats start at 1660 and come every 40 ms until 2500, 21 of them.
        const QStringList heldLeft = xHold("Left", 1000, 1500);
        QCOMPARE(heldLeft.count("^Left@1660"), 1);
        // Subtracts the first press and the last release and halves the rest: (44 - 2) / 2 = 21.
        const int repeats = (heldLeft.size() - 2) / 2;
        QCOMPARE(repeats, 21);

        // Each unflagged release-and-press pair during the hold counts as a repeat, so there is
        // one jump and then 21 menu requests.
        QTest::newRow("main: held left as release and press is one jump")
            << "main" << heldLeft
            << QStringList{"jumpLetter(-1)"} + times(repeats, "openAlphabetMenu") << "closed";
        QTest::newRow("main: held right, repeats flagged by the toolkit")
            << "main" << QStringList{"Right@1000", "^Right+@1660", "Right+@1660", "^Right@1700"}
            << QStringList{"jumpLetter(+1)", "openAlphabetMenu"} << "closed";
        // 800 ms gives repeats at 1660, 1700, 1740 and 1780: the first asks for the menu and the
        // other three move the letter.
        QTest::newRow("list: held right jumps once, opens the menu, then moves the letter")
            << "list" << xHold("Right", 1000, 800)
            << QStringList{"jumpLetter(+1)", "openAlphabetMenu"} + times(3, "moveLetter(+1)")
            << "closed";
        // 750 ms gives repeats at 1660, 1700 and 1740; with the first press, that makes four
        // moves.
        QTest::newRow("main: held down moves at every repeat")
            << "main" << xHold("Down", 1000, 750) << times(4, "move(+1)") << "closed";
        QTest::newRow("prompt: held right swaps once")
            << "prompt" << xHold("Right", 1000, 1500) << QStringList{} << "no";
        // The release at 2500 ends the hold, so the press at 2700 is fresh and swaps back to yes.
        QTest::newRow("prompt: held right, then a second press swaps back")
            << "prompt" << xHold("Right", 1000, 1500) + QStringList{"Right@2700", "^Right@2760"}
            << QStringList{} << "yes";
        QTest::newRow("main: a press without a release between is a repeat")
            << "main" << QStringList{"Left@1000", "Left@1660", "^Left@1700"}
            << QStringList{"jumpLetter(-1)", "openAlphabetMenu"} << "closed";
        QTest::newRow("main: two quick taps are two jumps")
            << "main" << QStringList{"Left@1000", "^Left@1080", "Left@1150", "^Left@1230"}
            << QStringList{"jumpLetter(-1)", "jumpLetter(-1)"} << "closed";
        // Release and press at the same time as the first press count as a new tap here. The same
        // pattern later in a hold, as in xHold, counts as a repeat.
        QTest::newRow("main: a tap and a press at once after it are two jumps")
            << "main" << QStringList{"Left@1000", "^Left@1000", "Left@1000", "^Left@1000"}
            << QStringList{"jumpLetter(-1)", "jumpLetter(-1)"} << "closed";
        // 700 ms gives a single repeat at 1660 and a release at 1700, so the press at 1900 jumps
        // again.
        QTest::newRow("main: a press long after a hold is fresh")
            << "main" << xHold("Right", 1000, 700) + QStringList{"Right@1900", "^Right@1950"}
            << QStringList{"jumpLetter(+1)", "openAlphabetMenu", "jumpLetter(+1)"} << "closed";
        // Right at 1300 is fresh while Left is still down. Left at 1340 follows no Left release,
        // so it is a repeat and asks for the menu.
        QTest::newRow("main: each key is held on its own")
            << "main"
            << QStringList{"Left@1000", "Right@1300", "Left@1340", "^Right@1360", "^Left@1400"}
            << QStringList{"jumpLetter(-1)", "jumpLetter(+1)", "openAlphabetMenu"} << "closed";
        // After focus is lost, the press at 3000 must be fresh even though no Left release
        // arrived.
        QTest::newRow("main: a key released while the screen had no focus is not held")
            << "main" << QStringList{"Left@1000", "blur", "Left@3000", "^Left@3080"}
            << QStringList{"jumpLetter(-1)", "jumpLetter(-1)"} << "closed";
    }
    void heldKeys()
    {
        QFETCH(QString, start);
        QFETCH(QStringList, events);
        QFETCH(QStringList, operations);
        QFETCH(QString, prompt);

        auto target = std::make_shared<RecordingTarget>();
        // Only the exact start "list" enters a game list in this test.
        target->inGameList = start == "list";
        QObject screen;
        FrontEndInput input;
        input.setTarget(target);
        // Events sent to screen are the ones FrontEndInput sees in this test.
        input.setKeySource(&screen);
        if (start == "prompt")
            input.setShowExitPrompt(true);

        // The groups are the optional release mark, the key name, the optional auto-repeat mark
        // and the timestamp in milliseconds.
        static const QRegularExpression form(R"(^(\^?)(\w+)(\+?)@(\d+)$)");
        for (const QString &text : events) {
            if (text == "blur") {
                QFocusEvent out(QEvent::FocusOut);
                QCoreApplication::sendEvent(&screen, &out);
                continue;
            }
            const QRegularExpressionMatch match = form.match(text);
            QVERIFY2(match.hasMatch(), qPrintable(text));
            const bool release = !match.captured(1).isEmpty();
            QKeyEvent event(release ? QEvent::KeyRelease : QEvent::KeyPress,
                            keyCode(match.captured(2)), Qt::NoModifier, QString(),
                            !match.captured(3).isEmpty());
            event.setTimestamp(match.captured(4).toULongLong());
            // Starts every event as not accepted, so the check below sees only what FrontEndInput
            // did with it.
            event.ignore();
            QCoreApplication::sendEvent(&screen, &event);
            // Presses of the screen's keys are taken; releases go on to whoever else wants them.
            QCOMPARE(event.isAccepted(), !release);
        }
        QCOMPARE(target->log, operations);
        QCOMPARE(promptState(input), prompt);
    }

    // Without a target, or with one whose available flag is false, keys are neither handled nor
    // passed on as operations.
    void noStateNoAction()
    {
        FrontEndInput input;
        // No target has been set yet, so Escape neither reports handled nor opens the prompt.
        QVERIFY(!input.handleKey(Qt::Key_Escape, false));
        QVERIFY(!input.showExitPrompt());
        auto target = std::make_shared<RecordingTarget>();
        target->available = false;
        input.setTarget(target);
        QVERIFY(!input.handleKey(Qt::Key_Return, false));
        QVERIFY(target->log.isEmpty());
    }
};

ZEPHYROLA_TEST_MAIN(TestFrontEndKeys)
#include "tst_frontendkeys.moc"
