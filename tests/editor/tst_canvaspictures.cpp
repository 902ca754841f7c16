#include "EditorFixtures.h"
#include "EditorViewGestures.h"
#include "TestMain.h"
#include "core/ImageCache.h"
#include "editor/ThemeCanvasController.h"
#include "editor/ThemeEditorModel.h"
#include "themes/ThemeLoader.h"

#include <QPainter>
#include <QSignalSpy>

using namespace zephyrola;
using namespace zephyrola::test;

// Stands in for the front end's state while the editor is shown.
class PictureAppState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool showThemeEditor MEMBER m_show NOTIFY showThemeEditorChanged)
public:
    bool m_show = true;
    Q_INVOKABLE void refreshMedia() {}
signals:
    void showThemeEditorChanged();
};

// The canvas's layer pictures come from the shared image cache, decoded once per version of a
// file: moving or resizing a layer decodes nothing, a replaced picture is decoded once, and layer
// sizes come from the files' headers. Counted with the cache's own decode counter.
class CanvasPicturesTest : public QObject
{
    Q_OBJECT

    // The editor worker of the screens shown, one for the test program as the program has one.
    EditorWorker m_worker;

    QString themes() const { return QDir::homePath() + "/Zephyrola/Media/MAME/Themes"; }

    // A picture with some content, so a screenshot shows where each layer is.
    static QByteArray picture(int width, int height, QColor colour, const QString &label)
    {
        QImage image(width, height, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        QLinearGradient fill(0, 0, width, height);
        fill.setColorAt(0, colour);
        fill.setColorAt(1, colour.darker(250));
        painter.setBrush(fill);
        painter.setPen(QPen(Qt::white, 4));
        painter.drawRoundedRect(QRectF(2, 2, width - 4, height - 4), 24, 24);
        QFont font;
        font.setPixelSize(height / 5);
        font.setBold(true);
        painter.setFont(font);
        painter.drawText(QRect(0, 0, width, height), Qt::AlignCenter, label);
        painter.end();
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }

    static QByteArray stars(int width, int height)
    {
        QImage image(width, height, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        for (int i = 0; i < 60; ++i)
            painter.fillRect((i * 173) % width, (i * 97) % height, 3, 3, Qt::white);
        painter.end();
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }

    static ThemeEditorModel *modelOf(ViewHarness &view) { return editorModelOf(view); }

    // Opens a theme listed on the screen; what went wrong, or empty.
    static QString openTheme(ViewHarness &view, const QString &name)
    {
        ThemeEditorModel *model = modelOf(view);
        // The theme list is read when the screen appears; the theme is opened from it.
        if (!QTest::qWaitFor([&] { return view.item("themeRow_" + name) != nullptr; }, 30000))
            return "no row for " + name;
        QSignalSpy opened(model, &ThemeEditorModel::openFinished);
        model->open(name);
        const QString asked = "status after the request: " + model->status();
        if (!opened.wait(60000))
            return "the open never finished; " + asked + "; now: " + model->status() +
                   "; busy: " + model->property("busy").toString();
        return opened.first().first().toBool() ? QString() : "the open failed: " + model->status();
    }

    static QQuickItem *pictureOf(ViewHarness &view, const QString &key)
    {
        return ViewHarness::find(view.item("layer_" + key), "layerPicture");
    }

    static bool ready(QQuickItem *image) { return image && image->property("status").toInt() == 1; }

    static void mouseDrag(ViewHarness &view, QPoint from, QPoint to)
    {
        zephyrola::test::mouseDrag(view, from, to, 10);
    }

    // Drags the selection's resize handle by delta, as the pointer does; false when it never shows.
    static bool dragResizeHandle(ViewHarness &view, QPoint delta)
    {
        QQuickItem *handle = view.item("resizeHandle");
        if (!handle || !QTest::qWaitFor([&] { return handle->isVisible(); }, 5000))
            return false;
        const QPoint corner =
            handle->mapToScene(QPointF(handle->width() / 2, handle->height() / 2)).toPoint();
        mouseDrag(view, corner, corner + delta);
        return true;
    }

    const QStringList m_pictured{"background", "artwork1", "artwork2", "artwork3", "overlay"};

    // Counts the change announcements of every property of an item and of the objects it holds
    // (its frame, picture, placeholders and transforms), each by "object.property".
    class ChangeCounter
    {
    public:
        explicit ChangeCounter(QObject *root) { watch(root, root->objectName()); }
        QStringList changed() const
        {
            QStringList names;
            for (const auto &[name, spy] : m_spies)
                if (spy->count() > 0)
                    names << name + " x" + QString::number(spy->count());
            return names;
        }
        int count(const QString &name) const
        {
            for (const auto &[watched, spy] : m_spies)
                if (watched == name)
                    return int(spy->count());
            return -1;
        }

    private:
        void watch(QObject *object, const QString &path)
        {
            const QMetaObject *meta = object->metaObject();
            for (int i = 0; i < meta->propertyCount(); ++i) {
                const QMetaProperty property = meta->property(i);
                if (property.hasNotifySignal())
                    m_spies.emplace_back(
                        path + "." + property.name(),
                        std::make_unique<QSignalSpy>(object, property.notifySignal()));
            }
            QSet<QObject *> children;
            for (QObject *child : object->children())
                children.insert(child);
            if (auto *item = qobject_cast<QQuickItem *>(object))
                for (QQuickItem *child : item->childItems())
                    children.insert(child);
            int n = 0;
            for (QObject *child : std::as_const(children))
                watch(child, path + "/" + child->metaObject()->className() + QString::number(n++));
        }
        std::vector<std::pair<QString, std::unique_ptr<QSignalSpy>>> m_spies;
    };

private slots:
    void initTestCase()
    {
        QVERIFY(makePackage(
            themes() + "/galaxian.zip",
            {{"Theme.xml",
              "<Theme><artwork1 x=\"230\" y=\"200\" type=\"Fade\"/>"
              "<artwork2 x=\"800\" y=\"560\" r=\"-8\"/><artwork3 x=\"230\" y=\"590\"/>"
              "<video x=\"640\" y=\"300\" w=\"400\" h=\"300\" bsize=\"4\" bcolor=\"0xFFCC00\" "
              "bshape=\"round\"/></Theme>"},
             {"Background.png", picture(1024, 768, QColor(20, 40, 110), "")},
             {"Artwork1.png", picture(320, 200, QColor(200, 60, 40), "GALAXIAN")},
             {"Artwork2.png", picture(300, 260, QColor(40, 160, 80), "1979")},
             {"Artwork3.png", picture(260, 180, QColor(150, 70, 190), "NAMCO")},
             {"Video.png", picture(460, 360, QColor(60, 60, 60), "")},
             {"Particle.png", stars(1024, 768)}}));
        QVERIFY(writeBytes(QDir::homePath() + "/Zephyrola/Databases/MAME/MAME.xml",
                           "<menu><game name=\"galaxian\"><description>Galaxian</description>"
                           "</game></menu>"));
    }

    // Opening reads the layer sizes from the files' headers: nothing is decoded for them.
    void sizesComeFromHeaders()
    {
        ImageCache pictures;
        ThemeLoader themes;
        ThemeEditorModel model(QDir::homePath() + "/Zephyrola", &pictures, &themes, &m_worker);
        model.reloadSystems();
        QSignalSpy opened(&model, &ThemeEditorModel::openFinished);
        model.open("galaxian");
        QVERIFY(opened.wait(60000));
        QVERIFY(model.doc());
        const int decodes = pictures.decodeCount();
        QCOMPARE(model.doc()->size(LayerKind::artworkLayer(1)), QSizeF(320, 200));
        QCOMPARE(model.doc()->size(LayerKind::artworkLayer(3)), QSizeF(260, 180));
        QCOMPARE(model.doc()->size(LayerKind::of(LayerKind::overlay)), QSizeF(460, 360));
        // A revision that leaves the file alone keeps its URL; a changed file gets a new one.
        const QUrl before = model.doc()->imageUrl("artwork2");
        model.doc()->addVideo();
        model.doc()->setAttribute("x", "10", LayerKind::artworkLayer(2));
        QCOMPARE(model.doc()->imageUrl("artwork2"), before);
        QCOMPARE(pictures.decodeCount(), decodes);
    }

    // A replaced file's former picture and, when the document goes, all of its pictures leave the
    // cache: they are never asked for again.
    void picturesLeaveTheCache()
    {
        ImageCache pictures;
        ThemeLoader themes;
        auto model = std::make_unique<ThemeEditorModel>(QDir::homePath() + "/Zephyrola", &pictures,
                                                        &themes, &m_worker);
        model->reloadSystems();
        QSignalSpy opened(model.get(), &ThemeEditorModel::openFinished);
        model->open("galaxian");
        QVERIFY(opened.wait(60000));
        ThemeDocument *doc = model->doc();
        QVERIFY(doc);
        QVERIFY(!doc->image(LayerKind::artworkLayer(1)).isNull());
        QVERIFY(!doc->image(LayerKind::artworkLayer(2)).isNull());
        const QUrl first = doc->imageUrl("artwork1");
        const QUrl second = doc->imageUrl("artwork2");
        QVERIFY(pictures.contains(first));
        QTemporaryDir pick;
        QVERIFY(writeBytes(pick.path() + "/new.png", picture(50, 40, Qt::cyan, "N")));
        QVERIFY(doc->replaceImageOf("artwork1", QUrl::fromLocalFile(pick.path() + "/new.png")));
        const QUrl replaced = doc->imageUrl("artwork1");
        QVERIFY(replaced != first);
        QVERIFY(!pictures.contains(first));
        QVERIFY(pictures.contains(second));
        QCOMPARE(doc->image(LayerKind::artworkLayer(1)).size(), QSize(50, 40));
        QVERIFY(pictures.contains(replaced));
        model.reset();
        QVERIFY(!pictures.contains(second));
        QVERIFY(!pictures.contains(replaced));
    }

    // Each gesture, then the pictures the canvas asked the cache to decode.
    void decodesPerGesture_data()
    {
        QTest::addColumn<QString>("gesture");
        QTest::addColumn<int>("decodes");
        QTest::newRow("move a layer: none") << "move" << 0;
        QTest::newRow("resize a layer: none") << "resize" << 0;
        QTest::newRow("move the video window: none") << "video" << 0;
        QTest::newRow("replace a picture: only the new one") << "replace" << 1;
        QTest::newRow("import an absent layer: only the new one") << "import" << 1;
        QTest::newRow("delete a layer: none") << "delete" << 0;
    }
    void decodesPerGesture()
    {
        QFETCH(QString, gesture);
        QFETCH(int, decodes);
        PictureAppState state;
        ViewHarness view("ThemeEditorView", {{"appState", QVariant::fromValue(&state)}},
                         QSize(1920, 1080), editorWorker(m_worker));
        QVERIFY2(view.ok(), qPrintable(view.error()));
        QVERIFY(view.show());
        QCOMPARE(openTheme(view, "galaxian"), QString());
        ThemeEditorModel *model = modelOf(view);
        for (const QString &key : m_pictured)
            QTRY_VERIFY_WITH_TIMEOUT(ready(pictureOf(view, key)), 30000);
        QMap<QString, QUrl> sources;
        for (const QString &key : m_pictured)
            sources.insert(key, pictureOf(view, key)->property("source").toUrl());
        const int before = view.pictures().decodeCount();

        QTemporaryDir pick;
        const QString newPicture = pick.path() + "/new.png";
        QVERIFY(writeBytes(newPicture, picture(120, 90, Qt::cyan, "NEW")));
        QString changed;
        if (gesture == "move") {
            // The particle layer covers the stage, so the artwork is chosen by its chip and
            // moved as the pointer would move it.
            model->setSelectedLayerKey("artwork1");
            for (int step = 1; step <= 20; ++step) {
                model->doc()->setCenter(QPointF(230 + step * 20, 200 + step * 10),
                                        LayerKind::artworkLayer(1));
                QCoreApplication::processEvents();
            }
        } else if (gesture == "resize") {
            // The handle lies over every layer: the real pointer resizes the selection.
            model->setSelectedLayerKey("artwork2");
            QVERIFY(dragResizeHandle(view, QPoint(120, 40)));
            const double scale = model->doc()->pendingScale().value("artwork2", 1.0);
            QVERIFY(scale > 1.2);
            // The inspector's scale slider follows the handle.
            QTRY_VERIFY(view.item("scaleSlider"));
            QVERIFY(std::abs(view.item("scaleSlider")->property("value").toDouble() - scale) <
                    1e-6);
        } else if (gesture == "video") {
            model->setSelectedLayerKey("video");
            QVERIFY(dragResizeHandle(view, QPoint(-60, 50)));
            QVERIFY(model->doc()->attribute("w", LayerKind::of(LayerKind::video)) != "400");
        } else if (gesture == "replace") {
            QVERIFY(model->doc()->replaceImageOf("artwork2", QUrl::fromLocalFile(newPicture)));
            changed = "artwork2";
        } else if (gesture == "import") {
            QVERIFY(model->doc()->replaceImageOf("artwork4", QUrl::fromLocalFile(newPicture)));
            changed = "artwork4";
        } else if (gesture == "delete") {
            QVERIFY(model->doc()->deleteLayerKey("artwork3"));
            QTRY_VERIFY(!view.item("layer_artwork3"));
        }

        if (!changed.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(ready(pictureOf(view, changed)), 30000);
            QCOMPARE(pictureOf(view, changed)->property("sourceSize").toSize().width() > 0, true);
            QCOMPARE(view.pictures().decodeCount(), before + decodes);
        }
        // Every other picture keeps its source and stays drawn; a reload would show as a new
        // source or a load in progress.
        for (const QString &key : m_pictured) {
            if (key == changed || (gesture == "delete" && key == "artwork3"))
                continue;
            // A new or deleted layer makes the canvas build its layers afresh: the pictures then
            // load again, from the cache.
            QTRY_VERIFY2_WITH_TIMEOUT(ready(pictureOf(view, key)), qPrintable(key), 30000);
            QCOMPARE(pictureOf(view, key)->property("source").toUrl(), sources.value(key));
        }
        // A replaced picture reaches the screen: the new layer's source names the new version.
        if (!changed.isEmpty() && sources.contains(changed))
            QVERIFY(pictureOf(view, changed)->property("source").toUrl() != sources.value(changed));
        // Whatever the gesture asked of the loading thread has finished by now: one more picture
        // loaded after it shows the count the gesture left.
        QVERIFY(model->doc()->replaceImageOf("artwork1", QUrl::fromLocalFile(newPicture)));
        QTRY_VERIFY_WITH_TIMEOUT(ready(pictureOf(view, "artwork1")) &&
                                     pictureOf(view, "artwork1")->property("source").toUrl() !=
                                         sources.value("artwork1"),
                                 30000);
        QCOMPARE(view.pictures().decodeCount(), before + decodes + 1);
    }

    // Moving one layer changes that layer's item alone: no property of another layer's item or of
    // what it holds announces a change while the layer moves across the stage.
    void moveLeavesOtherLayersAlone_data()
    {
        QTest::addColumn<QString>("moved");
        QTest::addColumn<QStringList>("following"); // layers that move with it
        QTest::newRow("an artwork") << "artwork1" << QStringList();
        QTest::newRow("the video window with its overlay") << "video" << QStringList{"overlay"};
    }
    void moveLeavesOtherLayersAlone()
    {
        QFETCH(QString, moved);
        QFETCH(QStringList, following);
        PictureAppState state;
        ViewHarness view("ThemeEditorView", {{"appState", QVariant::fromValue(&state)}},
                         QSize(1920, 1080), editorWorker(m_worker));
        QVERIFY2(view.ok(), qPrintable(view.error()));
        QVERIFY(view.show());
        QCOMPARE(openTheme(view, "galaxian"), QString());
        ThemeEditorModel *model = modelOf(view);
        for (const QString &key : m_pictured)
            QTRY_VERIFY_WITH_TIMEOUT(ready(pictureOf(view, key)), 30000);
        model->setSelectedLayerKey(moved);
        QSignalSpy frames(view.window(), &QQuickWindow::frameSwapped);
        QVERIFY(frames.wait(10000));

        const QStringList keys = view.item("themeCanvas")
                                     ->property("controller")
                                     .value<ThemeCanvasController *>()
                                     ->layerKeys();
        QCOMPARE(keys.size(), 7);
        // Every picture any layer holds (the particle layer's too) has finished loading, and the
        // frame after shows it: a load that ends during the move is not the move's doing.
        const auto loading = [&] {
            for (const QString &key : keys) {
                QQuickItem *item = view.item("layer_" + key);
                if (!item)
                    continue;
                for (QQuickItem *image : item->findChildren<QQuickItem *>()) {
                    if (image->inherits("QQuickImageBase") &&
                        (image->property("status").toInt() == 2 ||
                         (image->property("status").toInt() == 0 &&
                          !image->property("source").toUrl().isEmpty())))
                        return true;
                }
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(!loading(), 30000);
        frames.clear();
        QVERIFY(frames.wait(10000));
        std::map<QString, std::unique_ptr<ChangeCounter>> counters;
        for (const QString &key : keys) {
            QQuickItem *item = view.item("layer_" + key);
            QVERIFY2(item, qPrintable(key));
            counters[key] = std::make_unique<ChangeCounter>(item);
        }
        QQuickItem *movedItem = view.item("layer_" + moved);
        const auto kind = LayerKind::fromKey(moved);
        const QPointF start = model->doc()->center(*kind);
        for (int step = 1; step <= 20; ++step) {
            // The particle layer covers the stage: the layer is moved as a drag moves it.
            model->doc()->setCenter(start + QPointF(step * 15, step * 8), *kind);
            frames.clear();
            QVERIFY(frames.wait(10000));
        }
        QCOMPARE(counters[moved]->count("layer_" + moved + ".x"), 20);
        QCOMPARE(counters[moved]->count("layer_" + moved + ".y"), 20);
        QVERIFY(movedItem->x() > 0);
        for (const QString &key : keys) {
            if (key == moved || following.contains(key))
                continue;
            QVERIFY2(counters[key]->changed().isEmpty(),
                     qPrintable(key + " changed: " + counters[key]->changed().join(", ")));
        }
    }

    // Every chip shows its layer's icon, drawn from the editor's own pictures.
    void chipIcons()
    {
        PictureAppState state;
        ViewHarness view("ThemeEditorView", {{"appState", QVariant::fromValue(&state)}},
                         QSize(1920, 1080), editorWorker(m_worker));
        QVERIFY2(view.ok(), qPrintable(view.error()));
        QVERIFY(view.show());
        QCOMPARE(openTheme(view, "galaxian"), QString());
        const QMap<QString, QString> icons{{"background", "editor-rectangle-fill.svg"},
                                           {"video", "editor-play-rectangle.svg"},
                                           {"overlay", "editor-square-on-square.svg"},
                                           {"artwork1", "editor-photo.svg"},
                                           {"artwork2", "editor-photo.svg"},
                                           {"artwork3", "editor-photo.svg"},
                                           {"artwork4", "editor-plus-circle.svg"},
                                           {"particle", "editor-sparkles.svg"}};
        for (auto it = icons.cbegin(); it != icons.cend(); ++it) {
            QQuickItem *icon = ViewHarness::find(view.item("chip_" + it.key()), "chipIcon");
            QVERIFY2(icon, qPrintable(it.key()));
            QVERIFY2(icon->property("source").toUrl().toString().endsWith(it.value()),
                     qPrintable(icon->property("source").toUrl().toString()));
            QTRY_VERIFY2(ready(icon), qPrintable(it.value()));
            QVERIFY(icon->width() > 0);
        }
        // The absent layer's icon is dimmed with its text.
        QVERIFY(ViewHarness::find(view.item("chip_artwork4"), "chipIcon")->opacity() < 1);
        QCOMPARE(ViewHarness::find(view.item("chip_artwork1"), "chipIcon")->opacity(), 1.0);

        modelOf(view)->setSelectedLayerKey("artwork2");
        for (const QSize size : {QSize(1920, 1080), QSize(1280, 800)}) {
            view.resize(size);
            QTRY_VERIFY(ready(pictureOf(view, "artwork2")));
            // The smaller shot shows the preview buttons (Replay and Stop) once the entry ran.
            if (size.width() < 1920) {
                QMetaObject::invokeMethod(view.item("playButton"), "clicked");
                QTRY_VERIFY(view.item("stopButton")->isVisible());
                QTRY_COMPARE_WITH_TIMEOUT(
                    view.item("layer_artwork1")->property("entryProgress").toDouble(), 1.0, 30000);
            }
            QTest::qWait(200);
            const QImage shot = view.window()->grabWindow();
            QVERIFY(!shot.isNull());
            QVERIFY(distinctColours(shot) > 20);
            shot.save(screenshotPath(
                QStringLiteral("theme_editor_layers_%1x%2").arg(size.width()).arg(size.height())));
        }
    }
};

ZEPHYROLA_TEST_MAIN(CanvasPicturesTest)
#include "tst_canvaspictures.moc"
