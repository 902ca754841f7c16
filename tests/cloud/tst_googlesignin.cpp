/*
 * Tests GoogleDriveAuthManager's browser sign-in against SignInFixture's fake Google endpoints,
 * fake browser, clock and secret store. signIn() opens the consent address in the fake browser,
 * which by default follows it to the loopback receiver. That callback leads to the code exchange,
 * the user-info lookup and the saved token, and the tests check the status sequence, the stored
 * token and the requests the fake saw. Other tests cover the static helpers judgeCallback and
 * queryValue, when authorizationHeader refreshes a token, which endpoints setEndpoints accepts,
 * and that no secret reaches a log line or status.
 */
#include "SignInFixture.h"
#include "TestMain.h"
#include "cloud/OAuthLoopbackReceiver.h"

#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSignalSpy>

using namespace zephyrola;
using namespace zephyrola::test;

namespace {

// Every message logged while one lives that the filter rules let through (by default, every
// category and level; `rules` empty: the program's own defaults).
class LogCapture
{
public:
    // Clears the lines left by an earlier capture and routes every message into the static list as
    // "category: message". qInstallMessageHandler takes a plain function pointer, so the lambda
    // cannot capture this, and the list has to be static.
    explicit LogCapture(const QString &rules = QStringLiteral("*.debug=true\n*.info=true"))
    {
        s_lines.clear();
        m_previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext &context, const QString &message) {
                s_lines << QString::fromLatin1(context.category) + QStringLiteral(": ") + message;
            });
        QLoggingCategory::setFilterRules(rules);
    }
    // Restores the previous handler and clears the filter rules this capture set.
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        QLoggingCategory::setFilterRules(QString());
    }
    static QStringList lines() { return s_lines; }

private:
    static inline QStringList s_lines;
    QtMessageHandler m_previous;
};

// Returns the parameter names in the order they appear, taken from the fully encoded query split
// on '&'. For example, "a=1&b" gives "a", "b". This lets a test check the order of the parameters
// as well as their presence.
QStringList queryNames(const QUrl &url)
{
    QStringList names;
    for (const QString &item : url.query(QUrl::FullyEncoded).split(u'&'))
        names << item.section(u'=', 0, 0);
    return names;
}

// Turns the asynchronous authorizationHeader callback into a return value by spinning the event
// loop for up to 20 s. The local QObject serves as the callback's context for the duration of the
// call. On a timeout it returns a platform AuthError, so the caller fails its type check instead
// of hanging.
GoogleDriveAuthManager::HeaderResult headerNow(GoogleDriveAuthManager &auth)
{
    QObject context;
    std::optional<GoogleDriveAuthManager::HeaderResult> result;
    auth.authorizationHeader(&context,
                             [&](const GoogleDriveAuthManager::HeaderResult &r) { result = r; });
    if (!QTest::qWaitFor([&] { return result.has_value(); }, 20000))
        return AuthError{AuthError::Kind::platform, QStringLiteral("no answer")};
    return *result;
}

} // namespace

