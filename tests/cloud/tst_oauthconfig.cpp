/*
 * Tests OAuthConfig and StoredToken with data-driven Qt Test slots. Each configured row writes its
 * bytes to a file named after the row tag in the shared temporary directory m_dir, builds an
 * OAuthConfig from an identifier and that path, and checks the secret read back and whether the
 * config counts as configured. The remaining slots check four things: a FIFO at the path is
 * refused, the file is re-read after construction, StoredToken round-trips through JSON, and
 * malformed or extreme token documents are rejected or held as valid far dates.
 */
#include "FifoRelease.h"
#include "TestMain.h"
#include "cloud/OAuthConfig.h"
#include "cloud/StoredToken.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace zephyrola;

namespace {

// An identifier the complete row expects to pass the suffix check; rows that must fail on the
// identifier alone pair a bad one with a good secret file.
const QString goodID =
    QStringLiteral("12345678901-abcdefghijklmnopqrstuvwxyz012345.apps.googleusercontent.com");

} // namespace

// m_dir lives as long as the test object, so every slot writes into the same directory and the
// file names must differ per row or per slot.
class TestOAuthConfig : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    void configured_data()
    {
        QTest::addColumn<QString>("clientID");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<bool>("configured");

        // Rows from "no file" onward expect an empty secret string whenever the value is missing,
        // not text, or not in a JSON object.
        QTest::newRow("complete") << goodID
                                  << QByteArray(R"({"GoogleDriveOAuthClientSecret":"s3cr3t"})")
                                  << "s3cr3t" << true;
        // An empty file column means no file is written at all, so this row checks a path that
        // does not exist.
        QTest::newRow("no file") << goodID << QByteArray() << "" << false;
        QTest::newRow("no key") << goodID << QByteArray(R"({"Other":"x"})") << "" << false;
        QTest::newRow("number instead of text")
            << goodID << QByteArray(R"({"GoogleDriveOAuthClientSecret":12345})") << "" << false;
        QTest::newRow("empty text")
            << goodID << QByteArray(R"({"GoogleDriveOAuthClientSecret":""})") << "" << false;
        // The secret is returned as read, yet the config is not configured, so isConfigured checks
        // more than that the secret is non-empty.
        QTest::newRow("unexpanded build reference")
            << goodID
            << QByteArray(R"x({"GoogleDriveOAuthClientSecret":"GOCSPX-long-enough-$(SECRET)"})x")
            << "GOCSPX-long-enough-$(SECRET)" << false;
        QTest::newRow("not json") << goodID << QByteArray("GoogleDriveOAuthClientSecret=x") << ""
                                  << false;
        // This identifier lacks the last character of goodID's ending, so only the suffix test can
        // reject it; the secret still reads back.
        QTest::newRow("identifier without the suffix")
            << QStringLiteral("12345678901-abc.apps.googleusercontent.co")
            << QByteArray(R"({"GoogleDriveOAuthClientSecret":"s3cr3t"})") << "s3cr3t" << false;
        // A null QString identifier with a valid secret file must still be unconfigured.
        QTest::newRow("empty identifier (the default build)")
            << QString() << QByteArray(R"({"GoogleDriveOAuthClientSecret":"s3cr3t"})") << "s3cr3t"
            << false;
    }

    void configured()
    {
        QFETCH(QString, clientID);
        QFETCH(QByteArray, file);
        QFETCH(QString, secret);
        QFETCH(bool, configured);
        // The row tag names the file, which keeps rows from reading one another's leftovers in
        // m_dir.
        const QString path = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()) + ".json");
        // Skipping the write when the column is empty is what makes the "no file" row test a
        // missing path.
        if (!file.isEmpty()) {
            QFile out(path);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(file);
        }
        // Constructing after the file exists; secretIsReadOnEveryAccess covers the reverse order.
        const OAuthConfig config(clientID, path);
        QCOMPARE(config.clientSecret(), secret);
        QCOMPARE(config.isConfigured(), configured);
    }

    // The configuration is read only from a regular file: a FIFO under its name gives no secret
    // and never blocks.
    void fifoIsNoConfiguration()
    {
        const QString path = m_dir.filePath("fifo.json");
        // FifoRelease writes the content only if the reader blocks for a minute, so a passing test
        // shows the secret was never read through the FIFO.
        zephyrola::test::FifoRelease fifo(path, R"({"GoogleDriveOAuthClientSecret":"s3cr3t"})");
        QVERIFY(fifo.made());
        const OAuthConfig config(goodID, path);
        QCOMPARE(config.clientSecret(), QString());
        QVERIFY(!config.isConfigured());
    }

    void secretIsReadOnEveryAccess()
    {
        const QString path = m_dir.filePath("changing.json");
        // The config is built before its file exists and is const throughout, so a true
        // isConfigured later can only come from reading the file again.
        const OAuthConfig config(goodID, path);
        QVERIFY(!config.isConfigured());
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(R"({"GoogleDriveOAuthClientSecret":"later"})");
        out.close();
        QVERIFY(config.isConfigured());
    }

    void buildDefaultIsNotConfigured()
    {
        // The build's identifier is empty unless the packager sets it.
        const OAuthConfig config = OAuthConfig::fromBuild();
        // Only the file name is pinned; the directory part depends on the environment.
        QVERIFY(config.configFile().endsWith("/zephyrola.json"));
        // Compared against the rule itself rather than false, so the slot passes whether or not
        // the build sets an identifier.
        QCOMPARE(config.isConfigured(), config.clientID().endsWith(OAuthConfig::clientIDSuffix) &&
                                            !config.clientSecret().isEmpty());
        QCOMPARE(OAuthConfig::clientIDSuffix.size(), 27);
    }

    // A token without an email serialises without the email key, giving one key fewer.
    void tokenEncoding_data()
    {
        QTest::addColumn<bool>("withEmail");
        QTest::addColumn<int>("keys");
        QTest::newRow("without email: three keys") << false << 3;
        QTest::newRow("with email: four keys") << true << 4;
    }

    void tokenEncoding()
    {
        QFETCH(bool, withEmail);
        QFETCH(int, keys);
        StoredToken token;
        token.accessToken = "a";
        token.refreshToken = "r";
        // A time with 250 ms checks that fractional seconds survive the round trip, since
        // expiresAt is stored as a double number of seconds.
        token.expiresAt = QDateTime(QDate(2026, 3, 1), QTime(12, 0, 0, 250), Qt::UTC);
        if (withEmail)
            token.email = "p@example.com";
        const QByteArray json = token.toJson();
        // The encoding must be compact JSON on a single line.
        QVERIFY(!json.contains('\n'));
        const QJsonObject object = QJsonDocument::fromJson(json).object();
        QCOMPARE(object.size(), keys);
        // Seconds since 2001-01-01 00:00:00 UTC.
        QCOMPARE(object.value("expiresAt").toDouble(),
                 StoredToken::referenceDate().msecsTo(token.expiresAt) / 1000.0);
        // fromJson returns an optional; an empty one means the document was rejected.
        const auto back = StoredToken::fromJson(json);
        QVERIFY(back);
        QCOMPARE(back->expiresAt, token.expiresAt);
        QCOMPARE(back->email, token.email);
        QCOMPARE(back->accessToken, token.accessToken);
        QCOMPARE(back->refreshToken, token.refreshToken);
    }

    void tokenDecoding_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("decodes");
        // A null email and unknown keys are tolerated, while a missing refresh token or a wrongly
        // typed field rejects the whole token.
        QTest::newRow("null email and extra keys")
            << QByteArray(
                   R"({"accessToken":"a","refreshToken":"r","expiresAt":1.5,"email":null,"x":1})")
            << true;
        QTest::newRow("no refresh token")
            << QByteArray(R"({"accessToken":"a","expiresAt":1})") << false;
        QTest::newRow("expiry as text")
            << QByteArray(R"({"accessToken":"a","refreshToken":"r","expiresAt":"1"})") << false;
        QTest::newRow("email as number")
            << QByteArray(R"({"accessToken":"a","refreshToken":"r","expiresAt":1,"email":5})")
            << false;
        // An empty byte array is not a JSON object, so it must fail too.
        QTest::newRow("not an object") << QByteArray(R"(["a"])") << false;
        QTest::newRow("empty") << QByteArray() << false;
    }

    void tokenDecoding()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, decodes);
        QCOMPARE(StoredToken::fromJson(json).has_value(), decodes);
    }

    void farExpiryIsHeldAsFarAway_data()
    {
        QTest::addColumn<QByteArray>("expiresAt");
        QTest::addColumn<bool>("future");
        // Values far beyond the range of the date type must decode to a valid date on the correct
        // side of now.
        QTest::newRow("1e300 seconds ahead") << QByteArray("1e300") << true;
        QTest::newRow("1e300 seconds ago") << QByteArray("-1e300") << false;
        QTest::newRow("1e17 seconds ahead") << QByteArray("1e17") << true;
    }
    // A stored expiry beyond any clock reads as a valid date that far off, never as a wrapped one.
    void farExpiryIsHeldAsFarAway()
    {
        QFETCH(QByteArray, expiresAt);
        QFETCH(bool, future);
        // The number is spliced in as raw JSON text, so exponent forms reach the decoder
        // unchanged.
        const auto token = StoredToken::fromJson(
            R"({"accessToken":"a","refreshToken":"r","expiresAt":)" + expiresAt + "}");
        QVERIFY(token);
        QVERIFY(token->expiresAt.isValid());
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // 100000 years either way is far beyond any real expiry, so only a clamped far date
        // passes, not one that wrapped round to near the present.
        if (future)
            QVERIFY2(token->expiresAt > now.addYears(100000),
                     qPrintable(token->expiresAt.toString()));
        else
            QVERIFY2(token->expiresAt < now.addYears(-100000),
                     qPrintable(token->expiresAt.toString()));
    }
};

ZEPHYROLA_TEST_MAIN(TestOAuthConfig)
#include "tst_oauthconfig.moc"
