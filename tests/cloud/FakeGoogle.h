/*
 * Serves scripted OAuth and Drive endpoints over plain HTTP on a loopback port. Each accepted
 * socket gets a Connection entry. read buffers bytes until a full request and its Content-Length
 * body have arrived, records it in requests and passes it to answer. answer lets intercept reply
 * first, then routes by path to consent, token, userInfo, listing or download. respond writes the
 * head and then the whole body, half of it, or a generated body that pump feeds in chunks as
 * bytesWritten fires. consent stores the PKCE challenge, state and redirect address that a later
 * authorization-code exchange in token must match.
 */
#pragma once

#include "cloud/GoogleEndpoints.h"

#include <QCryptographicHash>
#include <QHash>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>

#include <functional>
#include <optional>

namespace zephyrola::test {

// One request as the fake received it.
struct FakeRequest
{
    QByteArray method;
    // The request target exactly as sent (path and query, still encoded).
    QByteArray target;
    // The decoded path of target, used by answer for routing.
    QString path;
    QUrlQuery query;
    // Names in lower case.
    QHash<QByteArray, QByteArray> headers;
    QByteArray body;
    // The server's own listening port, copied into every parsed request.
    quint16 port = 0;

    // Keys are stored lower-cased, so lookups ignore case; a missing header gives an empty array.
    QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
    QString item(const QString &name) const
    {
        // Fully decoded, so a "%2B" in the target comes back as "+"; an absent item gives an empty
        // string.
        return query.queryItemValue(name, QUrl::FullyDecoded);
    }
};

// What answer yields and respond serialises; respond adds Content-Length and Connection itself,
// after these headers.
struct FakeResponse
{
    enum class Mode
    {
        // The full body is sent and the connection kept alive for further requests.
        whole,
        // The head and half the body, then silence with the connection open.
        stall,
        // The head and half the body, then the connection closes.
        cutShort,
    };
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // A body of this many bytes made while sending, never held whole.
    qint64 generatedSize = -1;
    Mode mode = Mode::whole;

    static FakeResponse json(int status, const QByteArray &body)
    {
        FakeResponse response;
        response.status = status;
        response.body = body;
        response.headers << qMakePair(QByteArray("Content-Type"), QByteArray("application/json"));
        return response;
    }
    static FakeResponse html(int status, const QByteArray &body)
    {
        FakeResponse response;
        response.status = status;
        response.body = body;
        response.headers << qMakePair(QByteArray("Content-Type"), QByteArray("text/html"));
        return response;
    }
    // Carries no body, so respond sends Content-Length 0 with the Location header.
    static FakeResponse redirect(const QByteArray &location, int status = 302)
    {
        FakeResponse response;
        response.status = status;
        response.headers << qMakePair(QByteArray("Location"), location);
        return response;
    }
    // Builds the compact error object used as the body of Drive failures.
    static QByteArray driveError(int code, const QString &message)
    {
        return QJsonDocument(
                   QJsonObject{{"error", QJsonObject{{"code", code}, {"message", message}}}})
            .toJson(QJsonDocument::Compact);
    }
};

// A stand-in for Google on 127.0.0.1: the consent page (it redirects straight to the loopback
// address), the token endpoint checking the PKCE verifier, user info, and Drive's folder listing
// and file bodies from a small tree held here. intercept answers first when it gives a response.
class FakeGoogle : public QObject
{
public:
    // The registration the fake knows.
    QString clientID = QStringLiteral("12345678901-abcdefghijklmnopqrstuvwxyz012345.apps."
                                      "googleusercontent.com");
    // token refuses any form whose client_id or client_secret differs from these.
    QString clientSecret = QStringLiteral("fake-client-secret-value");
    // What it hands out.
    QString code = QStringLiteral("fake-authorization-code");
    QString accessToken = QStringLiteral("fake-access-token-1");
    QString refreshToken = QStringLiteral("fake-refresh-token-1");
    QString refreshedAccessToken = QStringLiteral("fake-access-token-2");
    // When false, authorization-code exchanges reply without a refresh_token.
    bool giveRefreshToken = true;
    int expiresIn = 3599;
    // Empty leaves the email field out of the user info reply.
    std::optional<QString> email = QStringLiteral("player@example.com");
    // Any other value makes authorised user info requests fail with that status.
    int userInfoStatus = 200;
    // The query the consent page sends back; {state} and {code} are filled in.
    QString consentReply = QStringLiteral("state={state}&code={code}");
    // Drive: folder id -> its children in listing order; file id -> body.
    QHash<QString, QJsonArray> folders;
    QHash<QString, QByteArray> bodies;
    // File id to the length of a body streamed by pump instead of stored.
    QHash<QString, qint64> generatedBodies;
    // The most items one listing page returns.
    int pageSize = 1000;
    // Tried first for every request; returning nothing falls through to the built-in routes.
    std::function<std::optional<FakeResponse>(const FakeRequest &)> intercept;

