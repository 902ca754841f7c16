#pragma once

#include "cloud/AuthError.h"
#include "cloud/GoogleEndpoints.h"
#include "cloud/OAuthConfig.h"
#include "cloud/StoredToken.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <optional>
#include <variant>

class QNetworkAccessManager;

namespace zephyrola {

class CloudClock;
class OAuthLoopbackReceiver;
class SecretStore;
struct HttpAnswer;

// Signs the user in to Google (authorization code with PKCE through the default browser and a
// loopback redirect), keeps the token in the Secret Service and hands out the "Authorization"
// header for Drive, refreshing the access token when it is about to expire. Main thread only.
class GoogleDriveAuthManager : public QObject
{
    Q_OBJECT
    // The signed-in account's address; empty when unknown or signed out.
    Q_PROPERTY(QString email READ email NOTIFY emailChanged)
    Q_PROPERTY(bool isSignedIn READ isSignedIn NOTIFY isSignedInChanged)
    Q_PROPERTY(bool isSigningIn READ isSigningIn NOTIFY isSigningInChanged)
    // True while an attempt waits for the browser; signIn() then starts over.
    Q_PROPERTY(bool isWaitingForBrowser READ isWaitingForBrowser NOTIFY isWaitingForBrowserChanged)
    // One line for the settings sheet; keeps the last text set.
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    // Whether this build can sign in at all (the sign-in button is disabled otherwise).
    Q_PROPERTY(bool isConfigured READ isConfigured CONSTANT)

public:
    static inline const QString tokenAccount = QStringLiteral("google-drive-oauth");
    // A token with less than this left is refreshed before use.
    static constexpr int refreshMarginSeconds = 90;

    using HeaderResult = std::variant<QString, AuthError>;

    // Restores a stored sign-in from the store (its answer arrives later).
    GoogleDriveAuthManager(const OAuthConfig &config, SecretStore *store,
                           QNetworkAccessManager *network, CloudClock *clock,
                           QObject *parent = nullptr);
    ~GoogleDriveAuthManager() override;

    QString email() const { return m_token && m_token->email ? *m_token->email : QString(); }
    bool isSignedIn() const { return m_token.has_value(); }
    bool isSigningIn() const { return m_attempt.has_value(); }
    bool isWaitingForBrowser() const { return m_attempt && m_attempt->waitingForBrowser; }
    QString status() const { return m_status; }
    bool isConfigured() const { return m_config.isConfigured(); }
    const OAuthConfig &config() const { return m_config; }

    // Refuses (false, nothing changed) any endpoint that is not https or loopback http.
    bool setEndpoints(const GoogleEndpoints &endpoints);
    GoogleEndpoints endpoints() const { return m_endpoints; }
    // How the consent page is opened; false means the browser could not be opened.
    void setBrowserOpener(std::function<bool(const QUrl &)> opener);
    // How long an attempt waits for the browser's redirect (five minutes unless told).
    void setBrowserWaitLimit(int milliseconds) { m_browserWaitMs = milliseconds; }
    void setTransferTimeout(int milliseconds) { m_transferTimeoutMs = milliseconds; }
    // The receiver of the attempt waiting for the browser, if any.
    OAuthLoopbackReceiver *receiver() const;

    // "Bearer " and a valid access token, refreshed (and saved) first when it expires in less
    // than 90 seconds; or why not. done runs on context's thread unless context is gone.
    void authorizationHeader(QObject *context, std::function<void(const HeaderResult &)> done);

    // Percent-decoded value of the first query item of that name; nothing for a bare name.
    static std::optional<QString> queryValue(const QString &name, const QUrl &url);
    // Base64url without padding of byteCount bytes from the system's secure generator.
    static QString randomURLSafeString(int byteCount);
    // The form body: pairs sorted by name, names and values encoded but for ASCII letters and
    // digits, joined by "&".
    static QByteArray formBody(const QList<QPair<QString, QString>> &form);
    // Judges the browser's redirect: nothing when it carries a code for this state.
    static std::optional<AuthError> judgeCallback(const QUrl &callback, const QString &state);

    struct TokenReply
    {
        QString accessToken;
        qint64 expiresIn = 0;
        std::optional<QString> refreshToken;
    };
    using TokenResult = std::variant<TokenReply, AuthError>;
    // The token endpoint's answer read: the token it grants, or why there is none.
    static TokenResult tokenResult(const HttpAnswer &answer);

public slots:
    // Starts a sign-in; every outcome ends in status. Ignored while an attempt exchanges its code;
    // an attempt still waiting for the browser is dropped and a new one begins.
    void signIn();
    // Forgets the token here and in the store (Google is not told). A running attempt goes on.
    void signOut();

signals:
    void emailChanged();
    void isSignedInChanged();
    void isSigningInChanged();
    void isWaitingForBrowserChanged();
    void statusChanged();

private:
    struct Attempt
    {
        quint64 id = 0;
        QString verifier;
        QString state;
        QUrl redirectUri;
        QPointer<OAuthLoopbackReceiver> receiver;
        bool waitingForBrowser = false;
    };

    void setStatus(const QString &text);
    void setToken(const std::optional<StoredToken> &token);
    void setWaitingForBrowser(bool waiting);
    bool isCurrent(quint64 attemptId) const { return m_attempt && m_attempt->id == attemptId; }
    void receivedCallback(quint64 attemptId, const QUrl &callback);
    void exchangedCode(quint64 attemptId, const TokenResult &result);
    void fetchedEmail(quint64 attemptId, StoredToken token,
                      const std::variant<std::optional<QString>, AuthError> &result);
    void failAttempt(quint64 attemptId, const AuthError &error);
    void stopReceiver();
    void postTokenRequest(const QList<QPair<QString, QString>> &form, QObject *context,
                          std::function<void(const TokenResult &)> done);
    void refresh(const StoredToken &token, QObject *context,
                 std::function<void(const std::variant<StoredToken, AuthError> &)> done);
    void save(const StoredToken &token, std::function<void(bool)> done);

    OAuthConfig m_config;
    SecretStore *m_store;
    QNetworkAccessManager *m_network;
    CloudClock *m_clock;
    GoogleEndpoints m_endpoints;
    std::function<bool(const QUrl &)> m_openBrowser;
    int m_browserWaitMs = 5 * 60 * 1000;
    int m_transferTimeoutMs = 60000;
    std::optional<StoredToken> m_token;
    std::optional<Attempt> m_attempt;
    quint64 m_nextAttemptId = 1;
    // Bumped by every sign-in and sign-out, so a late restore does not undo them.
    quint64 m_tokenGeneration = 0;
    QString m_status;
};

} // namespace zephyrola
