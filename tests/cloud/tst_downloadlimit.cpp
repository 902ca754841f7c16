/*
 * Checks that a body longer than its caller allows is cut off at the limit, both for a single
 * HttpExchange and for a whole sync run. The exchange cases stream a body generated by the fake
 * server into a CountingSink and compare the answer's sinkBytes and sinkOverLimit with what the
 * sink really received. The sync cases list one Drive item whose listed size, or the unlisted-size
 * limit when no size is listed, is smaller than the body sent. They expect a named failure status,
 * the old local copy untouched and no leftover file. For 500 MB bodies, the server's unsentAtClose
 * record shows that the client closed the connection rather than reading the whole stream.
 */
#include "SyncFixture.h"
#include "TestMain.h"
#include "cloud/HttpExchange.h"

#include <QBuffer>

using namespace zephyrola;
using namespace zephyrola::test;

namespace {

// Declared as qint64 so products such as 500 * megabyte (524288000) are computed in 64 bits.
constexpr qint64 megabyte = 1024 * 1024;

// A sink that keeps no bytes, only their count and the largest single write.
class CountingSink : public QIODevice
{
public:
    // Public so the test can read it after the exchange; it is the total of every size passed to
    // writeData.
    qint64 written = 0;
    qint64 largestWrite = 0;

    // Opened at construction because a QIODevice that is not open rejects writes.
    CountingSink() { open(QIODevice::WriteOnly); }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    // Reports every byte as accepted, so the exchange never sees a short write; the bytes
    // themselves are dropped.
    qint64 writeData(const char *, qint64 size) override
    {
        written += size;
        largestWrite = std::max(largestWrite, size);
        return size;
    }
};

} // namespace

// A body longer than its caller allows is stopped where it passes the limit, before the rest is
// written anywhere: at the exchange, and at the sync, whose listing gives the limit.
class TestDownloadLimit : public QObject
{
    Q_OBJECT

private slots:
    // Each row sets the length the server sends, the sink limit and whether that is over it. -1
    // means no limit. The pair 3145729 against 3145728 is over, while 3145728 against 3145728 is
    // not, so the limit itself is allowed. A zero limit with one byte sent must still count as
    // over.
    void exchangeStopsAtTheSinkLimit_data()
    {
        QTest::addColumn<qint64>("bodySize");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<bool>("overLimit");
        QTest::newRow("ten bytes allowed, 500 MB sent") << 500 * megabyte << qint64(10) << true;
        QTest::newRow("one buffer allowed, 500 MB sent") << 500 * megabyte << 256 * 1024LL << true;
        QTest::newRow("one byte more than allowed") << 3 * megabyte + 1 << 3 * megabyte << true;
        QTest::newRow("exactly the limit") << 3 * megabyte << 3 * megabyte << false;
        QTest::newRow("no limit") << 3 * megabyte << qint64(-1) << false;
        QTest::newRow("nothing allowed, one byte sent") << qint64(1) << qint64(0) << true;
    }

    void exchangeStopsAtTheSinkLimit()
    {
        QFETCH(qint64, bodySize);
        QFETCH(qint64, limit);
        QFETCH(bool, overLimit);
        FakeGoogle google;
        QVERIFY(google.listen());
        // The fake builds a body of generatedSize bytes, so no 500 MB buffer exists in the test.
        google.intercept = [bodySize](const FakeRequest &) -> std::optional<FakeResponse> {
            FakeResponse response;
            response.generatedSize = bodySize;
            return response;
        };
        QNetworkAccessManager network;
        CountingSink sink;
        HttpExchange::Options options;
        options.sink = &sink;
        options.sinkLimit = limit;
        std::optional<HttpAnswer> answer;
        QObject context;
        HttpExchange::send(&network, QNetworkRequest(google.url("/stream")), options, &context,
                           [&answer](const HttpAnswer &result) { answer = result; });
        // The long timeout leaves room for the no-limit rows, which must receive all 3 MB.
        QTRY_VERIFY_WITH_TIMEOUT(answer.has_value(), 60000);

        QCOMPARE(answer->sinkOverLimit, overLimit);
        // Holds in every row: the answer's byte count must match what actually reached the sink.
        QCOMPARE(answer->sinkBytes, sink.written);
        if (overLimit) {
            QVERIFY(!answer->arrived());
            // Not one byte past the limit reached the sink.
            QVERIFY2(sink.written <= limit, qPrintable(QString::number(sink.written)));
            // The client stopped reading: the connection closed with most of the body unsent.
            if (bodySize > 100 * megabyte) {
                // The fake records one entry, the bytes still unsent, when the client closes the
                // connection.
                QTRY_COMPARE_WITH_TIMEOUT(google.unsentAtClose.size(), 1, 20000);
                // At most 64 MB may have left the server out of 500 MB, which allows for socket
                // and transport buffers but not for draining the body.
                QVERIFY2(bodySize - google.unsentAtClose.first() < 64 * megabyte,
                         qPrintable(QString::number(bodySize - google.unsentAtClose.first())));
            }
        } else {
            QVERIFY(answer->arrived());
            QCOMPARE(answer->status, 200);
            QCOMPARE(sink.written, bodySize);
        }
    }

