#include "EditorFixtures.h"
#include "EditorViewGestures.h"
#include "TestMain.h"
#include "editor/ThemeCanvasController.h"
#include "editor/ThemeEditorModel.h"

#include <QJSValue>
#include <QSignalSpy>
#include <QtQuickTest/quicktest.h>

using namespace zephyrola;
using namespace zephyrola::test;

// Stands in for the front end's state: the flag that shows the editor and the media refresh.
class FakeAppState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool showThemeEditor MEMBER m_show NOTIFY showThemeEditorChanged)
public:
    bool m_show = true;
    int refreshes = 0;
    Q_INVOKABLE void refreshMedia() { ++refreshes; }
signals:
    void showThemeEditorChanged();
};

class ThemeEditorViewTest : public QObject
{
    Q_OBJECT

    // The editor worker of the screens shown, one for the test program as the program has one.
    EditorWorker m_worker;

    QString themes() const { return QDir::homePath() + "/Zephyrola/Media/MAME/Themes"; }

    static ThemeEditorModel *modelOf(ViewHarness &view) { return editorModelOf(view); }

    // Opens a theme as the user does it, by a click on its row; what went wrong, or empty.
    static QString openTheme(ViewHarness &view, const QString &name)
    {
        ThemeEditorModel *model = modelOf(view);
        QSignalSpy opened(model, &ThemeEditorModel::openFinished);
        // The theme list is read when the screen appears; the theme is opened from it.
        if (!QTest::qWaitFor([&] { return view.item("themeRow_" + name) != nullptr; }, 30000))
            return "no row for " + name;
        QQuickItem *row = view.item("themeRow_" + name);
        // On a loaded machine the list may still be laid out: click where the row will stay.
        if (!QQuickTest::qWaitForPolish(view.window(), 30000) ||
            !QTest::qWaitFor([&] { return row->isVisible() && row->width() > 0; }, 30000))
            return "the row was never laid out";
        const QPointF centre = row->mapToScene(QPointF(row->width() / 2, row->height() / 2));
        QTest::mouseClick(view.window(), Qt::LeftButton, {}, centre.toPoint());
        // The click delivers pending events: the answer may already have come.
        if (opened.isEmpty() && !opened.wait(60000))
            return "the click opened nothing; status: " + model->status();
        if (!opened.first().first().toBool())
            return "opening failed; status: " + model->status();
        return {};
    }

    static void mouseDrag(ViewHarness &view, QPoint from, QPoint to)
    {
        zephyrola::test::mouseDrag(view, from, to, 5);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(makePackage(themes() + "/pacman.zip",
                            {{"Theme.xml", "<Theme><artwork1 x=\"300\" y=\"300\" type=\"Fade\"/>"
                                           "<video x=\"700\" y=\"400\"/></Theme>"},
                             {"Artwork1.png", imageBytes(200, 100, "PNG", Qt::yellow)},
                             {"Background.png", imageBytes(64, 48, "PNG", Qt::darkBlue)}}));
        QVERIFY(writeBytes(QDir::homePath() + "/Zephyrola/Databases/MAME/MAME.xml",
                           "<menu><game name=\"pacman\"><description>Pac-Man</description></game>"
                           "</menu>"));
    }

    void emptyScreen()
    {
        FakeAppState state;
        ViewHarness view("ThemeEditorView", {{"appState", QVariant::fromValue(&state)}},
                         QSize(1280, 800), editorWorker(m_worker));
        QVERIFY2(view.ok(), qPrintable(view.error()));
        QVERIFY(view.show());
        QVERIFY(!view.item("saveButton")->isEnabled());
        QVERIFY(view.item("canvasPlaceholder")->isVisible());
        QVERIFY(view.item("noLayer")->isVisible());
        // The list comes once its titles have been read.
        QTRY_COMPARE_WITH_TIMEOUT(view.item("themeCount")->property("text").toString(), "1 themes",
                                  60000);
        QQuickItem *row = view.item("themeRow_pacman");
        QVERIFY(row);
        // Ctrl+S with nothing open does nothing.
        view.window()->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(view.window()));
        QTest::keyClick(view.window(), Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(modelOf(view)->status(), QString());
        view.item("searchField")->setProperty("text", "zzz");
        QMetaObject::invokeMethod(view.item("searchField"), "textEdited");
        QCOMPARE(view.item("themeCount")->property("text").toString(), "0 themes");
    }

    void editSaveAndClose()
    {
        FakeAppState state;
        ViewHarness view("ThemeEditorView", {{"appState", QVariant::fromValue(&state)}},
                         QSize(1920, 1080), editorWorker(m_worker));
        QVERIFY2(view.ok(), qPrintable(view.error()));
        QVERIFY(view.show());
        view.window()->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(view.window()));
        QCOMPARE(openTheme(view, "pacman"), QString());
        ThemeEditorModel *model = modelOf(view);
        QVERIFY(view.item("saveButton")->isEnabled());
        QCOMPARE(view.item("subtitle")->property("text").toString(),
                 QString::fromUtf8("\u00B7 MAME / pacman"));