    // Every complete request in arrival order, intercepted ones included.
    QList<FakeRequest> requests;
    // Bytes of generated bodies still unsent when their connection closed.
    QList<qint64> unsentAtClose;
    // What the last consent request carried.
    QString challenge, challengeMethod, state, redirectUri;

    explicit FakeGoogle(QObject *parent = nullptr) : QObject(parent)
    {
        // Nothing is accepted until listen is called.
        connect(&m_server, &QTcpServer::newConnection, this, &FakeGoogle::accept);
    }

    ~FakeGoogle() override
    {
        // The sockets die with the server, after the table their handlers use.
        for (QTcpSocket *socket : m_connections.keys()) {
            // Dropping this object's connections first keeps the disconnected handler from running
            // while the socket is deleted here, since that handler removes the entry and schedules
            // deleteLater on the same socket.
            socket->disconnect(this);
            delete socket;
        }
        m_connections.clear();
    }

    // Port 0 lets the system choose a free port; port() gives 0 until this succeeds.
    bool listen() { return m_server.listen(QHostAddress::LocalHost, 0); }
    quint16 port() const { return m_server.serverPort(); }
    QUrl url(const QString &path) const
    {
        // The path is appended verbatim after the port, so it must begin with "/".
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path));
    }
    // Each path matches a route in answer, so a client given these endpoints reaches the fake's
    // handlers.
    GoogleEndpoints endpoints() const
    {
        GoogleEndpoints endpoints;
        endpoints.authorization = url(QStringLiteral("/o/oauth2/v2/auth"));
        endpoints.token = url(QStringLiteral("/token"));
        endpoints.userInfo = url(QStringLiteral("/oauth2/v3/userinfo"));
        endpoints.driveFiles = url(QStringLiteral("/drive/v3/files"));
        return endpoints;
    }

    void addItem(const QString &parent, const QJsonObject &item) { folders[parent].append(item); }
    void addFolder(const QString &parent, const QString &id, const QString &name)
    {
        // Creating an empty child list lets a new folder be listed, rather than refused with 404,
        // before it holds anything.
        folders[id];
        addItem(parent,
                {{"id", id}, {"name", name}, {"mimeType", "application/vnd.google-apps.folder"}});
    }
    void addFile(const QString &parent, const QString &id, const QString &name,
                 const QByteArray &body)
    {
        bodies.insert(id, body);
        // The size is the body length written as a decimal string.
        addItem(parent, {{"id", id},
                         {"name", name},
                         {"mimeType", "image/png"},
                         {"size", QString::number(body.size())}});
    }
    void addGeneratedFile(const QString &parent, const QString &id, const QString &name,
                          qint64 size)
    {
        generatedBodies.insert(id, size);
        addItem(parent, {{"id", id},
                         {"name", name},
                         {"mimeType", "application/octet-stream"},
                         {"size", QString::number(size)}});
    }

    // A prefix match, so "/drive/v3/files" also picks up downloads under "/drive/v3/files/".
    QList<FakeRequest> requestsTo(const QString &pathPrefix) const
    {
        QList<FakeRequest> found;
        for (const FakeRequest &request : requests) {
            if (request.path.startsWith(pathPrefix))
                found << request;
        }
        return found;
    }

    // The byte at offset of a generated body.
    static char generatedByte(qint64 offset) { return char('a' + offset % 26); }

