/*
 * Tests OAuthLoopbackReceiver, a local HTTP listener that takes the browser's OAuth redirect and
 * checks its state parameter. Each test starts a receiver with a fixed state, connects raw TCP
 * clients on its port, and checks both the bytes sent back and the URLs handed to waitForCallback.
 * The data-driven requests test covers split, malformed, wrong-state, non-UTF-8 and oversize
 * request heads, each ending in a 200 page, a 400 answer or a silent close. The other tests cover
 * the connection deadline, the connection cap, stopping, and a callback registered only after
 * requests have arrived.
 */
#include "cloud/OAuthLoopbackReceiver.h"
#include "TestMain.h"

#include <QTcpSocket>
#include <QUrlQuery>

#include <sys/socket.h>

using namespace zephyrola;

namespace {

// Mixes case, a digit, a hyphen and an underscore; requests meant to succeed carry it exactly,
// while the others carry a different state or none.
const QString state = QStringLiteral("st4te-Value_1");

// A raw client: sends its chunks one after another, optionally ends its side of the stream, and
// collects whatever comes back until the receiver closes.
struct RawClient
{
    QTcpSocket socket;
    QByteArray received;
    bool closed = false;

    explicit RawClient(quint16 port)
    {
        // readyRead can fire several times, so the bytes are appended and tests compare the whole
        // reply.
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { received += socket.readAll(); });
        QObject::connect(&socket, &QTcpSocket::disconnected, [this] {
            // Drains anything still buffered when the peer closes, then sets closed, which the
            // tests poll for.
            received += socket.readAll();
            closed = true;
        });
        // Connecting is asynchronous; send waits for it before writing.
        socket.connectToHost(QHostAddress::LocalHost, port);
    }
    bool send(const QList<QByteArray> &chunks, bool endStream)
    {
        if (!socket.waitForConnected(10000))
            return false;
        for (const QByteArray &chunk : chunks) {
            socket.write(chunk);
            socket.flush();
            // Gives the receiver a turn between the pieces, so they arrive as separate reads.
            QTest::qWait(30);
        }
        if (endStream)
            ::shutdown(int(socket.socketDescriptor()), SHUT_WR);
        return true;
    }
};

} // namespace

class TestLoopbackReceiver : public QObject
{
    Q_OBJECT

private slots:
    void redirectUriIsOnLoopback()
    {
        OAuthLoopbackReceiver receiver(state);
        QString error;
        const auto redirect = receiver.start(&error);
        QVERIFY2(redirect.has_value(), qPrintable(error));
        QCOMPARE(redirect->scheme(), QStringLiteral("http"));
        QCOMPARE(redirect->host(), QStringLiteral("127.0.0.1"));
        QCOMPARE(redirect->path(), QStringLiteral("/oauth2callback"));
        // A nonzero port shows that a listening port was bound and put into the URL.
        QVERIFY(redirect->port() > 0);
    }

