/*
 * Checks WheelView's layout, contents and motion with ViewHarness, which builds the QML view with
 * given properties at a given size, and checks the image providers the view draws through. Slots
 * are found by the object names slot-7 to slot7, with slot0 the selected entry, together with
 * their title, art and artShadow children. Scene geometry is compared with hand-worked values for
 * a 560x1080 wheel or with formulas for other sizes. Further tests cover which slots show past the
 * list's ends, art loading, caching and shadows, the pointer, the spring slide after a one-step
 * change and model replacement. initTestCase picks the software Qt Quick backend and a temporary
 * directory for the art files.
 */
#include "TestMain.h"
#include "../themes/ViewHarness.h"
#include "WheelFixtures.h"
#include "core/ImageCache.h"
#include "core/WheelItemListModel.h"
#include "core/WheelItemModel.h"
#include "themes/CachedImageProvider.h"
#include "themes/ShadowImageProvider.h"

#include <QQuickItem>
#include <QQuickTextureFactory>
#include <QTemporaryDir>

using namespace zephyrola::test;

namespace {

// Slots are named by offset from the selection, so slotItem(view, -1) is the one above. It returns
// null when no slot has that offset, which radiusSetsSlotCount relies on.
QQuickItem *slotItem(ViewHarness &view, int offset)
{
    return view.item(QString("slot%1").arg(offset));
}

// Takes the centre in scene coordinates, so it includes the slot's scale as well as its position
// in the wheel.
QPointF centreOf(const QQuickItem *item)
{
    return ViewHarness::sceneRect(item).center();
}

// Compares with an absolute tolerance; the default 0.06 covers the rounding of the hand-worked
// values to one or two decimals.
bool near(double a, double b, double tolerance = 0.06)
{
    return qAbs(a - b) <= tolerance;
}

QQuickItem *child(QQuickItem *parent, const QString &name)
{
    return ViewHarness::find(parent, name);
}

} // namespace

