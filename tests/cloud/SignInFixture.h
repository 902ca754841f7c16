#pragma once

#include "FakeGoogle.h"
#include "cloud/GoogleDriveAuthManager.h"
#include "cloud/MemorySecretStore.h"
#include "RecordingClock.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

namespace zephyrola::test {

// A stand-in for the user's browser: it loads the consent address from the fake Google, takes the
// redirect it answers with and follows it to the loopback receiver, as a browser would.
class SimulatedBrowser : public QObject
{
public:
    QList<QUrl> opened;
    // Whether opened addresses are followed at once.
    bool follows = true;
    int receiverStatus = 0;
    QByteArray receiverBody;

    std::function<bool(const QUrl &)> opener()
    {
        return [this](const QUrl &url) {
            opened << url;
            if (follows)
                QTimer::singleShot(0, this, [this, url] { follow(url); });
            return true;
        };
    }

    void follow(const QUrl &consent)
    {
        QNetworkRequest request(consent);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply *reply = m_network.get(request);
        connect(reply, &QNetworkReply::finished, this, [this, reply] {
            reply->deleteLater();
            const QUrl location = QUrl::fromEncoded(reply->rawHeader("Location"));
            QNetworkReply *callback = m_network.get(QNetworkRequest(location));
            connect(callback, &QNetworkReply::finished, this, [this, callback] {
                callback->deleteLater();
                receiverStatus =
                    callback->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                receiverBody = callback->readAll();
            });
        });
    }

private:
    QNetworkAccessManager m_network;
};

// A sign-in manager wired to a fake Google, a simulated browser, a store in memory and a
// recording clock; the client secret sits in a configuration file of its own.
struct SignInFixture
{
    QTemporaryDir dir;
    FakeGoogle google;
    SimulatedBrowser browser;
    MemorySecretStore store;
    QNetworkAccessManager network;
    RecordingClock clock;
    std::unique_ptr<GoogleDriveAuthManager> auth;

    SignInFixture()
    {
        google.listen();
        writeSecret(google.clientSecret);
    }

    QString configFile() const { return dir.path() + QStringLiteral("/zephyrola.json"); }
    void writeSecret(const QString &secret)
    {
        QFile file(configFile());
        file.open(QIODevice::WriteOnly);
        file.write(QJsonDocument(QJsonObject{{OAuthConfig::secretKey, secret}}).toJson());
    }

    GoogleDriveAuthManager &make(const QString &clientID = QString())
    {
        auth = std::make_unique<GoogleDriveAuthManager>(
            OAuthConfig(clientID.isNull() ? google.clientID : clientID, configFile()), &store,
            &network, &clock);
        auth->setEndpoints(google.endpoints());
        auth->setBrowserOpener(browser.opener());
        auth->setTransferTimeout(10000);
        return *auth;
    }

    // A token held in the store before the manager starts.
    void storeToken(qint64 secondsLeft, const std::optional<QString> &email)
    {
        StoredToken token;
        token.accessToken = google.accessToken;
        token.refreshToken = google.refreshToken;
        token.expiresAt = clock.current.addSecs(secondsLeft);
        token.email = email;
        store.setItem(GoogleDriveAuthManager::tokenAccount, token.toJson());
    }

    std::optional<StoredToken> storedToken() const
    {
        const auto data = store.item(GoogleDriveAuthManager::tokenAccount);
        return data ? StoredToken::fromJson(*data) : std::nullopt;
    }
};

} // namespace zephyrola::test
