/*
 * Exercises Keychain, a SecretStore, against a Secret Service session that the test starts itself,
 * and checks that GoogleDriveAuthManager restores a saved token from it and deletes it on
 * sign-out. The store answers through callbacks, so loadNow and saveNow turn each answer into a
 * blocking result by running the event loop. itemsOf reads the session directly to count stored
 * items by their server and user attributes. initTestCase has to succeed first, since every later
 * test talks to that session.
 */
#include "cloud/CloudClock.h"
#include "cloud/GoogleDriveAuthManager.h"
#include "cloud/Keychain.h"
#include "SecretServiceSession.h"
#include "cloud/StoredToken.h"
#include "TestMain.h"

#include <QNetworkAccessManager>

using namespace zephyrola;

namespace {

// The store's answers arrive later: these wait for them.
std::optional<QByteArray> loadNow(SecretStore &store, const QString &account)
{
    // The callback captures these locals by reference, so the wait below has to finish before they
    // go out of scope; context is the object handed to load along with the callback.
    QObject context;
    bool answered = false;
    std::optional<QByteArray> result;
    store.load(account, &context, [&](const std::optional<QByteArray> &data) {
        result = data;
        answered = true;
    });
    // qWaitFor processes events until the flag is set or 20000 ms pass; on timeout result stays
    // empty, so a silent store looks like a missing item.
    if (!QTest::qWaitFor([&] { return answered; }, 20000))
        qWarning("the Secret Service did not answer a read");
    return result;
}

bool saveNow(SecretStore &store, const QByteArray &data, const QString &account)
{
    QObject context;
    std::optional<bool> result;
    store.save(data, account, &context, [&](bool saved) { result = saved; });
    if (!QTest::qWaitFor([&] { return result.has_value(); }, 20000))
        qWarning("the Secret Service did not answer a write");
    // A write that was never answered counts as failed.
    return result.value_or(false);
}

OAuthConfig unconfigured()
{
    // Builds an OAuthConfig from two empty strings for managers whose sign-in comes from the
    // keychain in these tests.
    return OAuthConfig(QString(), QString());
}

} // namespace

class TestKeychain : public QObject
{
    Q_OBJECT

    test::SecretServiceSession m_session;
    QNetworkAccessManager m_network;

    // Queries the session directly, not through Keychain, for items whose server is
    // Keychain::service and whose user is the account.
    int itemsOf(const QString &account) const
    {
        return m_session.countItems(
            {{QStringLiteral("server"), Keychain::service}, {QStringLiteral("user"), account}});
    }

private slots:
    void initTestCase()
    {
        // start returns an empty string on success, otherwise the reason it failed.
        const QString why = m_session.start();
        if (!why.isEmpty())
            QFAIL(qPrintable(QStringLiteral("the Secret Service could not be started: ") + why));
    }

    void saveTwiceKeepsOneItemWithTheSecond()
    {
        Keychain keychain;
        const QString account = QStringLiteral("test-save-twice");
        QVERIFY(saveNow(keychain, "first", account));
        QVERIFY(saveNow(keychain, "second", account));
        QCOMPARE(loadNow(keychain, account), std::optional<QByteArray>("second"));
        // Filed in the Secret Service under the fixed service name and the account.
        QCOMPARE(itemsOf(account), 1);
    }

    void removeDeletesTheItem()
    {
        Keychain keychain;
        const QString account = QStringLiteral("test-remove");
        QVERIFY(saveNow(keychain, "secret", account));
        keychain.remove(account);
        QCOMPARE(loadNow(keychain, account), std::nullopt);
        QCOMPARE(itemsOf(account), 0);
    }

    void missingItemLoadsNothing()
    {
        Keychain keychain;
        QCOMPARE(loadNow(keychain, QStringLiteral("test-never-saved")), std::nullopt);
    }

    void signInIsRestoredAndSignOutDeletesIt()
    {
        Keychain keychain;
        StoredToken token;
        token.accessToken = QStringLiteral("access-restored");
        token.refreshToken = QStringLiteral("refresh-restored");
        // An expiry an hour in the past still gets restored: the test expects isSignedIn to become
        // true with this token.
        token.expiresAt = QDateTime::currentDateTimeUtc().addSecs(-3600);
        token.email = QStringLiteral("player@example.com");
        QVERIFY(saveNow(keychain, token.toJson(), GoogleDriveAuthManager::tokenAccount));

        {
            GoogleDriveAuthManager auth(unconfigured(), &keychain, &m_network,
                                        CloudClock::system());
            // Restoring is asynchronous, so the manager is not yet signed in right after
            // construction; the next line retries for up to 20 s.
            QVERIFY(!auth.isSignedIn());
            QTRY_VERIFY_WITH_TIMEOUT(auth.isSignedIn(), 20000);
            QCOMPARE(auth.email(), QStringLiteral("player@example.com"));

            auth.signOut();
            QVERIFY(!auth.isSignedIn());
            QCOMPARE(auth.status(), QStringLiteral("Signed out of Google."));
            // Deletion is polled because the removal signOut starts finishes later.
            QTRY_COMPARE_WITH_TIMEOUT(itemsOf(GoogleDriveAuthManager::tokenAccount), 0, 20000);
        }

        // The next start finds nothing and stays signed out.
        GoogleDriveAuthManager next(unconfigured(), &keychain, &m_network, CloudClock::system());
        QCOMPARE(loadNow(keychain, GoogleDriveAuthManager::tokenAccount), std::nullopt);
        QVERIFY(!next.isSignedIn());
    }

    void undecodableItemStartsSignedOutAndStays()
    {
        Keychain keychain;
        QVERIFY(saveNow(keychain, R"({"accessToken":"a","expiresAt":1})",
                        GoogleDriveAuthManager::tokenAccount));
        GoogleDriveAuthManager auth(unconfigured(), &keychain, &m_network, CloudClock::system());
        // Once the read has been answered the manager has had its chance to restore.
        QVERIFY(loadNow(keychain, GoogleDriveAuthManager::tokenAccount).has_value());
        // The extra 50 ms lets any handling that follows the manager's read run before the checks.
        QTest::qWait(50);
        QVERIFY(!auth.isSignedIn());
        // An item that cannot be decoded is left in the store rather than deleted.
        QCOMPARE(itemsOf(GoogleDriveAuthManager::tokenAccount), 1);
    }
};

ZEPHYROLA_TEST_MAIN(TestKeychain)
#include "tst_keychain.moc"
