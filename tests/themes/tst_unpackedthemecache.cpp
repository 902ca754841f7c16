#include "TestMain.h"
#include "ThemeTestSupport.h"
#include "themes/UnpackedThemeCache.h"

#include <QDateTime>
#include <QRegularExpression>

#include <utime.h>

using namespace zephyrola;
using namespace zephyrola::test;

namespace {

// Sets the modification time of `path` to `secondsAgo` seconds before now.
bool age(const QString &path, qint64 secondsAgo)
{
    const qint64 when = QDateTime::currentSecsSinceEpoch() - secondsAgo;
    const utimbuf times{time_t(when), time_t(when)};
    return ::utime(QFile::encodeName(path).constData(), &times) == 0;
}

} // namespace

class TestUnpackedThemeCache : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_zip; // a small package: its folder weighs a few bytes against the kilobytes below

    // A cache at `root` that notes the folders it evicts in `evicted`.
    static std::unique_ptr<UnpackedThemeCache> cacheAt(const QString &root, qint64 maxBytes,
                                                       QStringList *evicted)
    {
        UnpackedThemeCache::Options options;
        options.root = root;
        options.maxBytes = maxBytes;
        return std::make_unique<UnpackedThemeCache>(
            options, [evicted](const QStringList &names) { *evicted += names; });
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const QString source = m_dir.filePath("source");
        QVERIFY(writeFile(source + "/Theme.xml", "<Theme/>"));
        m_zip = m_dir.filePath("theme.zip");
        QVERIFY(zipFolder(source, m_zip));
    }

    // Unpacking a package over the cap removes the folders used longest ago until the rest fits,
    // passing over the one just unpacked and any a reader holds.
    void evictionOrder_data()
    {
        // Each folder: "<name>:<kilobytes>:<minutes since its last use>", its size as recorded
        // by its unpacking; "<name>:<kilobytes>:<minutes>:measured" has no record, so its files
        // are counted.
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<qint64>("capKilobytes");
        QTest::addColumn<QString>("locked"); // held by a reader meanwhile
        QTest::addColumn<QStringList>("evicted");
        const QStringList three{"a:100:180", "b:100:120", "c:100:60"};
        QTest::newRow("under the cap: nothing goes") << three << qint64(400) << "" << QStringList{};
        QTest::newRow("the least recently used first")
            << three << qint64(250) << "" << QStringList{"a"};
        QTest::newRow("as many as it takes, oldest first")
            << QStringList{"c:100:60", "a:100:180", "b:100:120"} << qint64(150) << ""
            << QStringList{"a", "b"};
        QTest::newRow("same last use: by name") << QStringList{"b:100:120", "a:100:120", "c:100:60"}
                                                << qint64(250) << "" << QStringList{"a"};
        QTest::newRow("a folder in use is passed over")
            << three << qint64(250) << "a" << QStringList{"b"};
        QTest::newRow("the new folder stays, alone over the cap")
            << three << qint64(0) << "" << QStringList{"a", "b", "c"};
        QTest::newRow("an unrecorded size is measured")
            << QStringList{"a:300:180:measured", "b:100:120"} << qint64(250) << ""
            << QStringList{"a"};
    }
    void evictionOrder()
    {
        QFETCH(QStringList, folders);
        QFETCH(qint64, capKilobytes);
        QFETCH(QString, locked);
        QFETCH(QStringList, evicted);
        QTemporaryDir root;
        QStringList names;
        for (const QString &folder : folders) {
            const QStringList parts = folder.split(':');
            const QString path = root.filePath(parts[0]);
            const qint64 bytes = parts[1].toLongLong() * 1024;
            const qint64 secondsAgo = parts[2].toLongLong() * 60;
            if (parts.size() > 3) {
                QVERIFY(writeFile(path + "/Background.png", QByteArray(bytes, 'x')));
                QVERIFY(age(path, secondsAgo));
            } else {
                const QString stamp = path + "/.zephyrola-package";
                QVERIFY(writeFile(stamp, "/elsewhere/" + parts[0].toUtf8() +
                                             ".zip\n1\n1.0\nbytes=" + QByteArray::number(bytes) +
                                             '\n'));
                QVERIFY(age(stamp, secondsAgo));
            }
            names << parts[0];
        }
        QStringList reported;
        const auto cache = cacheAt(root.path(), capKilobytes * 1024, &reported);
        std::shared_ptr<QMutex> held;
        if (!locked.isEmpty()) {
            held = cache->folderLock(locked);
            held->lock();
        }
        {
            const auto lock = cache->folderLock("new");
            QMutexLocker locker(lock.get());
            QCOMPARE(cache->unpack(m_zip, "new"), root.filePath("new"));
        }
        if (held)
            held->unlock();
        QCOMPARE(reported, evicted);
        QVERIFY(QFileInfo::exists(root.filePath("new/Theme.xml")));
        for (const QString &name : std::as_const(names))
            QCOMPARE(QFileInfo::exists(root.filePath(name)), !evicted.contains(name));
    }

    // A folder deleted by someone else is unpacked again at its next use, and removing one that
    // is already gone still forgets the package's refusal, so a rewritten package is tried again.
    void folderRemovedBehindItsBack()
    {
        QTemporaryDir root;
        QStringList reported;
        const auto cache = cacheAt(root.path(), 1024 * 1024, &reported);
        const auto lock = cache->folderLock("t");
        QMutexLocker locker(lock.get());
        QCOMPARE(cache->unpack(m_zip, "t"), root.filePath("t"));
        QVERIFY(QDir(root.filePath("t")).removeRecursively());
        QCOMPARE(cache->unpack(m_zip, "t"), root.filePath("t"));
        QVERIFY(QFileInfo::exists(root.filePath("t/Theme.xml")));

        // A package that is not a zip is refused, and the refusal is remembered.
        const QString broken = m_dir.filePath("broken.zip");
        QVERIFY(writeFile(broken, "not a zip"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("refusing theme package"));
        QCOMPARE(cache->unpack(broken, "b"), QString());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("refused earlier"));
        QCOMPARE(cache->unpack(broken, "b"), QString());
        cache->remove("b");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("refusing theme package"));
        QCOMPARE(cache->unpack(broken, "b"), QString());

        QVERIFY(QDir(root.filePath("t")).removeRecursively());
        cache->remove("t");
        QVERIFY(!QFileInfo::exists(root.filePath("t")));
        QCOMPARE(cache->unpack(m_zip, "t"), root.filePath("t"));
        QCOMPARE(reported, QStringList{});
    }

    // A package cut off by the clock's guard (a stalled disk, or a machine busy with other work)
    // is not at fault: nothing is remembered and the next use unpacks it. One that needs more
    // processor time than allowed is refused for good, until it changes.
    void timeLimits_data()
    {
        QTest::addColumn<bool>("byTheClock");
        QTest::addColumn<bool>("remembered");
        QTest::newRow("clock's guard") << true << false;
        QTest::newRow("processor time") << false << true;
    }
    void timeLimits()
    {
        QFETCH(bool, byTheClock);
        QFETCH(bool, remembered);
        QTemporaryDir root;
        UnpackedThemeCache::Options options;
        options.root = root.path();
        options.maxBytes = 1024 * 1024;
        // Limits that have run out before the first entry (a clock's deadline of zero has).
        if (byTheClock)
            options.limits.timeoutMs = 0;
        else
            options.limits.processorMs = -1;
        {
            UnpackedThemeCache limited(options, [](const QStringList &) {});
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(byTheClock ? "not unpacked this time"
                                                               : "refusing theme package"));
            QCOMPARE(limited.unpack(m_zip, "t"), QString());
            QVERIFY(!QFileInfo::exists(root.filePath("t")));
        }
        options.limits = {};
        UnpackedThemeCache cache(options, [](const QStringList &) {});
        if (remembered)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("refused earlier"));
        QCOMPARE(cache.unpack(m_zip, "t"), remembered ? QString() : root.filePath("t"));
        QCOMPARE(QFileInfo::exists(root.filePath("t/Theme.xml")), !remembered);
    }
};

ZEPHYROLA_TEST_MAIN(TestUnpackedThemeCache)
#include "tst_unpackedthemecache.moc"
