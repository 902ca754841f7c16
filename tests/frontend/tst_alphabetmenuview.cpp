/*
 * Loads the AlphabetMenuView QML view through ViewHarness with a FakeLetterState passed as
 * "appState", then checks the geometry, text and visibility of items found by objectName. Each
 * test builds its own fake state and fills its members before the view is created. To make the
 * view rebind later, a test writes the fields directly and emits the matching notify signal. The
 * tests cover how column count and width follow maxGridWidth, the panel's padding and centring,
 * letter art versus text fallback, the spring-driven highlight scale, and an empty letter list.
 */
#include "TestMain.h"
#include "../themes/ThemeFixtures.h"
#include "../themes/ViewHarness.h"

#include <QTemporaryDir>

using namespace zephyrola::test;

// Stands in for the shared state: the letter groups, the highlighted one and the letter art.
class FakeLetterState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QStringList availableLetters MEMBER m_letters NOTIFY availableLettersChanged)
    Q_PROPERTY(int letterIndex MEMBER m_index NOTIFY letterIndexChanged)
public:
    // Tile order follows this list exactly as given, unsorted. Writing the field from C++ emits
    // nothing, so tests emit availableLettersChanged themselves afterwards.
    QStringList m_letters;
    // Index of the highlighted tile. A value past the end, such as 7 with three letters, is
    // expected to highlight no tile at all.
    int m_index = 0;
    // Maps a letter to an image path on disk. Letters with no entry make letterImageURL return an
    // empty string.
    QHash<QString, QString> m_art;
    // Records every lookup as "system/letter", so a test can confirm the view passes its own
    // system property through.
    QStringList m_asked;

    // Called from QML. It returns the art as a file URL string, or an empty QString when the
    // letter has no entry.
    Q_INVOKABLE QString letterImageURL(const QString &system, const QString &letter)
    {
        m_asked << system + "/" + letter;
        return m_art.contains(letter) ? QUrl::fromLocalFile(m_art.value(letter)).toString()
                                      : QString();
    }
signals:
    void availableLettersChanged();
    void letterIndexChanged();
};

namespace {

// Tiles are looked up by objectName "tile<index>". The empty-list test expects no such item to
// exist.
QQuickItem *tile(ViewHarness &view, int index)
{
    return view.item(QString("tile%1").arg(index));
}

// Gives an item's scene rectangle relative to the grid's top-left corner, so tile positions can be
// checked no matter where the centred panel lands.
QRectF inGrid(ViewHarness &view, QQuickItem *item)
{
    const QRectF grid = ViewHarness::sceneRect(view.item("grid"));
    return ViewHarness::sceneRect(item).translated(-grid.topLeft());
}

// The orange-to-red fill of the chosen tile replaces the faint white one.
bool highlighted(QQuickItem *tileItem)
{
    // Both fills are looked up inside the tile. A tile counts as highlighted only when the
    // highlight is visible and the plain back is hidden.
    return ViewHarness::find(tileItem, "tileHighlight")->isVisible() &&
           !ViewHarness::find(tileItem, "tileBack")->isVisible();
}

} // namespace

