#include "ImageCache.h"
#include "TestMain.h"

#include <QDir>
#include <QImage>
#include <QSet>
#include <QTemporaryDir>

using namespace zephyrola;

// prefetch() hands its list to the cache's dispatch thread and returns; these check that nothing
// handed over is lost, decoded twice, or left running when the cache goes.
class TestImageCacheHandover : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        for (int i = 0; i < 60; ++i) {
            QImage image(16, 8, QImage::Format_ARGB32);
            image.fill(0xff000000u + quint32(i));
            const QString path = m_dir.filePath(QString::number(i) + ".png");
            QVERIFY(image.save(path, "PNG"));
            m_urls << QUrl::fromLocalFile(path);
        }
    }

    // Windows of `width` images, each moved `stride` on from the one before, sent back to back as a
    // held key sends them.
    void windowsSentBackToBack_data()
    {
        QTest::addColumn<int>("windows");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("stride");
        QTest::newRow("one list") << 1 << 12 << 0;
        QTest::newRow("same list again and again") << 40 << 12 << 0;
        QTest::newRow("window moving one step at a time") << 48 << 12 << 1;
        QTest::newRow("window jumping far each time") << 5 << 12 << 12;
    }
    void windowsSentBackToBack()
    {
        QFETCH(int, windows);
        QFETCH(int, width);
        QFETCH(int, stride);
        ImageCache cache;
        QSet<QUrl> sent;
        QList<QUrl> last;
        for (int i = 0; i < windows; ++i) {
            last = m_urls.mid(i * stride, width);
            sent.unite(QSet<QUrl>(last.begin(), last.end()));
            cache.prefetch(last);
        }
        // Waiting covers lists not yet dispatched as well as queued decodes.
        QVERIFY(cache.waitForPrefetch());
        for (const QUrl &url : std::as_const(last)) {
            const QImage image = cache.cachedImage(url);
            QVERIFY2(!image.isNull(), qPrintable(url.fileName()));
            QCOMPARE(image.pixel(0, 0), 0xff000000u + quint32(m_urls.indexOf(url)));
        }
        // Superseded lists may be skipped, but nothing is decoded twice.
        QVERIFY(cache.decodeCount() >= int(last.size()));
        QVERIFY(cache.decodeCount() <= int(sent.size()));
        QCOMPARE(cache.count(), cache.decodeCount());
    }

    // A cache that goes while lists are still being handed over ends its threads: none is left.
    void destroyedWhileHandingOver()
    {
        const int before = threadCount();
        QVERIFY(before > 0);
        for (int round = 0; round < 20; ++round) {
            ImageCache cache;
            for (int i = 0; i < 10; ++i)
                cache.prefetch(m_urls.mid((round + i) % 48, 12));
        }
        QCOMPARE(threadCount(), before);
    }

private:
    static int threadCount()
    {
        return int(QDir(QStringLiteral("/proc/self/task"))
                       .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                       .size());
    }

    QTemporaryDir m_dir;
    QList<QUrl> m_urls;
};

ZEPHYROLA_TEST_MAIN(TestImageCacheHandover)
#include "tst_imagecache_handover.moc"