        // Drag Artwork 1 by 40 stage units to the right with the real mouse.
        const QPoint from = onStage(view, QPointF(300, 300));
        const QPoint to = onStage(view, QPointF(340, 300));
        mouseDrag(view, from, to);
        QCOMPARE(model->selectedLayerKey(), "artwork1");
        const QString x = model->doc()->attribute("x", LayerKind::artworkLayer(1));
        QVERIFY2(std::abs(x.toDouble() - 340) < 1.5, qPrintable(x));
        // The inspector follows the drag and shows the unknown animation keyword as an option.
        QTRY_VERIFY(view.item("field_x"));
        QCOMPARE(view.item("field_x")->property("text").toString(), x);
        QCOMPARE(view.item("inspectorTitle")->property("text").toString(), "Artwork 1");
        QCOMPARE(view.item("picker_type")->property("currentText").toString(), "Fade");
        QCOMPARE(view.item("picker_type")->property("count").toInt(), 13);

        QSignalSpy saved(model, &ThemeEditorModel::saveFinished);
        // The shortcut acts in the window that has the focus.
        QVERIFY(QTest::qWaitForWindowActive(view.window()));
        QTRY_VERIFY(view.item("saveButton")->isEnabled());
        QTest::keyClick(view.window(), Qt::Key_S, Qt::ControlModifier);
        QVERIFY(!saved.isEmpty() || saved.wait(60000));
        QCOMPARE(view.item("status")->property("text").toString(),
                 QString::fromUtf8("Saved \u201Cpacman\u201D."));
        const QByteArray hash = fileHash(themes() + "/pacman.zip");

        // Unsaved moves are dropped by Ctrl+W without a question; the package stays as saved.
        mouseDrag(view, to, onStage(view, QPointF(500, 500)));
        QVERIFY(model->doc()->attribute("x", LayerKind::artworkLayer(1)) != x);
        QTest::keyClick(view.window(), Qt::Key_W, Qt::ControlModifier);
        QCOMPARE(state.m_show, false);
        QCOMPARE(state.refreshes, 1);
        QCOMPARE(fileHash(themes() + "/pacman.zip"), hash);
    }

    void importThroughTheChooser()
    {
        FakeAppState state;
        ViewHarness view("ThemeEditorView", {{"appState", QVariant::fromValue(&state)}},
                         QSize(1280, 800), editorWorker(m_worker));
        QVERIFY2(view.ok(), qPrintable(view.error()));
        QVERIFY(view.show());
        QCOMPARE(openTheme(view, "pacman"), QString());
        QTemporaryDir pick;
        const QString picture = pick.path() + "/new.jpg";
        QVERIFY(writeBytes(picture, imageBytes(50, 40, "JPEG")));
        QJSValue chooser =
            view.engine()->evaluate(QStringLiteral("(function(key) { return '%1'; })")
                                        .arg(QUrl::fromLocalFile(picture).toString()));
        view.root()->setProperty("chooseImage", QVariant::fromValue(chooser));

        QQuickItem *chip = view.item("chip_artwork2");
        QVERIFY(chip);
        QTest::mouseClick(
            view.window(), Qt::LeftButton, {},
            chip->mapToScene(QPointF(chip->width() / 2, chip->height() / 2)).toPoint());
        ThemeEditorModel *model = modelOf(view);
        QCOMPARE(model->selectedLayerKey(), "artwork2");
        QVERIFY(model->doc()->hasLayer(LayerKind::artworkLayer(2)));
        QTRY_COMPARE(view.item("importButton")->property("text").toString(),
                     QString::fromUtf8("Replace\u2026"));
        QVERIFY(view.item("deleteButton")->isVisible());
        QTRY_VERIFY(view.item("layer_artwork2"));

        // The preview: off at first (every layer in place), Play starts the entries, Stop settles.
        QQuickItem *animated = view.item("layer_artwork1");
        QVERIFY(animated);
        QCOMPARE(animated->property("entryProgress").toDouble(), 1.0);
        QQuickItem *play = view.item("playButton");
        QTest::mouseClick(
            view.window(), Qt::LeftButton, {},
            play->mapToScene(QPointF(play->width() / 2, play->height() / 2)).toPoint());
        QCOMPARE(play->property("text").toString(), "Replay");
        // The fade starts from nothing: the layer is on its way in.
        QVERIFY(animated->property("entryProgress").toDouble() < 1.0);
        QQuickItem *stop = view.item("stopButton");
        QVERIFY(stop->isVisible());
        QTest::mouseClick(
            view.window(), Qt::LeftButton, {},
            stop->mapToScene(QPointF(stop->width() / 2, stop->height() / 2)).toPoint());
        QCOMPARE(animated->property("entryProgress").toDouble(), 1.0);
        QCOMPARE(play->property("text").toString(), "Play");

        // Screenshots of the editor with a real theme, for a person to look at.
        for (const QSize size : {QSize(1920, 1080), QSize(1280, 800)}) {
            view.resize(size);
            QTest::qWait(300);
            const QImage shot = view.window()->grabWindow();
            QVERIFY(!shot.isNull());
            QVERIFY(distinctColours(shot) > 3);
            shot.save(screenshotPath(
                QStringLiteral("theme_editor_%1x%2").arg(size.width()).arg(size.height())));
        }
    }
};

ZEPHYROLA_TEST_MAIN(ThemeEditorViewTest)
#include "tst_themeeditorview.moc"