class TestAlphabetMenuView : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    // Set before any view is created, so every test renders with Qt Quick's software backend.
    void initTestCase() { qputenv("QT_QUICK_BACKEND", "software"); }

    // The expected values fit columns = floor((width + 10) / 66) and columnWidth = (width −
    // 10·(columns − 1)) / columns. For example, 300 gives floor(310/66) = 4 columns and (300 −
    // 30)/4 = 67.5. Likewise 122 gives exactly 2 columns of 56, while 121 drops to a single column
    // as wide as the grid.
    void columnsFollowTheWidth_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<int>("columns");
        QTest::addColumn<double>("columnWidth");
        QTest::newRow("full width: nine columns of 60") << 620.0 << 9 << 60.0;
        QTest::newRow("narrow: four columns") << 300.0 << 4 << 67.5;
        QTest::newRow("exactly two") << 122.0 << 2 << 56.0;
        QTest::newRow("too narrow for two") << 121.0 << 1 << 121.0;
    }
    void columnsFollowTheWidth()
    {
        QFETCH(double, width);
        QFETCH(int, columns);
        QFETCH(double, columnWidth);
        FakeLetterState state;
        // Twenty letters, A to T, so the grid needs ceil(20 / columns) rows.
        for (char c = 'A'; c <= 'T'; ++c)
            state.m_letters << QString(QChar(c));
        ViewHarness view(
            "AlphabetMenuView",
            {{"appState", QVariant::fromValue<QObject *>(&state)}, {"maxGridWidth", width}},
            QSize(1920, 1080));
        QVERIFY2(view.ok(), qPrintable(view.error()));
        QCOMPARE(view.root()->property("columns").toInt(), columns);
        QCOMPARE(view.root()->property("columnWidth").toDouble(), columnWidth);
        // Each tile is 56 square, centred in its column, rows 10 apart.
        for (int p = 0; p < 20; ++p) {
            // Column and row come from the tile's position in the list. The x centre adds
            // columnWidth plus the 10 gap per column, and the y centre adds 66 (a 56 tile plus a
            // 10 gap) per row.
            const QRectF r = inGrid(view, tile(view, p));
            const int column = p % columns, row = p / columns;
            QCOMPARE(tile(view, p)->size(), QSizeF(56, 56));
            QCOMPARE(r.center().x(), column * (columnWidth + 10) + columnWidth / 2);
            QCOMPARE(r.center().y(), row * 66.0 + 28);
        }
        // Integer ceiling division. With 4 columns that gives 5 rows, so the expected height is
        // 5·56 + 4·10 = 320.
        const int rows = (20 + columns - 1) / columns;
        QCOMPARE(view.item("grid")->height(), rows * 56.0 + (rows - 1) * 10.0);
    }

    void panelLayout()
    {
        FakeLetterState state;
        // Deliberately out of alphabetical order, with a non-letter group, to show the tiles keep
        // the given order.
        state.m_letters = {"B", "A", "#"};
        ViewHarness view("AlphabetMenuView", {{"appState", QVariant::fromValue<QObject *>(&state)}},
                         QSize(1920, 1080));
        QVERIFY2(view.ok(), qPrintable(view.error()));
        QVERIFY(view.show());
        const QRectF panel = ViewHarness::sceneRect(view.item("panel"));
        const QRectF heading = ViewHarness::sceneRect(view.item("heading"));
        const QRectF grid = ViewHarness::sceneRect(view.item("grid"));
        const QRectF hint = ViewHarness::sceneRect(view.item("hint"));
        QCOMPARE(view.item("heading")->property("text").toString(), QString("Jump to letter"));
        QCOMPARE(view.item("hint")->property("text").toString(),
                 QString::fromUtf8("Return to jump \u2022 Backspace to close"));
        // Padding 28, spacing 16, grid 620 wide, the whole panel centred.
        QCOMPARE(grid.width(), 620.0);
        // The grid plus 28 of padding on each side.
        QCOMPARE(panel.width(), 620.0 + 56);
        QCOMPARE(heading.top() - panel.top(), 28.0);
        QCOMPARE(grid.top() - heading.bottom(), 16.0);
        QCOMPARE(hint.top() - grid.bottom(), 16.0);
        QCOMPARE(panel.bottom() - hint.bottom(), 28.0);
        // The centre of the 1920×1080 window.
        QCOMPARE(panel.center(), QPointF(960, 540));
        QCOMPARE(view.item("panelBackground")->property("radius").toDouble(), 22.0);

        // Tiles in the order given, the first highlighted.
        QCOMPARE(ViewHarness::find(tile(view, 0), "letterText")->property("text").toString(),
                 QString("B"));
        QCOMPARE(ViewHarness::find(tile(view, 1), "letterText")->property("text").toString(),
                 QString("A"));
        QCOMPARE(ViewHarness::find(tile(view, 2), "letterText")->property("text").toString(),
                 QString("#"));

        // More letter groups: more rows, a taller panel, still centred.
        const double before = panel.height();
        // Twenty-six letters at nine columns make 3 rows instead of the 1 row needed for three
        // letters. The panel should therefore grow by exactly two rows of 66.
        state.m_letters.clear();
        for (char c = 'A'; c <= 'Z'; ++c)
            state.m_letters << QString(QChar(c));
        emit state.availableLettersChanged();
        // Retried, since the view relayouts after the signal rather than within the emit.
        QTRY_COMPARE(ViewHarness::sceneRect(view.item("panel")).height(), before + 2 * 66.0);
        const QRectF taller = ViewHarness::sceneRect(view.item("panel"));
        QCOMPARE(taller.center(), QPointF(960, 540));
    }

    void letterArtWhereTheSystemHasIt()
    {
        FakeLetterState state;
        state.m_letters = {"B", "A", "#", "C"};
        state.m_art["A"] = makePicture(m_dir.filePath("A.png"), QSize(64, 64), QColor(200, 40, 40));
        state.m_art["#"] = makePicture(m_dir.filePath("#.png"), QSize(80, 40), QColor(40, 40, 200));
        // A file with text in it under an image name. Its load should fail, and the tile should
        // fall back to showing the letter.
        QFile broken(m_dir.filePath("C.png"));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("not a picture");
        broken.close();
        state.m_art["C"] = broken.fileName();
        // QtTest fails the test if this warning is not printed, so this also proves the broken
        // file was actually tried.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("C.png"));
        ViewHarness view(
            "AlphabetMenuView",
            {{"appState", QVariant::fromValue<QObject *>(&state)}, {"system", "Sega Genesis"}},
            QSize(1920, 1080));
        QVERIFY2(view.ok(), qPrintable(view.error()));
        QVERIFY(state.m_asked.contains("Sega Genesis/A"));
        // B has no art, A and # have loadable art, and C's art cannot load. Only A and # should
        // therefore show pictures.
        const QList<bool> hasArt = {false, true, true, false};
        for (int p = 0; p < 4; ++p) {
            QQuickItem *art = ViewHarness::find(tile(view, p), "letterArt");
            QQuickItem *text = ViewHarness::find(tile(view, p), "letterText");
            QTRY_COMPARE(art->isVisible(), hasArt[p]);
            QTRY_COMPARE(text->isVisible(), !hasArt[p]);
        }
        // Art is fitted inside an 8-point margin.
        QQuickItem *wide = ViewHarness::find(tile(view, 2), "letterArt");
        // The 80×40 picture is fitted into the 56 tile less 8 on each side, a 40×40 box. Keeping
        // its aspect ratio gives 40 wide and 20 painted high.
        QCOMPARE(wide->width(), 40.0);
        QCOMPARE(wide->property("paintedHeight").toDouble(), 20.0);
    }

    void highlightMovesWithASpring()
    {
        FakeLetterState state;
        state.m_letters = {"A", "B", "C"};
        state.m_index = 2;
        ViewHarness view("AlphabetMenuView", {{"appState", QVariant::fromValue<QObject *>(&state)}},
                         QSize(1280, 800));
        QVERIFY2(view.ok(), qPrintable(view.error()));
        QVERIFY(view.show());
        // 1.12 is the resting scale of a highlighted tile. The long timeout tolerates a slow
        // machine.
        QTRY_COMPARE_WITH_TIMEOUT(tile(view, 2)->scale(), 1.12, kStalledMachineMs);
        QCOMPARE(tile(view, 0)->scale(), 1.0);
        QVERIFY(highlighted(tile(view, 2)));
        QVERIFY(!highlighted(tile(view, 0)));

        // Wrapping from the last tile to the first: the last shrinks while the first grows. Every
        // scale the springs set is looked at as it is set, so a step that shows both on their way
        // is seen however late the test runs.
        bool between = false;
        // The connections below use guard as their context, so they are dropped when guard is
        // destroyed, before the captured locals go.
        QObject guard;
        const auto look = [&] {
            const double first = tile(view, 0)->scale(), last = tile(view, 2)->scale();
            // Both tiles must be strictly between rest (1.0) and full size (1.12) at the same
            // moment, which shows the two springs run together.
            between = between || (first > 1.005 && first < 1.115 && last > 1.005 && last < 1.115);
        };
        connect(tile(view, 0), &QQuickItem::scaleChanged, &guard, look);
        connect(tile(view, 2), &QQuickItem::scaleChanged, &guard, look);
        state.m_index = 0;
        emit state.letterIndexChanged();
        QTRY_COMPARE_WITH_TIMEOUT(tile(view, 0)->scale(), 1.12, kStalledMachineMs);
        QTRY_COMPARE_WITH_TIMEOUT(tile(view, 2)->scale(), 1.0, kStalledMachineMs);
        QVERIFY(between);
        QVERIFY(!highlighted(tile(view, 2)));
        QVERIFY(highlighted(tile(view, 0)));

        // An index outside the list highlights nothing.
        state.m_index = 7;
        emit state.letterIndexChanged();
        QTRY_COMPARE_WITH_TIMEOUT(tile(view, 0)->scale(), 1.0, kStalledMachineMs);
        for (int p = 0; p < 3; ++p)
            QVERIFY(!highlighted(tile(view, p)));
    }

    void emptyListKeepsTitleAndHint()
    {
        FakeLetterState state;
        ViewHarness view("AlphabetMenuView", {{"appState", QVariant::fromValue<QObject *>(&state)}},
                         QSize(1920, 1080));
        QVERIFY2(view.ok(), qPrintable(view.error()));
        // With no letters the grid takes no height at all, while the heading and hint stay
        // visible.
        QCOMPARE(view.item("grid")->height(), 0.0);
        QVERIFY(view.item("heading")->isVisible() && view.item("hint")->isVisible());
        QVERIFY(!tile(view, 0));
    }
};

ZEPHYROLA_TEST_MAIN(TestAlphabetMenuView)
#include "tst_alphabetmenuview.moc"
