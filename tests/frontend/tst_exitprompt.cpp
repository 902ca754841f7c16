/*
 * Checks how the exit prompt view draws itself from the front-end artwork found in a temporary
 * home folder, and how it falls back to text and drawn shapes where artwork is missing or
 * unreadable. Each test points HOME at a fresh temporary directory, writes solid-colour PNGs into
 * the front-end images folder, then opens ExitPromptView through ViewHarness with a selection
 * property. It then checks which items are visible, their sizes, opacity and scale, and sampled
 * pixel colours. The data rows encode file-name variants as prefixes, which the test body decodes
 * before writing.
 */
#include "../themes/ViewHarness.h"
#include "core/LibraryFolders.h"
#include "TestMain.h"

#include <QImage>
#include <QPainter>

using zephyrola::test::ViewHarness;

namespace {

// Artwork of a front-end media pack: each file a plain colour of its own size.
struct Art
{
    const char *name;
    // Pixel size of the saved image; the expected on-screen sizes checked below follow from these.
    QSize size;
    QColor colour;
};
// Looked up by the canonical name of each data entry, whatever case was actually written to disk.
const Art kArt[] = {
    {"Menu_Exit_Background.png", {400, 300}, QColor(0, 0, 200)},
    {"Text_Exit_WouldYouLikeToExit.png", {600, 100}, QColor(200, 0, 0)},
    {"Text_Exit_Yes.png", {200, 80}, QColor(0, 200, 0)},
    {"Text_Exit_No.png", {160, 40}, QColor(200, 200, 0)},
    {"Menu_Exit_Arrow.png", {40, 40}, QColor(200, 0, 200)},
};

// Returns null for a null parent instead of searching; otherwise findChild searches all
// descendants by object name.
QQuickItem *child(QQuickItem *parent, const char *name)
{
    return parent ? parent->findChild<QQuickItem *>(name) : nullptr;
}

} // namespace

class TestExitPrompt : public QObject
{
    Q_OBJECT

private slots:
    // Picks Qt Quick's software renderer before any view is created, so the window grabs below
    // have pixels to read.
    void initTestCase() { qputenv("QT_QUICK_BACKEND", "software"); }

    // Each row gives the files to write and the selection passed to the view, where 0 marks yes
    // and 1 marks no.
    void artwork_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<int>("selection");

