#include "EditorFixtures.h"
#include "TestMain.h"
#include "core/ImageCache.h"
#include "editor/ThemeCanvasController.h"
#include "editor/ThemeEditorModel.h"

#include <QSignalSpy>

using namespace zephyrola;
using namespace zephyrola::test;

class ThemeCanvasTest : public QObject
{
    Q_OBJECT

    QString m_root;
    // The cache the model's documents read their pictures through.
    ImageCache m_pictures;
    std::unique_ptr<ThemeEditorModel> m_model;
    std::unique_ptr<ThemeCanvasController> m_canvas;

    // Opens a theme with `files` in a fresh library and puts the canvas on a W x H area.
    bool openTheme(const QMap<QString, QByteArray> &files, double width, double height)
    {
        static int run = 0;
        m_root = QDir::homePath() + QStringLiteral("/Canvas%1").arg(++run);
        if (!makePackage(m_root + "/Media/MAME/Themes/t.zip", files))
            return false;
        m_model = std::make_unique<ThemeEditorModel>(m_root, &m_pictures);
        m_model->reloadSystems();
        QSignalSpy opened(m_model.get(), &ThemeEditorModel::openFinished);
        m_model->open("t");
        if (!opened.wait(60000) || !m_model->doc())
            return false;
        m_canvas = std::make_unique<ThemeCanvasController>();
        m_canvas->setModel(m_model.get());
        m_canvas->setArea(QSizeF(width, height));
        return true;
    }

    ThemeDocument &doc() { return *m_model->doc(); }

    // A whole pointer gesture in area points.
    void drag(const QPointF &from, const QPointF &to)
    {
        m_canvas->press(from.x(), from.y());
        m_canvas->move(to.x(), to.y());
        m_canvas->release(to.x(), to.y());
    }

    QString selected() const { return m_model->selectedLayerKey(); }

    static QMap<QString, QByteArray> theme()
    {
        return {{"Theme.xml", "<Theme><artwork1 x=\"200\" y=\"200\"/><video x=\"700\" y=\"400\" "
                              "w=\"200\" h=\"100\"/></Theme>"},
                {"Artwork1.png", imageBytes(400, 100)}};
    }

private slots:
    void stageFitsTheArea_data()
    {
        QTest::addColumn<QSizeF>("area");
        QTest::addColumn<double>("unit");
        QTest::addColumn<QPointF>("origin");
        QTest::addColumn<QPointF>("centre"); // where stage point (512, 384) lies
        QTest::newRow("1200 x 600: margins left and right")
            << QSizeF(1200, 600) << 0.78125 << QPointF(200, 0) << QPointF(600, 300);
        QTest::newRow("exactly the stage")
            << QSizeF(1024, 768) << 1.0 << QPointF(0, 0) << QPointF(512, 384);
        QTest::newRow("tall: margins above and below")
            << QSizeF(512, 768) << 0.5 << QPointF(0, 192) << QPointF(256, 384);
        QTest::newRow("wide 1920 x 1080")
            << QSizeF(1920, 1080) << 1.40625 << QPointF(240, 0) << QPointF(960, 540);
        QTest::newRow("no area yet") << QSizeF(0, 0) << 0.0 << QPointF(0, 0) << QPointF(0, 0);
    }
    void stageFitsTheArea()
    {
        QFETCH(QSizeF, area);
        QFETCH(double, unit);
        QFETCH(QPointF, origin);
        QFETCH(QPointF, centre);
        ThemeCanvasController canvas;
        canvas.setArea(area);
        QCOMPARE(canvas.unit(), unit);
        QCOMPARE(canvas.origin(), origin);
        QCOMPARE(canvas.toArea(QPointF(512, 384)), centre);
        QCOMPARE(canvas.stageSize(), QSizeF(1024, 768) * unit);
    }

    void dragMovesByStageUnits()
    {
        QVERIFY(openTheme(theme(), 512, 384)); // u = 0.5
        const QPointF start = m_canvas->toArea(QPointF(200, 200));
        drag(start, start + QPointF(40, 0));
        QCOMPARE(doc().attribute("x", LayerKind::artworkLayer(1)), "280");
        QCOMPARE(doc().attribute("y", LayerKind::artworkLayer(1)), "200");
        QCOMPARE(selected(), "artwork1");
        // The next drag starts from where the layer now is.
        const QPointF moved = m_canvas->toArea(QPointF(280, 200));
        drag(moved, moved + QPointF(0, -10));
        QCOMPARE(doc().attribute("x", LayerKind::artworkLayer(1)), "280");
        QCOMPARE(doc().attribute("y", LayerKind::artworkLayer(1)), "180");
    }

