/*
 * Tests the AttractOverlay QML component inside a small scene. The overlay sits in a Loader with
 * short timings, on top of a MouseArea that counts clicks. The tests check that the "press start"
 * and "free play" prompts cross-fade in one shared slot without moving the layout. They also check
 * that unloading and reloading the overlay starts its cycle over, that the joystick's tilt rocks
 * to both ends of its range, and that the chevrons and stick stack 8 apart. Finally, clicks on the
 * overlay must pass through to the MouseArea beneath.
 */
#include "../themes/ViewHarness.h"
#include "PropertyRecord.h"
#include "TestMain.h"

#include <QPointer>
#include <QQuickItem>

using zephyrola::test::PropertyRecord;
using zephyrola::test::ViewHarness;

namespace {
// overlayShown aliases loader.active, so a test can destroy and recreate the overlay. The short
// rock, swap and fade durations keep each test well under its 2000 ms waits.
const QByteArray scene = R"(
import QtQuick
import Zephyrola.FrontEnd
import Zephyrola.Themes
Item {
    property int clicks: 0
    property alias overlayShown: loader.active
    MouseArea { anchors.fill: parent; onClicked: parent.clicks++ }
    Loader {
        id: loader
        anchors.centerIn: parent
        sourceComponent: AttractOverlay {
            objectName: "overlay"
            rockDuration: 120
            swapInterval: 300
            fadeDuration: 60
        }
    }
})";

// Returns -1 for a missing item, so a failed lookup shows up as a wrong value in the comparison
// rather than a crash.
double opacityOf(QQuickItem *item)
{
    return item ? item->opacity() : -1;
}
} // namespace

