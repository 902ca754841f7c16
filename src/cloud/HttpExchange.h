#pragma once

#include "cloud/HttpAnswer.h"

#include <QList>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>

#include <functional>

class QIODevice;
class QNetworkAccessManager;
class QNetworkReply;

namespace zephyrola {

// One request through the shared HTTP client with bounded memory: a success body is either kept
// up to a cap or streamed to a device, any other body is kept only up to its first bytes, and
// redirects are followed only as the caller allows. Deletes itself once it has answered.
class HttpExchange : public QObject
{
    Q_OBJECT

public:
    enum class Redirects
    {
        // The 3xx answer is the answer.
        none,
        // GET redirects within the same scheme, host and port; another origin's is the answer.
        sameOrigin,
        // GET redirects to https (or between loopback http addresses, for local servers); the
        // origin-bound headers are dropped once the origin changes.
        httpsOnly,
    };

    struct Options
    {
        QByteArray method = "GET";
        QByteArray body;
        Redirects redirects = Redirects::none;
        // A 200 body larger than this fails the exchange (when no sink is given).
        qint64 successCap = 16 * 1024 * 1024;
        // How much of any other body is kept.
        qint64 errorCap = 2048;
        // A 200 body is written here as it arrives instead of being kept.
        QIODevice *sink = nullptr;
        // A 200 body longer than this is not written past it: the exchange stops with
        // HttpAnswer::sinkOverLimit set. Negative means no limit.
        qint64 sinkLimit = -1;
        // No byte moving for this long ends the exchange.
        int transferTimeoutMs = 60000;
        // Headers that only the first origin may see.
        QList<QByteArray> originBoundHeaders{"Authorization", "X-Goog-Drive-Resource-Keys"};
    };

    // Sends the request; done runs once, on context's thread, unless context is gone first.
    static void send(QNetworkAccessManager *network, const QNetworkRequest &request,
                     const Options &options, QObject *context,
                     std::function<void(const HttpAnswer &)> done);

private:
    HttpExchange(QNetworkAccessManager *network, const Options &options, QObject *context,
                 std::function<void(const HttpAnswer &)> done);

    void start(const QNetworkRequest &request);
    void readBody();
    void finished();
    bool followRedirect(const QUrl &target);
    void fail(const QString &why);
    void answer();

    QNetworkAccessManager *m_network;
    Options m_options;
    std::function<void(const HttpAnswer &)> m_done;
    QPointer<QNetworkReply> m_reply;
    QNetworkRequest m_request;
    QUrl m_firstUrl;
    HttpAnswer m_answer;
    QString m_failure;
    int m_redirectsLeft = 5;
    bool m_capped = false;
    bool m_answered = false;
};

} // namespace zephyrola
