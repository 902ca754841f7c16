/*
 * Tests the inspector column by driving the QML "InspectorView" with real clicks and keystrokes,
 * then checking both what it shows and what the ThemeDocument holds afterwards. Each test first
 * calls open(), which packs the given files into a zip and opens it as a document, and then
 * show(), which loads the view for one layer key. Both return null on failure, so a test can stop
 * with QVERIFY. Data-driven tests take their cases from the matching _data slot. All documents
 * read pictures through one member cache, which outlives each document because tests keep
 * documents only as locals.
 */
#include "../themes/ViewHarness.h"
#include "EditorFixtures.h"
#include "TestMain.h"
#include "core/ImageCache.h"
#include "editor/ThemeDocument.h"

#include <QQuickItem>

using namespace zephyrola;
using namespace zephyrola::test;

// The inspector column shown for one layer of an open theme: what it shows and what each edit
// writes into the document.
class InspectorTest : public QObject
{
    Q_OBJECT

    int m_count = 0;
    // The cache the documents read their pictures through.
    ImageCache m_pictures;

    // Returns null when the package cannot be written, otherwise whatever ThemeDocument::open
    // gives, which callers also check for null.
    std::unique_ptr<ThemeDocument> open(const QMap<QString, QByteArray> &files)
    {
        // The counter gives each call a new system name, Insp1, Insp2 and so on, so a package from
        // one test row never sits in the folder of the next.
        const QString system = QStringLiteral("Insp%1").arg(++m_count);
        const QString zip = themesFolder(system) + "/t.zip";
        if (!makePackage(zip, files))
            return nullptr;
        return ThemeDocument::open(system, "t", zip, &m_pictures);
    }

    // Passes the document, the layer key and that layer's title into the view at 320 x 900 points;
    // the key must be one LayerKind::fromKey knows, as its result is dereferenced here.
    static std::unique_ptr<ViewHarness> show(ThemeDocument *doc, const QString &key)
    {
        auto view =
            std::make_unique<ViewHarness>("InspectorView",
                                          QVariantMap{{"doc", QVariant::fromValue(doc)},
                                                      {"layerKey", key},
                                                      {"title", LayerKind::fromKey(key)->title()}},
                                          QSize(320, 900));
        // The view is returned only when it loaded, was shown and its window became active; key
        // and mouse clicks go to the window, and typing reaches a field only once the window holds
        // focus.
        if (view->ok() && view->show()) {
            view->window()->requestActivate();
            if (QTest::qWaitForWindowActive(view->window()))
                return view;
        }
        return nullptr;
    }

    // The shown item whose text is `text`, if any.
    static QQuickItem *shownText(QQuickItem *from, const QString &text)
    {
        // A hidden item ends the search below it, so labels inside a hidden section count as
        // absent even though their items exist.
        if (!from || !from->isVisible())
            return nullptr;
        if (from->property("text").toString() == text)
            return from;
        for (QQuickItem *child : from->childItems())
            if (QQuickItem *hit = shownText(child, text))
                return hit;
        return nullptr;
    }

