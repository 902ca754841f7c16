#pragma once

#include "cloud/FileList.h"
#include "cloud/HttpAnswer.h"
#include "cloud/SyncError.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

class QNetworkAccessManager;
class QNetworkRequest;

namespace zephyrola {

class CloudClock;
class GoogleDriveAuthManager;

// The request layer under the Drive sync: lists a folder page, downloads a file into its place,
// spaces every attempt 450–750 ms apart, backs off and retries an answer that says Google is busy
// (by HTTP status, at most four attempts), and turns Drive's error answers into readable texts.
// One request at a time; everything runs on the main thread.
class DriveRequests : public QObject
{
    Q_OBJECT

public:
    static constexpr int maximumAttempts = 4;
    // How much of a body is looked at for the rate-limit words and the error text.
    static constexpr int examinedBytes = 2048;
    // How a download's temporary file beside its destination is named (the rest is random).
    static inline const QString temporaryPrefix = QStringLiteral(".zephyrola-download-");

    using ListResult = std::variant<FileList, SyncError>;

    DriveRequests(GoogleDriveAuthManager *auth, QNetworkAccessManager *network, CloudClock *clock,
                  QObject *parent = nullptr);

    // Receives the texts shown while backing off.
    void setStatusSink(std::function<void(const QString &)> sink) { m_status = std::move(sink); }
    void setTransferTimeout(int milliseconds) { m_transferTimeoutMs = milliseconds; }
    // The most a download whose size Drive did not list may bring (8 GiB unless told).
    void setUnlistedSizeLimit(qint64 bytes) { m_unlistedSizeLimit = bytes; }

    void listChildren(const QString &folderID, const std::optional<QString> &pageToken,
                      std::function<void(const ListResult &)> done);
    // Streams the body into a temporary file beside destination and renames it into place only
    // when it is whole (expectedSize bytes, when known). A body that runs past expectedSize (or
    // the unlisted-size limit) is stopped there. relativePath names it in error texts.
    void download(const QString &fileID, const std::optional<QString> &resourceKey,
                  const QString &destination, std::optional<qint64> expectedSize,
                  const QString &relativePath, std::function<void(std::optional<SyncError>)> done);

    // Removes from folder the temporary files of downloads whose writer is gone (a crash, a
    // kill): regular files named with temporaryPrefix that no running download holds locked.
    // Returns how many went.
    static int removeAbandonedDownloads(const QString &folder);

    // The listing address: the query items in Drive's order, every value percent-encoded.
    static QUrl listingUrl(const QUrl &filesEndpoint, const QString &folderID,
                           const std::optional<QString> &pageToken);
    static QUrl downloadUrl(const QUrl &filesEndpoint, const QString &fileID);
    // 429, any 5xx, or a 403 whose first 2048 bytes name a rate limit.
    static bool isRateLimited(const HttpAnswer &answer);
    // The wait before retry number retry (from 0): Retry-After in whole seconds (at most 120),
    // else 5, 10, 20… seconds (at most 60) plus up to one second.
    static std::chrono::milliseconds backOffDelay(int retry, const QByteArray &retryAfter);
    // The first 64 bytes hold "error" in double quotes.
    static bool bodyLooksLikeError(const QByteArray &body);
    // Drive's error for this body and status, or nothing for a good answer.
    static std::optional<SyncError> apiError(const QByteArray &body, int status);

private:
    struct Request;

    void attempt(const std::shared_ptr<Request> &request);
    void sendAttempt(const std::shared_ptr<Request> &request, const QString &authorization);

    GoogleDriveAuthManager *m_auth;
    QNetworkAccessManager *m_network;
    CloudClock *m_clock;
    std::function<void(const QString &)> m_status;
    int m_transferTimeoutMs = 60000;
    qint64 m_unlistedSizeLimit = qint64(8) << 30;
};

} // namespace zephyrola
