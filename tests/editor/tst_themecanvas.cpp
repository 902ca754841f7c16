/*
 * Tests ThemeCanvasController, which fits a 1024 x 768 stage into an area, turns press, move and
 * release gestures into moves, resizes and selection in the open ThemeDocument, and exposes the
 * layers as a CanvasLayerModel along with chip and selection data. Each test that needs a document
 * calls openTheme first. It packs the files into a fresh library folder under home, loads the
 * theme through a ThemeEditorModel on the member worker, waits for openFinished and then attaches
 * a new controller. Tests read results back through the document, the model's selected key and the
 * layer model's change signals.
 */
#include "EditorFixtures.h"
#include "TestMain.h"
#include "core/ImageCache.h"
#include "editor/EditorWorker.h"
#include "editor/ThemeCanvasController.h"
#include "editor/ThemeEditorModel.h"
#include "themes/ThemeLoader.h"

#include <QSignalSpy>

using namespace zephyrola;
using namespace zephyrola::test;

// One model and one controller live at a time; openTheme replaces both, while the loader, worker
// and picture cache last for the whole test object.
class ThemeCanvasTest : public QObject
{
    Q_OBJECT

    QString m_root;
    // The cache the model's documents read their pictures through.
    ImageCache m_pictures;
    ThemeLoader m_themes;
    EditorWorker m_worker;
    // Members are destroyed in reverse order, so the canvas goes before the model it points to,
    // and the model before the cache, loader and worker it was given.
    std::unique_ptr<ThemeEditorModel> m_model;
    std::unique_ptr<ThemeCanvasController> m_canvas;

    // Opens a theme with `files` in a fresh library and puts the canvas on a W x H area.
    bool openTheme(const QMap<QString, QByteArray> &files, double width, double height)
    {
        // The static counter gives each call a new root, Canvas1, Canvas2 and so on, so packages
        // from earlier calls never mix in.
        static int run = 0;
        m_root = QDir::homePath() + QStringLiteral("/Canvas%1").arg(++run);
        if (!makePackage(m_root + "/Media/MAME/Themes/t.zip", files))
            return false;
        m_model = std::make_unique<ThemeEditorModel>(m_root, &m_pictures, &m_themes, &m_worker);
        m_model->reloadSystems();
        // The spy exists before open() so a finish signalled during the call is still caught.
        QSignalSpy opened(m_model.get(), &ThemeEditorModel::openFinished);
        m_model->open("t");
        // Waits at most 60 s; a finished open that produced no document also counts as failure.
        if (!opened.wait(60000) || !m_model->doc())
            return false;
        m_canvas = std::make_unique<ThemeCanvasController>();
        m_canvas->setModel(m_model.get());
        // The area sets the unit and origin that every later area-point conversion uses.
        m_canvas->setArea(QSizeF(width, height));
        return true;
    }

    // Valid only after a successful openTheme, as it dereferences the model's document.
    ThemeDocument &doc() { return *m_model->doc(); }

    // A whole pointer gesture in area points.
    void drag(const QPointF &from, const QPointF &to)
    {
        // One move straight to the end point; passing the same point twice makes a click.
        m_canvas->press(from.x(), from.y());
        m_canvas->move(to.x(), to.y());
        m_canvas->release(to.x(), to.y());
    }

    QString selected() const { return m_model->selectedLayerKey(); }

    // The keys of the rows a spy on dataChanged saw announced, sorted, each once.
    QStringList announcedKeys(const QSignalSpy &changed) const
    {
        QSet<QString> keys;
        CanvasLayerModel *layers = m_canvas->layers();
        // Each dataChanged carries a first and a last index; every row between them is counted,
        // its roles are ignored, and the set drops repeats.
        for (const QList<QVariant> &signal : changed) {
            for (int row = signal.at(0).toModelIndex().row();
                 row <= signal.at(1).toModelIndex().row(); ++row)
                keys.insert(layers->data(layers->index(row), CanvasLayerModel::KeyRole).toString());
        }
        QStringList sorted = keys.values();
        sorted.sort();
        return sorted;
    }

    static QMap<QString, QByteArray> theme()
    {
        // artwork1 is centred at (200, 200) with a 400 x 100 picture, and the video at (700, 400)
        // is sized 200 x 100; there is no Video.png.
        return {{"Theme.xml", "<Theme><artwork1 x=\"200\" y=\"200\"/><video x=\"700\" y=\"400\" "
                              "w=\"200\" h=\"100\"/></Theme>"},
                {"Artwork1.png", imageBytes(400, 100)}};
    }

private slots:
    void stageFitsTheArea_data()
    {
        // The unit is the smaller of width/1024 and height/768, and the stage is centred in the
        // rest: for 1200 x 600, 600/768 = 0.78125 wins, the stage is 800 wide and the origin x is
        // (1200 - 800)/2 = 200; for 1920 x 1080, 1.40625 gives a 1440-wide stage at x 240.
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
        // A controller with no model still does the geometry.
        ThemeCanvasController canvas;
        canvas.setArea(area);
        QCOMPARE(canvas.unit(), unit);
        QCOMPARE(canvas.origin(), origin);
        // toArea is origin plus point times unit: 200 + 512 x 0.78125 = 600.
        QCOMPARE(canvas.toArea(QPointF(512, 384)), centre);
        QCOMPARE(canvas.stageSize(), QSizeF(1024, 768) * unit);
    }