    static void click(ViewHarness &view, QQuickItem *item)
    {
        // Clicks the item's centre, mapped into scene coordinates and rounded to whole pixels.
        QTest::mouseClick(
            view.window(), Qt::LeftButton, {},
            item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    }

    // Types `text` key by key into the window's focused item.
    static void type(ViewHarness &view, const QString &text)
    {
        // Each character is narrowed to Latin-1 for QTest's char overload, so only Latin-1 text
        // can be typed this way.
        for (const QChar c : text)
            QTest::keyClick(view.window(), c.toLatin1());
    }

    static QString text(ViewHarness &view, const QString &objectName)
    {
        QQuickItem *item = view.item(objectName);
        return item ? item->property("text").toString() : QStringLiteral("<none>");
    }

private slots:
    // The last row asks for the particle layer with no Particle.png in the package, so the view
    // shows an absent layer.
    void layersWithoutAttributes_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("present");
        QTest::addColumn<QString>("note");
        QTest::newRow("background")
            << "background" << true << "Fills the whole screen. Replace or delete only.";
        QTest::newRow("particle") << "particle" << true
                                  << "Full-canvas overlay. Replace or delete only.";
        QTest::newRow("particle missing")
            << "particle" << false << "Full-canvas overlay. Replace or delete only.";
    }
    void layersWithoutAttributes()
    {
        QFETCH(QString, key);
        QFETCH(bool, present);
        QFETCH(QString, note);
        // Background.png is always packed, so the background row tests a present layer; artwork1
        // gives the theme an element outside the layers under test.
        QMap<QString, QByteArray> files{{"Theme.xml", "<Theme><artwork1 x=\"5\"/></Theme>"},
                                        {"Background.png", imageBytes(64, 48)}};
        if (present)
            files.insert("Particle.png", imageBytes(64, 48));
        auto doc = open(files);
        QVERIFY(doc);
        auto view = show(doc.get(), key);
        QVERIFY(view);
        QCOMPARE(text(*view, "inspectorTitle"), LayerKind::fromKey(key)->title());
        QVERIFY(view->item("note")->isVisible());
        QCOMPARE(text(*view, "note"), note);
        // The button reads "Replace…" for a layer that has its picture and "Import…" for one that
        // has none, and Delete is shown only in the first case.
        QCOMPARE(text(*view, "importButton"),
                 present ? QString::fromUtf8("Replace\u2026") : QString::fromUtf8("Import\u2026"));
        QCOMPARE(view->item("deleteButton")->isVisible(), present);
        // No sections: nothing to position, size or animate.
        for (const char *label : {"Position", "Size", "Animation", "Center X", "Rotation"})
            QVERIFY2(!shownText(view->root(), label), label);
        // The field item exists in the view but is hidden, so it is found and checked for
        // visibility rather than for absence.
        QVERIFY(!view->item("field_x")->isVisible());
    }

    // The bezel's position fields are its offsets from the video window; its rotation and
    // animation are the video window's.
    void bezelOffsets()
    {
        // The video window is centred at (600, 300) with offsets (-4, 9); only Video.png is
        // packed.
        auto doc = open({{"Theme.xml", "<Theme><video x=\"600\" y=\"300\" r=\"15\" "
                                       "overlayoffsetx=\"-4\" overlayoffsety=\"9\"/></Theme>"},
                         {"Video.png", imageBytes(40, 40)}});
        QVERIFY(doc);
        auto view = show(doc.get(), "overlay");
        QVERIFY(view);
        QVERIFY(shownText(view->root(), "Offset X"));
        QVERIFY(shownText(view->root(), "Offset Y"));
        QVERIFY(!shownText(view->root(), "Center X"));
        QCOMPARE(text(*view, "field_overlayoffsetx"), "-4");
        QCOMPARE(text(*view, "field_overlayoffsety"), "9");
        QCOMPARE(text(*view, "field_r"), "15");
        QQuickItem *field = view->item("field_overlayoffsetx");
        field->forceActiveFocus();
        // Ctrl+A selects the current "-4" so the typed digits replace it; "3" and then "30" are
        // written as they arrive.
        QTest::keyClick(view->window(), Qt::Key_A, Qt::ControlModifier);
        type(*view, "30");
        const LayerKind video = LayerKind::of(LayerKind::video);
        // The offset is stored on the video element, not on an overlay element.
        QCOMPARE(doc->attribute("overlayoffsetx", video), "30");
        // The overlay's centre is the video centre plus the offsets: 600 + 30 = 630 and 300 + 9 =
        // 309.
        QCOMPARE(doc->center(LayerKind::of(LayerKind::overlay)), QPointF(630, 309));
        // The video window itself stays.
        QCOMPARE(doc->center(video), QPointF(600, 300));
    }

