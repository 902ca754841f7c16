#include "../state/StateFixture.h"
#include "../themes/ViewHarness.h"
#include "FrontEndStandIns.h"
#include "TestMain.h"
#include "core/FolderListingCache.h"

#include <QKeyEvent>
#include <QTimer>

using namespace zephyrola;
using zephyrola::test::FrontEndHarness;
using zephyrola::test::LibraryFixture;
using zephyrola::test::ViewHarness;

// While a key is held, the entry drawn under the wheel's pointer is the one the information panel
// shows and Return would start, at every frame.
class TestWheelHold : public QObject
{
    Q_OBJECT

    // The title of the visible slot whose centre is nearest the pointer's height.
    static QString titleUnderPointer(ViewHarness &view)
    {
        QQuickItem *pointerLevel = view.item("wheel");
        const double middle = ViewHarness::sceneRect(pointerLevel).center().y();
        QString best;
        double bestDistance = 1e9;
        for (int offset = -7; offset <= 7; ++offset) {
            QQuickItem *slot = view.item(QString("slot%1").arg(offset));
            if (!slot || !slot->isVisible())
                continue;
            const double distance = qAbs(ViewHarness::sceneRect(slot).center().y() - middle);
            if (distance < bestDistance) {
                bestDistance = distance;
                best = ViewHarness::find(slot, "title")->property("text").toString();
            }
        }
        return best;
    }

    // Sends one key event with its time, as the X server stamps it.
    static void sendKey(QQuickWindow *window, QEvent::Type type, int key, quint64 timestamp)
    {
        QKeyEvent event(type, key, Qt::NoModifier);
        event.setTimestamp(timestamp);
        QGuiApplication::sendEvent(window, &event);
    }

    // Holds a key for `heldMs` from `start` as this X server delivers it: the press, then after
    // a repeat delay of 660 ms one release and one press with the same time every 40 ms, which
    // the toolkit does not always recognise as auto-repeats; then the real release.
    static void holdKey(QQuickWindow *window, int key, quint64 start, int heldMs)
    {
        sendKey(window, QEvent::KeyPress, key, start);
        for (quint64 t = start + 660; t < start + heldMs; t += 40) {
            sendKey(window, QEvent::KeyRelease, key, t);
            sendKey(window, QEvent::KeyPress, key, t);
        }
        sendKey(window, QEvent::KeyRelease, key, start + heldMs);
    }

private slots:
    void initTestCase() { qputenv("QT_QUICK_BACKEND", "software"); }