private:
    // Per-socket state: buffer holds received bytes not yet parsed into a request, and
    // generatedLeft counts generated bytes not yet written to the socket.
    struct Connection
    {
        QByteArray buffer;
        qint64 generatedLeft = 0;
        qint64 generatedOffset = 0;
        bool closeWhenSent = false;
    };

    void accept()
    {
        // Drains every pending connection, since one signal can cover several.
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            m_connections.insert(socket, Connection{});
            // Disables Nagle's algorithm, so small responses are not held back waiting to
            // coalesce.
            socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
            connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { pump(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                // value on a missing key yields a default Connection with generatedLeft 0. This
                // counts only bytes never handed to the socket, not bytes buffered in it.
                if (m_connections.value(socket).generatedLeft > 0)
                    unsentAtClose << m_connections.value(socket).generatedLeft;
                m_connections.remove(socket);
                socket->deleteLater();
            });
        }
    }

    void read(QTcpSocket *socket)
    {
        // A readyRead can arrive after the entry was removed on disconnect.
        if (!m_connections.contains(socket))
            return;
        Connection &connection = m_connections[socket];
        connection.buffer += socket->readAll();
        for (;;) {
            const qsizetype end = connection.buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            // Splitting on '\n' leaves a trailing '\r' on each line, which the trims below remove.
            const QList<QByteArray> lines = connection.buffer.left(end).split('\n');
            FakeRequest request;
            const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
            // A request line without a target aborts the connection instead of answering.
            if (requestLine.size() < 2) {
                socket->abort();
                return;
            }
            request.method = requestLine.at(0);
            request.target = requestLine.at(1);
            request.port = port();
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines.at(i).indexOf(':');
                // Lines without a colon, or with nothing before it, are skipped.
                if (colon > 0)
                    request.headers.insert(lines.at(i).left(colon).trimmed().toLower(),
                                           lines.at(i).mid(colon + 1).trimmed());
            }
            // A missing or unreadable Content-Length gives 0, so the body is taken as empty.
            const qint64 length = request.header("Content-Length").toLongLong();
            // Waits for the whole body. For example, a header end at 100 and a length of 50 need
            // 154 buffered bytes.
            if (connection.buffer.size() < end + 4 + length)
                return;
            request.body = connection.buffer.mid(end + 4, length);
            connection.buffer.remove(0, end + 4 + length);
            // The target is raw and percent-encoded, so it is prefixed with a host to parse as a
            // URL.
            const QUrl url = QUrl::fromEncoded("http://127.0.0.1" + request.target);
            request.path = url.path();
            // Kept fully encoded so escapes such as "%2B" survive until item decodes them.
            request.query = QUrlQuery(url.query(QUrl::FullyEncoded));
            requests << request;
            respond(socket, answer(request));
            // Stops when the socket is gone, or while a generated body is still streaming. pump
            // calls read again once that body finishes, so pipelined requests wait their turn.
            if (!m_connections.contains(socket) || m_connections[socket].generatedLeft > 0)
                return;
        }
    }

    void respond(QTcpSocket *socket, const FakeResponse &response)
    {
        Connection &connection = m_connections[socket];
        // Content-Length follows generatedSize whenever it is zero or more, and the body field is
        // then ignored in whole mode.
        const qint64 length =
            response.generatedSize >= 0 ? response.generatedSize : response.body.size();
        QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + " Fake\r\n";
        for (const auto &[name, value] : response.headers)
            head += name + ": " + value + "\r\n";
        head += "Content-Length: " + QByteArray::number(length) + "\r\n";
        // Stall and cutShort announce Connection: close.
        const bool close = response.mode != FakeResponse::Mode::whole;
        head += close ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
        socket->write(head);
        if (response.mode != FakeResponse::Mode::whole) {
            // Sends half the body against the full Content-Length: a 10-byte body sends 5. Stall
            // then leaves the socket open; cutShort closes it.
            socket->write(response.body.left(response.body.size() / 2));
            if (response.mode == FakeResponse::Mode::cutShort)
                socket->disconnectFromHost();
            return;
        }
        if (response.generatedSize >= 0) {
            connection.generatedLeft = response.generatedSize;
            connection.generatedOffset = 0;
            // Starts the stream; bytesWritten keeps calling pump until generatedLeft reaches 0.
            pump(socket);
        } else {
            socket->write(response.body);
        }
    }

    // Keeps a generated body flowing without ever holding more than a few chunks.
    void pump(QTcpSocket *socket)
    {
        if (!m_connections.contains(socket))
            return;
        Connection &connection = m_connections[socket];
        // The pattern chunk is built once and shared by every connection. Its 266,240 bytes are a
        // multiple of 26.
        if (m_chunk.isEmpty()) {
            m_chunk.resize(26 * 10 * 1024);
            for (qsizetype i = 0; i < m_chunk.size(); ++i)
                m_chunk[i] = generatedByte(i);
        }
        // Writes only while fewer than four chunks wait in the socket buffer. For example, 600,000
        // bytes go out as 266,240, 266,240 and 67,520.
        while (connection.generatedLeft > 0 && socket->bytesToWrite() < 4 * m_chunk.size()) {
            // Each chunk starts at a multiple of 26, so the pattern runs on unbroken.
            const qint64 n = std::min<qint64>(connection.generatedLeft, m_chunk.size());
            socket->write(m_chunk.constData(), n);
            connection.generatedLeft -= n;
            connection.generatedOffset += n;
        }
        // read returned early while streaming, so any requests already buffered are parsed now.
        if (connection.generatedLeft == 0 && !connection.buffer.isEmpty())
            read(socket);
    }

    FakeResponse answer(const FakeRequest &request)
    {
        // intercept gets every request before the default routing.
        if (intercept) {
            if (auto response = intercept(request))
                return *response;
        }
        if (request.path == u"/o/oauth2/v2/auth")
            return consent(request);
        if (request.path == u"/token")
            return token(request);
        if (request.path == u"/oauth2/v3/userinfo")
            return userInfo(request);
        // The exact listing path is tested before the download prefix, which would otherwise also
        // match it.
        if (request.path == u"/drive/v3/files")
            return listing(request);
        if (request.path.startsWith(u"/drive/v3/files/"))
            return download(request);
        // Unknown paths get an HTML 404.
        return FakeResponse::html(404, "<html><body><h1>Not Found</h1></body></html>");
    }

    FakeResponse consent(const FakeRequest &request)
    {
        // Each consent request overwrites these, so token checks against the latest one.
        challenge = request.item("code_challenge");
        challengeMethod = request.item("code_challenge_method");
        state = request.item("state");
        redirectUri = request.item("redirect_uri");
        QString reply = consentReply;
        // State and code are percent-encoded before substitution, so they stay single query
        // values.
        reply.replace(QStringLiteral("{state}"),
                      QString::fromLatin1(QUrl::toPercentEncoding(state)));
        reply.replace(QStringLiteral("{code}"), QString::fromLatin1(QUrl::toPercentEncoding(code)));
        // The reply is joined to the redirect address with "?".
        return FakeResponse::redirect((redirectUri + u'?' + reply).toUtf8());
    }

    FakeResponse token(const FakeRequest &request)
    {
        // The body is read as a URL-encoded form.
        const QUrlQuery form(QString::fromLatin1(request.body));
        const auto value = [&](const char *name) {
            return form.queryItemValue(QString::fromLatin1(name), QUrl::FullyDecoded);
        };
        const auto refuse = [](const QString &why) {
            return FakeResponse::json(400, QJsonDocument(QJsonObject{{"error", "invalid_grant"},
                                                                     {"error_description", why}})
                                               .toJson(QJsonDocument::Compact));
        };
        // Both the method and the exact Content-Type must match; a charset parameter would fail
        // the comparison.
        if (request.method != "POST" ||
            request.header("Content-Type") != "application/x-www-form-urlencoded")
            return refuse(QStringLiteral("Not a form post."));
        if (value("client_id") != clientID || value("client_secret") != clientSecret)
            return refuse(QStringLiteral("Unknown client."));
        QJsonObject reply{{"expires_in", expiresIn}, {"token_type", "Bearer"}};
        if (value("grant_type") == u"authorization_code") {
            // The S256 check: the base64url SHA-256 of the verifier, without padding, must equal
            // the challenge stored by consent.
            const QByteArray expected =
                QCryptographicHash::hash(value("code_verifier").toUtf8(),
                                         QCryptographicHash::Sha256)
                    .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
            // Checked in order: code, then verifier, then redirect address. Each failure is a 400
            // invalid_grant with its own description.
            if (value("code") != code)
                return refuse(QStringLiteral("Unknown code."));
            if (challengeMethod != u"S256" || QString::fromLatin1(expected) != challenge)
                return refuse(QStringLiteral("The code verifier does not match."));
            if (value("redirect_uri") != redirectUri)
                return refuse(QStringLiteral("The redirect does not match."));
            reply.insert("access_token", accessToken);
            if (giveRefreshToken)
                reply.insert("refresh_token", refreshToken);
        } else if (value("grant_type") == u"refresh_token") {
            if (value("refresh_token") != refreshToken)
                return refuse(QStringLiteral("Token has been expired or revoked."));
            reply.insert("access_token", refreshedAccessToken);
        } else {
            return refuse(QStringLiteral("Unknown grant."));
        }
        return FakeResponse::json(200, QJsonDocument(reply).toJson(QJsonDocument::Compact));
    }

    bool authorized(const FakeRequest &request) const
    {
        const QByteArray header = request.header("Authorization");
        // Either token passes, so the original access token still works after a refresh.
        return header == "Bearer " + accessToken.toUtf8() ||
               header == "Bearer " + refreshedAccessToken.toUtf8();
    }

    FakeResponse userInfo(const FakeRequest &request)
    {
        // A bad token gives 401 before userInfoStatus is consulted.
        if (!authorized(request))
            return FakeResponse::json(401, R"({"error":"invalid_token"})");
        if (userInfoStatus != 200)
            return FakeResponse::json(userInfoStatus, R"({"error":"unavailable"})");
        QJsonObject info{{"sub", "1234"}};
        if (email)
            info.insert("email", *email);
        return FakeResponse::json(200, QJsonDocument(info).toJson(QJsonDocument::Compact));
    }

    FakeResponse listing(const FakeRequest &request)
    {
        if (!authorized(request))
            return FakeResponse::json(401, FakeResponse::driveError(401, "Invalid Credentials"));
        const QString q = request.item("q");
        // The folder id is the text between the first two single quotes of q; for example, "'root'
        // in parents" gives "root".
        const QString id = q.section(u'\'', 1, 1);
        // Unknown folders give a Drive-style 404.
        if (!folders.contains(id))
            return FakeResponse::json(404, FakeResponse::driveError(404, "File not found: " + id));
        const QJsonArray all = folders.value(id);
        // Page tokens hold a "+", which must arrive percent-encoded to be read back right.
        const QString token = request.item("pageToken");
        // A token "page+N" starts at item N; a token without "+" gives 0. With pageSize 1000 and
        // 2500 items, pages start at 0, 1000 and 2000, and only the last has no nextPageToken.
        const int start = token.isEmpty() ? 0 : token.section(u'+', 1).toInt();
        QJsonArray files;
        for (int i = start; i < all.size() && i < start + pageSize; ++i)
            files.append(all.at(i));
        QJsonObject page{{"kind", "drive#fileList"}, {"files", files}};
        if (start + pageSize < all.size())
            page.insert("nextPageToken", QStringLiteral("page+%1").arg(start + pageSize));
        return FakeResponse::json(200, QJsonDocument(page).toJson(QJsonDocument::Compact));
    }

    FakeResponse download(const FakeRequest &request)
    {
        if (!authorized(request))
            return FakeResponse::json(401, FakeResponse::driveError(401, "Invalid Credentials"));
        // The file id is everything after the download prefix.
        const QString id = request.path.mid(QStringLiteral("/drive/v3/files/").size());
        // Authorisation is checked before alt=media, and alt=media before the id is looked up.
        if (request.item("alt") != u"media")
            return FakeResponse::json(400, FakeResponse::driveError(400, "alt=media expected"));
        FakeResponse response;
        response.headers << qMakePair(QByteArray("Content-Type"),
                                      QByteArray("application/octet-stream"));
        // A stored body wins over a generated size registered under the same id.
        if (bodies.contains(id)) {
            response.body = bodies.value(id);
            return response;
        }
        if (generatedBodies.contains(id)) {
            response.generatedSize = generatedBodies.value(id);
            return response;
        }
        return FakeResponse::json(404, FakeResponse::driveError(404, "File not found: " + id));
    }

    QTcpServer m_server;
    // Entries are removed when a socket disconnects, and the handlers check for them before use.
    QHash<QTcpSocket *, Connection> m_connections;
    QByteArray m_chunk;
};

} // namespace zephyrola::test
