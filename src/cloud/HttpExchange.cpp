/*
 * Runs one request through a shared QNetworkAccessManager, keeping memory bounded and deciding
 * redirects itself. send creates a self-owned exchange parented to the caller's context, so it
 * dies with the context. start issues the request on every hop. readBody drains data as it
 * arrives, into the sink, the kept body or a capped error prefix. finished turns the finished
 * reply into an HttpAnswer or a further hop through followRedirect. answer hands the result to
 * done once and schedules the exchange's deletion.
 */
#include "cloud/HttpExchange.h"

#include "cloud/GoogleEndpoints.h"

#include <QHostAddress>
#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace zephyrola {

namespace {

bool isLoopbackHttp(const QUrl &url)
{
    const QHostAddress address(url.host());
    return url.scheme().toLower() == u"http" && !address.isNull() && address.isLoopback();
}

bool isRedirectStatus(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

} // namespace

void HttpExchange::send(QNetworkAccessManager *network, const QNetworkRequest &request,
                        const Options &options, QObject *context,
                        std::function<void(const HttpAnswer &)> done)
{
    auto *exchange = new HttpExchange(network, options, context, std::move(done));
    exchange->start(request);
}

HttpExchange::HttpExchange(QNetworkAccessManager *network, const Options &options, QObject *context,
                           std::function<void(const HttpAnswer &)> done)
    : QObject(context), m_network(network), m_options(options), m_done(std::move(done))
{
}

// Called again for each redirect hop. m_firstUrl keeps the first hop's address so origin-bound
// headers are judged against where the request began. The answer and the cap flag restart per hop.
void HttpExchange::start(const QNetworkRequest &request)
{
    m_request = request;
    if (m_firstUrl.isEmpty())
        m_firstUrl = request.url();
    // Qt must not follow redirects on its own; followRedirect applies the caller's policy instead.
    m_request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                           QNetworkRequest::ManualRedirectPolicy);
    m_request.setTransferTimeout(m_options.transferTimeoutMs);
    m_answer = HttpAnswer();
    m_capped = false;
    if (m_options.method == "POST")
        m_reply = m_network->post(m_request, m_options.body);
    else
        m_reply = m_network->get(m_request);
    // The reply belongs to the exchange, so deleting the exchange, or its context, takes the reply
    // with it.
    m_reply->setParent(this);
    // Bounds what the client buffers while the sink catches up.
    m_reply->setReadBufferSize(1024 * 1024);
    connect(m_reply, &QNetworkReply::readyRead, this, &HttpExchange::readBody);
    connect(m_reply, &QNetworkReply::finished, this, &HttpExchange::finished);
}

void HttpExchange::readBody()
{
    // Until the status line is in, the body cannot be routed; the data waits in the reply's buffer
    // for a later call.
    if (!m_reply || !m_failure.isEmpty() || m_capped)
        return;
    const QVariant statusValue = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusValue.isValid())
        return;
    const int status = statusValue.toInt();
    if (status == 200 && m_options.sink) {
        while (m_reply->bytesAvailable() > 0) {
            const QByteArray chunk = m_reply->read(256 * 1024);
            // The limit is checked per 256 KiB chunk before writing: with sinkLimit 1000 and 900
            // already written, a 200-byte chunk fails the exchange, and none of it reaches the
            // sink.
            if (m_options.sinkLimit >= 0 &&
                chunk.size() > m_options.sinkLimit - m_answer.sinkBytes) {
                // Nothing past the limit reaches the sink; the rest is not read at all.
                m_answer.sinkOverLimit = true;
                fail(QStringLiteral("The answer is longer than expected."));
                return;
            }
            if (m_options.sink->write(chunk) != chunk.size()) {
                fail(QStringLiteral("Could not write the download: %1")
                         .arg(m_options.sink->errorString()));
                return;
            }
            m_answer.sinkBytes += chunk.size();
        }
    } else if (status == 200) {
        m_answer.body += m_reply->readAll();
        if (m_answer.body.size() > m_options.successCap)
            fail(QStringLiteral("Google sent an answer that is too large."));
    } else {
        // Reads only what fits: with errorCap 2048 and 2000 kept, at most 48 more bytes are read
        // before the reply is aborted.
        m_answer.body += m_reply->read(m_options.errorCap - m_answer.body.size());
        if (m_answer.body.size() >= m_options.errorCap) {
            // The rest of an error page is of no use; stop reading it.
            m_capped = true;
            m_reply->abort();
        }
    }
}