class TestGoogleSignIn : public QObject
{
    Q_OBJECT

private slots:
    // The four status texts must arrive in exactly this order. After success the receiver is gone
    // and the token, refresh token, email and expiry are stored.
    void signInCompletes()
    {
        SignInFixture f;
        GoogleDriveAuthManager &auth = f.make();
        QSignalSpy statuses(&auth, &GoogleDriveAuthManager::statusChanged);
        QStringList texts;
        connect(&auth, &GoogleDriveAuthManager::statusChanged, this,
                [&] { texts << auth.status(); });

        auth.signIn();
        QVERIFY(auth.isSigningIn());
        QTRY_VERIFY_WITH_TIMEOUT(!auth.isSigningIn(), 20000);

        QCOMPARE(texts,
                 QStringList({QStringLiteral("Opening Google sign-in…"),
                              QStringLiteral("Finish signing in with Google in your browser…"),
                              QStringLiteral("Finishing Google sign-in…"),
                              QStringLiteral("Signed in as player@example.com.")}));
        QVERIFY(auth.isSignedIn());
        QCOMPARE(auth.email(), QStringLiteral("player@example.com"));
        QVERIFY(!auth.receiver());

        // The consent address: parameters in order, the scope's spaces as %20, S256 challenge.
        QCOMPARE(f.browser.opened.size(), 1);
        const QUrl consent = f.browser.opened.first();
        // All nine consent parameters must be present, in this order.
        QCOMPARE(
            queryNames(consent),
            QStringList({"client_id", "redirect_uri", "response_type", "scope", "code_challenge",
                         "code_challenge_method", "state", "access_type", "prompt"}));
        QVERIFY(consent.toEncoded().contains(
            "scope=openid%20email%20https://www.googleapis.com/auth/drive.readonly"));
        QCOMPARE(f.google.challengeMethod, QStringLiteral("S256"));
        // 43 characters is the length of an unpadded base64url SHA-256 digest, which fits the S256
        // method. The state has 32 characters.
        QCOMPARE(f.google.challenge.size(), 43);
        QCOMPARE(f.google.state.size(), 32);
        QVERIFY(f.google.redirectUri.startsWith(QStringLiteral("http://127.0.0.1:")));
        QVERIFY(f.google.redirectUri.endsWith(QStringLiteral("/oauth2callback")));
        // The browser was shown the receiver's page.
        QCOMPARE(f.browser.receiverStatus, 200);
        QCOMPARE(f.browser.receiverBody, OAuthLoopbackReceiver::responsePage());

        const auto stored = f.storedToken();
        QVERIFY(stored);
        QCOMPARE(stored->accessToken, f.google.accessToken);
        QCOMPARE(stored->refreshToken, f.google.refreshToken);
        QCOMPARE(stored->email, std::optional<QString>(QStringLiteral("player@example.com")));
        // The stored expiry is the fake clock's current time plus the lifetime that the fake token
        // endpoint returned.
        QCOMPARE(stored->expiresAt, f.clock.current.addSecs(f.google.expiresIn));
    }

    // The code-exchange body lists its keys alphabetically and percent-encodes even '_', '.' and
    // ':', which is why "client_id" appears as client%5Fid.
    void codeExchangeBodyIsSortedAndFullyEncoded()
    {
        SignInFixture f;
        GoogleDriveAuthManager &auth = f.make();
        auth.signIn();
        QTRY_VERIFY_WITH_TIMEOUT(auth.isSignedIn(), 20000);
        const QList<FakeRequest> posts = f.google.requestsTo(QStringLiteral("/token"));
        QCOMPARE(posts.size(), 1);
        const QByteArray body = posts.first().body;
        QVERIFY2(body.startsWith("client%5Fid="), body.constData());
        QStringList names;
        for (const QByteArray &pair : body.split('&'))
            names << QString::fromLatin1(pair.left(pair.indexOf('=')));
        QCOMPARE(names, QStringList({"client%5Fid", "client%5Fsecret", "code", "code%5Fverifier",
                                     "grant%5Ftype", "redirect%5Furi"}));
        QVERIFY(body.contains("redirect%5Furi=http%3A%2F%2F127%2E0%2E0%2E1%3A"));
        QVERIFY(body.contains("%2Foauth2callback"));
    }