    void dragMovesByStageUnits()
    {
        // At u = 0.5 a 40-point drag moves the layer 80 stage points, so x goes from 200 to 280;
        // the second drag's -10 gives y = 200 - 20 = 180.
        QVERIFY(openTheme(theme(), 512, 384)); // u = 0.5
        // The press must land on the layer to grab it, so it starts at the layer's centre.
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
        // The selection is made before the spies, so its own chip change is not counted.
        m_model->setSelectedLayerKey("artwork1");
        QSignalSpy rows(m_canvas->layers(), &QAbstractItemModel::dataChanged);
        QSignalSpy chips(m_canvas.get(), &ThemeCanvasController::chipsChanged);
        QSignalSpy animations(m_canvas.get(), &ThemeCanvasController::animationsChanged);
        const QPointF start = m_canvas->toArea(QPointF(200, 200));
        m_canvas->press(start.x(), start.y());
        // Ten moves of 5 points each; at least ten row changes means every move is announced.
        for (int step = 1; step <= 10; ++step)
            m_canvas->move(start.x() + step * 5, start.y());
        m_canvas->release(start.x() + 50, start.y());
        QVERIFY(rows.count() >= 10);
        QCOMPARE(chips.count(), 0);
        QCOMPARE(animations.count(), 0);
        // A new selection reaches only the chips, and a new animation type only the animations.
        m_model->setSelectedLayerKey("video");
        QCOMPARE(chips.count(), 1);
        QCOMPARE(animations.count(), 0);
        doc().setAttribute("type", "fade", LayerKind::artworkLayer(1));
        QCOMPARE(animations.count(), 1);
        QCOMPARE(chips.count(), 1);
    }