class TestWheelView : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        // Set before any window is made, so every view in this class is drawn by the software
        // backend.
        qputenv("QT_QUICK_BACKEND", "software");
        QVERIFY(m_dir.isValid());
    }

    // The front-end screen's own wheel size, against the numbers worked out by hand.
    void referenceSlotCentres_data()
    {
        QTest::addColumn<int>("offset");
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("y");
        // For 560x1080: slot = 1080 / 10.5 = 102.86 and x = 0.46 * 560 + 0.0102 * 560 * n * n. One
        // above gives x 257.6 + 5.71 = 263.3 and y 540 - 102.86 = 437.1. Seven above gives x 537.5
        // and y -180.
        QTest::newRow("selected") << 0 << 257.6 << 540.0;
        QTest::newRow("one above") << -1 << 263.3 << 437.1;
        QTest::newRow("one below") << 1 << 263.3 << 642.9;
        QTest::newRow("three below") << 3 << 309.0 << 848.6;
        QTest::newRow("five above") << -5 << 400.4 << 25.7;
        QTest::newRow("five below") << 5 << 400.4 << 1054.3;
        QTest::newRow("seven above, past the top") << -7 << 537.5 << -180.0;
    }
    void referenceSlotCentres()
    {
        QFETCH(int, offset);
        QFETCH(double, x);
        QFETCH(double, y);
        // Thirty entries with the selection at 15 keep every slot from -7 to 7 filled.
        const auto model = wheelModel(titledEntries(30));
        ViewHarness view("WheelView", {{"model", modelValue(model)}, {"selectedIndex", 15}},
                         QSize(560, 1080));
        QVERIFY2(view.ok(), qPrintable(view.error()));
        QQuickItem *s = slotItem(view, offset);
        QVERIFY(s);
        QVERIFY(s->isVisible());
        const QPointF c = centreOf(s);
        QVERIFY2(near(c.x(), x) && near(c.y(), y),
                 qPrintable(QString("%1,%2").arg(c.x()).arg(c.y())));
        // Items are at most half the width wide and 0.95 slot high, before their scale.
        QVERIFY(near(s->width(), 280));
        // 0.95 * 102.86 = 97.71 and 560 / 2 = 280. These sizes are before scale, unlike the scene
        // rectangle used by centreOf.
        QVERIFY(near(s->height(), 97.71));
    }

    void slotsAtWindowSizes_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("560x1080") << QSize(560, 1080);
        QTest::newRow("373x720") << QSize(373, 720);
        QTest::newRow("wide 900x600") << QSize(900, 600);
    }
    void slotsAtWindowSizes()
    {
        QFETCH(QSize, size);
        const auto model = wheelModel(titledEntries(40));
        ViewHarness view("WheelView", {{"model", modelValue(model)}, {"selectedIndex", 20}}, size);
        QVERIFY2(view.ok(), qPrintable(view.error()));
        const double W = size.width(), H = size.height();
        // Ten and a half slots fit the height, e.g. 720 / 10.5 = 68.57 for the 373x720 wheel.
        const double slot = H / 10.5;
        QList<QQuickItem *> all;
        for (int n = -7; n <= 7; ++n) {
            QQuickItem *s = slotItem(view, n);
            QVERIFY(s && s->isVisible());
            all << s;
            const QPointF c = centreOf(s);
            // The curve pushes each slot right by 0.0102 * W per n squared; at 900 wide, slot ±7
            // sits 449.8 right of slot 0.
            QVERIFY(near(c.x(), 0.46 * W + 0.0102 * W * n * n, 0.01));
            QVERIFY(near(c.y(), H / 2 + n * slot, 0.01));
            const QRectF drawn = ViewHarness::sceneRect(s);
            // The drawn size is the unscaled W / 2 by 0.95 slot times the scale: 1.2 for the
            // selection and 0.77 for every other slot.
            const double scale = n == 0 ? 1.2 : 0.77;
            QVERIFY(near(drawn.width(), scale * W / 2, 0.01));
            QVERIFY(near(drawn.height(), scale * 0.95 * slot, 0.01));
            QCOMPARE(s->opacity(), n == 0 ? 1.0 : 0.4);
            // The selection is on top at 100; the others step from 6 next to it down to 0 at ±7.
            QCOMPARE(s->z(), n == 0 ? 100.0 : 7.0 - qAbs(n));
        }
        // Nearer slots over farther ones: the stacking order falls off on both sides.
        for (int n = 1; n <= 7; ++n) {
            QVERIFY(slotItem(view, n)->z() < slotItem(view, n - 1)->z());
            QVERIFY(slotItem(view, -n)->z() < slotItem(view, -n + 1)->z());
        }
    }

    void emptySlotsPastTheEnds_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("selected");
        QTest::addColumn<QList<int>>("shown");
        QTest::newRow("one entry") << 1 << 0 << QList<int>{0};
        // The first of ten has nothing above it, so only offsets 0 to 7 fall inside the list.
        QTest::newRow("first of ten") << 10 << 0 << QList<int>{0, 1, 2, 3, 4, 5, 6, 7};
        QTest::newRow("last of ten") << 10 << 9 << QList<int>{-7, -6, -5, -4, -3, -2, -1, 0};
        // With entries 0 to 4 and selection 7, offset n shows only when 7 + n is 0 to 4, that is
        // -7 to -3, while slot 0 itself is hidden.
        QTest::newRow("selection past the end") << 5 << 7 << QList<int>{-7, -6, -5, -4, -3};
        // With selection -2, the shown offsets 2 to 6 map to entries 0 to 4.
        QTest::newRow("negative selection") << 5 << -2 << QList<int>{2, 3, 4, 5, 6};
        // With no entries, every slot is hidden.
        QTest::newRow("empty list") << 0 << 0 << QList<int>{};
    }
    void emptySlotsPastTheEnds()
    {
        QFETCH(int, count);
        QFETCH(int, selected);
        QFETCH(QList<int>, shown);
        const auto model = wheelModel(titledEntries(count));
        ViewHarness view("WheelView", {{"model", modelValue(model)}, {"selectedIndex", selected}},
                         QSize(560, 1080));
        QVERIFY2(view.ok(), qPrintable(view.error()));
        for (int n = -7; n <= 7; ++n) {
            QQuickItem *s = slotItem(view, n);
            QVERIFY(s);
            QCOMPARE(s->isVisible(), shown.contains(n));
            // Each shown slot must read "Game k" for entry k = selected + n, e.g. "Game 3" at
            // offset -6 for the last of ten.
            if (shown.contains(n))
                QCOMPARE(child(s, "title")->property("text").toString(),
                         QString("Game %1").arg(selected + n));
        }
    }

    void radiusSetsSlotCount()
    {
        const auto model = wheelModel(titledEntries(20));
        ViewHarness view("WheelView",
                         {{"model", modelValue(model)}, {"selectedIndex", 10}, {"radius", 2}},
                         QSize(560, 1080));
        QVERIFY2(view.ok(), qPrintable(view.error()));
        QVERIFY(slotItem(view, 2) && slotItem(view, -2));
        QVERIFY(!slotItem(view, 3) && !slotItem(view, -3));
        // With radius 2, the outermost slot has z 0, as slot ±7 does over the full range in
        // slotsAtWindowSizes.
        QCOMPARE(slotItem(view, 2)->z(), 0.0);
    }

    void artOrTitle_data()
    {
        QTest::addColumn<QString>("art");
        QTest::addColumn<bool>("showsArt");
        QTest::addColumn<QSizeF>("painted");
        const QString dir = m_dir.path();
        // Art fits inside the 280 by 97.71 item and keeps its aspect: 800x100 fills the width,
        // giving 280 by 35.
        QTest::newRow("wide art fills the width")
            << makeArt(dir + "/wide.png", QSize(800, 100), QColor(40, 90, 200)) << true
            << QSizeF(280, 35);
        // 100x400 fills the height, giving 97.71 high by 97.71 / 4 = 24.43 wide.
        QTest::newRow("tall art fills the height")
            << makeArt(dir + "/tall.png", QSize(100, 400), QColor(200, 60, 60)) << true
            << QSizeF(24.43, 97.71);
        // Characters that are special in a URL must still load once the path is turned into a file
        // URL.
        QTest::newRow("name with #, % and spaces")
            << makeArt(dir + "/Pac #2 (100% ?).png", QSize(800, 100), QColor(40, 90, 200)) << true
            << QSizeF(280, 35);
        // Each case without usable art must show the title instead.
        QTest::newRow("file that is not a picture")
            << makeNotAnImage(dir + "/broken.png") << false << QSizeF();
        QTest::newRow("missing file") << dir + "/missing.png" << false << QSizeF();
        QTest::newRow("no art") << QString() << false << QSizeF();
    }
    void artOrTitle()
    {
        QFETCH(QString, art);
        QFETCH(bool, showsArt);
        QFETCH(QSizeF, painted);
        const auto model = wheelModel({entry("a", "Alpha Game", art)});
        ViewHarness view("WheelView", {{"model", modelValue(model)}}, QSize(560, 1080));
        QVERIFY2(view.ok(), qPrintable(view.error()));
        QQuickItem *s = slotItem(view, 0);
        QQuickItem *artItem = child(s, "art");
        QQuickItem *title = child(s, "title");
        if (showsArt) {
            // Status 1 is Image.Ready; loading is asynchronous, hence QTRY.
            QTRY_VERIFY(artItem->property("status").toInt() == 1);
            QVERIFY(!title->isVisible());
            // Decoded at display size, so whole pixels may bend the aspect ratio by a hair.
            QVERIFY(near(artItem->property("paintedWidth").toDouble(), painted.width(),
                         0.01 * painted.width()));
            QVERIFY(near(artItem->property("paintedHeight").toDouble(), painted.height(),
                         0.01 * painted.height()));
            QQuickItem *shadow = child(s, "artShadow");
            QTRY_VERIFY(shadow->property("status").toInt() == 1);
            QVERIFY(shadow->isVisible());
            QCOMPARE(shadow->opacity(), 0.85);
        } else {
            QTRY_VERIFY(title->isVisible());
            QCOMPARE(title->property("text").toString(), QString("Alpha Game"));
        }
    }

    // The wheel's first drawn frame has its art: no slot is drawn while its art still loads
    // (neither the art nor the title).
    void firstDrawnWheelHasItsArt_data()
    {
        QTest::addColumn<int>("withArt"); // how many of the 20 entries have art
        QTest::newRow("every entry with art") << 20;
        QTest::newRow("some with art, some titles") << 10;
    }
    void firstDrawnWheelHasItsArt()
    {
        QFETCH(int, withArt);
        QList<zephyrola::WheelItemModel> entries;
        for (int i = 0; i < 20; ++i) {
            // Large pictures, each its own file, that take a while to decode.
            const QString art = i < withArt
                                    ? makeArt(m_dir.path() + QString("/first%1.png").arg(i),
                                              QSize(1600, 500), QColor(30 + 10 * i, 90, 160))
                                    : QString();
            entries << entry(QString("e%1").arg(i), QString("Entry %1").arg(i), art);
        }
        const auto model = wheelModel(entries);
        // The wait for the art without its deadline, which a loaded machine could reach.
        ViewHarness view(
            "WheelView",
            {{"model", modelValue(model)}, {"selectedIndex", 7}, {"artWaitMs", 600000}},
            QSize(560, 1080));
        QVERIFY2(view.ok(), qPrintable(view.error()));
        int frames = 0;
        int framesWithSlots = 0;
        QStringList blank;
        // Runs each time animations have advanced, before the frame is drawn, so it sees what that
        // frame will show.
        connect(view.window(), &QQuickWindow::afterAnimating, this, [&] {
            ++frames;
            bool drawnAny = false;
            for (int n = -7; n <= 7; ++n) {
                QQuickItem *s = slotItem(view, n);
                if (!s || !s->isVisible())
                    continue;
                drawnAny = true;
                // The slot's delegate is read as the parent of its art item. On a visible slot,
                // its showsArt and showsTitle must never both be false.
                QQuickItem *item = child(s, "art")->parentItem();
                if (!item->property("showsArt").toBool() && !item->property("showsTitle").toBool())
                    blank << QString("frame %1, slot %2").arg(frames).arg(n);
            }
            framesWithSlots += drawnAny ? 1 : 0;
        });
        QVERIFY(view.show());
        // Every slot with art shows it in the end.
        QTRY_VERIFY_WITH_TIMEOUT(child(slotItem(view, 0), "art")->property("status").toInt() == 1 &&
                                     slotItem(view, 0)->isVisible(),
                                 20000);
        // The comma expression asks for another frame each time the check fails, so frames keep
        // being drawn with nothing animating; the check passes once a frame has shown any slot.
        QTRY_VERIFY(framesWithSlots > 0 || (view.window()->update(), false));
        QVERIFY2(blank.isEmpty(), qPrintable(blank.mid(0, 5).join('\n')));
    }

    // Art the state prefetched is drawn from the engine's cache without being decoded again.
    void artComesFromTheEnginesCache()
    {
        const QString file =
            makeArt(m_dir.path() + "/prefetched.png", QSize(640, 160), QColor(120, 20, 160));
        const QUrl url = QUrl::fromLocalFile(file);
        const auto model = wheelModel({entry("p", "Prefetched", file)});
        ViewHarness view("WheelView", {{"model", modelValue(model)}}, QSize(560, 1080));
        QVERIFY2(view.ok(), qPrintable(view.error()));
        // The cache the harness gave the engine, which the view's art is expected to be drawn
        // from.
        zephyrola::ImageCache *cache = &view.pictures();
        cache->prefetch({url});
        QVERIFY(cache->waitForPrefetch());
        // The view's own first request may have taken the picture over from the prefetch; either
        // way it lands in the engine's cache once.
        QTRY_VERIFY(cache->contains(url));
        // The decode count is read once the picture is cached; the art and its shadow loading
        // after this must add no decodes.
        const int decoded = cache->decodeCount();
        QQuickItem *art = child(slotItem(view, 0), "art");
        QTRY_COMPARE(art->property("status").toInt(), 1);
        QTRY_COMPARE(child(slotItem(view, 0), "artShadow")->property("status").toInt(), 1);
        QCOMPARE(cache->decodeCount(), decoded);
        QVERIFY(near(art->property("paintedWidth").toDouble(), 280, 1));
    }

    // What Qt Quick keeps to draw a picture from the cache shares the cache's pixels (art with
    // an alpha channel included) rather than holding a converted copy while it is shown.
    void drawnArtSharesTheCachedPixels()
    {
        const QString file =
            makeArt(m_dir.path() + "/shared.png", QSize(300, 120), QColor(20, 160, 90));
        const QUrl url = QUrl::fromLocalFile(file);
        zephyrola::ImageCache cache;
        zephyrola::CachedImageProvider provider(&cache);
        QSize size;
        // The provider's id is the percent-encoded file URL. The requested 600x240 is larger than
        // the picture, and size reports the picture's own 300x120.
        const QImage served = provider.requestImage(
            QString::fromUtf8(QUrl::toPercentEncoding(url.toString())), &size, QSize(600, 240));
        QCOMPARE(size, QSize(300, 120));
        const std::unique_ptr<QQuickTextureFactory> drawn(
            QQuickTextureFactory::textureFactoryForImage(served));
        QVERIFY(drawn);
        // Equal constBits pointers mean the texture factory's image and the cached image share one
        // pixel buffer rather than holding equal copies.
        QCOMPARE(drawn->image().constBits(), cache.cachedImage(url).constBits());
    }

    // The entries exactly as the shared state hands them to the wheel.
    void entriesFromTheState()
    {
        zephyrola::WheelItemModel withArt{
            "mame",
            QUrl::fromLocalFile(
                makeArt(m_dir.path() + "/mame.png", QSize(300, 120), QColor(20, 160, 90))),
            "MAME"};
        // An empty QUrl for the art makes a title-only entry.
        zephyrola::WheelItemModel titleOnly{"snes", QUrl(), "Super Nintendo"};
        const auto model = wheelModel({withArt, titleOnly});
        ViewHarness view("WheelView", {{"model", modelValue(model)}, {"selectedIndex", 0}},
                         QSize(560, 1080));
        QVERIFY2(view.ok(), qPrintable(view.error()));
        QTRY_COMPARE(child(slotItem(view, 0), "art")->property("status").toInt(), 1);
        QVERIFY(!child(slotItem(view, 0), "title")->isVisible());
        QQuickItem *below = slotItem(view, 1);
        QTRY_VERIFY(child(below, "title")->isVisible());
        QCOMPARE(child(below, "title")->property("text").toString(), QString("Super Nintendo"));
        // Status 0 is Image.Null, so no load is tried for an entry without art.
        QCOMPARE(child(below, "art")->property("status").toInt(), 0);
    }

    void longTitleShrinksOnOneLine()
    {
        const auto model = wheelModel({entry("a", "Ab"),
                                       entry("b", "The Legend of an Extraordinarily Long Title II"),
                                       entry("c", "<i>Ab</i>")});
        ViewHarness view("WheelView", {{"model", modelValue(model)}, {"selectedIndex", 1}},
                         QSize(560, 1080));
        QVERIFY2(view.ok(), qPrintable(view.error()));
        QQuickItem *longTitle = child(slotItem(view, 0), "title");
        // The full title size is 0.6 of the 97.714 item height, that is 58.6. Shrinking must stop
        // no lower than 0.4 of that, int(23.45) - 1 = 22.
        const double full = 0.6 * 97.714;
        // The title shrinks to fit 280 wide, with half a pixel for rounding, rather than wrapping.
        QVERIFY(longTitle->property("paintedWidth").toDouble() <= 280.5);
        QCOMPARE(longTitle->property("lineCount").toInt(), 1);
        QVERIFY(longTitle->property("minimumPixelSize").toInt() >= int(0.4 * full) - 1);
        // Text from outside is shown as typed, never read as markup.
        QQuickItem *plain = child(slotItem(view, -1), "title");
        QQuickItem *marked = child(slotItem(view, 1), "title");
        // "<i>Ab</i>" drawn as typed is nine characters against the two of "Ab", so more than
        // twice as wide shows the tags were not read as markup.
        QVERIFY(marked->property("paintedWidth").toDouble() >
                2 * plain->property("paintedWidth").toDouble());
    }

    void pointer_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("shown");
        QTest::newRow("pointer picture") << makePointer(m_dir.path() + "/pointer.png") << true;
        QTest::newRow("unreadable pointer")
            << makeNotAnImage(m_dir.path() + "/pointer.txt.png") << false;
        QTest::newRow("no pointer") << QString() << false;
    }
    void pointer()
    {
        QFETCH(QString, file);
        QFETCH(bool, shown);
        const auto model = wheelModel(titledEntries(3));
        ViewHarness view("WheelView",
                         {{"model", modelValue(model)},
                          {"selectedIndex", 1},
                          {"pointerURL", file.isEmpty() ? QUrl() : QUrl::fromLocalFile(file)}},
                         QSize(560, 1080));
        QVERIFY2(view.ok(), qPrintable(view.error()));
        QQuickItem *p = view.item("pointer");
        if (!shown) {
            // Once the picture's load has ended (in an error, or at once without a file), the
            // pointer is still hidden.
            QQuickItem *image = view.item("pointerImage");
            QVERIFY(image);
            const int expected = file.isEmpty() ? 0 : 3; // Image.Null, Image.Error
            QTRY_COMPARE_WITH_TIMEOUT(image->property("status").toInt(), expected, 10000);
            QVERIFY(!p->isVisible());
            return;
        }
        QTRY_VERIFY(p->isVisible());
        const QRectF r = ViewHarness::sceneRect(p);
        // The pointer's expected box on a 560x1080 wheel: its width is half its height, it is
        // centred on the middle line at y 540, and z 200 puts it above the selection's 100.
        QVERIFY(near(r.height(), 146.57));
        QVERIFY(near(r.width(), 73.29));
        QVERIFY(near(r.center().x(), 511.14));
        QVERIFY(near(r.center().y(), 540));
        QCOMPARE(p->z(), 200.0);
    }

    void springSlidesBackIntoPlace()
    {
        const auto model = wheelModel(titledEntries(30));
        ViewHarness view("WheelView", {{"model", modelValue(model)}, {"selectedIndex", 10}},
                         QSize(560, 1080));
        QVERIFY2(view.ok(), qPrintable(view.error()));
        QVERIFY(view.show());
        QQuickItem *middle = slotItem(view, 0);
        const double slot = 1080 / 10.5;
        // A one-step change: the slots take the new entries at once and are offset by shift, which
        // the spring brings back to 0.
        view.root()->setProperty("selectedIndex", 11);
        // At once the middle slot shows the new entry, drawn less than half a step below the
        // middle, so it is the entry nearest the pointer from the first frame on.
        QCOMPARE(child(middle, "title")->property("text").toString(), QString("Game 11"));
        // 0.45 of a 102.86 step is 46.29, so the middle slot's centre is at y 586.29.
        QVERIFY(near(centreOf(middle).y(), 540 + 0.45 * slot));
        // 0.73 is 0.55 of the way from the unselected opacity 0.4 to the selected 1.0.
        QVERIFY(near(middle->opacity(), 0.4 + 0.6 * 0.55, 0.001));
        // Part-way through the spring it is between the two places, then it settles in the middle.
        QTRY_VERIFY(centreOf(middle).y() < 540 + 0.3 * slot);
        QVERIFY(centreOf(middle).y() > 540.5);
        QTRY_COMPARE(view.root()->property("shift").toDouble(), 0.0);
        QVERIFY(near(centreOf(middle).y(), 540, 0.001));
        QCOMPARE(middle->opacity(), 1.0);
        // Once settled, the middle slot has the selection's full opacity and its 1.2 scale.
        QCOMPARE(middle->scale(), 1.2);

        // A jump (letter jump, wrap-around) shows the new entries in place at once.
        view.root()->setProperty("selectedIndex", 25);
        // A change of fourteen places is not a single step, so shift stays 0 and no slide starts.
        QCOMPARE(view.root()->property("shift").toDouble(), 0.0);
        QCOMPARE(child(middle, "title")->property("text").toString(), QString("Game 25"));

        // Fast steps never slide the slots half a place or more.
        for (int i = 0; i < 10; ++i) {
            view.root()->setProperty("selectedIndex", 24 - i);
            // Each step down comes before the spring settles; shift must still stay under half a
            // place every time.
            QVERIFY(qAbs(view.root()->property("shift").toDouble()) < 0.5);
        }
    }

    // A rebuilt wheel (same number of entries or not) shows its own entries at once, in place.
    void newEntriesReplaceTheOld()
    {
        const auto model = wheelModel(titledEntries(30));
        ViewHarness view("WheelView", {{"model", modelValue(model)}, {"selectedIndex", 10}},
                         QSize(560, 1080));
        QVERIFY2(view.ok(), qPrintable(view.error()));
        QVERIFY(view.show());
        view.root()->setProperty("selectedIndex", 11);
        // The one-step change leaves a slide in progress when the model is replaced.
        QVERIFY(view.root()->property("shift").toDouble() != 0.0);

        QList<zephyrola::WheelItemModel> renamed;
        for (int i = 0; i < 30; ++i)
            renamed << entry(QString("other%1").arg(i), QString("Other %1").arg(i));
        model->setItems(renamed);
        // Replacing the model cancels the slide at once, even with the same count of entries.
        QCOMPARE(view.root()->property("shift").toDouble(), 0.0);
        QCOMPARE(child(slotItem(view, 0), "title")->property("text").toString(),
                 QString("Other 11"));
        QCOMPARE(child(slotItem(view, -1), "title")->property("text").toString(),
                 QString("Other 10"));

        // Twelve entries with the selection still at 11: Game 11 is now the last entry, so the
        // slot below it is hidden.
        model->setItems(titledEntries(12));
        QCOMPARE(child(slotItem(view, 0), "title")->property("text").toString(),
                 QString("Game 11"));
        QVERIFY(!slotItem(view, 1)->isVisible());

        // An empty model hides even the middle slot.
        model->setItems({});
        QVERIFY(!slotItem(view, 0)->isVisible());
    }

    void shadowPicture()
    {
        QImage square(40, 40, QImage::Format_ARGB32);
        square.fill(Qt::white);
        // For a 40x40 opaque square with the argument 10, margin(10) is 20 on each side, so the
        // shadow is 40 + 2 * 20 = 80 square.
        const QImage shadow = zephyrola::ShadowImageProvider::shadowOf(square, QSize(40, 40), 10);
        const int pad = zephyrola::ShadowImageProvider::margin(10);
        QCOMPARE(pad, 20);
        QCOMPARE(shadow.size(), QSize(80, 80));
        // The centre, well inside the square, is fully opaque black.
        QCOMPARE(qAlpha(shadow.pixel(40, 40)), 255);
        QCOMPARE(QColor(shadow.pixel(40, 40)).black(), 255);
        // Soft edge: half strength at the silhouette's edge, fading out into the margin.
        QVERIFY(qAbs(qAlpha(shadow.pixel(20, 40)) - 128) < 30);
        QVERIFY(qAlpha(shadow.pixel(14, 40)) > 0);
        QCOMPARE(qAlpha(shadow.pixel(0, 40)), 0);
        // Fitted into the box with the picture's aspect: a wide picture leaves the box's top empty.
        QImage wide(100, 20, QImage::Format_ARGB32);
        wide.fill(Qt::white);
        // 100x20 fitted into 50x50 with margin 0 scales to 50 by 10, so row 5 lies outside the
        // silhouette and row 25 inside it.
        const QImage fitted = zephyrola::ShadowImageProvider::shadowOf(wide, QSize(50, 50), 0);
        QCOMPARE(fitted.size(), QSize(50, 50));
        QCOMPARE(qAlpha(fitted.pixel(25, 5)), 0);
        QCOMPARE(qAlpha(fitted.pixel(25, 25)), 255);
    }
};

ZEPHYROLA_TEST_MAIN(TestWheelView)
#include "tst_wheelview.moc"