    // A drag redraws the layers but leaves the chip row and the animation preview alone; a change
    // of the selection or of an animation reaches them.
    void dragLeavesChipsAndAnimations()
    {
        QVERIFY(openTheme(theme(), 512, 384));
        m_model->setSelectedLayerKey("artwork1");
        QSignalSpy ticks(m_canvas.get(), &ThemeCanvasController::tickChanged);
        QSignalSpy chips(m_canvas.get(), &ThemeCanvasController::chipsChanged);
        QSignalSpy animations(m_canvas.get(), &ThemeCanvasController::animationsChanged);
        const QPointF start = m_canvas->toArea(QPointF(200, 200));
        m_canvas->press(start.x(), start.y());
        for (int step = 1; step <= 10; ++step)
            m_canvas->move(start.x() + step * 5, start.y());
        m_canvas->release(start.x() + 50, start.y());
        QVERIFY(ticks.count() >= 10);
        QCOMPARE(chips.count(), 0);
        QCOMPARE(animations.count(), 0);
        m_model->setSelectedLayerKey("video");
        QCOMPARE(chips.count(), 1);
        QCOMPARE(animations.count(), 0);
        doc().setAttribute("type", "fade", LayerKind::artworkLayer(1));
        QCOMPARE(animations.count(), 1);
        QCOMPARE(chips.count(), 1);
    }

    void dragThreshold_data()
    {
        QTest::addColumn<double>("distance");
        QTest::addColumn<QString>("x");
        QTest::newRow("1.9 points is a click") << 1.9 << "200";
        QTest::newRow("2 points is a drag") << 2.0 << "204";
    }
    void dragThreshold()
    {
        QFETCH(double, distance);
        QFETCH(QString, x);
        QVERIFY(openTheme(theme(), 512, 384));
        const QPointF start = m_canvas->toArea(QPointF(200, 200));
        drag(start, start + QPointF(distance, 0));
        QCOMPARE(doc().attribute("x", LayerKind::artworkLayer(1)), x);
        QCOMPARE(selected(), "artwork1");
    }

    void handleScalesImageLayers_data()
    {
        QTest::addColumn<double>("dx");
        QTest::addColumn<double>("factor");
        QTest::newRow("100 points right of a 200-point layer") << 100.0 << 1.5;
        QTest::newRow("300 points left: the floor") << -300.0 << 0.05;
        QTest::newRow("half a point: below the threshold") << 0.5 << 1.0;
        QTest::newRow("one point") << 1.0 << 1.005;
    }
    void handleScalesImageLayers()
    {
        QFETCH(double, dx);
        QFETCH(double, factor);
        QVERIFY(openTheme(theme(), 512, 384));
        m_model->setSelectedLayerKey("artwork1");
        const QVariantMap box = m_canvas->selection();
        QCOMPARE(box.value("width").toDouble(), 200.0);
        const QPointF handle(box.value("handleX").toDouble(), box.value("handleY").toDouble());
        drag(handle, handle + QPointF(dx, 0));
        QCOMPARE(doc().pendingScale().value("artwork1", 1.0), factor);
        // The centre stays; only the size changed.
        QCOMPARE(doc().center(LayerKind::artworkLayer(1)), QPointF(200, 200));
    }

    void handleResizesTheVideoWindow()
    {
        QVERIFY(openTheme(theme(), 1024, 768)); // u = 1
        m_model->setSelectedLayerKey("video");
        const QVariantMap box = m_canvas->selection();
        const QPointF handle(box.value("handleX").toDouble(), box.value("handleY").toDouble());
        QCOMPARE(handle, QPointF(800, 450));
        drag(handle, handle + QPointF(50, -20));
        QCOMPARE(doc().size(LayerKind::of(LayerKind::video)), QSizeF(250, 80));
        const QVariantMap after = m_canvas->selection();
        const QPointF moved(after.value("handleX").toDouble(), after.value("handleY").toDouble());
        QCOMPARE(moved, QPointF(825, 440));
        drag(moved, QPointF(0, 0));
        QCOMPARE(doc().size(LayerKind::of(LayerKind::video)), QSizeF(8, 8));
    }

    void clicksSelect()
    {
        QVERIFY(openTheme(theme(), 1024, 768));
        drag(QPointF(200, 200), QPointF(200, 200));
        QCOMPARE(selected(), "artwork1");
        // The black stage where no layer is clears the selection.
        drag(QPointF(900, 100), QPointF(900, 100));
        QCOMPARE(selected(), QString());
        drag(QPointF(700, 400), QPointF(700, 400));
        QCOMPARE(selected(), "video");
        // Outside the stage nothing changes.
        m_canvas->setArea(QSizeF(1224, 768));
        drag(QPointF(50, 100), QPointF(50, 100));
        QCOMPARE(selected(), "video");
    }

