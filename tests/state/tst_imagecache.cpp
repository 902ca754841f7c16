/*
 * Exercises ImageCache, a cache of decoded pictures keyed by URL. It answers image() on the
 * caller's thread, runs prefetch() on its own thread pool and holds a byte cap with
 * least-recently-used eviction. It keeps a separate bound for pictures outside the prefetched
 * window and remembers each URL's header size. Tests count calls to the decoder through
 * decodeCount() to tell a cache hit from a fresh decode. Sample files are written once to a
 * temporary directory, and url() turns short names into file URLs there. PoolGate holds the pool's
 * single thread, so a prefetch test can queue lists, check what each list decides, and only then
 * let the work run.
 */
#include "TestMain.h"
#include "core/ImageCache.h"
#include "state/AppState.h"

#include <QColor>
#include <QFile>
#include <QSemaphore>
#include <QSettings>
#include <QtConcurrent>

using namespace zephyrola;

namespace {

// Writes a width by height PNG filled with one colour and returns its file URL, or an empty URL if
// saving fails, which callers check with isEmpty(). At the default size one decoded picture costs
// 40 * 20 * 4 = 3200 bytes at four bytes per pixel.
QUrl makePng(const QString &path, int width = 40, int height = 20, QRgb colour = 0xff336699)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(colour);
    if (!image.save(path, "PNG"))
        return {};
    return QUrl::fromLocalFile(path);
}

// Holds the cache's only prefetch thread busy until released, so that a test decides when the
// queued prefetches run.
class PoolGate
{
public:
    // Sets the thread limit to one, then starts a task that signals m_started and blocks on
    // m_open. The constructor waits on m_started, so once it returns the pool's only thread is
    // surely taken, and prefetch work submitted afterwards queues behind it.
    explicit PoolGate(ImageCache &cache) : m_cache(cache)
    {
        m_cache.pool()->setMaxThreadCount(1);
        m_cache.pool()->start([this] {
            m_started.release();
            m_open.acquire();
        });
        m_started.acquire();
    }
    // Opening on destruction lets the held task return even when a test leaves its scope early, so
    // the pool is not left with a thread blocked for good.
    ~PoolGate() { open(); }
    void open()
    {
        // The flag makes open() release only once, so an explicit open() followed by the
        // destructor adds a single permit.
        if (!m_opened) {
            m_opened = true;
            m_open.release();
        }
    }

private:
    // Held by reference: a gate must not outlive the cache whose pool it holds.
    ImageCache &m_cache;
    QSemaphore m_started;
    QSemaphore m_open;
    bool m_opened = false;
};

} // namespace