    // A gesture on one layer announces that layer's row with the roles it changed, and no other
    // row: the other layers' items keep their bindings.
    void gestureAnnouncesOnlyItsLayer_data()
    {
        // grab is in stage points; the resize and animation rows leave it unused, since they take
        // their point from the selection box or need none.
        QTest::addColumn<QString>("gesture");
        QTest::addColumn<QString>("layer");
        QTest::addColumn<QPointF>("grab");          // stage point the pointer presses
        QTest::addColumn<QStringList>("announced"); // "key:role", sorted
        const QStringList centre{"artwork1:centerX", "artwork1:centerY"};
        QTest::newRow("move an artwork") << "move"
                                         << "artwork1" << QPointF(200, 200) << centre;
        QTest::newRow("move sideways: only the x")
            << "sideways"
            << "artwork1" << QPointF(200, 200) << QStringList{"artwork1:centerX"};
        // (620, 550) lies inside the 200-wide video window, which spans 600 to 800, but off its
        // centre, where (700, 550) picks the overlay instead.
        QTest::newRow("move the video window: its overlay follows")
            << "move"
            << "video" << QPointF(620, 550)
            << QStringList{"overlay:centerX", "overlay:centerY", "video:centerX", "video:centerY"};
        QTest::newRow("move the overlay alone")
            << "move"
            << "overlay" << QPointF(700, 550) << QStringList{"overlay:centerX", "overlay:centerY"};
        QTest::newRow("resize an artwork by its handle")
            << "resize"
            << "artwork2" << QPointF()
            << QStringList{"artwork2:layerHeight", "artwork2:layerWidth"};
        QTest::newRow("animation changed")
            << "animation"
            << "artwork3" << QPointF() << QStringList{"artwork3:animation"};
    }
    void gestureAnnouncesOnlyItsLayer()
    {
        QFETCH(QString, gesture);
        QFETCH(QString, layer);
        QFETCH(QPointF, grab);
        QFETCH(QStringList, announced);
        // artwork3 has an entry time that is not a number: still, it is not announced again.
        QVERIFY(openTheme({{"Theme.xml", "<Theme><artwork1 x=\"200\" y=\"200\"/>"
                                         "<artwork2 x=\"700\" y=\"200\" r=\"20\"/>"
                                         "<artwork3 x=\"300\" y=\"600\" type=\"fade\" "
                                         "time=\"nan\"/><video x=\"700\" y=\"550\" w=\"200\" "
                                         "h=\"100\"/></Theme>"},
                           {"Artwork1.png", imageBytes(100, 60)},
                           {"Artwork2.png", imageBytes(100, 60)},
                           {"Artwork3.png", imageBytes(100, 60)},
                           {"Video.png", imageBytes(50, 40)}},
                          1024, 768));
        // The row order is checked first so that row numbers can be turned back into keys.
        QCOMPARE(m_canvas->layerKeys(),
                 QStringList({"artwork1", "artwork2", "video", "overlay", "artwork3"}));
        CanvasLayerModel *layers = m_canvas->layers();
        QSignalSpy changed(layers, &QAbstractItemModel::dataChanged);
        QSignalSpy reset(layers, &QAbstractItemModel::modelReset);
        QSignalSpy inserted(layers, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(layers, &QAbstractItemModel::rowsRemoved);
        const auto kind = LayerKind::fromKey(layer);
        QVERIFY(kind);
        // A move sums to (70, 30) area points and a sideways move to (70, 0), so only centerX
        // changes for the latter.
        if (gesture == "move" || gesture == "sideways") {
            const QPointF start = m_canvas->toArea(grab);
            m_canvas->press(start.x(), start.y());
            for (int step = 1; step <= 10; ++step)
                m_canvas->move(start.x() + step * 7,
                               start.y() + (gesture == "move" ? step * 3 : 0));
            m_canvas->release(start.x() + 70, start.y() + (gesture == "move" ? 30 : 0));
        } else if (gesture == "resize") {
            // The layer is selected first so selection() has a handle to grab.
            m_model->setSelectedLayerKey(layer);
            const QVariantMap box = m_canvas->selection();
            const QPointF handle(box.value("handleX").toDouble(), box.value("handleY").toDouble());
            m_canvas->press(handle.x(), handle.y());
            for (int step = 1; step <= 10; ++step)
                m_canvas->move(handle.x() + step * 4, handle.y());
            m_canvas->release(handle.x() + 40, handle.y());
        } else {
            // The animation row changes a document attribute with no gesture and no selection.
            doc().setAttribute("rest", "sway", *kind);
        }
        if (gesture != "animation")
            QCOMPARE(selected(), layer);
        QVERIFY(changed.count() >= 1);
        QSet<QString> seen;
        // Each signal's arguments are the first index, the last index and the role list; every row
        // in range is paired with each role's name.
        for (const QList<QVariant> &signal : std::as_const(changed)) {
            const QModelIndex from = signal.at(0).toModelIndex();
            const QModelIndex to = signal.at(1).toModelIndex();
            const auto roles = signal.at(2).value<QList<int>>();
            // An empty role list would mean all roles of those rows changed.
            QVERIFY2(!roles.isEmpty(), "a change names its roles");
            for (int row = from.row(); row <= to.row(); ++row) {
                const QString key =
                    layers->data(layers->index(row), CanvasLayerModel::KeyRole).toString();
                for (int role : roles)
                    seen.insert(key + ":" + QString::fromUtf8(layers->roleNames().value(role)));
            }
        }
        QStringList sorted = seen.values();
        sorted.sort();
        QCOMPARE(sorted, announced);
        // No reset, insert or remove: the rows, and the items drawn for them, stay.
        QCOMPARE(reset.count(), 0);
        QCOMPARE(inserted.count(), 0);
        QCOMPARE(removed.count(), 0);
        // The row holds what the document now says.
        const int row = int(m_canvas->layerKeys().indexOf(layer));
        const QVariantMap geometry = m_canvas->layerGeometry(layer);
        QCOMPARE(layers->data(layers->index(row), CanvasLayerModel::CenterXRole).toDouble(),
                 geometry.value("x").toDouble());
        QCOMPARE(layers->data(layers->index(row), CanvasLayerModel::WidthRole).toDouble(),
                 geometry.value("width").toDouble());
    }

    // Layers that come and go are inserted and removed as rows; the others stay as they were.
    void layersComeAndGo()
    {
        QVERIFY(openTheme(theme(), 1024, 768));
        CanvasLayerModel *layers = m_canvas->layers();
        // The two rows are artwork1 and video.
        QCOMPARE(layers->rowCount(), 2);
        QSignalSpy changed(layers, &QAbstractItemModel::dataChanged);
        QSignalSpy inserted(layers, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(layers, &QAbstractItemModel::rowsRemoved);
        QSignalSpy reset(layers, &QAbstractItemModel::modelReset);
        QTemporaryDir pick;
        QVERIFY(writeBytes(pick.path() + "/a.png", imageBytes(30, 20)));
        // Giving artwork2 a picture inserts one row at index 1, between artwork1 and the video,
        // and announces no change on the others.
        QVERIFY(doc().replaceImageOf("artwork2", QUrl::fromLocalFile(pick.path() + "/a.png")));
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(inserted.first().at(1).toInt(), 1); // after artwork1, before the video
        QCOMPARE(layers->data(layers->index(1), CanvasLayerModel::KeyRole).toString(), "artwork2");
        QCOMPARE(announcedKeys(changed), QStringList());
        // Deleting artwork1 removes row 0 and leaves the other rows unannounced.
        QVERIFY(doc().deleteLayerKey("artwork1"));
        QCOMPARE(removed.count(), 1);
        QCOMPARE(removed.first().at(1).toInt(), 0);
        QCOMPARE(m_canvas->layerKeys(), QStringList({"artwork2", "video"}));
        QCOMPARE(announcedKeys(changed), QStringList());
        QCOMPARE(reset.count(), 0);
        // The video window put below the artwork: a new order, drawn afresh.
        doc().setAttribute("below", "yes", LayerKind::of(LayerKind::video));
        // A new order resets the model rather than moving rows, and the video now comes first.
        QCOMPARE(reset.count(), 1);
        QCOMPARE(layers->data(layers->index(0), CanvasLayerModel::KeyRole).toString(), "video");
    }

    void dragThreshold_data()
    {
        QTest::addColumn<double>("distance");
        QTest::addColumn<QString>("x");
        // At u = 0.5, 1.9 area points leave x at 200 while 2 area points move it 4 stage points to
        // 204; either way artwork1 ends up selected.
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
        // At u = 0.5 the 400-wide picture spans 200 area points, and the factor is the new width
        // over that: (200 + 100)/200 = 1.5 and 201/200 = 1.005; 300 left would go below zero and
        // stops at 0.05, and half a point stores no pending scale, read as the 1.0 default.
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
        // 400 x 0.5 = 200 area points.
        QCOMPARE(box.value("width").toDouble(), 200.0);
        const QPointF handle(box.value("handleX").toDouble(), box.value("handleY").toDouble());
        drag(handle, handle + QPointF(dx, 0));
        QCOMPARE(doc().pendingScale().value("artwork1", 1.0), factor);
        // The centre stays; only the size changed.
        QCOMPARE(doc().center(LayerKind::artworkLayer(1)), QPointF(200, 200));
    }

    void handleResizesTheVideoWindow()
    {
        // At u = 1 the handle is the video window's corner, (700 + 100, 400 + 50); dragging (50,
        // -20) grows the size by exactly that to 250 x 80 while the centre stays, so the handle
        // ends at (700 + 125, 400 + 40).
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
        // Dragging far past the centre stops at the 8 x 8 minimum.
        drag(moved, QPointF(0, 0));
        QCOMPARE(doc().size(LayerKind::of(LayerKind::video)), QSizeF(8, 8));
    }

    void clicksSelect()
    {
        // At 1024 x 768, area and stage points match; artwork1 covers x 0 to 400 and y 150 to 250,
        // so (200, 200) hits it and (900, 100) hits nothing.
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
        // (900, 100) hits only the background; the drag selects it, but its centre stays at (512,
        // 384) and the selection has no box or handle.
        drag(QPointF(900, 100), QPointF(950, 150));
        QCOMPARE(selected(), "background");
        QCOMPARE(doc().center(LayerKind::of(LayerKind::background)), QPointF(512, 384));
        QVERIFY(m_canvas->selection().isEmpty());
    }

    void chips()
    {
        // Eight chips come in a fixed order even for an empty theme; "+" marks a layer that
        // exists, here only artwork1 through its picture.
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
        // A present layer's chip selects it, while an absent artwork's chip asks for an import and
        // leaves the selection alone.
        m_canvas->chipTapped("artwork1");
        QCOMPARE(selected(), "artwork1");
        QSignalSpy imports(m_canvas.get(), &ThemeCanvasController::importRequested);
        m_canvas->chipTapped("artwork3");
        QCOMPARE(imports.count(), 1);
        QCOMPARE(imports.first().first().toString(), "artwork3");
        QCOMPARE(selected(), "artwork1");
        // The absent video's chip instead creates the window at 360 x 480, adds its row after
        // artwork1 and selects it.
        m_canvas->chipTapped("video");
        QCOMPARE(selected(), "video");
        QCOMPARE(doc().size(LayerKind::of(LayerKind::video)), QSizeF(360, 480));
        QCOMPARE(m_canvas->layerKeys(), QStringList({"artwork1", "video"}));
    }

    // A present layer's chip shows its own icon.
    void chipIcons()
    {
        // With Video.png packed the overlay chip shows as present too, while artwork1 to artwork3
        // have no picture and keep plus.circle.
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
        // At u = 0.5 and origin (0, 0), the centre (100, 50) maps to (50, 25) and the 40-wide
        // picture to 20; the rotation passes through unscaled.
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
        // The border width stays 4 at u = 0.5, and the Round shape gives a radius of 4 as well.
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