void HttpExchange::fail(const QString &why)
{
    // The abort leads to finished, which reports this text as the transport error.
    m_failure = why;
    if (m_reply)
        m_reply->abort();
}

void HttpExchange::finished()
{
    QNetworkReply *reply = m_reply;
    if (!reply || m_answered)
        return;
    // Takes whatever arrived together with the finish. m_reply is cleared after this, so later
    // readBody calls do nothing.
    readBody();
    reply->deleteLater();
    m_reply = nullptr;
    if (!m_failure.isEmpty()) {
        m_answer.transportError = m_failure;
        answer();
        return;
    }
    const QVariant statusValue = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    // Codes below 200 are the network's and the proxy's; above are HTTP answers Qt names.
    const bool cutShort = error != QNetworkReply::NoError && int(error) < 200 &&
                          !(m_capped && error == QNetworkReply::OperationCanceledError);
    if (!statusValue.isValid() || cutShort) {
        // A cancel not caused by capping is reported as a time-out, like an actual time-out.
        if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError)
            m_answer.transportError = QStringLiteral("The connection to Google timed out.");
        else
            m_answer.transportError = reply->errorString();
        answer();
        return;
    }
    m_answer.status = statusValue.toInt();
    m_answer.retryAfter = reply->rawHeader("Retry-After");
    m_answer.url = reply->url();
    // Only GET hops are followed, at most five in all. A 3xx that is refused, or that has no
    // usable Location, becomes the answer itself. The Location is resolved against the replying
    // address.
    if (isRedirectStatus(m_answer.status) && m_options.method == "GET" &&
        m_options.redirects != Redirects::none && m_redirectsLeft > 0) {
        const QUrl location = QUrl::fromEncoded(reply->rawHeader("Location"));
        if (location.isValid() && !location.isEmpty() &&
            followRedirect(reply->url().resolved(location)))
            return;
    }
    answer();
}

bool HttpExchange::followRedirect(const QUrl &target)
{
    const QUrl current = m_request.url();
    // sameOrigin compares the target with the current hop. httpsOnly wants https with a host, or
    // http where both ends are loopback addresses.
    if (m_options.redirects == Redirects::sameOrigin) {
        if (!GoogleEndpoints::sameOrigin(current, target))
            return false;
    } else {
        const bool secure = target.scheme().toLower() == u"https" && !target.host().isEmpty();
        if (!secure && !(isLoopbackHttp(target) && isLoopbackHttp(current)))
            return false;
    }
    if (!target.userInfo().isEmpty())
        return false;
    --m_redirectsLeft;
    QNetworkRequest next = m_request;
    next.setUrl(target);
    // Headers are cleared on a copy of the current request, so once cleared they stay cleared on
    // every later hop, even one that returns to the first origin.
    if (!GoogleEndpoints::sameOrigin(m_firstUrl, target)) {
        for (const QByteArray &header : m_options.originBoundHeaders)
            next.setRawHeader(header, QByteArray());
    }
    start(next);
    return true;
}

void HttpExchange::answer()
{
    if (m_answered)
        return;
    m_answered = true;
    // done is moved out and the answer copied first. deleteLater only schedules the deletion, so
    // the object is still alive while done runs.
    const auto done = std::move(m_done);
    const HttpAnswer result = m_answer;
    deleteLater();
    done(result);
}

} // namespace zephyrola
