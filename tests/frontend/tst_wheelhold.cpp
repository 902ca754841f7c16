#include "../state/StateFixture.h"
#include "../views/ViewHarness.h"
#include "TestMain.h"
#include "core/FolderListingCache.h"

#include <QKeyEvent>
#include <QTimer>

using namespace zephyrola;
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

private slots:
    void initTestCase() { qputenv("QT_QUICK_BACKEND", "software"); }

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

        ViewHarness view("RootView", {{"appState", QVariant::fromValue(&state)}}, QSize(1280, 720));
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