    // A key held for 1.5 s counts as one hold wherever its repeats come from: on the main menu
    // Left or Right moves one system, in the exit prompt Right swaps the mark once, and in a game
    // list Right jumps one letter group and opens the letter menu.
    void xAutoRepeatIsOneHold_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<int>("key");
        QTest::newRow("main menu, right") << "main" << int(Qt::Key_Right);
        QTest::newRow("main menu, left") << "main" << int(Qt::Key_Left);
        QTest::newRow("exit prompt, right") << "prompt" << int(Qt::Key_Right);
        QTest::newRow("game list, right") << "list" << int(Qt::Key_Right);
    }
    void xAutoRepeatIsOneHold()
    {
        QFETCH(QString, where);
        QFETCH(int, key);
        LibraryFixture library;
        library.writeTitles("MAME", {"Alpha", "Apple", "Beta", "Bravo", "Cobra", "Delta"});
        auto settings = zephyrola::test::makeSettings({"Vectrex", "NeoGeo"});
        AppState state(settings.get(), library.root(), std::make_shared<FolderListingCache>());
        state.reloadSystems();
        QCOMPARE(state.systemCount(), 4);
        if (where == "list") {
            QCOMPARE(state.currentSystem()->key, QString("MAME"));
            state.enterSelectedSystem();
            QCOMPARE(state.gameCount(), 6);
        } else {
            state.move(1);
        }
        FrontEndHarness view("RootView", {{"appState", QVariant::fromValue(&state)}},
                             QSize(960, 540));
        QVERIFY2(view.ok(), qPrintable(view.error()));
        QVERIFY(view.show());
        QObject *input = view.item("frontEnd")->property("input").value<QObject *>();
        QVERIFY(input);
        if (where == "prompt") {
            sendKey(view.window(), QEvent::KeyPress, Qt::Key_Escape, 500);
            sendKey(view.window(), QEvent::KeyRelease, Qt::Key_Escape, 580);
            QVERIFY(input->property("showExitPrompt").toBool());
        }
        const int systemBefore = state.systemIndex();

        holdKey(view.window(), key, 1000, 1500);

        if (where == "main") {
            const int step = key == Qt::Key_Right ? 1 : -1;
            QCOMPARE(state.systemIndex(), (systemBefore + step + 4) % 4);
        } else if (where == "prompt") {
            QVERIFY(input->property("showExitPrompt").toBool());
            QCOMPARE(input->property("exitSel").toInt(), 1);
            QCOMPARE(state.systemIndex(), systemBefore);
        } else {
            // One jump from Alpha to the B group, then the letter menu, opened at the first
            // repeat; the further repeats move its mark, not the game.
            QCOMPARE(state.currentGame()->title, QString("Beta"));
            QVERIFY(state.alphabetMode());
        }
        // A second press after the hold acts again.
        holdKey(view.window(), key, 3000, 80);
        if (where == "prompt")
            QCOMPARE(input->property("exitSel").toInt(), 0);
        else if (where == "main")
            QCOMPARE(state.systemIndex(),
                     (systemBefore + 2 * (key == Qt::Key_Right ? 1 : -1) + 8) % 4);
    }

    void heldKeyKeepsTheSelectionUnderThePointer_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("repeatMs");
        QTest::newRow("down at 30 a second") << int(Qt::Key_Down) << 33;
        QTest::newRow("up at 30 a second") << int(Qt::Key_Up) << 33;
        QTest::newRow("down at 60 a second") << int(Qt::Key_Down) << 16;
    }
    void heldKeyKeepsTheSelectionUnderThePointer()
    {
        QFETCH(int, key);
        QFETCH(int, repeatMs);
        LibraryFixture library;
        QStringList titles;
        for (int i = 0; i < 300; ++i)
            titles << QString("Game %1").arg(i, 3, 10, QChar('0'));
        library.writeTitles("MAME", titles);
        auto settings = zephyrola::test::makeSettings({"Vectrex", "NeoGeo", "NES", "SNES", "SMS"});
        AppState state(settings.get(), library.root(), std::make_shared<FolderListingCache>());
        state.reloadSystems();
        state.enterSelectedSystem();
        QCOMPARE(state.gameCount(), 300);
        if (key == Qt::Key_Up)
            state.move(150);

        FrontEndHarness view("RootView", {{"appState", QVariant::fromValue(&state)}},
                             QSize(1280, 720));
        QVERIFY2(view.ok(), qPrintable(view.error()));
        QVERIFY(view.show());

        // What each frame is about to draw, read once its animations have advanced.
        int frames = 0;
        QStringList mismatches;
        connect(view.window(), &QQuickWindow::afterAnimating, this, [&] {
            ++frames;
            const QString drawn = titleUnderPointer(view);
            const QString selected = state.currentGame()->title;
            const QString panel = view.item("gameTitle")->property("text").toString();
            if (drawn != selected || panel != selected)
                mismatches << QString("%1 under the pointer, %2 selected, %3 in the panel")
                                  .arg(drawn, selected, panel);
        });

        const int start = state.gameIndex();
        int presses = 0;
        QTimer repeat;
        repeat.setTimerType(Qt::PreciseTimer);
        connect(&repeat, &QTimer::timeout, this, [&] {
            QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, QString(), presses > 0);
            QGuiApplication::sendEvent(view.window(), &down);
            ++presses;
            view.window()->update();
        });
        repeat.start(repeatMs);
        QTRY_VERIFY_WITH_TIMEOUT(presses >= 40, 20000);
        repeat.stop();
        QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
        QGuiApplication::sendEvent(view.window(), &up);
        const int framesWhileHeld = frames;
        // The slide settles; frames keep being checked while it does.
        QTRY_COMPARE_WITH_TIMEOUT(view.item("wheel")->property("shift").toDouble(), 0.0, 10000);

        QVERIFY2(framesWhileHeld >= 10, qPrintable(QString::number(framesWhileHeld)));
        QCOMPARE(qAbs(state.gameIndex() - start), presses);
        QVERIFY2(mismatches.isEmpty(), qPrintable(mismatches.mid(0, 5).join('\n')));
    }
};

ZEPHYROLA_TEST_MAIN(TestWheelHold)
#include "tst_wheelhold.moc"
