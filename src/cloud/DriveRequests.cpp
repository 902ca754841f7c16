/*
 * Sends Drive folder listings and file downloads with the account's authorization, retrying
 * answers that look rate-limited. Each call builds a shared Request that attempt() carries through
 * a short random pause, a fresh authorization header and sendAttempt(). A busy answer loops back
 * to attempt() until maximumAttempts is reached, and every other outcome reaches the request's
 * done callback once. Downloads stream into a locked temporary file beside the destination, are
 * checked against Drive's size, then renamed over it. removeAbandonedDownloads() deletes such
 * temporary files once no writer holds their lock.
 */
#include "cloud/DriveRequests.h"

#include "cloud/CloudClock.h"
#include "cloud/GoogleDriveAuthManager.h"
#include "cloud/HttpExchange.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <cstdio>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zephyrola {

using namespace std::chrono_literals;

// One Drive request over its attempts.
struct DriveRequests::Request
{
    // Kept without the Authorization header; sendAttempt() copies it and adds a fresh header each
    // attempt.
    QNetworkRequest request;
    HttpExchange::Options options;
    QString busyText;
    // attempt() raises this before each try, so the first send sees 1.
    int attempt = 0;
    // Downloads: a fresh temporary file per attempt, beside the destination.
    QString destination;
    // Replaced on each download attempt and reset before a back-off, so a retry never appends to
    // an earlier partial body.
    std::unique_ptr<QTemporaryFile> file;
    // Called once with the final answer or error; the wrappers built in listChildren() and
    // download() interpret it.
    std::function<void(const std::variant<HttpAnswer, SyncError> &)> done;
};

DriveRequests::DriveRequests(GoogleDriveAuthManager *auth, QNetworkAccessManager *network,
                             CloudClock *clock, QObject *parent)
    : QObject(parent), m_auth(auth), m_network(network), m_clock(clock)
{
}

// Asks for the untrashed direct children of the folder across shared drives, folders first, then
// by name, at most 1000 per page; a pageToken continues an earlier listing.
QUrl DriveRequests::listingUrl(const QUrl &filesEndpoint, const QString &folderID,
                               const std::optional<QString> &pageToken)
{
    QList<QPair<QString, QString>> items{
        {QStringLiteral("q"), u'\'' + folderID + QStringLiteral("' in parents and trashed=false")},
        {QStringLiteral("fields"),
         QStringLiteral(
             "nextPageToken,files(id,name,mimeType,size,resourceKey,capabilities(canDownload))")},
        {QStringLiteral("pageSize"), QStringLiteral("1000")},
        {QStringLiteral("supportsAllDrives"), QStringLiteral("true")},
        {QStringLiteral("includeItemsFromAllDrives"), QStringLiteral("true")},
        {QStringLiteral("orderBy"), QStringLiteral("folder,name")},
    };
    // Only later pages carry a token; the first request has none.
    if (pageToken)
        items.append({QStringLiteral("pageToken"), *pageToken});
    // Each value is percent-encoded by hand and the URL is parsed in strict mode, so a '+' or '&'
    // in a token reaches Drive as %2B or %26 rather than as a separator.
    QByteArrayList pairs;
    for (const auto &[name, value] : items)
        pairs << name.toLatin1() + '=' + QUrl::toPercentEncoding(value);
    QUrl base = filesEndpoint;
    // Any query already on the endpoint is dropped, so only these parameters are sent.
    base.setQuery(QString());
    return QUrl::fromEncoded(base.toEncoded() + '?' + pairs.join('&'), QUrl::StrictMode);
}

// alt=media asks Drive for the file's bytes rather than its metadata.
QUrl DriveRequests::downloadUrl(const QUrl &filesEndpoint, const QString &fileID)
{
    QUrl base = filesEndpoint;
    base.setQuery(QString());
    // The id is outside input too: it stays one path segment.
    return QUrl::fromEncoded(base.toEncoded() + '/' + QUrl::toPercentEncoding(fileID) +
                                 "?alt=media&supportsAllDrives=true",
                             QUrl::StrictMode);
}

// 429 and every 5xx count as busy. A 403 counts only when its first examinedBytes, lowercased,
// mention automated queries or a rate limit; any other 403 is final.
bool DriveRequests::isRateLimited(const HttpAnswer &answer)
{
    if (answer.status == 429 || (answer.status >= 500 && answer.status <= 599))
        return true;
    if (answer.status != 403)
        return false;
    const QString text = QString::fromUtf8(answer.body.left(examinedBytes)).toLower();
    return text.contains(u"automated queries") || text.contains(u"rate limit") ||
           text.contains(u"userratelimitexceeded") || text.contains(u"ratelimitexceeded");
}