    void backgroundSelectsButNeverMoves()
    {
        auto files = theme();
        files.insert("Background.png", imageBytes(16, 12));
        QVERIFY(openTheme(files, 1024, 768));
        drag(QPointF(900, 100), QPointF(950, 150));
        QCOMPARE(selected(), "background");
        QCOMPARE(doc().center(LayerKind::of(LayerKind::background)), QPointF(512, 384));
        QVERIFY(m_canvas->selection().isEmpty());
    }

    void chips()
    {
        QVERIFY(
            openTheme({{"Theme.xml", "<Theme/>"}, {"Artwork1.png", imageBytes(4, 4)}}, 1024, 768));
        QStringList keys;
        for (const QVariant &chip : m_canvas->chips())
            keys << chip.toMap().value("key").toString() +
                        (chip.toMap().value("exists").toBool() ? "+" : "-");
        QCOMPARE(keys.join(' '), "background- video- overlay- artwork1+ artwork2- artwork3- "
                                 "artwork4- particle-");
        QStringList icons;
        for (const QVariant &chip : m_canvas->chips())
            icons << chip.toMap().value("icon").toString();
        QCOMPARE(icons.join(' '), "plus.circle plus.circle plus.circle photo plus.circle "
                                  "plus.circle plus.circle plus.circle");
        m_canvas->chipTapped("artwork1");
        QCOMPARE(selected(), "artwork1");
        QSignalSpy imports(m_canvas.get(), &ThemeCanvasController::importRequested);
        m_canvas->chipTapped("artwork3");
        QCOMPARE(imports.count(), 1);
        QCOMPARE(imports.first().first().toString(), "artwork3");
        QCOMPARE(selected(), "artwork1");
        m_canvas->chipTapped("video");
        QCOMPARE(selected(), "video");
        QCOMPARE(doc().size(LayerKind::of(LayerKind::video)), QSizeF(360, 480));
        QCOMPARE(m_canvas->layerKeys(), QStringList({"artwork1", "video"}));
    }

    // A present layer's chip shows its own icon.
    void chipIcons()
    {
        QVERIFY(openTheme({{"Theme.xml", "<Theme><video/></Theme>"},
                           {"Background.png", imageBytes(4, 4)},
                           {"Video.png", imageBytes(4, 4)},
                           {"Artwork4.png", imageBytes(4, 4)},
                           {"Particle.png", imageBytes(4, 4)}},
                          1024, 768));
        QStringList icons;
        for (const QVariant &chip : m_canvas->chips())
            icons << chip.toMap().value("key").toString() + "=" +
                         chip.toMap().value("icon").toString();
        QCOMPARE(icons.join(' '), "background=rectangle.fill video=play.rectangle "
                                  "overlay=square.on.square artwork1=plus.circle "
                                  "artwork2=plus.circle artwork3=plus.circle artwork4=photo "
                                  "particle=sparkles");
    }

    void layerGeometryForTheView()
    {
        QVERIFY(openTheme({{"Theme.xml", "<Theme><artwork1 x=\"100\" y=\"50\" r=\"90\"/>"
                                         "<video bsize=\"4\" bcolor=\"0xFF0000\" bshape=\"Round\"/>"
                                         "</Theme>"},
                           {"Artwork1.png", imageBytes(40, 20)}},
                          512, 384));
        const QVariantMap a = m_canvas->layerGeometry("artwork1");
        QCOMPARE(a.value("x").toDouble(), 50.0);
        QCOMPARE(a.value("y").toDouble(), 25.0);
        QCOMPARE(a.value("width").toDouble(), 20.0);
        QCOMPARE(a.value("rotation").toDouble(), 90.0);
        QVERIFY(a.value("image").toUrl().toLocalFile().endsWith("/Artwork1.png"));
        const QVariantMap v = m_canvas->layerGeometry("video");
        QCOMPARE(v.value("borderWidth").toDouble(), 4.0);
        QCOMPARE(v.value("borderRadius").toDouble(), 4.0);
        QCOMPARE(v.value("borderColor").value<QColor>(), QColor(255, 0, 0));
        // A tiny layer still gets an outline of 8 x 8 points.
        doc().setSize(QSizeF(2, 1), LayerKind::artworkLayer(1));
        m_model->setSelectedLayerKey("artwork1");
        QCOMPARE(m_canvas->selection().value("width").toDouble(), 8.0);
    }
};

ZEPHYROLA_TEST_MAIN(ThemeCanvasTest)
#include "tst_themecanvas.moc"