    void requests_data()
    {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<bool>("endStream");
        // "page": the 200 page; "turned away": a 400 answer; "closed": no answer at all.
        QTest::addColumn<QString>("outcome");
        // The expected callback URL in FullyEncoded form, or empty when no callback should be
        // delivered.
        QTest::addColumn<QString>("delivered");

        const QByteArray good = "GET /oauth2callback?state=" + state.toLatin1() +
                                "&code=4/0Ab%2Bcd HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        const QString goodUrl =
            "http://127.0.0.1/oauth2callback?state=" + state + "&code=4/0Ab%2Bcd";
        QTest::newRow("browser redirect") << QList<QByteArray>{good} << false << "page" << goodUrl;
        // The cuts at 7 and 37 give "GET /oa", the next 30 bytes, and the rest, so the head has to
        // be assembled across reads.
        QTest::newRow("head split over three reads")
            << QList<QByteArray>{good.left(7), good.mid(7, 30), good.mid(37)} << false << "page"
            << goodUrl;
        QTest::newRow("bare line feeds")
            << QList<QByteArray>{"GET /oauth2callback?state=" + state.toLatin1() +
                                 "&code=x HTTP/1.1\nHost: 127.0.0.1\n\n"}
            << false << "page"
            << "http://127.0.0.1/oauth2callback?state=" + state + "&code=x";
        QTest::newRow("head ended by the end of the stream")
            << QList<QByteArray>{"GET /oauth2callback?state=" + state.toLatin1() +
                                 "&code=y HTTP/1.1\r\nHost: 127.0.0.1"}
            << true << "any"
            << "http://127.0.0.1/oauth2callback?state=" + state + "&code=y";
        QTest::newRow("two spaces before the target")
            << QList<QByteArray>{"GET  /oauth2callback?state=" + state.toLatin1() +
                                 "&code=x HTTP/1.1\r\n\r\n"}
            << false << "page"
            << "http://127.0.0.1/oauth2callback?state=" + state + "&code=x";
        // This row and the next four, a non-GET method, a lower-case method, or a request line
        // with no target, all expect the connection to close with no reply and no callback.
        QTest::newRow("post") << QList<QByteArray>{"POST /oauth2callback?state=" +
                                                   state.toLatin1() + " HTTP/1.1\r\n\r\n"}
                              << false << "closed"
                              << "";
        QTest::newRow("lower-case get")
            << QList<QByteArray>{"get /oauth2callback?state=" + state.toLatin1() +
                                 " HTTP/1.1\r\n\r\n"}
            << false << "closed"
            << "";
        QTest::newRow("the word GET alone") << QList<QByteArray>{"GET\r\n\r\n"} << false << "closed"
                                            << "";
        QTest::newRow("GET and a space") << QList<QByteArray>{"GET \r\n\r\n"} << false << "closed"
                                         << "";
        QTest::newRow("only line breaks") << QList<QByteArray>{"\r\n\r\n"} << false << "closed"
                                          << "";
        // A well-formed GET whose state differs gets a 400 instead of a silent close.
        QTest::newRow("wrong state") << QList<QByteArray>{"GET /oauth2callback?state=other&code=x "
                                                          "HTTP/1.1\r\n\r\n"}
                                     << false << "turned away"
                                     << "";
        QTest::newRow("site icon without state")
            << QList<QByteArray>{"GET /favicon.ico HTTP/1.1\r\n\r\n"} << false << "turned away"
            << "";
        // Only the first state parameter is compared, so a matching second one does not rescue the
        // request.
        QTest::newRow("second state does not count")
            << QList<QByteArray>{"GET /oauth2callback?state=other&state=" + state.toLatin1() +
                                 "&code=x HTTP/1.1\r\n\r\n"}
            << false << "turned away"
            << "";
        // A byte 0xff in the target is not valid UTF-8, and the test expects a silent close.
        QTest::newRow("invalid utf-8")
            << QList<QByteArray>{"GET /oauth2callback?state=" + state.toLatin1() +
                                 "&code=\xff HTTP/1.1\r\n\r\n"}
            << false << "closed"
            << "";

        const QByteArray line =
            "GET /oauth2callback?state=" + state.toLatin1() + "&code=big HTTP/1.1\r\nX-Padding: ";
        // The request line fits well inside the limit, so the head is judged on its first
        // maxHeadBytes bytes even though 20000 bytes of padding follow.
        QTest::newRow("oversize head judged on its first 16 KiB")
            << QList<QByteArray>{line + QByteArray(20000, 'a')} << false << "page"
            << "http://127.0.0.1/oauth2callback?state=" + state + "&code=big";
        // "é" is two bytes; the 16384th byte is its first.
        QByteArray cut =
            line + QByteArray(OAuthLoopbackReceiver::maxHeadBytes - line.size() - 1, 'a');
        cut += "\xc3\xa9 and more";
        // The prefix is maxHeadBytes - 1 bytes long, so the byte at the limit is 0xC3 and its
        // second byte falls outside; the truncated head is not valid UTF-8 and the test expects a
        // silent close.
        QTest::newRow("oversize head cut inside a character")
            << QList<QByteArray>{cut} << false << "closed"
            << "";
    }

