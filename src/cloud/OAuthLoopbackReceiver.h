#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QTcpServer;
class QTcpSocket;

namespace zephyrola {

// The small HTTP receiver that catches the browser's redirect after Google's consent page. Listens
// on 127.0.0.1 only, at a port the system picks; answers a GET whose "state" matches the attempt's
// with a fixed page and hands its address to the waiting sign-in. One per sign-in attempt.
class OAuthLoopbackReceiver : public QObject
{
    Q_OBJECT

public:
    // Bytes of a request head read at most.
    static constexpr int maxHeadBytes = 16384;
    // Connections served at the same time; more are closed at once.
    static constexpr int maxConnections = 8;

    explicit OAuthLoopbackReceiver(const QString &expectedState, QObject *parent = nullptr);
    ~OAuthLoopbackReceiver() override;

    // Starts listening; the redirect URI "http://127.0.0.1:<port>/oauth2callback", or nothing with
    // the reason in error.
    std::optional<QUrl> start(QString *error);
    void stop();
    bool isListening() const;

    // How long one connection may take to send its request head.
    void setConnectionDeadline(int milliseconds) { m_connectionDeadlineMs = milliseconds; }

    // Calls done with the pending callback address at once (on the next turn of the event loop),
    // or with the next one delivered. One waiter at a time; a new wait replaces the old.
    void waitForCallback(QObject *context, std::function<void(const QUrl &)> done);

    // The page the browser is shown; the whole answer is 313 bytes.
    static QByteArray responsePage();

private:
    void acceptConnections();
    void readHead(QTcpSocket *socket);
    void judge(QTcpSocket *socket);
    void deliver(const QUrl &url);

    QString m_expectedState;
    QTcpServer *m_server = nullptr;
    int m_connectionDeadlineMs = 10000;
    std::optional<QUrl> m_pending;
    std::function<void(const QUrl &)> m_waiter;
};

} // namespace zephyrola
