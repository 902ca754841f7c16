#include "../themes/ViewHarness.h"
#include "PropertyRecord.h"
#include "TestMain.h"
#include "themes/AnimSpec.h"

#include <QElapsedTimer>
#include <QSignalSpy>

using namespace zephyrola;
using zephyrola::test::kStalledMachineMs;
using zephyrola::test::PropertyRecord;
using zephyrola::test::ViewHarness;

namespace {

const QByteArray scene = R"(
import QtQuick
import Zephyrola.FrontEnd
import Zephyrola.Themes
Item {
    property alias animated: animated
    ThemeAnimated {
        id: animated
        objectName: "animated"
        x: 300; y: 200; width: 100; height: 50
        canvas: Qt.size(800, 600)
        unit: 2
        Rectangle { objectName: "content"; anchors.fill: parent; color: "orange" }
    }
})";

AnimSpec specOf(const QHash<QString, QString> &attributes)
{
    return AnimSpec::fromAttributes(attributes);
}

double num(QObject *o, const char *name)
{
    return o->property(name).toDouble();
}

// How often a test plays an entry again when a stalled machine made the animation step over the
// moment the test looks for (the animation clock follows the wall clock).
constexpr int kReplays = 10;

} // namespace

class TestThemeAnimated : public QObject
{
    Q_OBJECT

    std::unique_ptr<ViewHarness> m_view;
    QObject *m_anim = nullptr;

    void load(const AnimSpec &spec, bool play = true)
    {
        m_view = std::make_unique<ViewHarness>(scene, QSize(800, 600));
        QVERIFY2(m_view->ok(), qPrintable(m_view->error()));
        m_anim = m_view->item("animated");
        m_anim->setProperty("play", play);
        m_anim->setProperty("spec", QVariant::fromValue(spec));
        // Coming on screen starts the animation, as when the layer is first shown.
        QMetaObject::invokeMethod(m_anim, "start");
    }

private slots:
    void initTestCase() { qputenv("QT_QUICK_BACKEND", "software"); }
    void cleanup() { m_view.reset(); }