// With a whole-second Retry-After, that wait is used without jitter: "30" gives 30 s, "+7" gives 7
// s, "200" is capped to 120 s. Any other value falls back to the computed back-off below.
std::chrono::milliseconds DriveRequests::backOffDelay(int retry, const QByteArray &retryAfter)
{
    static const QRegularExpression wholeSeconds(QStringLiteral("^\\+?([0-9]+)$"));
    const QRegularExpressionMatch match = wholeSeconds.match(QString::fromLatin1(retryAfter));
    if (match.hasMatch()) {
        const QString digits = match.captured(1);
        // Four or more digits go straight to the 120-second cap without being read.
        const int seconds = digits.size() > 3 ? 120 : std::min(digits.toInt(), 120);
        return std::chrono::seconds(seconds);
    }
    // 5 s doubled per retry and capped at 60: retry 0 gives 5, 1 gives 10, 2 gives 20, 3 gives 40,
    // 4 or more give 60. The shift stops at 8, and 0 to 1000 ms are added.
    const qint64 base = std::min<qint64>(5LL << std::min(retry, 8), 60);
    return std::chrono::seconds(base) +
           std::chrono::milliseconds(QRandomGenerator::system()->bounded(1001));
}

// Only the first 64 bytes are decoded, so an error key further down is not seen.
bool DriveRequests::bodyLooksLikeError(const QByteArray &body)
{
    return QString::fromUtf8(body.left(64)).contains(QStringLiteral("\"error\""));
}

// A plain 200 is no error. A JSON error object with a whole-number code and a string message wins
// at any status, even 200. Otherwise status 0 or 200 is no error, and any other status gives "HTTP
// <status> — <text>". For example, 502 with "<b>Bad</b> Gateway" gives "HTTP 502 — Bad Gateway",
// or "HTTP 502." when no text is left.
std::optional<SyncError> DriveRequests::apiError(const QByteArray &body, int status)
{
    if (status == 200 && !bodyLooksLikeError(body))
        return std::nullopt;
    const QJsonObject error =
        QJsonDocument::fromJson(body).object().value(QStringLiteral("error")).toObject();
    const QJsonValue code = error.value(QStringLiteral("code"));
    const QJsonValue message = error.value(QStringLiteral("message"));
    // The code must be integral, as 401 and not 401.5, for the message to be taken as Drive's.
    if (code.isDouble() && code.toDouble() == double(code.toInteger()) && message.isString())
        return SyncError{SyncError::Kind::drive, message.toString()};
    if (status == 0 || status == 200)
        return std::nullopt;
    QString text = QString::fromUtf8(body.left(examinedBytes));
    // That page gets a fixed explanation instead of its markup.
    if (text.contains(QStringLiteral("automated queries"), Qt::CaseInsensitive)) {
        text = QStringLiteral("Google temporarily blocked automated requests from this network. "
                              "Wait a few minutes, then press Sync again; completed files will "
                              "be skipped.");
    } else {
        static const QRegularExpression tag(QStringLiteral("<[^>]+>"));
        static const QRegularExpression space(QStringLiteral("\\s+"));
        text = text.replace(tag, QStringLiteral(" ")).replace(space, QStringLiteral(" ")).trimmed();
    }
    const QString prefix = QStringLiteral("HTTP ") + QString::number(status);
    return SyncError{SyncError::Kind::drive,
                     text.isEmpty() ? prefix + u'.' : prefix + QStringLiteral(" — ") + text};
}

// Looks only at regular files directly in the folder whose names start with temporaryPrefix,
// hidden ones included and symbolic links excluded, and returns how many were deleted.
int DriveRequests::removeAbandonedDownloads(const QString &folder)
{
    int removed = 0;
    const QFileInfoList entries = QDir(folder).entryInfoList(
        {temporaryPrefix + u'*'}, QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo &entry : entries) {
        // Name filters ignore case; ours is exact.
        if (!entry.fileName().startsWith(temporaryPrefix))
            continue;
        const QByteArray path = QFile::encodeName(entry.absoluteFilePath());
        // O_NOFOLLOW refuses a link put there after the listing, and O_NONBLOCK keeps the open
        // from waiting on a FIFO; fstat then confirms a regular file.
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        // An entry that cannot be opened is skipped and not counted.
        if (fd < 0)
            continue;
        struct stat status = {};
        // A download holds the lock on its file from the start, so a free lock means the writer
        // is gone; a file still being written (by another instance, say) stays.
        if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlink(path.constData()) == 0)
            ++removed;
        ::close(fd);
    }
    return removed;
}