        QTest::newRow("no artwork, yes marked") << QStringList{} << 0;
        QTest::newRow("no artwork, no marked") << QStringList{} << 1;
        // 7 matches neither choice index, so both markers should be hidden and both labels dimmed.
        QTest::newRow("no artwork, nothing marked") << QStringList{} << 7;
        QTest::newRow("only the arrow") << QStringList{"Menu_Exit_Arrow.png"} << 0;
        QTest::newRow("full set, no marked")
            << QStringList{"Menu_Exit_Background.png", "Text_Exit_WouldYouLikeToExit.png",
                           "Text_Exit_Yes.png", "Text_Exit_No.png", "Menu_Exit_Arrow.png"}
            << 1;
        QTest::newRow("labels without arrow or header")
            << QStringList{"Text_Exit_Yes.png", "Text_Exit_No.png"} << 0;
        // Front-end packs are made where names ignore case.
        QTest::newRow("full set in lower case")
            << QStringList{"lower:Menu_Exit_Background.png",
                           "lower:Text_Exit_WouldYouLikeToExit.png", "lower:Text_Exit_Yes.png",
                           "lower:Text_Exit_No.png", "lower:Menu_Exit_Arrow.png"}
            << 0;
        // Written as Text_Exit_Yes.PNG and Menu_Exit_Arrow.PNG, but still expected to be found.
        QTest::newRow("capital extensions")
            << QStringList{"upper-ext:Text_Exit_Yes.png", "upper-ext:Menu_Exit_Arrow.png"} << 1;
        // The file exists but is not a valid image, so the background is expected to stay hidden.
        QTest::newRow("unreadable background falls back to black")
            << QStringList{"broken:Menu_Exit_Background.png"} << 0;
    }

    void artwork()
    {
        QFETCH(QStringList, files);
        QFETCH(int, selection);

        // A home of its own per row, so no image loaded by another row is reused.
        QTemporaryDir home;
        // Set before the folder is asked for, so the folder lies under this row's temporary home.
        qputenv("HOME", home.path().toUtf8());
        const QString folder = zephyrola::frontendImagesFolder();
        QVERIFY(QDir().mkpath(folder));
        QSet<QString> present;
        for (const QString &entry : files) {
            // mid(7) strips "broken:". The entry is never added to present, so the checks expect
            // it to count as absent.
            if (entry.startsWith("broken:")) {
                QFile f(folder + "/" + entry.mid(7));
                QVERIFY(f.open(QIODevice::WriteOnly));
                f.write("not a png");
                continue;
            }
            // Text after the last colon, for example "lower:Text_Exit_No.png" gives
            // "Text_Exit_No.png"; names without a prefix are unchanged.
            const QString name = entry.section(u':', -1);
            QString onDisk = name;
            // lower: writes the whole name in lower case; upper-ext: chopped(3) drops "png" and
            // appends "PNG".
            if (entry.startsWith("lower:"))
                onDisk = name.toLower();
            else if (entry.startsWith("upper-ext:"))
                onDisk = name.chopped(3) + "PNG";
            for (const Art &art : kArt) {
                if (name != art.name)
                    continue;
                QImage image(art.size, QImage::Format_RGB32);
                image.fill(art.colour);
                QVERIFY(image.save(folder + "/" + onDisk, "PNG"));
                // Records the canonical name, so the visibility checks expect artwork to be used
                // even when the name on disk differs in case.
                present.insert(art.name);
            }
        }

        ViewHarness view("ExitPromptView", {{"selection", selection}});
        QVERIFY2(view.ok(), qPrintable(view.error()));
        QVERIFY(view.show());

        QQuickItem *background = view.item("exitBackground");
        QVERIFY(background);
        // The background has no text fallback: it is either shown from artwork or hidden.
        QCOMPARE(background->isVisible(), present.contains("Menu_Exit_Background.png"));

        const bool headerArt = present.contains("Text_Exit_WouldYouLikeToExit.png");
        // Image and text are exclusive. The text keeps its string even while hidden.
        QCOMPARE(view.item("headerImage")->isVisible(), headerArt);
        QCOMPARE(view.item("headerText")->isVisible(), !headerArt);
        QCOMPARE(view.item("headerText")->property("text").toString(),
                 QString("Would you like to exit?"));
        // 600x100 artwork is expected at 300x50.
        if (headerArt)
            QCOMPARE(view.item("headerImage")->size(), QSizeF(300, 50));

        // index is the selection value that marks this choice. artSize matches the artwork fitted
        // to a height of 50 without enlarging: 200x80 gives 125x50, while 160x40 stays 160x40.
        const struct
        {
            const char *choice, *file, *text;
            int index;
            QSizeF artSize;
        } choices[] = {{"choiceYes", "Text_Exit_Yes.png", "Yes", 0, {125, 50}},
                       {"choiceNo", "Text_Exit_No.png", "No", 1, {160, 40}}};
        const bool arrowArt = present.contains("Menu_Exit_Arrow.png");
        for (const auto &c : choices) {
            QQuickItem *choice = view.item(c.choice);
            QVERIFY(choice);
            const bool selected = selection == c.index;
            QQuickItem *marker = child(choice, "marker");
            // The marker is hidden by opacity, not visibility, which is why its width stays above
            // zero below.
            QCOMPARE(marker->opacity(), selected ? 1.0 : 0.0);
            QCOMPARE(child(marker, "markerImage")->isVisible(), arrowArt);
            QCOMPARE(child(marker, "markerArrow")->isVisible(), !arrowArt);
            // 40x40 arrow artwork is expected at 34x34.
            if (arrowArt)
                QCOMPARE(child(marker, "markerImage")->size(), QSizeF(34, 34));
            // Hidden markers keep their room.
            QVERIFY(marker->width() > 0);

            QQuickItem *label = child(choice, "label");
            const bool labelArt = present.contains(c.file);
            QCOMPARE(child(label, "labelImage")->isVisible(), labelArt);
            QCOMPARE(child(label, "labelText")->isVisible(), !labelArt);
            QCOMPARE(child(label, "labelText")->property("text").toString(), QString(c.text));
            if (labelArt)
                QCOMPARE(child(label, "labelImage")->size(), c.artSize);
            // Polled until the values settle, since they may be reached over time. Unmarked labels
            // are dimmed to 0.7 and keep scale 1.0.
            QTRY_COMPARE(label->opacity(), selected ? 1.0 : 0.7);
            QTRY_COMPARE(label->scale(), selected ? 1.08 : 1.0);
        }
        QCOMPARE(view.item("exitHint")->property("text").toString(),
                 QString::fromUtf8("←  →  choose      Return  confirm      Esc  cancel"));

        // Clears HOME so later tests do not point at the directory the QTemporaryDir removes when
        // it goes out of scope.
        qputenv("HOME", QByteArray());
    }

    // The background keeps its aspect ratio; the bands beside it stay black.
    void backgroundIsLetterboxed()
    {
        QTemporaryDir home;
        qputenv("HOME", home.path().toUtf8());
        const QString folder = zephyrola::frontendImagesFolder();
        QVERIFY(QDir().mkpath(folder));
        QImage image(QSize(400, 300), QImage::Format_RGB32);
        image.fill(QColor(0, 0, 200));
        QVERIFY(image.save(folder + "/Menu_Exit_Background.png"));

        // 400x300 fitted to 1600x900 keeps 4:3, giving 1200x900 with 200-pixel bands on each side.
        ViewHarness view("ExitPromptView", {{"selection", 0}}, QSize(1600, 900));
        QVERIFY2(view.ok(), qPrintable(view.error()));
        QVERIFY(view.show());
        QQuickItem *background = view.item("exitBackground");
        QCOMPARE(background->property("paintedWidth").toReal(), 1200.0);
        QCOMPARE(background->property("paintedHeight").toReal(), 900.0);
        const QImage frame = view.window()->grabWindow();
        // x 50 and x 1550 lie inside the side bands. (250, 100) lies inside the painted image,
        // which spans x 200 to 1400.
        QCOMPARE(QColor(frame.pixel(50, 450)), QColor(Qt::black));
        QCOMPARE(QColor(frame.pixel(1550, 450)), QColor(Qt::black));
        QCOMPARE(QColor(frame.pixel(250, 100)), QColor(0, 0, 200));
    }

    // The drawn arrow appears in yellow before the marked choice only.
    void drawnArrowIsYellow_data()
    {
        QTest::addColumn<int>("selection");
        QTest::newRow("yes marked") << 0;
        QTest::newRow("no marked") << 1;
    }
    void drawnArrowIsYellow()
    {
        QFETCH(int, selection);
        QTemporaryDir home;
        qputenv("HOME", home.path().toUtf8());
        // No artwork is written, so each marker uses the drawn markerArrow.
        ViewHarness view("ExitPromptView", {{"selection", selection}});
        QVERIFY(view.ok());
        QVERIFY(view.show());
        const QImage frame = view.window()->grabWindow();
        for (const char *name : {"choiceYes", "choiceNo"}) {
            const QRectF arrow = ViewHarness::sceneRect(child(view.item(name), "markerArrow"));
            QVERIFY(arrow.width() > 4 && arrow.height() > 4);
            // Samples 2 pixels left of the arrow's centre in the grabbed frame.
            const QColor centre = frame.pixelColor(arrow.center().toPoint() - QPoint(2, 0));
            // True for choiceYes when selection is 0 and for choiceNo when it is 1; for example,
            // selection 1 with choiceNo gives false == false.
            const bool marked = (selection == 0) == (QByteArray(name) == "choiceYes");
            if (marked)
                QVERIFY2(centre.red() > 200 && centre.green() > 200 && centre.blue() < 80,
                         qPrintable(centre.name()));
            else
                QCOMPARE(centre, QColor(Qt::black));
        }
    }

    // Switching the mark changes only opacity and scale; the labels stay where they are.
    void labelsDoNotMove()
    {
        QTemporaryDir home;
        qputenv("HOME", home.path().toUtf8());
        ViewHarness view("ExitPromptView", {{"selection", 0}});
        QVERIFY(view.ok());
        QVERIFY(view.show());
        const auto centres = [&] {
            QList<QPointF> points;
            for (const char *name : {"choiceYes", "choiceNo"})
                points << ViewHarness::sceneRect(child(view.item(name), "label")).center();
            return points;
        };
        const QList<QPointF> before = centres();
        // Moves the mark from yes to no on the live view.
        view.root()->setProperty("selection", 1);
        // Waits until the newly marked label has finished scaling before measuring again.
        QTRY_COMPARE(child(view.item("choiceNo"), "label")->scale(), 1.08);
        const QList<QPointF> after = centres();
        for (int i = 0; i < 2; ++i) {
            QVERIFY(qAbs(before[i].x() - after[i].x()) < 0.5);
            QVERIFY(qAbs(before[i].y() - after[i].y()) < 0.5);
        }
        // The panel sits in the 1920x1080 frame, 60 below the middle.
        const QRectF panel = ViewHarness::sceneRect(view.item("exitPanel"));
        // 960 is half of 1920; 600 is 540, half of 1080, plus 60.
        QVERIFY(qAbs(panel.center().x() - 960) < 1);
        QVERIFY(qAbs(panel.center().y() - 600) < 1);
    }
};

ZEPHYROLA_TEST_MAIN(TestExitPrompt)
#include "tst_exitprompt.moc"