    // Each keystroke is written at once; the layer follows whenever the text reads as a number.
    void everyKeystrokeIsWritten_data()
    {
        // centres lists artwork1's x after each keystroke: "12." still reads as 12, while "3p",
        // "3px" and "1e" are not numbers and give 512, and "1e2" reads as 100.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QList<double>>("centres");
        QTest::newRow("12.5") << "12.5" << QList<double>{1, 12, 12, 12.5};
        QTest::newRow("a unit after the number") << "3px" << QList<double>{3, 512, 512};
        QTest::newRow("exponent") << "1e2" << QList<double>{1, 512, 100};
    }
    void everyKeystrokeIsWritten()
    {
        QFETCH(QString, typed);
        QFETCH(QList<double>, centres);
        auto doc = open({{"Theme.xml", "<Theme><artwork1 x=\"300\" y=\"200\"/></Theme>"},
                         {"Artwork1.png", imageBytes(40, 20)}});
        QVERIFY(doc);
        auto view = show(doc.get(), "artwork1");
        QVERIFY(view);
        QQuickItem *field = view->item("field_x");
        field->forceActiveFocus();
        // Select all and Backspace empty the field first, which writes an empty x before any digit
        // is typed.
        QTest::keyClick(view->window(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(view->window(), Qt::Key_Backspace);
        const LayerKind a1 = LayerKind::artworkLayer(1);
        QCOMPARE(doc->attribute("x", a1), QString());
        // One character per pass: the stored attribute and the field text both equal the typed
        // prefix, unformatted, and the centre matches the row's list.
        for (int i = 0; i < typed.size(); ++i) {
            type(*view, typed.mid(i, 1));
            QCOMPARE(doc->attribute("x", a1), typed.left(i + 1));
            QCOMPARE(doc->center(a1).x(), centres.at(i));
            QCOMPARE(field->property("text").toString(), typed.left(i + 1));
        }
        // Editing x never moves the layer vertically.
        QCOMPARE(doc->center(a1).y(), 200.0);
    }

    // An emptied Width stores an empty attribute (not none); the window falls back to 360.
    void emptiedWidth()
    {
        // No Video.png is packed, so this checks a video element that exists only in the XML.
        auto doc = open({{"Theme.xml", "<Theme><video w=\"200\" h=\"100\"/></Theme>"}});
        QVERIFY(doc);
        auto view = show(doc.get(), "video");
        QVERIFY(view);
        QVERIFY(shownText(view->root(), "Width"));
        QCOMPARE(text(*view, "field_w"), "200");
        view->item("field_w")->forceActiveFocus();
        QTest::keyClick(view->window(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(view->window(), Qt::Key_Backspace);
        // elements() gives the raw attributes, where contains() tells an empty value apart from an
        // absent one.
        const ThemeElement video = doc->elements().value("video");
        QVERIFY(video.attrs.contains("w"));
        QCOMPARE(video.attrs.value("w"), QString());
        // Only the width falls back; the height keeps its 100.
        QCOMPARE(doc->size(LayerKind::of(LayerKind::video)), QSizeF(360, 100));
        // Writing the XML keeps the empty attribute as w="" rather than dropping it.
        QVERIFY(doc->writeXML());
        QVERIFY(readBytes(ThemeDocument::findFile("theme.xml", doc->workDir()))
                    .contains("<video w=\"\" h=\"100\" />"));
    }

    // The read-out rounds as "%.0f" does (a half to the even neighbour) and shows the stored
    // factor also beyond the slider's range.
    void scaleReadout_data()
    {
        // slider is where the handle sits: the rows show it clamped into 0.1 to 3.0 while the
        // read-out and pendingScale keep the stored factor, e.g. 0.005 reads "0%" with the handle
        // at 0.1.
        QTest::addColumn<double>("factor");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<double>("slider");
        QTest::newRow("12.5 %") << 0.125 << "12%" << 0.125;
        QTest::newRow("37.5 %") << 0.375 << "38%" << 0.375;
        QTest::newRow("0.5 %") << 0.005 << "0%" << 0.1;
        QTest::newRow("the handle's floor") << 0.05 << "5%" << 0.1;
        QTest::newRow("beyond the slider") << 3.5 << "350%" << 3.0;
    }
    void scaleReadout()
    {
        QFETCH(double, factor);
        QFETCH(QString, shown);
        QFETCH(double, slider);
        auto doc = open({{"Theme.xml", "<Theme><artwork1 x=\"300\"/></Theme>"},
                         {"Artwork1.png", imageBytes(40, 20)}});
        QVERIFY(doc);
        auto view = show(doc.get(), "artwork1");
        QVERIFY(view);
        // With no pending scale the read-out starts at 100%.
        QCOMPARE(text(*view, "scaleReadout"), "100%");
        // The scale is set on the document, not through the slider, so this checks that the view
        // follows document changes.
        doc->setPendingScale("artwork1", factor);
        QCOMPARE(text(*view, "scaleReadout"), shown);
        QCOMPARE(view->item("scaleSlider")->property("value").toDouble(), slider);
        QCOMPARE(doc->pendingScale().value("artwork1"), factor);
    }

    // After Delete the inspector stays on the layer: "Import…", no Delete, empty fields, "none".
    void importAfterDelete()
    {
        // type and rest are set so the pickers have values to lose when the layer is deleted.
        auto doc =
            open({{"Theme.xml",
                   "<Theme><artwork2 x=\"300\" y=\"10\" type=\"fade\" rest=\"sway\"/></Theme>"},
                  {"Artwork2.png", imageBytes(40, 20)}});
        QVERIFY(doc);
        auto view = show(doc.get(), "artwork2");
        QVERIFY(view);
        QCOMPARE(text(*view, "importButton"), QString::fromUtf8("Replace\u2026"));
        QCOMPARE(text(*view, "field_x"), "300");
        QCOMPARE(view->item("picker_rest")->property("currentText").toString(), "sway");
        QQuickItem *del = view->item("deleteButton");
        QVERIFY(del->isVisible());
        // Deleting removes the element itself, not just the picture, as the next two checks show.
        click(*view, del);
        QVERIFY(!doc->hasLayer(LayerKind::artworkLayer(2)));
        QVERIFY(!doc->elements().contains("artwork2"));
        // QTRY_COMPARE spins the event loop until the label changes or times out, so the check
        // does not depend on the view updating within the click.
        QTRY_COMPARE(text(*view, "importButton"), QString::fromUtf8("Import\u2026"));
        QVERIFY(!view->item("deleteButton")->isVisible());
        QCOMPARE(text(*view, "inspectorTitle"), "Artwork 2");
        QCOMPARE(text(*view, "field_x"), QString());
        QCOMPARE(text(*view, "field_y"), QString());
        // Even type, stored as "fade" before the delete, now reads "none".
        for (const char *picker : {"picker_type", "picker_start", "picker_rest"})
            QCOMPARE(view->item(picker)->property("currentText").toString(), "none");
    }

    // A value the picker's list does not know is shown as one more option and kept until the
    // user chooses another.
    void unknownPickerValueIsKept_data()
    {
        // options is how many entries the picker knows for that attribute, and chosen must be one
        // of them; "Fade" differs from "fade" only in case and still counts as unknown.
        QTest::addColumn<QString>("attribute");
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("options");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("type Fade") << "type"
                                   << "Fade" << 12 << "fade";
        QTest::newRow("start up") << "start"
                                  << "up" << 6 << "top";
        QTest::newRow("rest zoom") << "rest"
                                   << "zoom" << 9 << "none";
    }
    void unknownPickerValueIsKept()
    {
        QFETCH(QString, attribute);
        QFETCH(QString, value);
        QFETCH(int, options);
        QFETCH(QString, chosen);
        // The attribute and its value are spliced into artwork1's element, so each row writes a
        // different XML.
        auto doc = open({{"Theme.xml", "<Theme><artwork1 x=\"300\" " + attribute.toUtf8() + "=\"" +
                                           value.toUtf8() + "\"/></Theme>"},
                         {"Artwork1.png", imageBytes(40, 20)}});
        QVERIFY(doc);
        auto view = show(doc.get(), "artwork1");
        QVERIFY(view);
        QQuickItem *picker = view->item("picker_" + attribute);
        // One extra entry holds the unknown value.
        QCOMPARE(picker->property("count").toInt(), options + 1);
        QCOMPARE(picker->property("currentText").toString(), value);
        // Showing it changed nothing.
        QCOMPARE(doc->attribute(attribute, LayerKind::artworkLayer(1)), value);
        // find() and the activated signal are reached through the meta-object, so the view reacts
        // to the chosen index as it would to a user's choice.
        int index = -1;
        QVERIFY(QMetaObject::invokeMethod(picker, "find", Q_RETURN_ARG(int, index),
                                          Q_ARG(QString, chosen)));
        // The index must fall within the known entries, so the choice is not the extra one.
        QVERIFY(index >= 0 && index < options);
        QVERIFY(QMetaObject::invokeMethod(picker, "activated", Q_ARG(int, index)));
        QCOMPARE(doc->attribute(attribute, LayerKind::artworkLayer(1)), chosen);
        // Once a known value is stored, the extra entry goes away.
        QTRY_COMPARE(picker->property("count").toInt(), options);
        QCOMPARE(picker->property("currentText").toString(), chosen);
    }
};

ZEPHYROLA_TEST_MAIN(InspectorTest)
#include "tst_inspector.moc"