// Fetches one page; done receives a FileList, or a SyncError for transport, authorization, Drive
// error or unreadable-JSON failures. Error bodies are kept up to examinedBytes.
void DriveRequests::listChildren(const QString &folderID, const std::optional<QString> &pageToken,
                                 std::function<void(const ListResult &)> done)
{
    auto request = std::make_shared<Request>();
    request->request =
        QNetworkRequest(listingUrl(m_auth->endpoints().driveFiles, folderID, pageToken));
    request->options.redirects = HttpExchange::Redirects::sameOrigin;
    request->options.errorCap = examinedBytes;
    request->busyText = QStringLiteral("Google is busy — retrying in a moment…");
    request->done = [done](const std::variant<HttpAnswer, SyncError> &result) {
        if (const auto *error = std::get_if<SyncError>(&result)) {
            done(*error);
            return;
        }
        const HttpAnswer &answer = std::get<HttpAnswer>(result);
        // A 200 whose body is a Drive error object still counts as a failure here.
        if (const auto error = apiError(answer.body, answer.status)) {
            done(*error);
            return;
        }
        // A body that FileList::fromJson rejects becomes the generic unreadable-listing error.
        if (const auto list = FileList::fromJson(answer.body))
            done(*list);
        else
            done(SyncError{SyncError::Kind::other,
                           QStringLiteral("Google Drive sent a folder listing that could not be "
                                          "read.")});
    };
    attempt(request);
}

// Fetches one file into destination, creating its folder first. The body goes to a temporary file
// there, which replaces destination only after the status, size and path checks pass; done gets
// nothing on success, or the reason.
void DriveRequests::download(const QString &fileID, const std::optional<QString> &resourceKey,
                             const QString &destination, std::optional<qint64> expectedSize,
                             const QString &relativePath,
                             std::function<void(std::optional<SyncError>)> done)
{
    const auto fail = [done](const QString &why) { done(SyncError{SyncError::Kind::other, why}); };
    const QString folder = QFileInfo(destination).absolutePath();
    if (!QDir().mkpath(folder))
        return fail(QStringLiteral("Could not create the folder for ‘%1’.").arg(relativePath));

    auto request = std::make_shared<Request>();
    request->request = QNetworkRequest(downloadUrl(m_auth->endpoints().driveFiles, fileID));
    // A non-empty resource key is sent in the form "id/key".
    if (resourceKey && !resourceKey->isEmpty())
        request->request.setRawHeader("X-Goog-Drive-Resource-Keys",
                                      (fileID + u'/' + *resourceKey).toUtf8());
    request->options.redirects = HttpExchange::Redirects::httpsOnly;
    request->options.errorCap = examinedBytes;
    // The sink stops at Drive's listed size when there is one, otherwise at m_unlistedSizeLimit.
    request->options.sinkLimit = expectedSize ? *expectedSize : m_unlistedSizeLimit;
    request->busyText = QStringLiteral("Google temporarily paused downloads — backing off…");
    request->destination = destination;
    // The callback holds a raw pointer rather than the shared one, so the Request does not own
    // itself through its own done member.
    Request *raw = request.get();
    const qint64 limit = request->options.sinkLimit;
    request->done = [raw, done, fail, destination, expectedSize, limit,
                     relativePath](const std::variant<HttpAnswer, SyncError> &result) {
        // The temporary file of the last attempt goes when this request does, unless placed.
        const std::unique_ptr<QTemporaryFile> file = std::move(raw->file);
        if (const auto *error = std::get_if<SyncError>(&result)) {
            done(*error);
            return;
        }
        const HttpAnswer &answer = std::get<HttpAnswer>(result);
        // sendAttempt() lets an overrun through even without a full answer, so it is checked
        // before the status.
        if (answer.sinkOverLimit) {
            fail(expectedSize
                     ? QStringLiteral("The download of ‘%1’ was longer than the %2 bytes Drive "
                                      "listed; it was stopped.")
                           .arg(relativePath)
                           .arg(limit)
                     : QStringLiteral("The download of ‘%1’ passed %2 bytes without a size from "
                                      "Drive; it was stopped.")
                           .arg(relativePath)
                           .arg(limit));
            return;
        }
        if (answer.status != 200) {
            // Every status but 200 is an error; the body was never written to the file.
            done(apiError(answer.body, answer.status)
                     .value_or(SyncError{SyncError::Kind::drive,
                                         QStringLiteral("HTTP %1.").arg(answer.status)}));
            return;
        }
        // Flushing first makes a failed write show as a write error instead of a wrong size.
        if (!file->flush()) {
            fail(QStringLiteral("Could not write ‘%1’: %2").arg(relativePath, file->errorString()));
            return;
        }
        // If Drive listed 2048 bytes and 2000 arrived, the error reads "incomplete (2000 of 2048
        // bytes)". Without a listed size, any length under the limit is accepted.
        if (expectedSize && answer.sinkBytes != *expectedSize) {
            fail(QStringLiteral("The download of ‘%1’ was incomplete (%2 of %3 bytes).")
                     .arg(relativePath)
                     .arg(answer.sinkBytes)
                     .arg(*expectedSize));
            return;
        }
        const QFileInfo existing(destination);
        // A link or folder at the destination is never replaced; the temporary file is deleted
        // when the callback returns.
        if (existing.isSymLink() || existing.isDir()) {
            fail(QStringLiteral("‘%1’ is in the way and was left alone.").arg(relativePath));
            return;
        }
        // Readable, never executable, whatever came from Drive.
        file->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                             QFileDevice::ReadGroup | QFileDevice::ReadOther);
        // Closing also drops the lock taken in sendAttempt().
        file->close();
        // One step replaces the old copy: there is never a moment without a whole file.
        if (std::rename(QFile::encodeName(file->fileName()).constData(),
                        QFile::encodeName(destination).constData()) != 0) {
            fail(QStringLiteral("Could not place ‘%1’: %2")
                     .arg(relativePath, QString::fromLocal8Bit(strerror(errno))));
            return;
        }
        // The file now lives under the destination name, so the destructor must not remove it.
        file->setAutoRemove(false);
        done(std::nullopt);
    };
    attempt(request);
}