    // Columns: the query the fake consent step sends back, a change to the fake or to the store,
    // the final status, and whether the manager ends up signed in.
    void outcomes_data()
    {
        QTest::addColumn<QString>("consentReply");
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("signedIn");

        const QString ok = QStringLiteral("state={state}&code={code}");
        QTest::newRow("consent declined") << "state={state}&error=access_denied"
                                          << ""
                                          << "Google sign-in failed: access_denied" << false;
        QTest::newRow("callback without code")
            << "state={state}"
            << ""
            << "Google sign-in failed: Google did not return an authorization code." << false;
        // Only the first state value is compared, so a second, forged value does not block the
        // sign-in.
        QTest::newRow("two states, the first counts") << "state={state}&state=forged&code={code}"
                                                      << ""
                                                      << "Signed in as player@example.com." << true;
        QTest::newRow("no refresh token")
            << ok << "no refresh token"
            << "Google sign-in failed: Google did not return a reusable login token." << false;
        // When the user-info lookup fails or gives no email, the sign-in still succeeds under the
        // generic name "Google user".
        QTest::newRow("user info answers 401") << ok << "user info 401"
                                               << "Signed in as Google user." << true;
        QTest::newRow("user info without email") << ok << "no email"
                                                 << "Signed in as Google user." << true;
        // If the token cannot be saved, the session is still signed in, and the status says it
        // lasts for this session only.
        QTest::newRow("secret store refuses the write")
            << ok << "store fails"
            << "Signed in as player@example.com for this session." << true;
        QTest::newRow("token endpoint refuses the client")
            << ok << "wrong secret"
            << "Google sign-in failed: Unknown client." << false;
        QTest::newRow("token endpoint answers an html page")
            << ok << "token html"
            << "Google sign-in failed: Google returned an invalid response." << false;
        QTest::newRow("token reply that is not json")
            << ok << "token garbage"
            << "Google sign-in failed: Google sent an answer that could not be read." << false;
        // An expires_in of 1e300 fits no integer, so the answer is treated as unreadable instead
        // of producing an absurd expiry.
        QTest::newRow("token lifetime no integer holds")
            << ok << "token lifetime 1e300"
            << "Google sign-in failed: Google sent an answer that could not be read." << false;
        // A redirect from the token endpoint is not followed. It ends the attempt as an invalid
        // response.
        QTest::newRow("token endpoint redirects elsewhere")
            << ok << "token redirect"
            << "Google sign-in failed: Google returned an invalid response." << false;
    }

    void outcomes()
    {
        QFETCH(QString, consentReply);
        QFETCH(QString, change);
        QFETCH(QString, status);
        QFETCH(bool, signedIn);

        SignInFixture f;
        f.google.consentReply = consentReply;
        if (change == u"no refresh token")
            f.google.giveRefreshToken = false;
        else if (change == u"user info 401")
            f.google.userInfoStatus = 401;
        else if (change == u"no email")
            f.google.email.reset();
        else if (change == u"store fails")
            f.store.setFailSaves(true);
        else if (change == u"wrong secret")
            f.writeSecret(QStringLiteral("another-secret"));
        // Replaces only /token answers. Returning std::nullopt leaves every other request, and
        // unchanged rows, to the fake's normal replies.
        f.google.intercept = [change](const FakeRequest &request) -> std::optional<FakeResponse> {
            if (request.path != u"/token")
                return std::nullopt;
            if (change == u"token html")
                return FakeResponse::html(500, "<html><body>Server Error</body></html>");
            if (change == u"token garbage")
                return FakeResponse::json(200, "not json");
            if (change == u"token lifetime 1e300")
                return FakeResponse::json(200, R"({"access_token":"a","expires_in":1e300,)"
                                               R"("refresh_token":"r"})");
            if (change == u"token redirect")
                return FakeResponse::redirect("http://127.0.0.2:9/token", 307);
            return std::nullopt;
        };
        GoogleDriveAuthManager &auth = f.make();
        const QString failed = QStringLiteral("Google sign-in failed: ");
        // Each failure logs one warning with "Google Drive sign-in failed: " followed by the same
        // reason that the status shows.
        if (status.startsWith(failed))
            QTest::ignoreMessage(QtWarningMsg, qPrintable("Google Drive sign-in failed: " +
                                                          status.mid(failed.size())));
        auth.signIn();
        QTRY_VERIFY_WITH_TIMEOUT(!auth.isSigningIn(), 20000);
        QCOMPARE(auth.status(), status);
        QCOMPARE(auth.isSignedIn(), signedIn);
        // Whatever the outcome, the loopback receiver is gone once the attempt ends.
        QVERIFY(!auth.receiver());
    }