class TestAttractOverlay : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { qputenv("QT_QUICK_BACKEND", "software"); }

    void startsWithPressStartThenSwaps()
    {
        ViewHarness view(scene, QSize(800, 600));
        QVERIFY2(view.ok(), qPrintable(view.error()));
        QQuickItem *overlay = view.item("overlay");
        QVERIFY(overlay);
        QQuickItem *press = view.item("pressStart");
        QQuickItem *free = view.item("freePlay");
        // As made, before the event loop runs (showing the window may take longer than a swap on a
        // stalled machine).
        QCOMPARE(overlay->property("showFreePlay").toBool(), false);
        QCOMPARE(opacityOf(press), 1.0);
        QCOMPARE(opacityOf(free), 0.0);
        QVERIFY(view.show());

        // Both prompts share one slot, so the layout does not move when they swap.
        QCOMPARE(ViewHarness::sceneRect(press), ViewHarness::sceneRect(free));
        const QRectF before = ViewHarness::sceneRect(overlay);

        // The swap interval is 300 ms, so the 2000 ms limit leaves wide room on a slow machine.
        QTRY_VERIFY_WITH_TIMEOUT(overlay->property("showFreePlay").toBool(), 2000);
        // Mid cross-fade both are partly visible; at the end the other one shows alone.
        QTRY_COMPARE_WITH_TIMEOUT(opacityOf(free), 1.0, 2000);
        QCOMPARE(opacityOf(press), 0.0);
        // The overlay's own rectangle is unchanged after the swap, so nothing around it shifts.
        QCOMPARE(ViewHarness::sceneRect(overlay), before);

        QTRY_VERIFY_WITH_TIMEOUT(!overlay->property("showFreePlay").toBool(), 2000);
        QTRY_COMPARE_WITH_TIMEOUT(opacityOf(press), 1.0, 2000);
    }

    void reshowingStartsOver()
    {
        ViewHarness view(scene, QSize(800, 600));
        QVERIFY2(view.ok(), qPrintable(view.error()));
        QVERIFY(view.show());
        QTRY_VERIFY_WITH_TIMEOUT(view.item("overlay")->property("showFreePlay").toBool(), 2000);
        QPointer<QQuickItem> old = view.item("overlay");
        // Deactivating the Loader deletes the overlay later, not at once. That is why the QPointer
        // is polled until it clears.
        view.root()->setProperty("overlayShown", false);
        QTRY_VERIFY(old.isNull());
        view.root()->setProperty("overlayShown", true);
        QQuickItem *overlay = view.item("overlay");
        QVERIFY(overlay);
        // The fresh overlay starts showing "press start" again, not the state its predecessor had
        // reached.
        QCOMPARE(overlay->property("showFreePlay").toBool(), false);
        QCOMPARE(opacityOf(view.item("pressStart")), 1.0);
        QCOMPARE(opacityOf(view.item("freePlay")), 0.0);
        // The fresh joystick's tilt is expected near 17 (within 3), rather than wherever the old
        // overlay's rocking had left it.
        QVERIFY(qAbs(view.item("overlay")
                         ->property("joystick")
                         .value<QQuickItem *>()
                         ->property("tilt")
                         .toDouble() -
                     17) < 3);
    }

    void stickRocksBetweenBothTilts()
    {
        ViewHarness view(scene, QSize(800, 600));
        QVERIFY2(view.ok(), qPrintable(view.error()));
        QVERIFY(view.show());
        auto *stick = view.item("overlay")->property("joystick").value<QQuickItem *>();
        QVERIFY(stick);
        QCOMPARE(stick->width(), 100.0);
        QCOMPARE(stick->height(), 118.0);
        // Every tilt the animation sets, until the stick has swung through both ends.
        PropertyRecord tilts(stick, "tilt");
        tilts.waitForSwing(-15, 15, 1);
        // The recorded extremes must pass beyond ±15 without exceeding ±17 (with a small
        // floating-point allowance), so the stick swings through about ±17.
        QVERIFY2(tilts.low >= -17.0001 && tilts.low < -15, qPrintable(QString::number(tilts.low)));
        QVERIFY2(tilts.high <= 17.0001 && tilts.high > 15, qPrintable(QString::number(tilts.high)));
    }

    void layoutAndClickThrough()
    {
        ViewHarness view(scene, QSize(800, 600));
        QVERIFY2(view.ok(), qPrintable(view.error()));
        QVERIFY(view.show());
        QQuickItem *overlay = view.item("overlay");
        // Top to bottom: chevron up, joystick, chevron down, prompt, 8 apart.
        const QRectF up = ViewHarness::sceneRect(view.item("chevronUp"));
        const QRectF stick =
            ViewHarness::sceneRect(overlay->property("joystick").value<QQuickItem *>());
        const QRectF down = ViewHarness::sceneRect(view.item("chevronDown"));
        QCOMPARE(stick.top() - up.bottom(), 8.0);
        QCOMPARE(down.top() - stick.bottom(), 8.0);
        QCOMPARE(up.center().x(), stick.center().x());
        QCOMPARE(down.center().x(), stick.center().x());
        // The prompt sits below the lower chevron.
        QVERIFY(ViewHarness::sceneRect(view.item("pressStart")).top() > down.bottom());

        // The base and the stick stand on the frame's bottom edge.
        QCOMPARE(ViewHarness::sceneRect(view.item("joystickBase")).bottom(), stick.bottom());
        // Both the base and the stick end on the same bottom edge.
        QCOMPARE(ViewHarness::sceneRect(view.item("joystickBase")).width(), 98.0);

        // One click on the stick and one on the prompt. Both reach the MouseArea underneath, so
        // the count reaches 2 only if the overlay takes no mouse input.
        QTest::mouseClick(view.window(), Qt::LeftButton, {}, stick.center().toPoint());
        QTest::mouseClick(view.window(), Qt::LeftButton, {},
                          ViewHarness::sceneRect(view.item("pressStart")).center().toPoint());
        QCOMPARE(view.root()->property("clicks").toInt(), 2);
    }
};

ZEPHYROLA_TEST_MAIN(TestAttractOverlay)
#include "moc_PropertyRecord.cpp"
#include "tst_attractoverlay.moc"
