/*
 * Runs Google sign-in as one attempt at a time, through a chain of asynchronous steps: signIn
 * makes the verifier, state and loopback receiver and opens the browser; the redirect goes to
 * receivedCallback, the code is exchanged in exchangedCode, the account address is fetched, and
 * fetchedEmail saves the token and ends the attempt. Each step carries the attempt's id and does
 * nothing once isCurrent says that attempt was dropped or ended, so late answers of an old attempt
 * cannot touch a newer one. A separate token generation, bumped by every save and sign-out, lets a
 * late stored-token load or a finished refresh see that its decision was overtaken.
 * authorizationHeader hands out the stored access token or refreshes it first through the same
 * token endpoint as the code exchange.
 */
#include "cloud/GoogleDriveAuthManager.h"

#include "cloud/JsonText.h"

#include "base/Logging.h"
#include "cloud/CloudClock.h"
#include "cloud/HttpExchange.h"
#include "cloud/OAuthLoopbackReceiver.h"
#include "cloud/SecretStore.h"

#include <QCryptographicHash>
#include <QDesktopServices>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QRandomGenerator>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>
#include <cmath>

namespace zephyrola {

// Only fixed texts, the outcome and error descriptions are logged (lcGoogleDriveAuth): never a
// token, code, verifier, state or the client secret.

namespace {

AuthError platformError(const QString &description)
{
    return AuthError{AuthError::Kind::platform, description};
}

// Status and error text used whenever an answer arrived but its JSON is not what the step needs.
const QString unreadableAnswer = QStringLiteral("Google sent an answer that could not be read.");

// Nothing for a parse error or for a document whose top level is not an object, such as an array
// or an empty body.
std::optional<QJsonObject> jsonObject(const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// "name=value&…" with both parts encoded for a URL query; ":" and "/" may stay.
QString encodedQuery(const QList<QPair<QString, QString>> &items)
{
    QStringList pairs;
    for (const auto &[name, value] : items)
        pairs << QString::fromLatin1(QUrl::toPercentEncoding(name) + '=' +
                                     QUrl::toPercentEncoding(value, ":/"));
    return pairs.join(u'&');
}

} // namespace

GoogleDriveAuthManager::GoogleDriveAuthManager(const OAuthConfig &config, SecretStore *store,
                                               QNetworkAccessManager *network, CloudClock *clock,
                                               QObject *parent)
    : QObject(parent), m_config(config), m_store(store), m_network(network), m_clock(clock),
      m_openBrowser([](const QUrl &url) { return QDesktopServices::openUrl(url); })
{
    // The stored token arrives later; the captured generation tells whether a save or signOut ran
    // in between. A stored text StoredToken cannot read is dropped and leaves the manager signed
    // out.
    const quint64 generation = m_tokenGeneration;
    m_store->load(tokenAccount, this, [this, generation](const std::optional<QByteArray> &data) {
        // A sign-in or sign-out that came first wins over what was stored.
        if (generation != m_tokenGeneration || !data)
            return;
        if (const auto token = StoredToken::fromJson(*data))
            setToken(*token);
    });
}

GoogleDriveAuthManager::~GoogleDriveAuthManager() = default;

bool GoogleDriveAuthManager::setEndpoints(const GoogleEndpoints &endpoints)
{
    if (!endpoints.isAcceptable())
        return false;
    m_endpoints = endpoints;
    return true;
}

void GoogleDriveAuthManager::setBrowserOpener(std::function<bool(const QUrl &)> opener)
{
    m_openBrowser = std::move(opener);
}

// The QPointer becomes null once the receiver is deleted, so this can be null even while an
// attempt exists.
OAuthLoopbackReceiver *GoogleDriveAuthManager::receiver() const
{
    return m_attempt ? m_attempt->receiver.data() : nullptr;
}

// Emits only on a real change: setting the same text twice gives one signal.
void GoogleDriveAuthManager::setStatus(const QString &text)
{
    if (m_status == text)
        return;
    m_status = text;
    emit statusChanged();
}

// Signals are sent by comparing before and after, so a refresh that keeps the same account and
// address emits nothing.
void GoogleDriveAuthManager::setToken(const std::optional<StoredToken> &token)
{
    const bool wasSignedIn = isSignedIn();
    const QString oldEmail = email();
    m_token = token;
    if (wasSignedIn != isSignedIn())
        emit isSignedInChanged();
    if (oldEmail != email())
        emit emailChanged();
}

void GoogleDriveAuthManager::setWaitingForBrowser(bool waiting)
{
    if (!m_attempt || m_attempt->waitingForBrowser == waiting)
        return;
    m_attempt->waitingForBrowser = waiting;
    emit isWaitingForBrowserChanged();
}

// Every byte is drawn from 0–255; base64url without padding turns 48 bytes into 64 characters and
// 24 into 32.
QString GoogleDriveAuthManager::randomURLSafeString(int byteCount)
{
    QByteArray bytes(byteCount, Qt::Uninitialized);
    QRandomGenerator *random = QRandomGenerator::system();
    for (int i = 0; i < byteCount; ++i)
        bytes[i] = char(random->bounded(256));
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

std::optional<QString> GoogleDriveAuthManager::queryValue(const QString &name, const QUrl &url)
{
    if (!url.isValid() || !url.hasQuery())
        return std::nullopt;
    // Split by hand: QUrlQuery would read a bare name as an empty value.
    const QStringList items = url.query(QUrl::FullyEncoded).split(u'&');
    for (const QString &item : items) {
        const qsizetype equals = item.indexOf(u'=');
        // left(-1) returns the whole item, so a bare name such as "b" in "a=1&b" still matches as
        // key "b" and then gives nothing, while "b=" gives an empty value. The first item with
        // that name decides, even when it is bare.
        const QString key = QUrl::fromPercentEncoding(item.left(equals).toLatin1());
        if (key != name)
            continue;
        if (equals < 0)
            return std::nullopt;
        return QUrl::fromPercentEncoding(item.mid(equals + 1).toLatin1());
    }
    return std::nullopt;
}

// Unlike encodedQuery, even '-', '.', '_', '~', ':' and '/' are encoded here, byte by byte of the
// UTF-8: "a b" becomes "a%20b" and "é" becomes "%C3%A9". Sorting gives, for the code exchange,
// client_id, client_secret, code, code_verifier, grant_type, redirect_uri.
QByteArray GoogleDriveAuthManager::formBody(const QList<QPair<QString, QString>> &form)
{
    const auto encode = [](const QString &text) {
        QByteArray out;
        for (const char byte : text.toUtf8()) {
            const auto c = static_cast<unsigned char>(byte);
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
                out += char(c);
            else
                out += '%' + QByteArray::number(c, 16).rightJustified(2, '0').toUpper();
        }
        return out;
    };
    QList<QPair<QString, QString>> sorted = form;
    std::sort(sorted.begin(), sorted.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });
    QByteArrayList pairs;
    for (const auto &[name, value] : sorted)
        pairs << encode(name) + '=' + encode(value);
    return pairs.join('&');
}

// The state is checked first, so a redirect carrying Google's error under a wrong state reports a
// state mismatch; an empty expected state never matches. Google's error text comes next, and a
// missing code last.
std::optional<AuthError> GoogleDriveAuthManager::judgeCallback(const QUrl &callback,
                                                               const QString &state)
{
    const std::optional<QString> returnedState = queryValue(QStringLiteral("state"), callback);
    if (!returnedState || *returnedState != state || state.isEmpty())
        return AuthError{AuthError::Kind::stateMismatch, {}};
    if (const auto error = queryValue(QStringLiteral("error"), callback))
        return AuthError{AuthError::Kind::google, *error};
    if (!queryValue(QStringLiteral("code"), callback))
        return AuthError{AuthError::Kind::missingCode, {}};
    return std::nullopt;
}

void GoogleDriveAuthManager::signIn()
{
    // An attempt that is no longer waiting is exchanging its code and is left to finish.
    if (m_attempt) {
        if (!m_attempt->waitingForBrowser)
            return;
        // The user asked again while the browser step is open: that tab is abandoned.
        stopReceiver();
    }
    if (!m_config.isConfigured()) {
        setStatus(QStringLiteral("Google sign-in needs an OAuth client ID in this build."));
        return;
    }
    // Ids only grow, so a callback or timer of a dropped attempt never matches the new one.
    const quint64 id = m_nextAttemptId++;
    m_attempt = Attempt{};
    m_attempt->id = id;
    emit isSigningInChanged();
    qCInfo(lcGoogleDriveAuth, "Starting Google Drive sign-in");
    setStatus(QStringLiteral("Opening Google sign-in…"));

    m_attempt->verifier = randomURLSafeString(48);
    // The S256 challenge is the base64url of the SHA-256 of the verifier's text: 32 bytes, 43
    // characters.
    const QByteArray challenge =
        QCryptographicHash::hash(m_attempt->verifier.toUtf8(), QCryptographicHash::Sha256)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    m_attempt->state = randomURLSafeString(24);

    // The receiver is parented to this and also held by the attempt; stopReceiver stops it and
    // deletes it later.
    auto *receiver = new OAuthLoopbackReceiver(m_attempt->state, this);
    m_attempt->receiver = receiver;
    QString listenError;
    const std::optional<QUrl> redirect = receiver->start(&listenError);
    if (!redirect) {
        // Without a listener no redirect can arrive; the receiver's own text is shown when it gave
        // one.
        failAttempt(id, listenError.isEmpty() ? AuthError{AuthError::Kind::invalidResponse, {}}
                                              : platformError(listenError));
        return;
    }
    m_attempt->redirectUri = *redirect;

    QUrl url = m_endpoints.authorization;
    url.setQuery(encodedQuery({
                     {QStringLiteral("client_id"), m_config.clientID()},
                     {QStringLiteral("redirect_uri"), redirect->toString()},
                     {QStringLiteral("response_type"), QStringLiteral("code")},
                     {QStringLiteral("scope"), GoogleEndpoints::scope},
                     {QStringLiteral("code_challenge"), QString::fromLatin1(challenge)},
                     {QStringLiteral("code_challenge_method"), QStringLiteral("S256")},
                     {QStringLiteral("state"), m_attempt->state},
                     {QStringLiteral("access_type"), QStringLiteral("offline")},
                     {QStringLiteral("prompt"), QStringLiteral("consent")},
                 }),
                 QUrl::StrictMode);
    // StrictMode parsing marks a malformed query as invalid, and no browser is opened for it.
    if (!url.isValid()) {
        failAttempt(id, AuthError{AuthError::Kind::invalidResponse, {}});
        return;
    }
    if (!m_openBrowser(url)) {
        failAttempt(id, AuthError{AuthError::Kind::cannotOpenBrowser, {}});
        return;
    }
    // The opener is replaceable and may run other code before it returns, so the attempt is
    // checked again.
    if (!isCurrent(id))
        return;
    setStatus(QStringLiteral("Finish signing in with Google in your browser…"));
    setWaitingForBrowser(true);
    receiver->waitForCallback(this, [this, id](const QUrl &callback) {
        // Out of the receiver's own call: the attempt may drop the receiver.
        QTimer::singleShot(0, this, [this, id, callback] { receivedCallback(id, callback); });
    });
    // The timer's context is the receiver, so it is dropped with the receiver; the waiting check
    // keeps it from failing an attempt that is already exchanging its code.
    QTimer::singleShot(m_browserWaitMs, receiver, [this, id] {
        if (isCurrent(id) && m_attempt->waitingForBrowser)
            failAttempt(id, AuthError{AuthError::Kind::timedOut, {}});
    });
}

void GoogleDriveAuthManager::receivedCallback(quint64 attemptId, const QUrl &callback)
{
    if (!isCurrent(attemptId) || !m_attempt->waitingForBrowser)
        return;
    // Clearing the waiting flag first means a second redirect or the wait timeout is ignored, and
    // signIn no longer restarts the attempt.
    setWaitingForBrowser(false);
    qCInfo(lcGoogleDriveAuth, "Received Google OAuth callback");
    if (const auto error = judgeCallback(callback, m_attempt->state)) {
        failAttempt(attemptId, *error);
        return;
    }
    // judgeCallback has already found a code, so the value is present.
    const QString code = *queryValue(QStringLiteral("code"), callback);
    setStatus(QStringLiteral("Finishing Google sign-in…"));
    postTokenRequest(
        {
            {QStringLiteral("client_id"), m_config.clientID()},
            {QStringLiteral("client_secret"), m_config.clientSecret()},
            {QStringLiteral("code"), code},
            {QStringLiteral("code_verifier"), m_attempt->verifier},
            {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
            {QStringLiteral("redirect_uri"), m_attempt->redirectUri.toString()},
        },
        this, [this, attemptId](const TokenResult &result) { exchangedCode(attemptId, result); });
}

void GoogleDriveAuthManager::exchangedCode(quint64 attemptId, const TokenResult &result)
{
    if (!isCurrent(attemptId))
        return;
    if (const auto *error = std::get_if<AuthError>(&result)) {
        failAttempt(attemptId, *error);
        return;
    }
    const TokenReply &reply = std::get<TokenReply>(result);
    // A grant without a refresh token fails the sign-in, since refresh needs one to renew the
    // access token.
    if (!reply.refreshToken) {
        failAttempt(attemptId, AuthError{AuthError::Kind::missingRefreshToken, {}});
        return;
    }
    StoredToken token;
    token.accessToken = reply.accessToken;
    token.refreshToken = *reply.refreshToken;
    // For expires_in 3599 the token lasts until now plus 3599 seconds; authorizationHeader
    // refreshes once fewer than 90 seconds remain.
    token.expiresAt = m_clock->now().addSecs(reply.expiresIn);

    QNetworkRequest request(m_endpoints.userInfo);
    request.setRawHeader("Authorization", "Bearer " + token.accessToken.toUtf8());
    HttpExchange::Options options;
    options.redirects = HttpExchange::Redirects::sameOrigin;
    options.successCap = 1024 * 1024;
    options.transferTimeoutMs = m_transferTimeoutMs;
    HttpExchange::send(
        m_network, request, options, this, [this, attemptId, token](const HttpAnswer &answer) {
            // Starts as "no address": an answer that arrived with a status other than 200 leaves
            // it so, and the sign-in still finishes as "Google user".
            std::variant<std::optional<QString>, AuthError> result = std::optional<QString>();
            if (!answer.arrived()) {
                result = platformError(answer.transportError);
            } else if (answer.status == 200) {
                std::optional<QString> mail;
                const auto object = jsonObject(answer.body);
                // A 200 whose body is not an object, or whose email optionalText refuses, fails
                // the whole attempt.
                if (!object || !optionalText(*object, QStringLiteral("email"), &mail))
                    result = platformError(unreadableAnswer);
                else
                    result = mail;
            }
            fetchedEmail(attemptId, token, result);
        });
}

void GoogleDriveAuthManager::fetchedEmail(
    quint64 attemptId, StoredToken token,
    const std::variant<std::optional<QString>, AuthError> &result)
{
    if (!isCurrent(attemptId))
        return;
    if (const auto *error = std::get_if<AuthError>(&result)) {
        failAttempt(attemptId, *error);
        return;
    }
    token.email = std::get<std::optional<QString>>(result);
    // save sets the token at once, so the user is signed in before the store answers; a failed
    // store leaves the sign-in for this session only.
    save(token, [this, attemptId, token](bool saved) {
        qCInfo(lcGoogleDriveAuth, "Google Drive sign-in completed; persisted to Keychain: %s",
               saved ? "true" : "false");
        // Only the status and the end of the attempt wait for isCurrent; the token is already set
        // either way.
        if (!isCurrent(attemptId))
            return;
        setStatus(QStringLiteral("Signed in as ") +
                  (token.email ? *token.email : QStringLiteral("Google user")) +
                  (saved ? QStringLiteral(".") : QStringLiteral(" for this session.")));
        stopReceiver();
    });
}

// A stale id is ignored, so a second failure of an attempt already ended does not overwrite its
// status.
void GoogleDriveAuthManager::failAttempt(quint64 attemptId, const AuthError &error)
{
    if (!isCurrent(attemptId))
        return;
    const QString description = error.description();
    qCWarning(lcGoogleDriveAuth, "Google Drive sign-in failed: %s", qUtf8Printable(description));
    setStatus(QStringLiteral("Google sign-in failed: ") + description);
    stopReceiver();
}

void GoogleDriveAuthManager::stopReceiver()
{
    // isWaitingForBrowserChanged is emitted only when the attempt was waiting; isSigningInChanged
    // each time an attempt ends.
    if (!m_attempt)
        return;
    if (OAuthLoopbackReceiver *receiver = m_attempt->receiver) {
        receiver->stop();
        // Deleting later lets a call already running with the receiver as its context, such as the
        // wait timeout, return first.
        receiver->deleteLater();
    }
    const bool wasWaiting = m_attempt->waitingForBrowser;
    m_attempt.reset();
    if (wasWaiting)
        emit isWaitingForBrowserChanged();
    emit isSigningInChanged();
}

void GoogleDriveAuthManager::save(const StoredToken &token, std::function<void(bool)> done)
{
    // Bumping the generation makes a still-pending stored-token load and any refresh begun earlier
    // discard their results.
    ++m_tokenGeneration;
    setToken(token);
    m_store->save(token.toJson(), tokenAccount, this, std::move(done));
}

// A running attempt is left alone and can sign the user in again when it completes; the store's
// removal has no answer to wait for.
void GoogleDriveAuthManager::signOut()
{
    ++m_tokenGeneration;
    setToken(std::nullopt);
    m_store->remove(tokenAccount);
    setStatus(QStringLiteral("Signed out of Google."));
}

void GoogleDriveAuthManager::authorizationHeader(QObject *context,
                                                 std::function<void(const HeaderResult &)> done)
{
    // Even an immediate answer is deferred, so done never runs inside this call, and it is dropped
    // when context is gone.
    const auto answerLater = [context, done](const HeaderResult &result) {
        QTimer::singleShot(0, context, [done, result] { done(result); });
    };
    if (!m_token) {
        answerLater(AuthError{AuthError::Kind::notSignedIn, {}});
        return;
    }
    // With 100 seconds left the token is used as it is; with 60, or an expired token (a negative
    // span), it is refreshed first.
    if (m_clock->now().msecsTo(m_token->expiresAt) >= refreshMarginSeconds * 1000) {
        answerLater(QStringLiteral("Bearer ") + m_token->accessToken);
        return;
    }
    const quint64 generation = m_tokenGeneration;
    refresh(*m_token, context,
            [this, generation, done](const std::variant<StoredToken, AuthError> &result) {
                if (const auto *error = std::get_if<AuthError>(&result)) {
                    done(*error);
                    return;
                }
                // Signed out (or in again) while the refresh ran: that decision stands.
                if (generation != m_tokenGeneration) {
                    // The refreshed token is not saved here; the header comes from whatever token
                    // is current, or the caller learns the user is signed out.
                    if (m_token)
                        done(QStringLiteral("Bearer ") + m_token->accessToken);
                    else
                        done(AuthError{AuthError::Kind::notSignedIn, {}});
                    return;
                }
                const StoredToken &token = std::get<StoredToken>(result);
                // save bumps the generation and persists; whether the store succeeded does not
                // change the header.
                save(token, [](bool) {});
                done(QStringLiteral("Bearer ") + token.accessToken);
            });
}

void GoogleDriveAuthManager::refresh(
    const StoredToken &token, QObject *context,
    std::function<void(const std::variant<StoredToken, AuthError> &)> done)
{
    // If context is gone when the answer comes, done is never called.
    QPointer<QObject> guard(context);
    postTokenRequest(
        {
            {QStringLiteral("client_id"), m_config.clientID()},
            {QStringLiteral("client_secret"), m_config.clientSecret()},
            {QStringLiteral("refresh_token"), token.refreshToken},
            {QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
        },
        this, [this, token, guard, done](const TokenResult &result) {
            if (!guard)
                return;
            if (const auto *error = std::get_if<AuthError>(&result)) {
                done(*error);
                return;
            }
            const TokenReply &reply = std::get<TokenReply>(result);
            StoredToken refreshed;
            refreshed.accessToken = reply.accessToken;
            // Google may omit a new refresh token; the old one is kept, as is the address.
            refreshed.refreshToken = reply.refreshToken.value_or(token.refreshToken);
            refreshed.expiresAt = m_clock->now().addSecs(reply.expiresIn);
            refreshed.email = token.email;
            done(refreshed);
        });
}

void GoogleDriveAuthManager::postTokenRequest(const QList<QPair<QString, QString>> &form,
                                              QObject *context,
                                              std::function<void(const TokenResult &)> done)
{
    QNetworkRequest request(m_endpoints.token);
    request.setRawHeader("Content-Type", "application/x-www-form-urlencoded");
    HttpExchange::Options options;
    options.method = "POST";
    options.body = formBody(form);
    options.successCap = 1024 * 1024;
    // A success body may bring up to 1 MiB, an error body 16 KiB.
    options.errorCap = 16 * 1024;
    options.transferTimeoutMs = m_transferTimeoutMs;
    HttpExchange::send(m_network, request, options, context,
                       [done](const HttpAnswer &answer) { done(tokenResult(answer)); });
}

GoogleDriveAuthManager::TokenResult GoogleDriveAuthManager::tokenResult(const HttpAnswer &answer)
{
    if (!answer.arrived())
        return platformError(answer.transportError);
    const auto object = jsonObject(answer.body);
    // A failure needs an "error" text and a readable error_description: {"error":"invalid_grant"}
    // gives a Google error "invalid_grant", while a body that is not such an object gives
    // invalidResponse.
    if (answer.status != 200) {
        const QJsonValue error = object ? object->value(QStringLiteral("error")) : QJsonValue();
        std::optional<QString> description;
        if (!error.isString() ||
            !optionalText(*object, QStringLiteral("error_description"), &description))
            return AuthError{AuthError::Kind::invalidResponse, {}};
        return AuthError{AuthError::Kind::google, description.value_or(error.toString())};
    }
    TokenReply reply;
    const QJsonValue access = object ? object->value(QStringLiteral("access_token")) : QJsonValue();
    const QJsonValue expires = object ? object->value(QStringLiteral("expires_in")) : QJsonValue();
    double whole = 0;
    // The lifetime is a whole number of seconds that a 64-bit integer holds (2^63 is the first
    // that it does not); anything else is no answer to read.
    constexpr double integerLimit = 9223372036854775808.0;
    // expires_in must be a whole JSON number: 3599.0 passes, 3599.5 and 1e19 fail. A refresh_token
    // that optionalText refuses also makes the answer unreadable.
    if (!access.isString() || !expires.isDouble() || std::modf(expires.toDouble(), &whole) != 0.0 ||
        !(whole >= -integerLimit && whole < integerLimit) ||
        !optionalText(*object, QStringLiteral("refresh_token"), &reply.refreshToken))
        return platformError(unreadableAnswer);
    reply.accessToken = access.toString();
    reply.expiresIn = qint64(whole);
    return reply;
}

} // namespace zephyrola
