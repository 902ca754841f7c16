#include "core/ImageCache.h"
#include "TestMain.h"

#include <QDir>
#include <QFile>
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
    // Only the caches' own threads are counted (their pool's and the dispatch thread's names), and
    // a thread that has been joined may still be listed for a moment while the kernel removes it.
    void destroyedWhileHandingOver()
    {
        QTRY_COMPARE_WITH_TIMEOUT(cacheThreadCount(), 0, 10000);
        int seen = 0;
        for (int round = 0; round < 20; ++round) {
            ImageCache cache;
            for (int i = 0; i < 10; ++i)
                cache.prefetch(m_urls.mid((round + i) % 48, 12));
            seen = qMax(seen, cacheThreadCount());
        }
        // The count does see the caches' threads while they run.
        QVERIFY(seen > 0);
        QTRY_COMPARE_WITH_TIMEOUT(cacheThreadCount(), 0, 10000);
    }

private:
    // Threads of this process named as the image caches name theirs (Linux keeps 15 characters).
    static int cacheThreadCount()
    {
        const QString pool = QStringLiteral("com.zephyrola.imagecache").left(15);
        const QString dispatcher = QStringLiteral("imagecache-send");
        int count = 0;
        const QDir tasks(QStringLiteral("/proc/self/task"));
        for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
            if (!comm.open(QIODevice::ReadOnly))
                continue; // ended while being listed
            const QString name = QString::fromUtf8(comm.readAll()).trimmed();
            if (name == pool || name == dispatcher)
                ++count;
        }
        return count;
    }

    QTemporaryDir m_dir;
    QList<QUrl> m_urls;
};

ZEPHYROLA_TEST_MAIN(TestImageCacheHandover)
#include "tst_imagecache_handover.moc"