    // The fake browser is told not to follow the consent address, so the test can hit the receiver
    // first with a forged callback.
    void callbackWithoutStateIsTurnedAway()
    {
        SignInFixture f;
        f.browser.follows = false;
        GoogleDriveAuthManager &auth = f.make();
        auth.signIn();
        // The redirect_uri in the consent address gives the receiver's host and port.
        const QUrl redirect = QUrl(
            QUrlQuery(f.browser.opened.first()).queryItemValue("redirect_uri", QUrl::FullyDecoded));
        QUrl forged = redirect;
        forged.setQuery(QStringLiteral("code=planted&error=access_denied"));
        QNetworkAccessManager network;
        QNetworkReply *reply = network.get(QNetworkRequest(forged));
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 20000);
        // The callback without a state is answered with 400. It must neither end the attempt nor
        // exchange the planted code.
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 400);
        delete reply;
        // The attempt still waits for its own redirect, and takes it.
        QVERIFY(auth.isWaitingForBrowser());
        QCOMPARE(auth.status(), QStringLiteral("Finish signing in with Google in your browser…"));
        f.browser.follow(f.browser.opened.first());
        QTRY_VERIFY_WITH_TIMEOUT(auth.isSignedIn(), 20000);
        // Exactly one token request, for the real code that arrived through the genuine redirect.
        QCOMPARE(f.google.requestsTo(QStringLiteral("/token")).size(), 1);
    }

    // A stored token with an hour left signs the manager in before the attempt. Because the new
    // attempt gets no refresh token, it fails and must leave that earlier sign-in and email in
    // place.
    void failedAttemptKeepsEarlierSignIn()
    {
        SignInFixture f;
        f.storeToken(3600, QStringLiteral("earlier@example.com"));
        f.google.giveRefreshToken = false;
        GoogleDriveAuthManager &auth = f.make();
        QTRY_VERIFY_WITH_TIMEOUT(auth.isSignedIn(), 20000);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("sign-in failed"));
        auth.signIn();
        QTRY_VERIFY_WITH_TIMEOUT(!auth.isSigningIn(), 20000);
        QCOMPARE(auth.status(),
                 QStringLiteral("Google sign-in failed: Google did not return a reusable login "
                                "token."));
        QVERIFY(auth.isSignedIn());
        QCOMPARE(auth.email(), QStringLiteral("earlier@example.com"));
    }

    // An empty description means the callback is accepted. Only the first state counts, a state
    // without '=' fails, an error wins even when a code follows, and a code without '=' counts as
    // missing.
    void judgeCallback_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("description");
        QTest::newRow("good") << "state=S&code=C"
                              << "";
        QTest::newRow("no state, code and error") << "code=C&error=denied"
                                                  << "The Google callback could not be verified.";
        QTest::newRow("other state") << "state=T&code=C"
                                     << "The Google callback could not be verified.";
        QTest::newRow("bare state") << "state&code=C"
                                    << "The Google callback could not be verified.";
        QTest::newRow("second state ignored") << "state=S&state=T&code=C"
                                              << "";
        QTest::newRow("first state wrong") << "state=T&state=S&code=C"
                                           << "The Google callback could not be verified.";
        QTest::newRow("error before code") << "state=S&error=access_denied&code=C"
                                           << "access_denied";
        QTest::newRow("bare code") << "state=S&code"
                                   << "Google did not return an authorization code.";
        QTest::newRow("no code") << "state=S"
                                 << "Google did not return an authorization code.";
    }

    void judgeCallback()
    {
        QFETCH(QString, query);
        QFETCH(QString, description);
        const QUrl url(QStringLiteral("http://127.0.0.1/oauth2callback?") + query);
        // "S" is the state the attempt expects.
        const auto error = GoogleDriveAuthManager::judgeCallback(url, QStringLiteral("S"));
        QCOMPARE(error ? error->description() : QString(), description);
    }

    // A literal '+' in the code stays a plus instead of becoming a space, and %2B decodes to '+'.
    void queryValueKeepsPlusSigns()
    {
        const QUrl url(QStringLiteral("http://127.0.0.1/cb?code=4/a+b%2Bc&state=x"));
        QCOMPARE(GoogleDriveAuthManager::queryValue(QStringLiteral("code"), url),
                 std::optional<QString>(QStringLiteral("4/a+b+c")));
    }

    // With this client ID, signIn() only sets a status. It opens no browser, starts no receiver
    // and logs nothing under the GoogleDriveAuth category.
    void notConfiguredDoesNothingButSayIt()
    {
        SignInFixture f;
        GoogleDriveAuthManager &auth = f.make(QStringLiteral("12345678901-abc.example.com"));
        LogCapture log;
        auth.signIn();
        QCOMPARE(auth.status(),
                 QStringLiteral("Google sign-in needs an OAuth client ID in this build."));
        QVERIFY(!auth.isSigningIn());
        QVERIFY(!auth.receiver());
        QVERIFY(f.browser.opened.isEmpty());
        QVERIFY(!LogCapture::lines().join(u'\n').contains(u"GoogleDriveAuth"));
    }

    void browserThatCannotOpen()
    {
        SignInFixture f;
        GoogleDriveAuthManager &auth = f.make();
        // An opener that reports failure ends the attempt at once with its own status.
        auth.setBrowserOpener([](const QUrl &) { return false; });
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("sign-in failed"));
        auth.signIn();
        QTRY_VERIFY_WITH_TIMEOUT(!auth.isSigningIn(), 20000);
        QCOMPARE(auth.status(),
                 QStringLiteral("Google sign-in failed: Could not open the web browser."));
    }

    // A short wait limit ends an attempt that the browser never finishes. The receiver's port must
    // then refuse connections.
    void browserWaitIsBounded()
    {
        SignInFixture f;
        f.browser.follows = false;
        GoogleDriveAuthManager &auth = f.make();
        auth.setBrowserWaitLimit(300);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("sign-in failed"));
        auth.signIn();
        QVERIFY(auth.isWaitingForBrowser());
        const QUrl redirect = QUrl(
            QUrlQuery(f.browser.opened.first()).queryItemValue("redirect_uri", QUrl::FullyDecoded));
        QTRY_VERIFY_WITH_TIMEOUT(!auth.isSigningIn(), 20000);
        QCOMPARE(auth.status(),
                 QStringLiteral("Google sign-in failed: The browser sign-in was not finished in "
                                "time. Try again."));
        // The receiver is gone with the attempt.
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, quint16(redirect.port()));
        QVERIFY(!socket.waitForConnected(5000));
    }

    // Calling signIn() again while waiting opens a second consent address and replaces the
    // receiver. The QPointer turns null once the first receiver has been destroyed.
    void newSignInReplacesAWaitingOne()
    {
        SignInFixture f;
        f.browser.follows = false;
        GoogleDriveAuthManager &auth = f.make();
        auth.signIn();
        QPointer<OAuthLoopbackReceiver> first = auth.receiver();
        QVERIFY(first);
        auth.signIn();
        QCOMPARE(f.browser.opened.size(), 2);
        QVERIFY(auth.receiver() != first);
        QTRY_VERIFY_WITH_TIMEOUT(!first, 20000);
        // The first tab's redirect reaches nobody; the second completes.
        f.browser.follow(f.browser.opened.at(1));
        // The status follows the keyring's answer, which comes after the token is held.
        QTRY_COMPARE_WITH_TIMEOUT(auth.status(), QStringLiteral("Signed in as player@example.com."),
                                  20000);
        QVERIFY(auth.isSignedIn());
    }

    // Signing out while an attempt waits clears the session and the stored token but keeps the
    // attempt alive. Following its redirect afterwards signs in as the new account.
    void signOutDuringAnAttempt()
    {
        SignInFixture f;
        f.storeToken(3600, QStringLiteral("earlier@example.com"));
        f.browser.follows = false;
        GoogleDriveAuthManager &auth = f.make();
        QTRY_VERIFY_WITH_TIMEOUT(auth.isSignedIn(), 20000);
        auth.signIn();
        auth.signOut();
        QVERIFY(!auth.isSignedIn());
        QCOMPARE(auth.email(), QString());
        QCOMPARE(auth.status(), QStringLiteral("Signed out of Google."));
        QVERIFY(!f.storedToken());
        QVERIFY(auth.isSigningIn());
        f.browser.follow(f.browser.opened.first());
        QTRY_VERIFY_WITH_TIMEOUT(auth.isSignedIn(), 20000);
        QCOMPARE(auth.email(), QStringLiteral("player@example.com"));
    }

    void signOutWithoutSignIn()
    {
        SignInFixture f;
        GoogleDriveAuthManager &auth = f.make();
        auth.signOut();
        QCOMPARE(auth.status(), QStringLiteral("Signed out of Google."));
    }

    // The boundary is 90 seconds: a token with fewer seconds left is refreshed before use, and one
    // with 90 or more is used as it is.
    void header_data()
    {
        QTest::addColumn<int>("secondsLeft");
        QTest::addColumn<bool>("refreshes");
        QTest::newRow("89 s left: refreshed") << 89 << true;
        QTest::newRow("90 s left: used as it is") << 90 << false;
        QTest::newRow("91 s left: used as it is") << 91 << false;
        QTest::newRow("expired an hour ago: refreshed") << -3600 << true;
    }

    void header()
    {
        QFETCH(int, secondsLeft);
        QFETCH(bool, refreshes);
        SignInFixture f;
        f.storeToken(secondsLeft, QStringLiteral("player@example.com"));
        GoogleDriveAuthManager &auth = f.make();
        QTRY_VERIFY_WITH_TIMEOUT(auth.isSignedIn(), 20000);

        const auto result = headerNow(auth);
        QVERIFY(std::holds_alternative<QString>(result));
        const QString expected = refreshes ? f.google.refreshedAccessToken : f.google.accessToken;
        QCOMPARE(std::get<QString>(result), QStringLiteral("Bearer ") + expected);
        QCOMPARE(f.google.requestsTo(QStringLiteral("/token")).size(), refreshes ? 1 : 0);
        // After a refresh, the saved token keeps the old refresh token and email and takes the new
        // access token and expiry. The save can land after the header, so the test waits for it.
        if (refreshes) {
            // Saved with the old refresh token and address kept.
            QTRY_VERIFY_WITH_TIMEOUT(f.storedToken() && f.storedToken()->accessToken == expected,
                                     20000);
            QCOMPARE(f.storedToken()->refreshToken, f.google.refreshToken);
            QCOMPARE(f.storedToken()->email, std::optional<QString>("player@example.com"));
            QCOMPARE(f.storedToken()->expiresAt, f.clock.current.addSecs(f.google.expiresIn));
            const QByteArray body = f.google.requestsTo(QStringLiteral("/token")).first().body;
            // The refresh body is encoded like the code exchange, with client%5Fid first and
            // grant_type refresh_token.
            QVERIFY2(body.startsWith("client%5Fid=") &&
                         body.contains("grant%5Ftype=refresh%5Ftoken"),
                     body.constData());
        }
    }

    // With no stored token, the header request fails with the same text that the sync shows.
    void headerWhenSignedOut()
    {
        SignInFixture f;
        GoogleDriveAuthManager &auth = f.make();
        const auto result = headerNow(auth);
        QVERIFY(std::holds_alternative<AuthError>(result));
        QCOMPARE(std::get<AuthError>(result).description(),
                 QStringLiteral("Sign in with Google before syncing."));
    }

    // Ten seconds left forces a refresh. The fake now expects a different refresh token, so the
    // stored one is refused, and the server's message is returned while the sign-in itself is
    // kept.
    void refusedRefreshKeepsTheSignIn()
    {
        SignInFixture f;
        f.storeToken(10, std::nullopt);
        f.google.refreshToken = QStringLiteral("revoked-elsewhere");
        GoogleDriveAuthManager &auth = f.make();
        QTRY_VERIFY_WITH_TIMEOUT(auth.isSignedIn(), 20000);
        const auto result = headerNow(auth);
        QVERIFY(std::holds_alternative<AuthError>(result));
        QCOMPARE(std::get<AuthError>(result).description(),
                 QStringLiteral("Token has been expired or revoked."));
        QVERIFY(auth.isSignedIn());
    }

    // https is accepted for any host, but plain http only for the literal loopback addresses. The
    // name "localhost", other schemes, user info in the address and a missing host are all
    // refused.
    void endpoints_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("https") << "https://oauth2.googleapis.com/token" << true;
        QTest::newRow("http on 127.0.0.1") << "http://127.0.0.1:8080/token" << true;
        QTest::newRow("http on ::1") << "http://[::1]:8080/token" << true;
        QTest::newRow("http elsewhere") << "http://oauth2.googleapis.com/token" << false;
        QTest::newRow("http on localhost by name") << "http://localhost:8080/token" << false;
        QTest::newRow("ftp") << "ftp://127.0.0.1/token" << false;
        QTest::newRow("user name in address") << "https://user:pw@example.com/token" << false;
        QTest::newRow("no host") << "https:///token" << false;
    }

    void endpoints()
    {
        QFETCH(QString, address);
        QFETCH(bool, accepted);
        SignInFixture f;
        GoogleDriveAuthManager &auth = f.make();
        GoogleEndpoints endpoints = f.google.endpoints();
        endpoints.token = QUrl(address);
        QCOMPARE(auth.setEndpoints(endpoints), accepted);
        // A refused address leaves the previous token endpoint in place.
        QCOMPARE(auth.endpoints().token, accepted ? QUrl(address) : f.google.endpoints().token);
    }

    // The test drives a sign-in, a refresh (the clock is moved an hour ahead) and a failed
    // attempt, capturing every log line and status. None of the secrets may appear in any of them.
    void noSecretReachesALogOrStatus()
    {
        SignInFixture f;
        LogCapture log;
        QStringList statuses;
        GoogleDriveAuthManager &auth = f.make();
        connect(&auth, &GoogleDriveAuthManager::statusChanged, this,
                [&] { statuses << auth.status(); });
        auth.signIn();
        QTRY_VERIFY_WITH_TIMEOUT(auth.isSignedIn() && !auth.isSigningIn(), 20000);
        f.clock.current = f.clock.current.addSecs(3600);
        QVERIFY(std::holds_alternative<QString>(headerNow(auth)));
        // The capture takes the failure's warning too.
        f.google.consentReply = QStringLiteral("state={state}&error=access_denied");
        auth.signIn();
        QTRY_VERIFY_WITH_TIMEOUT(!auth.isSigningIn(), 20000);

        // The first /token request is the code exchange, whose body carries the PKCE verifier.
        // That verifier must be 64 characters long.
        const QString verifier =
            QUrlQuery(QString::fromLatin1(f.google.requestsTo("/token").first().body))
                .queryItemValue("code%5Fverifier", QUrl::FullyDecoded);
        QCOMPARE(verifier.size(), 64);
        const QString logged = LogCapture::lines().join(u'\n');
        QVERIFY(logged.contains(u"Starting Google Drive sign-in"));
        QVERIFY(logged.contains(u"Google Drive sign-in completed; persisted to Keychain: true"));
        for (const QString &secret :
             {f.google.clientSecret, f.google.accessToken, f.google.refreshToken,
              f.google.refreshedAccessToken, f.google.code, verifier, f.google.state}) {
            QVERIFY2(!logged.contains(secret), qPrintable(secret));
            QVERIFY2(!statuses.join(u'\n').contains(secret), qPrintable(secret));
        }
    }

    // Like every other category, sign-in logs only warnings unless asked for more: a sign-in says
    // nothing, a failed one says why once.
    void onlyFailuresLoggedByDefault()
    {
        SignInFixture f;
        // An empty rule string keeps the program's own filter defaults, so only what is logged by
        // default is captured.
        LogCapture log{QString()};
        GoogleDriveAuthManager &auth = f.make();
        auth.signIn();
        QTRY_VERIFY_WITH_TIMEOUT(auth.isSignedIn() && !auth.isSigningIn(), 20000);
        // Keeps only lines from the program's own categories, so log lines from Qt and other
        // libraries do not count.
        const auto ours = [] {
            return LogCapture::lines().filter(QRegularExpression("^com\\.zephyrola\\."));
        };
        QCOMPARE(ours(), QStringList());
        f.google.consentReply = QStringLiteral("state={state}&error=access_denied");
        auth.signIn();
        QTRY_VERIFY_WITH_TIMEOUT(!auth.isSigningIn(), 20000);
        const QStringList lines = ours();
        // The successful sign-in logged nothing, and the failed one logged exactly one line, a
        // warning under the GoogleDriveAuth category.
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().startsWith(
                     u"com.zephyrola.Zephyrola.GoogleDriveAuth: Google Drive sign-in failed: "),
                 qPrintable(lines.first()));
    }
};

ZEPHYROLA_TEST_MAIN(TestGoogleSignIn)
#include "tst_googlesignin.moc"