    // listedSize is the Drive "size" string, and an empty string leaves the key out. The failure
    // text names the listed size (10 and 1048576 bytes) or, when no size is listed, the unlisted
    // limit (2 MB = 2097152 bytes). The last row sends exactly 2097152 bytes and must succeed.
    void syncStopsPastTheListedSize_data()
    {
        QTest::addColumn<QString>("listedSize");
        QTest::addColumn<qint64>("bodySize");
        QTest::addColumn<qint64>("unlistedLimit");
        QTest::addColumn<QString>("status");
        QTest::newRow("lists 10 bytes, streams 500 MB")
            << "10" << 500 * megabyte << qint64(-1)
            << "Sync failed: The download of ‘Media/a.bin’ was longer than the 10 bytes Drive "
               "listed; it was stopped.";
        QTest::newRow("lists 1 MB, sends one byte more")
            << "1048576" << megabyte + 1 << qint64(-1)
            << "Sync failed: The download of ‘Media/a.bin’ was longer than the 1048576 bytes "
               "Drive listed; it was stopped.";
        QTest::newRow("no size listed, streams past the limit")
            << "" << 500 * megabyte << 2 * megabyte
            << "Sync failed: The download of ‘Media/a.bin’ passed 2097152 bytes without a size "
               "from Drive; it was stopped.";
        QTest::newRow("no size listed, exactly the limit")
            << "" << 2 * megabyte << 2 * megabyte << "Done — 1 downloaded, 0 already current.";
    }

    void syncStopsPastTheListedSize()
    {
        QFETCH(QString, listedSize);
        QFETCH(qint64, bodySize);
        QFETCH(qint64, unlistedLimit);
        QFETCH(QString, status);
        SyncFixture f;
        // A negative unlistedLimit keeps the manager's default limit.
        if (unlistedLimit >= 0)
            f.sync->requests()->setUnlistedSizeLimit(unlistedLimit);
        f.google.addFolder("ROOT", "F-media", "Media");
        QJsonObject item{{"id", "big"}, {"name", "a.bin"}, {"mimeType", "video/mp4"}};
        if (!listedSize.isEmpty())
            item.insert("size", listedSize);
        f.google.addItem("F-media", item);
        // The fake generates this many bytes as the body for the id "big".
        f.google.generatedBodies.insert("big", bodySize);
        QVERIFY(QDir().mkpath(f.library() + "/Media"));
        // A short existing copy shows whether a stopped download replaced it.
        QFile old(f.library() + "/Media/a.bin");
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old");
        old.close();

        QVERIFY(f.run());
        QCOMPARE(f.sync->status(), status);
        if (status.startsWith(u"Done")) {
            // On success the local file must hold the whole streamed body.
            QCOMPARE(QFileInfo(f.library() + "/Media/a.bin").size(), bodySize);
            return;
        }
        // The old copy stays, no temporary file is left, and the server was stopped near the
        // listed size instead of sending it all.
        QCOMPARE(f.local("Media/a.bin"), QByteArray("old"));
        // entries() includes hidden files, so any temporary download file left behind would show
        // up here.
        QCOMPARE(f.entries(), QStringList({"Media", "Media/a.bin"}));
        if (bodySize > 100 * megabyte) {
            QTRY_COMPARE_WITH_TIMEOUT(f.google.unsentAtClose.size(), 1, 20000);
            const qint64 sent = bodySize - f.google.unsentAtClose.first();
            QVERIFY2(sent < 64 * megabyte, qPrintable(QString::number(sent)));
        }
    }
};

ZEPHYROLA_TEST_MAIN(TestDownloadLimit)
#include "tst_downloadlimit.moc"
