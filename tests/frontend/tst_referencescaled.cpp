/*
 * Checks that ReferenceScaled fits a canvas of reference size into the available space with one
 * uniform scale factor and centres it, so the leftover space becomes equal bands on one axis. The
 * data-driven case sets the reference after loading. It then checks the scale, the canvas size in
 * reference units, its scene rectangle, where children land and that nothing clips. The resize
 * case checks that the fit is recomputed when the window changes.
 */
#include "TestMain.h"
#include "../themes/ViewHarness.h"

using zephyrola::test::ViewHarness;

class TestReferenceScaled : public QObject
{
    Q_OBJECT

private slots:
    // The expected scale is the smaller of the two space/reference ratios. For example, 1440x900
    // against 1920x1080 gives min(0.75, 0.833) = 0.75, a 1440x810 canvas and (900 - 810) / 2 = 45
    // above and below.
    void fitsAndCentres_data()
    {
        QTest::addColumn<QSize>("space");
        QTest::addColumn<QSizeF>("reference");
        QTest::addColumn<double>("scale");
        QTest::addColumn<QRectF>("canvas");
        QTest::newRow("same size")
            << QSize(1920, 1080) << QSizeF(1920, 1080) << 1.0 << QRectF(0, 0, 1920, 1080);
        QTest::newRow("taller space, bands above and below")
            << QSize(1440, 900) << QSizeF(1920, 1080) << 0.75 << QRectF(0, 45, 1440, 810);
        QTest::newRow("wider space, bands left and right")
            << QSize(2560, 1080) << QSizeF(1920, 1080) << 1.0 << QRectF(320, 0, 1920, 1080);
        QTest::newRow("1280x800 laptop")
            << QSize(1280, 800) << QSizeF(1920, 1080) << 2.0 / 3.0 << QRectF(0, 40, 1280, 720);
        // 600/1920 = 0.3125 is smaller than 1000/1080, so the canvas is 337.5 high and sits at
        // (1000 - 337.5) / 2 = 331.25.
        QTest::newRow("portrait space")
            << QSize(600, 1000) << QSizeF(1920, 1080) << 0.3125 << QRectF(0, 331.25, 600, 337.5);
        // Scaling also goes up: 1000/500 = 2 is smaller than 1000/250 = 4, giving a 1000x500
        // canvas that starts 250 down.
        QTest::newRow("other reference")
            << QSize(1000, 1000) << QSizeF(500, 250) << 2.0 << QRectF(0, 250, 1000, 500);
    }
    void fitsAndCentres()
    {
        QFETCH(QSize, space);
        QFETCH(QSizeF, reference);
        QFETCH(double, scale);
        QFETCH(QRectF, canvas);
        ViewHarness view(QByteArray(R"(
import QtQuick
import Zephyrola.FrontEnd
import Zephyrola.Themes
ReferenceScaled {
    Rectangle { objectName: "corner"; x: reference.width - 100; y: reference.height - 50; width: 100; height: 50 }
    Rectangle { objectName: "outside"; x: -200; y: 10; width: 100; height: 100 }
})"),
                         space);
        QVERIFY2(view.ok(), qPrintable(view.error()));
        // The reference is set after the view is built, so the checks below also show that the fit
        // follows a change of this property.
        view.root()->setProperty("reference", reference);
        QCOMPARE(view.root()->property("scaleFactor").toDouble(), scale);
        auto *content = view.root()->property("canvas").value<QQuickItem *>();
        QVERIFY(content);
        // The canvas keeps the reference size in its own units; only its scale maps it onto the
        // space.
        QCOMPARE(content->width(), reference.width());
        QCOMPARE(content->height(), reference.height());
        QCOMPARE(ViewHarness::sceneRect(content), canvas);

        // A child laid out in reference units lands scaled inside the fitted canvas.
        const QRectF corner = ViewHarness::sceneRect(view.item("corner"));
        QCOMPARE(corner.bottomRight(), canvas.bottomRight());
        QCOMPARE(corner.width(), 100 * scale);
        // Nothing clips content placed outside the canvas.
        QVERIFY(!content->clip() && !view.root()->clip());
        // The rectangle at x = -200 lands 200 scaled units left of the canvas, reaching into the
        // side band rather than being cut off.
        QCOMPARE(ViewHarness::sceneRect(view.item("outside")).left(), canvas.left() - 200 * scale);
    }

    void followsResize()
    {
        ViewHarness view(QByteArray("import QtQuick\nimport Zephyrola.FrontEnd\nimport "
                                    "Zephyrola.Themes\nReferenceScaled {}"),
                         QSize(1920, 1080));
        QVERIFY2(view.ok(), qPrintable(view.error()));
        view.resize(QSize(960, 1080));
        auto *content = view.root()->property("canvas").value<QQuickItem *>();
        // Halving the width makes 960/1920 = 0.5 the smaller ratio, so 1920x1080 becomes 960x540,
        // centred at (1080 - 540) / 2 = 270.
        QCOMPARE(ViewHarness::sceneRect(content), QRectF(0, 270, 960, 540));
    }
};

ZEPHYROLA_TEST_MAIN(TestReferenceScaled)
#include "tst_referencescaled.moc"
