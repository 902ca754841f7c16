#include "cloud/OAuthLoopbackReceiver.h"

#include <QHostAddress>
#include <QPointer>
#include <QStringDecoder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

namespace zephyrola {

namespace {

const char headBufferProperty[] = "zephyrolaHead";

QByteArray answerHead(const QByteArray &statusLine, const QByteArray &type, qsizetype length)
{
    return statusLine + "\r\nContent-Type: " + type +
           "\r\nContent-Length: " + QByteArray::number(length) + "\r\nConnection: close\r\n\r\n";
}

// The first "state" item of the query, percent-decoded; a "+" stays a "+".
std::optional<QString> firstQueryValue(const QUrl &url, const QString &name)
{
    const QUrlQuery query(url);
    for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (key == name)
            return value;
    }
    return std::nullopt;
}

} // namespace

OAuthLoopbackReceiver::OAuthLoopbackReceiver(const QString &expectedState, QObject *parent)
    : QObject(parent), m_expectedState(expectedState)
{
}

OAuthLoopbackReceiver::~OAuthLoopbackReceiver() = default;

QByteArray OAuthLoopbackReceiver::responsePage()
{
    return QByteArrayLiteral(
        "<!doctype html><html><body style=\"font:18px "
        "-apple-system;padding:40px;background:#181818;color:white\">\n"
        "<h2>Google authorization received.</h2><p>Return to Zephyrola while it finishes "
        "signing in.</p>\n"
        "</body></html>");
}

std::optional<QUrl> OAuthLoopbackReceiver::start(QString *error)
{
    stop();
    m_server = new QTcpServer(this);
    m_server->setMaxPendingConnections(maxConnections);
    if (!m_server->listen(QHostAddress::LocalHost, 0)) {
        if (error)
            *error = m_server->errorString();
        delete m_server;
        m_server = nullptr;
        return std::nullopt;
    }
    const quint16 port = m_server->serverPort();
    if (port == 0) {
        if (error)
            *error = QStringLiteral("Google returned an invalid response.");
        stop();
        return std::nullopt;
    }
    connect(m_server, &QTcpServer::newConnection, this, &OAuthLoopbackReceiver::acceptConnections);
    return QUrl(QStringLiteral("http://127.0.0.1:%1/oauth2callback").arg(port));
}

void OAuthLoopbackReceiver::stop()
{
    if (!m_server)
        return;
    m_server->close();
    // Connections still being served finish on their own; they belong to the server object.
    m_server->deleteLater();
    m_server = nullptr;
}

bool OAuthLoopbackReceiver::isListening() const
{
    return m_server && m_server->isListening();
}

void OAuthLoopbackReceiver::acceptConnections()
{
    QTcpServer *server = m_server;
    if (!server)
        return;
    while (QTcpSocket *socket = server->nextPendingConnection()) {
        const int open =
            server->findChildren<QTcpSocket *>(QString(), Qt::FindDirectChildrenOnly).size();
        if (open > maxConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Whatever state it is in, a connection ends at its deadline.
        QTimer::singleShot(m_connectionDeadlineMs, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readHead(socket); });
        // The end of the stream also ends the head.
        connect(socket, &QTcpSocket::readChannelFinished, this, [this, socket] {
            if (!socket->property(headBufferProperty).toByteArray().isEmpty())
                judge(socket);
            else
                socket->abort();
        });
        if (socket->bytesAvailable() > 0)
            readHead(socket);
    }
}

void OAuthLoopbackReceiver::readHead(QTcpSocket *socket)
{
    if (socket->property("zephyrolaJudged").toBool()) {
        socket->readAll();
        return;
    }
    QByteArray head = socket->property(headBufferProperty).toByteArray();
    head += socket->read(maxHeadBytes - head.size());
    socket->setProperty(headBufferProperty, head);
    // A head with bare line feeds ends at its empty line too, so such a client is still answered.
    if (head.contains("\r\n\r\n") || head.contains("\n\n") || head.size() >= maxHeadBytes)
        judge(socket);
}

void OAuthLoopbackReceiver::judge(QTcpSocket *socket)
{
    if (socket->property("zephyrolaJudged").toBool())
        return;
    socket->setProperty("zephyrolaJudged", true);
    const QByteArray head = socket->property(headBufferProperty).toByteArray();
    // A peer that ended its side of the stream has been closed by the socket already: it is judged
    // and delivered all the same, only the answer cannot reach it.
    const auto reply = [socket](const QByteArray &bytes) {
        if (socket->state() == QAbstractSocket::ConnectedState) {
            socket->write(bytes);
            socket->disconnectFromHost();
        }
    };
    const auto refuse = [socket] {
        socket->abort();
        socket->deleteLater();
    };

    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(head);
    if (head.isEmpty() || decoder.hasError())
        return refuse();
    const QStringList lines = text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    if (lines.isEmpty() || !lines.first().startsWith(QStringLiteral("GET ")))
        return refuse();
    const QStringList pieces = lines.first().split(u' ', Qt::SkipEmptyParts);
    if (pieces.size() < 2)
        return refuse();
    const QUrl url(QStringLiteral("http://127.0.0.1") + pieces.at(1), QUrl::StrictMode);
    if (!url.isValid() || url.host() != u"127.0.0.1")
        return refuse();

    // Only the redirect of this attempt is taken; anything else (a site icon, a stale tab, a page
    // probing local ports) is turned away without reaching the sign-in.
    const std::optional<QString> state = firstQueryValue(url, QStringLiteral("state"));
    if (!state || *state != m_expectedState || m_expectedState.isEmpty()) {
        const QByteArray body = "This is not the sign-in Zephyrola is waiting for.";
        socket->write(
            answerHead("HTTP/1.1 400 Bad Request", "text/plain; charset=utf-8", body.size()) +
            body);
        socket->disconnectFromHost();
        return;
    }
    const QByteArray page = responsePage();
    reply(answerHead("HTTP/1.1 200 OK", "text/html; charset=utf-8", page.size()) + page);
    deliver(url);
}

void OAuthLoopbackReceiver::deliver(const QUrl &url)
{
    if (m_waiter) {
        auto waiter = std::move(m_waiter);
        m_waiter = nullptr;
        waiter(url);
        return;
    }
    m_pending = url;
}

void OAuthLoopbackReceiver::waitForCallback(QObject *context,
                                            std::function<void(const QUrl &)> done)
{
    if (m_pending) {
        const QUrl url = *m_pending;
        m_pending.reset();
        QTimer::singleShot(0, context, [done = std::move(done), url] { done(url); });
        return;
    }
    // The waiter runs only while its context lives.
    QPointer<QObject> guard(context);
    m_waiter = [guard, done = std::move(done)](const QUrl &url) {
        if (guard)
            done(url);
    };
}

} // namespace zephyrola