    void requests()
    {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(bool, endStream);
        QFETCH(QString, outcome);
        QFETCH(QString, delivered);

        OAuthLoopbackReceiver receiver(state);
        const auto redirect = receiver.start(nullptr);
        QVERIFY(redirect);
        QList<QUrl> callbacks;
        QObject context;
        // The callback is registered before any client connects, so a delivery can happen right
        // away.
        receiver.waitForCallback(&context, [&](const QUrl &url) { callbacks << url; });

        RawClient client(quint16(redirect->port()));
        QVERIFY(client.send(chunks, endStream));
        // Every outcome, including a reply, ends with the receiver closing the connection.
        QTRY_VERIFY_WITH_TIMEOUT(client.closed, 15000);

        if (outcome == u"page") {
            const QByteArray page = OAuthLoopbackReceiver::responsePage();
            // The header block is 17 + 40 + 21 + 19 + 2 = 99 bytes, and 99 + 214 = 313, which the
            // next check confirms.
            QCOMPARE(page.size(), 214);
            const QByteArray expected = "HTTP/1.1 200 OK\r\nContent-Type: text/html; "
                                        "charset=utf-8\r\nContent-Length: 214\r\nConnection: "
                                        "close\r\n\r\n" +
                                        page;
            QCOMPARE(expected.size(), 313);
            QCOMPARE(client.received, expected);
        } else if (outcome == u"turned away") {
            QVERIFY2(client.received.startsWith("HTTP/1.1 400 Bad Request\r\n"),
                     client.received.constData());
        } else if (outcome == u"closed") {
            // "closed" means the receiver disconnected without sending a single byte.
            QCOMPARE(client.received, QByteArray());
        }
        // A short wait lets a callback still in the event queue run before the callbacks are
        // counted.
        QTest::qWait(20);
        if (delivered.isEmpty()) {
            QVERIFY(callbacks.isEmpty());
        } else {
            QCOMPARE(callbacks.size(), 1);
            QCOMPARE(callbacks.first().toString(QUrl::FullyEncoded), delivered);
        }
    }

    void laterRequestWinsWhileNobodyWaits()
    {
        OAuthLoopbackReceiver receiver(state);
        const auto redirect = receiver.start(nullptr);
        QVERIFY(redirect);
        // Both requests finish before anyone waits, and the test expects only the later code to be
        // delivered, once waitForCallback is called.
        for (const QByteArray &code : {QByteArray("first"), QByteArray("second")}) {
            RawClient client(quint16(redirect->port()));
            QVERIFY(client.send({"GET /oauth2callback?state=" + state.toLatin1() + "&code=" + code +
                                 " HTTP/1.1\r\n\r\n"},
                                false));
            QTRY_VERIFY_WITH_TIMEOUT(client.closed, 15000);
        }
        QObject context;
        QList<QUrl> callbacks;
        receiver.waitForCallback(&context, [&](const QUrl &url) { callbacks << url; });
        QTRY_COMPARE_WITH_TIMEOUT(callbacks.size(), 1, 15000);
        QCOMPARE(QUrlQuery(callbacks.first()).queryItemValue("code"), QStringLiteral("second"));
    }

    void silentConnectionEndsAtItsDeadline()
    {
        OAuthLoopbackReceiver receiver(state);
        // A 300 ms deadline, while the client sends only part of a request line and never finishes
        // it.
        receiver.setConnectionDeadline(300);
        const auto redirect = receiver.start(nullptr);
        QVERIFY(redirect);
        RawClient client(quint16(redirect->port()));
        QVERIFY(client.send({"GET /oauth2callback?sta"}, false));
        QTRY_VERIFY_WITH_TIMEOUT(client.closed, 15000);
        QCOMPARE(client.received, QByteArray());
    }

    void connectionsBeyondTheCapAreClosed()
    {
        OAuthLoopbackReceiver receiver(state);
        const auto redirect = receiver.start(nullptr);
        QVERIFY(redirect);
        std::vector<std::unique_ptr<RawClient>> idle;
        // Fills the cap with connections that each send a single byte and stay pending.
        for (int i = 0; i < OAuthLoopbackReceiver::maxConnections; ++i) {
            idle.push_back(std::make_unique<RawClient>(quint16(redirect->port())));
            QVERIFY(idle.back()->send({"G"}, false));
        }
        RawClient extra(quint16(redirect->port()));
        // The extra client sends nothing; it is closed while the earlier ones stay open.
        QVERIFY(extra.send({}, false));
        QTRY_VERIFY_WITH_TIMEOUT(extra.closed, 15000);
        for (const auto &client : idle)
            QVERIFY(!client->closed);
    }

    void stoppedReceiverRefusesConnections()
    {
        OAuthLoopbackReceiver receiver(state);
        const auto redirect = receiver.start(nullptr);
        QVERIFY(redirect);
        receiver.stop();
        QVERIFY(!receiver.isListening());
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, quint16(redirect->port()));
        // Once stopped, the port refuses the connection, so the connect fails within 5 s.
        QVERIFY(!socket.waitForConnected(5000));
    }
};

ZEPHYROLA_TEST_MAIN(TestLoopbackReceiver)
#include "tst_loopbackreceiver.moc"
