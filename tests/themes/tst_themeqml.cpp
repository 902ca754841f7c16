/*
 * Exposes an HSTheme to a QML engine as the context property theme and evaluates one JavaScript
 * expression per data row, so each row checks that a layer field, enum, border, animation value or
 * invokable is readable from QML with the expected value. initTestCase builds a two-layer theme
 * once, an animated artwork layer and a bordered video layer, and every row reads from that same
 * theme. readFromQml wraps each expression in a throwaway QML Item and compares the result either
 * as a number or as text.
 */
#include "TestMain.h"
#include "themes/HSTheme.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>

using namespace zephyrola;

// QML views only read the theme values: every field they need must be reachable from QML.
class TestThemeQml : public QObject
{
    Q_OBJECT

    HSTheme m_theme;

private slots:
    void initTestCase()
    {
        // Layer 0: an artwork layer at (100, 200) turned 15 degrees, with a bounce entry from the
        // left, a hover rest, a time of 0.5 and a delay of 1; the animation rows read their values
        // from it.
        ThemeLayer art;
        art.kind = ThemeLayer::Artwork;
        art.file = QStringLiteral("/themes/a b/artwork1.png");
        art.x = 100;
        art.y = 200;
        art.rotation = 15;
        art.anim = AnimSpec::fromAttributes({{"type", "bounce"},
                                             {"start", "left"},
                                             {"rest", "hover"},
                                             {"time", "0.5"},
                                             {"delay", "1"}});
        // Layer 1: a video layer with no animation attributes, so the static and bezier rows read
        // the default animation from it.
        ThemeLayer window;
        window.kind = ThemeLayer::Video;
        window.w = 320;
        window.h = 240;
        // Two bands; the second carries colour -1, which the "negative colour drawn white" row
        // expects to come out with a full blue channel.
        window.borders = {{4, 0xFF0000}, {2, -1}};
        window.borderRound = true;
        m_theme.layers = {art, window};
    }

    void readFromQml_data()
    {
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("layer count") << "theme.count" << QVariant(2);
        QTest::newRow("layers as list") << "theme.layers.length" << QVariant(2);
        QTest::newRow("kind against the enum")
            << "theme.layers[1].kind === ThemeLayer.Video" << QVariant(true);
        QTest::newRow("artwork kind")
            << "theme.layer(0).kind === ThemeLayer.Artwork" << QVariant(true);
        // x + y is 100 + 200, so the row proves both fields arrive as numbers rather than as
        // strings.
        QTest::newRow("centre") << "theme.layers[0].x + theme.layers[0].y" << QVariant(300.0);
        QTest::newRow("rotation") << "theme.layers[0].rotation" << QVariant(15.0);
        // The space in the folder name is expected to survive unencoded in the URL's string form.
        QTest::newRow("file url") << "theme.layers[0].fileUrl.toString()"
                                  << QVariant("file:///themes/a b/artwork1.png");
        QTest::newRow("identity text") << "theme.layers[0].id.length" << QVariant(36);
        QTest::newRow("band size") << "theme.layers[1].borders[0].size" << QVariant(4.0);
        QTest::newRow("band colour") << "theme.layers[1].borders[0].color.r" << QVariant(1.0);
        QTest::newRow("negative colour drawn white")
            << "theme.layers[1].borders[1].color.b" << QVariant(1.0);
        QTest::newRow("rounded") << "theme.layers[1].borderRound" << QVariant(true);
        QTest::newRow("animation type") << "theme.layers[0].anim.type" << QVariant("bounce");
        QTest::newRow("static") << "theme.layers[1].anim.isStatic" << QVariant(true);
        // With start "left" the entry begins one full stage width to the left: a stage 800 wide
        // gives -800.
        QTest::newRow("entry offset")
            << "theme.layers[0].anim.entryTransform(800, 600).offsetX" << QVariant(-800.0);
        QTest::newRow("entry curve shape")
            << "theme.layers[0].anim.entryCurve.shape === EntryCurve.Spring" << QVariant(true);
        QTest::newRow("entry duration")
            << "theme.layers[0].anim.entryCurve.durationMs" << QVariant(500);
        QTest::newRow("spring progress settles")
            << "Math.round(theme.layers[0].anim.entryCurve.progress(10) * 1000)" << QVariant(1000);
        QTest::newRow("entry delay") << "theme.layers[0].anim.entryDelayMs" << QVariant(1000);
        QTest::newRow("rest wait") << "theme.layers[0].anim.restWaitMs" << QVariant(1550);
        QTest::newRow("rest hover amplitude")
            << "theme.layers[0].anim.restMotion(2).offsetY" << QVariant(16.0);
        QTest::newRow("rest period")
            << "theme.layers[0].anim.restMotion(1).periodMs" << QVariant(1600);
        QTest::newRow("ease bezier for QML")
            << "theme.layers[1].anim.entryCurve.bezierCurve().length" << QVariant(6);
    }
    void readFromQml()
    {
        QFETCH(QString, expression);
        QFETCH(QVariant, expected);
        QQmlEngine engine;
        // A fresh engine per row, so nothing registered or cached by one expression leaks into the
        // next.
        engine.rootContext()->setContextProperty("theme", QVariant::fromValue(m_theme));
        QQmlComponent component(&engine);
        // The expression becomes the initialiser of a var property, so a QML error in it surfaces
        // as a failed create() with a message.
        component.setData("import QtQuick\nimport Zephyrola.Themes\nItem { property var value: " +
                              expression.toUtf8() + " }",
                          QUrl());
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        const QVariant value = object->property("value");
        // Doubles are compared numerically; everything else goes through its text form, so a QML
        // number and a C++ int, bool or string expectation meet on the same string.
        if (expected.typeId() == QMetaType::Double)
            QCOMPARE(value.toDouble(), expected.toDouble());
        else
            QCOMPARE(value.toString(), expected.toString());
    }
};

ZEPHYROLA_TEST_MAIN(TestThemeQml)
#include "tst_themeqml.moc"