// Every attempt, the first included, waits 450 to 750 ms before asking for the header, which
// spaces consecutive Drive requests; the wait is bound to this object.
void DriveRequests::attempt(const std::shared_ptr<Request> &request)
{
    ++request->attempt;
    const auto pause = 450ms + std::chrono::milliseconds(QRandomGenerator::system()->bounded(301));
    m_clock->pause(pause, this, [this, request] {
        // The header is asked for on every attempt: a refresh during a back-off is used.
        m_auth->authorizationHeader(
            this, [this, request](const GoogleDriveAuthManager::HeaderResult &header) {
                if (const auto *error = std::get_if<AuthError>(&header)) {
                    // An authorization failure ends the request without a retry.
                    request->done(SyncError{SyncError::Kind::other, error->description()});
                    return;
                }
                sendAttempt(request, std::get<QString>(header));
            });
    });
}

// Sends one attempt with the given header and the current transfer timeout. For a download it
// first opens a new temporary file named with temporaryPrefix beside the destination and makes it
// the sink.
void DriveRequests::sendAttempt(const std::shared_ptr<Request> &request,
                                const QString &authorization)
{
    QNetworkRequest networkRequest = request->request;
    networkRequest.setRawHeader("Authorization", authorization.toUtf8());
    HttpExchange::Options options = request->options;
    options.transferTimeoutMs = m_transferTimeoutMs;
    if (!request->destination.isEmpty()) {
        const QString folder = QFileInfo(request->destination).absolutePath();
        request->file = std::make_unique<QTemporaryFile>(folder + u'/' + temporaryPrefix +
                                                         QStringLiteral("XXXXXX"));
        if (!request->file->open()) {
            request->done(
                SyncError{SyncError::Kind::other, QStringLiteral("Could not write into ‘%1’: %2")
                                                      .arg(folder, request->file->errorString())});
            return;
        }
        // Held while the file is open (and dropped by the system if this process dies), so that
        // removeAbandonedDownloads() in another run leaves a live download alone where the file
        // has a name while it is written (file systems without unnamed temporary files). A file
        // system without locks only loses that protection.
        ::flock(request->file->handle(), LOCK_EX | LOCK_NB);
        options.sink = request->file.get();
    }
    HttpExchange::send(
        m_network, networkRequest, options, this, [this, request](const HttpAnswer &answer) {
            // With no answer the request ends, except after an overrun, which download()'s
            // callback reports by its limit.
            if (!answer.arrived() && !answer.sinkOverLimit) {
                request->done(SyncError{SyncError::Kind::other, answer.transportError});
                return;
            }
            // For example, a 429 on attempt 1 waits backOffDelay(0, …), then attempt() adds its
            // own 450 to 750 ms pause. Once attempt reaches maximumAttempts, the busy answer
            // itself goes to done.
            if (isRateLimited(answer) && request->attempt < maximumAttempts) {
                // Deleting the partial file here also frees its lock; the next attempt opens a new
                // one.
                request->file.reset();
                // m_status may be empty; when set, it receives the busy text during the back-off.
                if (m_status)
                    m_status(request->busyText);
                m_clock->pause(backOffDelay(request->attempt - 1, answer.retryAfter), this,
                               [this, request] { attempt(request); });
                return;
            }
            request->done(answer);
        });
}

} // namespace zephyrola