class TestImageCache : public QObject
{
    Q_OBJECT
private slots:
    // Makes the shared files: four valid 40x20 pictures, bad.png holding plain text, and link.png,
    // a link to a.png that gives a second URL for the same file.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        for (const char *name : {"a", "b", "c", "d"})
            QVERIFY(!makePng(m_dir.filePath(QString::fromLatin1(name) + ".png")).isEmpty());
        QFile bad(m_dir.filePath("bad.png"));
        QVERIFY(bad.open(QIODevice::WriteOnly));
        bad.write("this is not an image");
        QVERIFY(QFile::link(m_dir.filePath("a.png"), m_dir.filePath("link.png")));
    }

    // A request for a file that does not exist yet gives a null image and stores nothing; once the
    // file is written, the same URL decodes on the next request.
    void absentThenPresent()
    {
        ImageCache cache;
        const QString path = m_dir.filePath("later.png");
        const QUrl url = QUrl::fromLocalFile(path);
        QVERIFY(cache.image(url).isNull());
        QVERIFY(cache.image(url).isNull());
        QCOMPARE(cache.count(), 0);
        QCOMPARE(cache.decodeCount(), 2); // a failure is not remembered
        // The earlier failure was not stored, so this request decodes the new 8x8 file instead of
        // returning a remembered null.
        QVERIFY(!makePng(path, 8, 8, 0xffff0000).isEmpty());
        const QImage image = cache.image(url);
        QCOMPARE(image.size(), QSize(8, 8));
        QCOMPARE(image.pixel(0, 0), 0xffff0000u);
        QVERIFY(cache.contains(url));
        QFile::remove(path);
    }

    // decodes counts attempts that reached the decoder. Empty and remote URLs are turned away
    // before decoding, and bad or missing files are tried again on every request because failures
    // are not stored.
    void requests_data()
    {
        QTest::addColumn<QStringList>("requests");
        QTest::addColumn<int>("decodes");
        QTest::addColumn<QStringList>("cached");
        QTest::newRow("same url twice decodes once")
            << QStringList{"a", "a"} << 1 << QStringList{"a"};
        QTest::newRow("two urls") << QStringList{"a", "b", "a", "b"} << 2 << QStringList{"a", "b"};
        QTest::newRow("not an image, each time") << QStringList{"bad", "bad"} << 2 << QStringList{};
        QTest::newRow("missing file, each time")
            << QStringList{"missing", "missing"} << 2 << QStringList{};
        QTest::newRow("empty url") << QStringList{""} << 0 << QStringList{};
        QTest::newRow("remote url")
            << QStringList{"http://example.invalid/a.png"} << 0 << QStringList{};
        // link.png and a.png hold the same pixels, but entries are keyed by URL, so they cost two
        // decodes and two entries.
        QTest::newRow("two urls of one file are two keys")
            << QStringList{"a", "link"} << 2 << QStringList{"a", "link"};
    }
    void requests()
    {
        QFETCH(QStringList, requests);
        QFETCH(int, decodes);
        QFETCH(QStringList, cached);
        ImageCache cache;
        for (const QString &request : requests) {
            const QImage image = cache.image(url(request));
            // Each request must give a null image exactly when its name is absent from the
            // expected cached list.
            QCOMPARE(image.isNull(), !cached.contains(request));
        }
        QCOMPARE(cache.decodeCount(), decodes);
        QCOMPARE(cache.count(), cached.size());
        for (const QString &name : cached)
            QVERIFY(cache.contains(url(name)));
    }

    // Prefetches are queued behind a held thread, then run; "sync" asks for images meanwhile.
    void prefetch_data()
    {
        // before is decoded up front, first and second are prefetched while the pool is held, sync
        // names are requested on the test thread while the pool is still held, and decodes and
        // cached are checked once all the work has run.
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("first");
        QTest::addColumn<QStringList>("second");
        QTest::addColumn<QStringList>("sync");
        QTest::addColumn<int>("decodes");
        QTest::addColumn<QStringList>("cached");

        QTest::newRow("loads in the background")
            << QStringList{} << QStringList{"a", "b"} << QStringList{} << QStringList{} << 2
            << QStringList{"a", "b"};
        // The second list names the same URLs in another order: nothing is queued again, so each
        // picture decodes once.
        QTest::newRow("same list twice queues each once")
            << QStringList{} << QStringList{"a", "b"} << QStringList{"b", "a"} << QStringList{} << 2
            << QStringList{"a", "b"};
        // The second list shares nothing with the first, so the first's queued loads are dropped
        // before they run: only c and d decode, and a and b are never cached.
        QTest::newRow("moved far away drops the old window")
            << QStringList{} << QStringList{"a", "b"} << QStringList{"c", "d"} << QStringList{} << 2
            << QStringList{"c", "d"};
        // a is dropped, b and c stay queued and d is added: three decodes, and a is absent.
        QTest::newRow("overlapping window keeps the shared part")
            << QStringList{} << QStringList{"a", "b", "c"} << QStringList{"b", "c", "d"}
            << QStringList{} << 3 << QStringList{"b", "c", "d"};
        // An empty second list does not cancel the first: both of its pictures still load.
        QTest::newRow("empty list changes nothing")
            << QStringList{} << QStringList{"a", "b"} << QStringList{} << QStringList{} << 2
            << QStringList{"a", "b"};
        // a and b were decoded before the gate, so neither prefetch submits work and the count
        // stays at the two earlier decodes.
        QTest::newRow("every url cached submits no work")
            << QStringList{"a", "b"} << QStringList{"a", "b"} << QStringList{"b"} << QStringList{}
            << 2 << QStringList{"a", "b"};
        // The request decodes a itself while its load is still queued; the queued load then finds
        // a cached, so a decodes once and the total is 2.
        QTest::newRow("request takes over a queued load")
            << QStringList{} << QStringList{"a", "b"} << QStringList{} << QStringList{"a"} << 2
            << QStringList{"a", "b"};
        // The second list drops a from the queue, but the request decodes it directly and stores
        // it, while b loads in the background.
        QTest::newRow("request for a dropped url still loads")
            << QStringList{} << QStringList{"a"} << QStringList{"b"} << QStringList{"a"} << 2
            << QStringList{"a", "b"};
        // bad costs a decode attempt but is not stored; a is stored.
        QTest::newRow("not an image is not stored")
            << QStringList{} << QStringList{"bad", "a"} << QStringList{} << QStringList{} << 2
            << QStringList{"a"};
        // A missing file still counts one attempt when its prefetch runs.
        QTest::newRow("missing file is not stored")
            << QStringList{} << QStringList{"missing"} << QStringList{} << QStringList{} << 1
            << QStringList{};
        // The empty and remote URLs never reach the decoder: only a counts.
        QTest::newRow("empty and remote urls skipped")
            << QStringList{} << QStringList{"", "http://example.invalid/a.png", "a"}
            << QStringList{} << QStringList{} << 1 << QStringList{"a"};
    }
    void prefetch()
    {
        QFETCH(QStringList, before);
        QFETCH(QStringList, first);
        QFETCH(QStringList, second);
        QFETCH(QStringList, sync);
        QFETCH(int, decodes);
        QFETCH(QStringList, cached);

        ImageCache cache;
        for (const QString &name : before)
            QVERIFY(!cache.image(url(name)).isNull());
        {
            // The gate's scope closes before waitForPrefetch(): the destructor opens it, so no
            // queued load runs until both lists have been handed over and the sync requests have
            // finished.
            PoolGate gate(cache);
            // Each list reaches the dispatch thread before the next one is sent and before the
            // gate opens: the first is queued whole, the second decides what is still wanted.
            cache.prefetch(urls(first));
            QVERIFY(cache.waitForHandOver());
            cache.prefetch(urls(second));
            QVERIFY(cache.waitForHandOver());
            // These requests run on the test thread while the pool thread is still held, so each
            // one decodes directly instead of waiting for a queued load.
            for (const QString &name : sync)
                QVERIFY(!cache.image(url(name)).isNull());
        }
        // After the gate opens at the end of the scope, this waits for the loads that remain
        // queued to finish.
        QVERIFY(cache.waitForPrefetch());
        QCOMPARE(cache.decodeCount(), decodes);
        QStringList held;
        // All six names are checked, so any picture a dropped window should have lost must also be
        // absent.
        for (const char *name : {"a", "b", "c", "d", "bad", "missing"}) {
            if (cache.contains(url(name)))
                held << name;
        }
        QCOMPARE(held, cached);
    }

    // Pictures are kept in the format Qt Quick draws from, with their colours, whatever format
    // the file decodes to: a view then shares the cached pixels instead of converting a copy. A
    // picture whose pixels are all opaque is kept without its alpha channel, so it is drawn as an
    // opaque texture; one pixel that is not opaque anywhere keeps the channel.
    void keptInTheDrawnFormat_data()
    {
        // colour fills the picture, oddColour overrides the pixel at oddPixel (none and an invalid
        // colour mean no override), fileFormat is the format saved to disk and kept is the format
        // the cache must hold.
        QTest::addColumn<int>("fileFormat");
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<QPoint>("oddPixel");
        QTest::addColumn<QColor>("oddColour");
        QTest::addColumn<int>("kept");
        const QPoint none(-1, -1);
        QTest::newRow("with alpha, half transparent")
            << int(QImage::Format_ARGB32) << QColor(200, 100, 50, 128) << none << QColor()
            << int(QImage::Format_ARGB32_Premultiplied);
        QTest::newRow("with alpha, opaque") << int(QImage::Format_ARGB32) << QColor(200, 100, 50)
                                            << none << QColor() << int(QImage::Format_RGB32);
        QTest::newRow("with alpha, opaque but the last pixel transparent")
            << int(QImage::Format_ARGB32) << QColor(200, 100, 50) << QPoint(11, 7)
            << QColor(0, 0, 0, 0) << int(QImage::Format_ARGB32_Premultiplied);
        // A single pixel with alpha 254 is enough to keep the alpha channel.
        QTest::newRow("with alpha, opaque but the first pixel nearly so")
            << int(QImage::Format_ARGB32) << QColor(200, 100, 50) << QPoint(0, 0)
            << QColor(200, 100, 50, 254) << int(QImage::Format_ARGB32_Premultiplied);
        QTest::newRow("with alpha, transparent but one pixel opaque")
            << int(QImage::Format_ARGB32) << QColor(0, 0, 0, 0) << QPoint(6, 3)
            << QColor(255, 255, 255) << int(QImage::Format_ARGB32_Premultiplied);
        QTest::newRow("opaque rgb") << int(QImage::Format_RGB32) << QColor(10, 20, 30) << none
                                    << QColor() << int(QImage::Format_RGB32);
        // Grey and palette files have no alpha and must come back as RGB32, with their colour
        // intact.
        QTest::newRow("grey") << int(QImage::Format_Grayscale8) << QColor(90, 90, 90) << none
                              << QColor() << int(QImage::Format_RGB32);
        QTest::newRow("palette") << int(QImage::Format_Indexed8) << QColor(0, 0, 255) << none
                                 << QColor() << int(QImage::Format_RGB32);
        // A 16-bit-per-channel file is brought down to 8 bits per channel: RGB32 when every pixel
        // is opaque, premultiplied ARGB32 when any is not.
        QTest::newRow("sixteen bits per channel with alpha, opaque")
            << int(QImage::Format_RGBA64) << QColor(0, 255, 0, 255) << none << QColor()
            << int(QImage::Format_RGB32);
        QTest::newRow("sixteen bits per channel with alpha, one pixel transparent")
            << int(QImage::Format_RGBA64) << QColor(0, 255, 0, 255) << QPoint(11, 0)
            << QColor(0, 0, 0, 0) << int(QImage::Format_ARGB32_Premultiplied);
    }
    void keptInTheDrawnFormat()
    {
        QFETCH(int, fileFormat);
        QFETCH(QColor, colour);
        QFETCH(QPoint, oddPixel);
        QFETCH(QColor, oddColour);
        QFETCH(int, kept);
        QTemporaryDir dir;
        // The source carries alpha only if the fill colour or the odd colour is translucent. It is
        // then converted to the row's fileFormat before saving, so the PNG is written from that
        // format.
        const bool alpha = colour.alpha() < 255 || (oddColour.isValid() && oddColour.alpha() < 255);
        QImage source(12, 8, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        source.fill(colour);
        if (oddColour.isValid())
            source.setPixelColor(oddPixel, oddColour);
        source = source.convertToFormat(QImage::Format(fileFormat));
        const QString path = dir.filePath("picture.png");
        QVERIFY(source.save(path, "PNG"));
        const QUrl url = QUrl::fromLocalFile(path);
        ImageCache cache;
        const QImage image = cache.image(url);
        QCOMPARE(int(image.format()), kept);
        // The kept format and the alpha channel must agree: only RGB32 lacks one.
        QCOMPARE(image.hasAlphaChannel(), kept != int(QImage::Format_RGB32));
        QCOMPARE(image.size(), QSize(12, 8));
        // A fully transparent expected colour is checked by alpha alone, since premultiplying to
        // zero loses its colour. Otherwise each channel may differ by 2 to allow for premultiplied
        // rounding, and alpha must match exactly.
        const auto sameColour = [](const QColor &shown, const QColor &expected) {
            if (expected.alpha() == 0)
                return shown.alpha() == 0;
            return qAbs(shown.red() - expected.red()) <= 2 &&
                   qAbs(shown.green() - expected.green()) <= 2 &&
                   qAbs(shown.blue() - expected.blue()) <= 2 && shown.alpha() == expected.alpha();
        };
        // No row puts its odd pixel at (5, 5), so this pixel always shows the fill colour.
        const QColor shown = image.pixelColor(5, 5);
        QVERIFY2(sameColour(shown, colour), qPrintable(shown.name(QColor::HexArgb)));
        if (oddColour.isValid()) {
            const QColor odd = image.pixelColor(oddPixel);
            QVERIFY2(sameColour(odd, oddColour), qPrintable(odd.name(QColor::HexArgb)));
        }
        // The single entry is counted at the kept image's byte size: 12 * 8 * 4 = 384 bytes.
        QCOMPARE(cache.totalBytes(), image.sizeInBytes());
        // A prefetched picture is kept the same way.
        ImageCache prefetched;
        prefetched.prefetch({url});
        QVERIFY(prefetched.waitForPrefetch());
        QCOMPARE(int(prefetched.cachedImage(url).format()), kept);
    }

    // The cap holds under prefetch and requests: an entry costs its bytes, old entries go first.
    void byteCap_data()
    {
        // cap is in bytes; one 100x50 picture costs 20000.
        QTest::addColumn<int>("images");
        QTest::addColumn<qint64>("cap");
        QTest::addColumn<int>("held");
        const qint64 one = 100 * 50 * 4; // 100×50 ARGB32
        QTest::newRow("all fit") << 10 << 10 * one << 10;
        // The cap is 70000 bytes: three pictures take 60000 and a fourth would need 80000, so
        // three are held.
        QTest::newRow("three fit") << 10 << 3 * one + one / 2 << 3;
        QTest::newRow("one fits") << 10 << one << 1;
        // One byte below a single picture: nothing can be held.
        QTest::newRow("none fits") << 4 << one - 1 << 0;
    }
    void byteCap()
    {
        QFETCH(int, images);
        QFETCH(qint64, cap);
        QFETCH(int, held);
        QTemporaryDir dir;
        QList<QUrl> list;
        for (int i = 0; i < images; ++i)
            list << makePng(dir.filePath(QString::number(i) + ".png"), 100, 50);
        ImageCache cache(cap);
        QCOMPARE(cache.maxBytes(), cap);
        // The whole list is prefetched; eviction keeps the total within the cap however many
        // pictures load.
        cache.prefetch(list);
        QVERIFY(cache.waitForPrefetch());
        QVERIFY(cache.totalBytes() <= cap);
        QCOMPARE(cache.count(), held);
        QCOMPARE(cache.totalBytes(), qint64(held) * 100 * 50 * 4);
        // A request still returns an image that is larger than the whole cap.
        const QImage last = cache.image(list.last());
        QCOMPARE(last.size(), QSize(100, 50));
        QVERIFY(cache.totalBytes() <= cap);
        // The returned image is stored only if at least one picture fits the cap; with a cap below
        // one picture it is returned but not kept.
        QCOMPARE(cache.contains(list.last()), held > 0);
    }

    // At the default cap, the wheel art prefetched around the selection (as many pictures as the
    // state asks for) stays cached while a theme's pictures are shown beside it: the next
    // prefetch finds every picture still there and decodes nothing again.
    void defaultCapHoldsTheWheelWindowAndATheme_data()
    {
        QTest::addColumn<QSize>("art");
        QTest::newRow("wheel art 400x175") << QSize(400, 175);
        QTest::newRow("large wheel art 800x400") << QSize(800, 400);
    }
    void defaultCapHoldsTheWheelWindowAndATheme()
    {
        QFETCH(QSize, art);
        QTemporaryDir dir;
        QList<QUrl> window;
        // The window holds the selection and prefetchRadius pictures on each side. The art is
        // translucent, so it keeps an alpha channel at four bytes per pixel.
        for (int i = 0; i < 2 * AppState::prefetchRadius + 1; ++i)
            window << makePng(dir.filePath(QStringLiteral("wheel%1.png").arg(i)), art.width(),
                              art.height(), 0x80336699);
        // The theme costs 1024 * 768 * 4 = 3145728 bytes for the background plus 480000 for each
        // 400x300 artwork.
        const QList<QUrl> theme{makePng(dir.filePath("Background.png"), 1024, 768),
                                makePng(dir.filePath("Artwork1.png"), 400, 300),
                                makePng(dir.filePath("Artwork2.png"), 400, 300)};
        ImageCache cache;
        cache.prefetch(window);
        QVERIFY(cache.waitForPrefetch());
        for (const QUrl &picture : theme)
            QVERIFY(!cache.image(picture).isNull());
        // The same window prefetched again must find every picture cached and decode nothing.
        cache.prefetch(window);
        QVERIFY(cache.waitForPrefetch());
        for (const QUrl &picture : std::as_const(window))
            QVERIFY2(cache.contains(picture), qPrintable(picture.fileName()));
        // One decode per picture in total proves the theme's requests evicted none of the window.
        QCOMPARE(cache.decodeCount(), window.size() + theme.size());
        QVERIFY(cache.totalBytes() <= cache.maxBytes());
    }

    // Browsing through themes at the default bounds: the wheel window around each selection and
    // every picture of the theme shown stay cached, while themes shown two steps back and more
    // are dropped (the cache keeps what the screen shows, not the way it came).
    void defaultBoundKeepsTheShownTheme_data()
    {
        QTest::addColumn<int>("artworks");
        QTest::newRow("background and two 400x300 artworks") << 2;
        QTest::newRow("background and four 400x300 artworks") << 4;
    }
    void defaultBoundKeepsTheShownTheme()
    {
        QFETCH(int, artworks);
        QTemporaryDir dir;
        QList<QUrl> wheel;
        // Three more pictures than a window, so the window can slide one step at each of four
        // themes.
        for (int i = 0; i < 2 * AppState::prefetchRadius + 4; ++i)
            wheel << makePng(dir.filePath(QStringLiteral("wheel%1.png").arg(i)), 400, 175,
                             0x80336699);
        ImageCache cache;
        QList<QList<QUrl>> shown;
        for (int t = 0; t < 4; ++t) {
            // Window t starts at picture t, moving one picture per step as the selection does.
            const QList<QUrl> window = wheel.mid(t, 2 * AppState::prefetchRadius + 1);
            cache.prefetch(window);
            QVERIFY(cache.waitForPrefetch());
            QList<QUrl> theme{
                makePng(dir.filePath(QStringLiteral("Background%1.png").arg(t)), 1024, 768)};
            for (int a = 0; a < artworks; ++a)
                theme << makePng(dir.filePath(QStringLiteral("Artwork%1-%2.png").arg(t).arg(a)),
                                 400, 300);
            for (const QUrl &picture : std::as_const(theme))
                QVERIFY(!cache.image(picture).isNull());
            shown << theme;
            for (const QUrl &picture : window)
                QVERIFY2(cache.contains(picture), qPrintable(picture.fileName()));
            for (const QUrl &picture : std::as_const(theme))
                QVERIFY2(cache.contains(picture), qPrintable(picture.fileName()));
            // Themes shown two steps back and earlier must be gone; the theme just before the
            // current one is not checked either way. At t = 3, themes 0 and 1 are checked.
            for (int before = 0; before + 1 < t; ++before)
                for (const QUrl &picture : shown.at(before))
                    QVERIFY2(!cache.contains(picture), qPrintable(picture.fileName()));
            // otherBytes counts the pictures outside the window and must stay within their default
            // bound.
            QVERIFY(cache.otherBytes() <= ImageCache::defaultOtherMaxBytes);
            QVERIFY(cache.totalBytes() <= cache.maxBytes());
        }
    }

    // Browsing: the wheel window stays whole while the pictures outside it (themes shown before,
    // art the selection has moved away from) are kept to their own bound, oldest going first; the
    // pictures used last are still there.
    void othersKeptToTheirBound_data()
    {
        QTest::addColumn<int>("themes");
        QTest::addColumn<qint64>("otherMax");
        QTest::addColumn<int>("themesKept");
        // One theme costs 3 * 80000 = 240000 bytes, and the wheel picture just left behind costs
        // 16000.
        const qint64 theme = 3 * 200 * 100 * 4; // three 200x100 pictures
        const qint64 art = 100 * 40 * 4;        // the wheel picture the window has just left
        QTest::newRow("one theme, room for it") << 1 << theme << 1;
        // Room for two themes plus the wheel picture the window has just left: after six themes,
        // only the last two are kept.
        QTest::newRow("six themes, room for two") << 6 << 2 * theme + art << 2;
        QTest::newRow("six themes, room for five") << 6 << 5 * theme + art << 5;
        // With a bound of zero no theme is kept whole, though the one picture used last stays.
        QTest::newRow("four themes, room for none: the last picture stays") << 4 << qint64(0) << 0;
    }
    void othersKeptToTheirBound()
    {
        QFETCH(int, themes);
        QFETCH(qint64, otherMax);
        QFETCH(int, themesKept);
        QTemporaryDir dir;
        QList<QUrl> wheel;
        // Eight wheel pictures and a window of seven: the window alternates between starting at
        // picture 0 and at picture 1, so each step one picture leaves and one enters.
        for (int i = 0; i < 8; ++i)
            wheel << makePng(dir.filePath(QStringLiteral("wheel%1.png").arg(i)), 100, 40);
        ImageCache cache;
        QCOMPARE(cache.otherMaxBytes(), ImageCache::defaultOtherMaxBytes);
        cache.setOtherMaxBytes(otherMax);
        // The selection moves one step per theme: the window slides by one picture.
        QList<QList<QUrl>> shown;
        for (int t = 0; t < themes; ++t) {
            cache.prefetch(wheel.mid(t % 2, 7));
            QVERIFY(cache.waitForPrefetch());
            QList<QUrl> pictures;
            for (int p = 0; p < 3; ++p)
                pictures << makePng(dir.filePath(QStringLiteral("theme%1-%2.png").arg(t).arg(p)),
                                    200, 100);
            for (const QUrl &picture : std::as_const(pictures))
                QVERIFY(!cache.image(picture).isNull());
            shown << pictures;
        }
        // The window of the last step, which must still be cached whole.
        const QList<QUrl> window = wheel.mid((themes - 1) % 2, 7);
        for (const QUrl &picture : window)
            QVERIFY2(cache.contains(picture), qPrintable(picture.fileName()));
        // The bound may be passed by one 200x100 picture, the last one used, which stays even with
        // a bound of zero.
        QVERIFY2(cache.otherBytes() <= std::max(otherMax, qint64(200 * 100 * 4)),
                 qPrintable(QString::number(cache.otherBytes())));
        for (int t = 0; t < themes; ++t) {
            const bool kept = t >= themes - themesKept;
            for (const QUrl &picture : shown.at(t)) {
                // The last picture is left out of the per-theme check because it stays even when
                // its theme is dropped.
                if (picture != shown.last().last())
                    QVERIFY2(cache.contains(picture) == kept, qPrintable(picture.fileName()));
            }
        }
        // With no room at all, the one picture used last is still cached.
        QVERIFY(cache.contains(shown.last().last()));
        QVERIFY(cache.totalBytes() <= cache.maxBytes());
    }

    // The cap holds exactly two 40x20 pictures of 3200 bytes each.
    void leastRecentlyUsedGoesFirst()
    {
        const qint64 one = 40 * 20 * 4;
        ImageCache cache(2 * one);
        QVERIFY(!cache.image(url("a")).isNull());
        QVERIFY(!cache.image(url("b")).isNull());
        QVERIFY(!cache.image(url("a")).isNull()); // a is now the most recent
        // Adding c needs room for one picture, and b, used longer ago than a, is the one evicted.
        QVERIFY(!cache.image(url("c")).isNull());
        QVERIFY(cache.contains(url("a")));
        QVERIFY(!cache.contains(url("b")));
        QVERIFY(cache.contains(url("c")));
        // Lowering the cap evicts at once, down to the most recently used picture.
        cache.setMaxBytes(one);
        QCOMPARE(cache.count(), 1);
        QVERIFY(cache.contains(url("c")));
    }

    // Many threads asking for and prefetching the same files decode each one once.
    void concurrentUse()
    {
        QTemporaryDir dir;
        QList<QUrl> list;
        // Each file's colour differs by its index, so pixel (0, 0) shows which file a returned
        // image came from.
        for (int i = 0; i < 24; ++i)
            list << makePng(dir.filePath(QString::number(i) + ".png"), 64, 64, 0xff000000u + i);
        ImageCache cache;
        QThreadPool callers;
        callers.setMaxThreadCount(8);
        QAtomicInt wrong = 0;
        QList<QFuture<void>> futures;
        for (int t = 0; t < 8; ++t) {
            // Even-numbered threads also prefetch windows of twelve, and every thread requests all
            // 24 pictures, each from a different start, over three rounds.
            futures << QtConcurrent::run(&callers, [&, t] {
                for (int round = 0; round < 3; ++round) {
                    if (t % 2 == 0)
                        cache.prefetch(list.mid((t * 3 + round) % 12, 12));
                    for (int i = 0; i < list.size(); ++i) {
                        const int index = (i + t * 5) % list.size();
                        const QImage image = cache.image(list[index]);
                        // Failures are counted atomically and checked once all threads have
                        // finished, because a QVERIFY on a worker thread would not stop the test.
                        if (image.isNull() || image.pixel(0, 0) != 0xff000000u + index)
                            wrong.fetchAndAddRelaxed(1);
                    }
                }
            });
        }
        for (QFuture<void> &future : futures)
            future.waitForFinished();
        QVERIFY(cache.waitForPrefetch());
        QCOMPARE(wrong.loadRelaxed(), 0);
        // Each of the 24 files decoded exactly once, despite requests and prefetches racing for
        // the same URLs.
        QCOMPARE(cache.decodeCount(), list.size());
        QCOMPARE(cache.count(), list.size());
    }

    // Sizes come from the header and never cost a decode; a decoded image answers for itself.
    void imageSizeFromHeaders_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("decodedFirst");
        QTest::addColumn<QSize>("size");
        QTest::newRow("header of a picture") << "wide" << false << QSize(40, 20);
        QTest::newRow("already decoded") << "wide" << true << QSize(40, 20);
        QTest::newRow("not an image") << "bad" << false << QSize();
        QTest::newRow("missing file") << "missing" << false << QSize();
        QTest::newRow("remote url") << "http://example.invalid/a.png" << false << QSize();
    }
    void imageSizeFromHeaders()
    {
        QFETCH(QString, name);
        QFETCH(bool, decodedFirst);
        QFETCH(QSize, size);
        // wide.png is rewritten for every row, so its header is always 40x20.
        QVERIFY(!makePng(m_dir.filePath("wide.png"), 40, 20).isEmpty());
        ImageCache cache;
        if (decodedFirst)
            QVERIFY(!cache.image(url(name)).isNull());
        // The count is taken after the optional decode, so only decodes caused by imageSize()
        // would show.
        const int decodes = cache.decodeCount();
        QCOMPARE(cache.imageSize(url(name)), size);
        // Asked twice, to show that a remembered or repeated answer still costs no decode.
        QCOMPARE(cache.imageSize(url(name)), size);
        QCOMPARE(cache.decodeCount(), decodes);
        // Reading a size adds no entry; only the row that decoded first holds one.
        QCOMPARE(cache.count(), decodedFirst ? 1 : 0);
    }

    // A header size is remembered per URL: the file changing under the same URL keeps the first
    // answer, and an unreadable one is asked again.
    void imageSizeRememberedPerUrl()
    {
        ImageCache cache;
        const QString path = m_dir.filePath("grows.png");
        // A missing file gives an empty size and is not remembered, so the next call reads the new
        // header.
        QVERIFY(cache.imageSize(QUrl::fromLocalFile(path)).isEmpty());
        QVERIFY(!makePng(path, 5, 6).isEmpty());
        QCOMPARE(cache.imageSize(QUrl::fromLocalFile(path)), QSize(5, 6));
        QVERIFY(!makePng(path, 7, 8).isEmpty());
        // The same URL keeps the 5x6 answer although the file is now 7x8.
        QCOMPARE(cache.imageSize(QUrl::fromLocalFile(path)), QSize(5, 6));
        QUrl next = QUrl::fromLocalFile(path);
        // The query makes a different URL, which is a different key, so its header is read afresh.
        next.setQuery(QStringLiteral("version=2"));
        QCOMPARE(cache.imageSize(next), QSize(7, 8));
        // clear() also forgets remembered sizes: the plain URL now reads 7x8.
        cache.clear();
        QCOMPARE(cache.imageSize(QUrl::fromLocalFile(path)), QSize(7, 8));
        // No decodes: every size came from a header.
        QCOMPARE(cache.decodeCount(), 0);
    }

    // A removed URL is decoded and its header read afresh when asked again.
    void removeForgets()
    {
        ImageCache cache;
        const QString path = m_dir.filePath("removed.png");
        QVERIFY(!makePng(path, 5, 6).isEmpty());
        const QUrl url = QUrl::fromLocalFile(path);
        QCOMPARE(cache.image(url).size(), QSize(5, 6));
        QVERIFY(cache.contains(url));
        cache.remove(url);
        QVERIFY(!cache.contains(url));
        QCOMPARE(cache.count(), 0);
        QVERIFY(!makePng(path, 7, 8).isEmpty());
        // remove() forgot the remembered size too, so the rewritten header is read.
        QCOMPARE(cache.imageSize(url), QSize(7, 8));
        cache.remove(url);
        QVERIFY(!makePng(path, 9, 10).isEmpty());
        QCOMPARE(cache.imageSize(url), QSize(9, 10));
        // Only the first image() call decoded; the size reads did not.
        QCOMPARE(cache.decodeCount(), 1);
        cache.remove(QUrl()); // nothing to forget
    }

private:
    // An empty name gives an empty URL, and a name with a colon is taken as a URL as it stands, as
    // in the remote rows. Any other name becomes a file URL in m_dir with .png appended: "a"
    // becomes the URL of <dir>/a.png.
    QUrl url(const QString &name) const
    {
        if (name.isEmpty())
            return {};
        if (name.contains(u':'))
            return QUrl(name);
        return QUrl::fromLocalFile(m_dir.path() + u'/' + name + ".png");
    }
    QList<QUrl> urls(const QStringList &names) const
    {
        QList<QUrl> out;
        for (const QString &name : names)
            out << url(name);
        return out;
    }

    // Lives as long as the test object, so the files made in initTestCase serve every test.
    QTemporaryDir m_dir;
};

ZEPHYROLA_TEST_MAIN(TestImageCache)
#include "tst_imagecache.moc"