    void entryPoses_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("start");
        QTest::addColumn<double>("offsetX");
        QTest::addColumn<double>("offsetY");
        QTest::addColumn<double>("scaleX");
        QTest::addColumn<double>("scaleY");
        QTest::addColumn<double>("opacity");
        QTest::addColumn<double>("rotation");
        QTest::newRow("slide in from the left, linear")
            << "none"
            << "left" << -800.0 << 0.0 << 1.0 << 1.0 << 1.0 << 0.0;
        QTest::newRow("from the bottom") << "ease"
                                         << "bottom" << 0.0 << 600.0 << 1.0 << 1.0 << 1.0 << 0.0;
        QTest::newRow("fade") << "fade"
                              << "none" << 0.0 << 0.0 << 1.0 << 1.0 << 0.0 << 0.0;
        QTest::newRow("grow x") << "grow x"
                                << "none" << 0.0 << 0.0 << 0.02 << 1.0 << 1.0 << 0.0;
        QTest::newRow("zoom from the top") << "zoom"
                                           << "top" << 0.0 << -600.0 << 0.02 << 0.02 << 1.0 << 0.0;
        QTest::newRow("spin") << "spin"
                              << "none" << 0.0 << 0.0 << 1.0 << 1.0 << 1.0 << -270.0;
    }
    void entryPoses()
    {
        QFETCH(QString, type);
        QFETCH(QString, start);
        QFETCH(double, offsetX);
        QFETCH(double, offsetY);
        QFETCH(double, scaleX);
        QFETCH(double, scaleY);
        QFETCH(double, opacity);
        QFETCH(double, rotation);
        load(specOf({{"type", type}, {"start", start}, {"time", "0.25"}}));
        // Shown first in its entry pose, never in its place.
        QCOMPARE(m_anim->property("entered").toBool(), false);
        QCOMPARE(num(m_anim, "shownOffsetX"), offsetX);
        QCOMPARE(num(m_anim, "shownOffsetY"), offsetY);
        QCOMPARE(num(m_anim, "shownScaleX"), scaleX);
        QCOMPARE(num(m_anim, "shownScaleY"), scaleY);
        QCOMPARE(num(m_anim, "shownOpacity"), opacity);
        QCOMPARE(num(m_anim, "shownRotation"), rotation);
        QQuickItem *body = m_view->item("animatedBody");
        QCOMPARE(body->opacity(), opacity);

        // Then it moves into place.
        QTRY_VERIFY(m_anim->property("entered").toBool());
        QTRY_COMPARE_WITH_TIMEOUT(num(m_anim, "entryProgress"), 1.0, kStalledMachineMs);
        QCOMPARE(num(m_anim, "shownOffsetX"), 0.0);
        QCOMPARE(num(m_anim, "shownOffsetY"), 0.0);
        QCOMPARE(num(m_anim, "shownScaleX"), 1.0);
        QCOMPARE(num(m_anim, "shownOpacity"), 1.0);
        QCOMPARE(num(m_anim, "shownRotation"), 0.0);
        // Drawn exactly where it was laid out.
        QCOMPARE(ViewHarness::sceneRect(m_view->item("content")), QRectF(300, 200, 100, 50));
    }

    void midwayStateOfALinearSlide()
    {
        // Three seconds from -800 to 0: -700 after about 0.4 s, -100 only after 2.6 s. Every step
        // of the slide is looked at as it is made. A machine stalled for most of the slide may step
        // over the whole middle; the entry is then played again.
        load(specOf({{"start", "left"}, {"time", "3"}}));
        double midway = 0, contentLeft = 0;
        for (int play = 0; play < kReplays && midway == 0; ++play) {
            if (play > 0)
                m_anim->setProperty("trigger", play);
            PropertyRecord slide(m_anim, "shownOffsetX", [&] {
                const double offset = num(m_anim, "shownOffsetX");
                if (midway == 0 && offset > -700 && offset < -100) {
                    midway = offset;
                    contentLeft = ViewHarness::sceneRect(m_view->item("content")).left();
                }
                return offset;
            });
            QTRY_COMPARE_WITH_TIMEOUT(num(m_anim, "shownOffsetX"), 0.0, kStalledMachineMs);
        }
        QVERIFY(midway > -700 && midway < -100);
        // The content is drawn shifted by the offset.
        QVERIFY2(contentLeft < 250, qPrintable(QString::number(contentLeft)));
    }

    void staticSpecStaysInPlace_data()
    {
        QTest::addColumn<QVariant>("spec");
        QTest::addColumn<bool>("play");
        QTest::newRow("all attributes absent") << QVariant::fromValue(specOf({})) << true;
        QTest::newRow("animated spec, play off")
            << QVariant::fromValue(specOf({{"type", "fade"}, {"rest", "spin"}})) << false;
    }
    void staticSpecStaysInPlace()
    {
        QFETCH(QVariant, spec);
        QFETCH(bool, play);
        load(spec.value<AnimSpec>(), play);
        QCOMPARE(m_anim->property("entered").toBool(), true);
        QCOMPARE(num(m_anim, "shownOpacity"), 1.0);
        QTest::qWait(150);
        QCOMPARE(m_anim->property("resting").toBool(), false);
        QCOMPARE(num(m_anim, "shownOpacity"), 1.0);
        QCOMPARE(num(m_anim, "shownScaleX"), 1.0);
        QCOMPARE(ViewHarness::sceneRect(m_view->item("content")), QRectF(300, 200, 100, 50));
    }

    void springOvershoots()
    {
        load(specOf({{"type", "bounce"}, {"start", "bottom"}, {"time", "0.3"}}));
        QCOMPARE(num(m_anim, "shownOffsetY"), 600.0);
        // A damping fraction of 0.55 swings about 13% past the place before settling: every offset
        // of the whole entry. The swing past 8% lasts under a tenth of a second, which a stalled
        // machine may step over; the entry is then played again.
        double low = 0;
        for (int play = 0; play < kReplays && !(low < -0.08 * 600); ++play) {
            if (play > 0)
                m_anim->setProperty("trigger", play);
            PropertyRecord offsets(m_anim, "shownOffsetY");
            QTRY_COMPARE_WITH_TIMEOUT(num(m_anim, "entryProgress"), 1.0, kStalledMachineMs);
            low = offsets.low;
            QVERIFY2(low > -0.2 * 600, qPrintable(QString::number(low)));
        }
        QVERIFY2(low < -0.08 * 600 && low > -0.2 * 600, qPrintable(QString::number(low)));
    }

    void hoverRestsAfterTheEntry()
    {
        load(specOf({{"type", "none"}, {"rest", "hover"}, {"time", "0.1"}, {"delay", "0.05"}}));
        QCOMPARE(m_anim->property("entered").toBool(), false);
        QTRY_VERIFY(m_anim->property("entered").toBool());
        QCOMPARE(m_anim->property("resting").toBool(), false);
        QTRY_VERIFY_WITH_TIMEOUT(m_anim->property("resting").toBool(), kStalledMachineMs);
        // Hovers between the settled place and 8 theme units (2 points each) below it: every offset
        // it takes until it has hovered through both ends.
        PropertyRecord offsets(m_anim, "shownOffsetY");
        offsets.waitForSwing(1, 15, 1);
        QVERIFY2(offsets.low >= 0 && offsets.low < 1, qPrintable(QString::number(offsets.low)));
        QVERIFY2(offsets.high > 15 && offsets.high <= 16.0001,
                 qPrintable(QString::number(offsets.high)));
        QCOMPARE(num(m_anim, "shownOffsetX"), 0.0);
    }

    void triggerReplaysTheEntry()
    {
        load(specOf({{"type", "fade"}, {"rest", "pulse"}, {"time", "0.05"}}));
        QTRY_VERIFY_WITH_TIMEOUT(m_anim->property("resting").toBool(), kStalledMachineMs);
        m_anim->setProperty("trigger", "game:Other");
        // The rest motion stops and the layer is back in its entry pose at once.
        QCOMPARE(m_anim->property("resting").toBool(), false);
        QCOMPARE(m_anim->property("entered").toBool(), false);
        QCOMPARE(num(m_anim, "shownOpacity"), 0.0);
        QCOMPARE(num(m_anim, "shownScaleX"), 1.0);
        QTRY_COMPARE_WITH_TIMEOUT(num(m_anim, "shownOpacity"), 1.0, kStalledMachineMs);
        QTRY_VERIFY_WITH_TIMEOUT(m_anim->property("resting").toBool(), kStalledMachineMs);
    }

    void playOffDuringTheEntrySettles()
    {
        // A slide of a minute: under way, and still far from its place however slow the machine.
        load(specOf({{"start", "right"}, {"time", "60"}, {"rest", "sway"}}));
        QTRY_VERIFY(m_anim->property("entered").toBool());
        QTRY_VERIFY(num(m_anim, "shownOffsetX") < 800);
        QVERIFY(num(m_anim, "shownOffsetX") > 100);
        m_anim->setProperty("play", false);
        QCOMPARE(num(m_anim, "shownOffsetX"), 0.0);
        QTest::qWait(200);
        QCOMPARE(num(m_anim, "shownOffsetX"), 0.0);
        QCOMPARE(m_anim->property("resting").toBool(), false);
    }

    void oldRestWaitNeverFiresAfterARestart()
    {
        // The rest waits time + 0.05 s = 2050 ms after each start of the entry. The entry restarts
        // 600 ms into the first wait, which still has well over a second to run; a machine stalled
        // until the first wait has ended spoils the try, and the layer is loaded again.
        bool firstWaitRunning = false;
        for (int attempt = 0; attempt < kReplays && !firstWaitRunning; ++attempt) {
            load(specOf({{"rest", "spin"}, {"time", "2"}}));
            QTRY_VERIFY(m_anim->property("entered").toBool());
            QTest::qWait(600);
            firstWaitRunning = !m_anim->property("resting").toBool();
        }
        QVERIFY(firstWaitRunning);
        QSignalSpy restingChanged(m_anim, SIGNAL(restingChanged()));
        QElapsedTimer sinceRestart;
        sinceRestart.start();
        m_anim->setProperty("trigger", 1);
        while (!m_anim->property("resting").toBool() && sinceRestart.elapsed() < kStalledMachineMs)
            restingChanged.wait(kStalledMachineMs);
        const qint64 restedAfter = sinceRestart.elapsed();
        QVERIFY(m_anim->property("resting").toBool());
        // The first wait would have ended about 1450 ms after the restart; only the restart's wait
        // (2050 ms, a timer may fire a few per cent early) may set the rest going.
        QVERIFY2(restedAfter >= 1900, qPrintable(QString::number(restedAfter)));
    }

    void infiniteTimesNeverArriveEarly_data()
    {
        QTest::addColumn<QString>("time");
        QTest::addColumn<QString>("delay");
        QTest::newRow("infinite delay") << "0.1"
                                        << "inf";
        QTest::newRow("infinite duration") << "infinity"
                                           << "0";
    }
    void infiniteTimesNeverArriveEarly()
    {
        QFETCH(QString, time);
        QFETCH(QString, delay);
        load(specOf({{"type", "fade"}, {"rest", "hover"}, {"time", time}, {"delay", delay}}));
        QTest::qWait(400);
        QVERIFY(num(m_anim, "shownOpacity") < 0.01);
        QCOMPARE(m_anim->property("resting").toBool(), false);
    }

    // A layer whose entry waits for a delay is not drawn at all until its entry begins, whatever
    // its entry pose: never a thin line, a dot or a shape off to the side held through the delay.
    void delayedEntryUnseenUntilItBegins_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("rest");
        QTest::newRow("fade") << "fade"
                              << "none"
                              << "none";
        QTest::newRow("grow") << "grow"
                              << "none"
                              << "none";
        QTest::newRow("grow x") << "grow x"
                                << "none"
                                << "none";
        QTest::newRow("grow y") << "grow y"
                                << "none"
                                << "none";
        QTest::newRow("zoom") << "zoom"
                              << "none"
                              << "none";
        QTest::newRow("zoom out") << "zoom out"
                                  << "none"
                                  << "none";
        QTest::newRow("spin") << "spin"
                              << "none"
                              << "none";
        QTest::newRow("elastic") << "elastic"
                                 << "none"
                                 << "none";
        QTest::newRow("bounce from the top") << "bounce"
                                             << "top"
                                             << "none";
        QTest::newRow("slide in from the left") << "none"
                                                << "left"
                                                << "none";
        QTest::newRow("unknown type from the bottom") << "chase"
                                                      << "bottom"
                                                      << "none";
        QTest::newRow("rest motion only") << "none"
                                          << "none"
                                          << "hover";
    }
    void delayedEntryUnseenUntilItBegins()
    {
        QFETCH(QString, type);
        QFETCH(QString, start);
        QFETCH(QString, rest);
        constexpr int delayMs = 700;
        load(specOf(
            {{"type", type}, {"start", start}, {"rest", rest}, {"time", "0.2"}, {"delay", "0.7"}}));
        QElapsedTimer sinceStart;
        sinceStart.start();
        QQuickItem *body = m_view->item("animatedBody");
        QCOMPARE(m_anim->property("waiting").toBool(), true);
        QCOMPARE(body->opacity(), 0.0);

        // Every opacity the drawn content takes, with whether the delay was still running then,
        // and when it was first seen: recorded as it happens, however late the test looks.
        QList<QPair<double, bool>> seen;
        qint64 firstSeenAfter = -1;
        QObject guard;
        connect(body, &QQuickItem::opacityChanged, &guard, [&] {
            seen.append({body->opacity(), m_anim->property("waiting").toBool()});
            if (body->opacity() > 0 && firstSeenAfter < 0)
                firstSeenAfter = sinceStart.elapsed();
        });
        // The entry begins once the delay is over.
        QSignalSpy waitingChanged(m_anim, SIGNAL(waitingChanged()));
        QVERIFY(waitingChanged.wait(kStalledMachineMs));
        QCOMPARE(m_anim->property("waiting").toBool(), false);
        QTRY_COMPARE_WITH_TIMEOUT(num(m_anim, "entryProgress"), 1.0, kStalledMachineMs);
        QCOMPARE(body->opacity(), 1.0);

        for (const auto &[opacity, waiting] : std::as_const(seen)) {
            if (waiting)
                QCOMPARE(opacity, 0.0);
        }
        QVERIFY(!seen.isEmpty());
        // Not seen before the whole delay has passed (a timer may end a few per cent early).
        QVERIFY2(firstSeenAfter >= delayMs * 95 / 100, qPrintable(QString::number(firstSeenAfter)));
    }

    void zeroTimeStillTakesAMoment()
    {
        load(specOf({{"type", "fade"}, {"time", "0"}}));
        // The opacity at the moment the layer leaves its entry pose, however late the test looks.
        PropertyRecord whenEntered(m_anim, "entered", [&] { return num(m_anim, "shownOpacity"); });
        QTRY_VERIFY(m_anim->property("entered").toBool());
        QCOMPARE(whenEntered.values.size(), 2);
        QVERIFY2(whenEntered.values.last() < 1,
                 qPrintable(QString::number(whenEntered.values.last())));
        QTRY_COMPARE_WITH_TIMEOUT(num(m_anim, "shownOpacity"), 1.0, kStalledMachineMs);
    }
};

ZEPHYROLA_TEST_MAIN(TestThemeAnimated)
#include "moc_PropertyRecord.cpp"
#include "tst_themeanimated.moc"
