/*
 * Exercises how DriveRequests deals with Drive replies during a sync: which statuses and bodies it
 * retries, how long each back-off lasts, which status text ends the run, and how listings and
 * downloads handle cut connections, oversized error pages, redirects, resource keys and token
 * refresh. Most cases install an intercept on the fake Google server that answers chosen paths
 * with scripted FakeResponses and returns nullopt to let the fake answer normally. The run then
 * goes through SyncFixture and is judged by its final status, the requests the fake recorded and
 * the pauses recorded by the fake clock. backOffDelay is also called directly with sample
 * Retry-After values.
 */
#include "SyncFixture.h"
#include "TestMain.h"

using namespace zephyrola;
using namespace zephyrola::test;

namespace {

// Takes the response by value and returns the changed copy, so a script entry can be built in one
// expression from a factory result.
FakeResponse withHeader(FakeResponse response, const QByteArray &name, const QByteArray &value)
{
    response.headers << qMakePair(name, value);
    return response;
}

// The scripted answers of one case, in order; the fake's own answers follow once they are used.
QList<FakeResponse> script(const QString &name)
{
    // Shared by the cases that need the same error page more than once.
    const FakeResponse unavailable =
        FakeResponse::html(503, "<html><body><h1>Service Unavailable</h1></body></html>");
    // An HTML 403 that carries no rate-limit reason. The rows expect it to be retried anyway and
    // to end with its own explanatory status.
    const FakeResponse blocked = FakeResponse::html(
        403, "<html><body><p>Our systems have detected unusual traffic. This page checks whether "
             "it is really you sending the requests, and not a robot. Automated Queries are not "
             "allowed.</p></body></html>");
    // Retry-After in whole seconds; the rows expect 30 to give a 30000 ms back-off.
    if (name == u"429 retry-after 30")
        return {withHeader(FakeResponse::json(429, "{}"), "Retry-After", "30")};
    if (name == u"429 retry-after 300")
        return {withHeader(FakeResponse::json(429, "{}"), "Retry-After", "300")};
    // A leading plus sign is still read as seconds: the row expects 7000 ms.
    if (name == u"429 retry-after +7")
        return {withHeader(FakeResponse::json(429, "{}"), "Retry-After", "+7")};
    // A date form is not used as a delay. The row expects the exponential 5000–6000 ms back-off
    // instead.
    if (name == u"503 retry-after date")
        return {withHeader(unavailable, "Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT")};
    // Four failures outlast the three back-offs the rows allow, so the fourth reply ends the run
    // with its error.
    if (name == u"four 503")
        return {unavailable, unavailable, unavailable, unavailable};
    // The edges of the server error range: "500 once", "599 once", "499 once", "600 once".
    if (name.endsWith(u" once"))
        return {FakeResponse::html(name.section(u' ', 0, 0).toInt(), "")};
    // The 403 is retried because its Drive error names the userRateLimitExceeded reason.
    if (name == u"403 userRateLimitExceeded")
        return {FakeResponse::json(
            403, R"({"error":{"code":403,"message":"User rate limit exceeded.","errors":[)"
                 R"({"reason":"userRateLimitExceeded"}]}})")};
    // Only the body text marks this 403 as a rate limit, and the row expects it to be recognised
    // in capitals.
    if (name == u"403 rate limit in capitals")
        return {FakeResponse::html(403, "<p>RATE LIMIT Exceeded</p>")};
    // A plain permission 403: its Drive message becomes the status, with no retry.
    if (name == u"403 permission")
        return {FakeResponse::json(
            403, FakeResponse::driveError(403, "The user does not have sufficient permissions "
                                               "for file ROOT."))};
    if (name == u"403 automated queries four times")
        return {blocked, blocked, blocked, blocked};
    // Tags, newlines, tabs and repeated spaces, which the expected status reduces to "Not Found
    // gone away".
    if (name == u"404 html")
        return {FakeResponse::html(404, "<html>\n<body><h1>Not   Found</h1>\n\t<p>gone "
                                        "away</p></body></html>\n")};
    if (name == u"404 empty")
        return {FakeResponse::html(404, "")};
    // Status 200, but the body is a Drive error object, which must still fail the run.
    if (name == u"200 error object")
        return {FakeResponse::json(200, FakeResponse::driveError(500, "Backend Error"))};
    // A false "error" key inside a valid listing must not be taken for an error object.
    if (name == u"200 listing that mentions error")
        return {FakeResponse::json(200, R"({"error":false,"files":[{"id":"f1","name":"a.png",)"
                                        R"("mimeType":"image/png","size":"1"}]})")};
    // The file entry lacks a name and a MIME type, so the listing cannot be decoded.
    if (name == u"200 listing that does not decode")
        return {FakeResponse::json(200, R"({"files":[{"id":"f1"}]})")};
    // An unknown name gives an empty script, so the fake answers every request.
    return {};
}

} // namespace

class TestDriveRequests : public QObject
{
    Q_OBJECT

private slots:
    void listingAnswers_data()
    {
        QTest::addColumn<QString>("scriptName");
        // Lower and upper bounds of each back-off, in milliseconds.
        QTest::addColumn<QList<int>>("backOffMin");
        QTest::addColumn<QList<int>>("backOffMax");
        QTest::addColumn<QString>("status");

        const QString done = QStringLiteral("Done — 1 downloaded, 0 already current.");
        QTest::newRow("429 retry-after 30")
            << "429 retry-after 30" << QList<int>{30000} << QList<int>{30000} << done;
        // 300 seconds asked for, but the row expects the 120000 ms cap.
        QTest::newRow("429 retry-after 300 is capped at 120 s")
            << "429 retry-after 300" << QList<int>{120000} << QList<int>{120000} << done;
        QTest::newRow("429 retry-after with a plus sign")
            << "429 retry-after +7" << QList<int>{7000} << QList<int>{7000} << done;
        // The rows expect an exponential back-off of 5000 ms doubled per retry, plus at most 1000
        // ms more: 5000–6000, 10000–11000, 20000–21000.
        QTest::newRow("503 retry-after as a date backs off exponentially")
            << "503 retry-after date" << QList<int>{5000} << QList<int>{6000} << done;
        QTest::newRow("four 503: three back-offs, then the error")
            << "four 503" << QList<int>{5000, 10000, 20000} << QList<int>{6000, 11000, 21000}
            << "Google Drive: HTTP 503 — Service Unavailable";
        QTest::newRow("500, the first server error, is retried")
            << "500 once" << QList<int>{5000} << QList<int>{6000} << done;
        QTest::newRow("599, the last server error, is retried")
            << "599 once" << QList<int>{5000} << QList<int>{6000} << done;
        // 499 and 600 lie just outside the 500–599 range that is retried, so each ends the run
        // with its bare status code.
        QTest::newRow("499 is not retried")
            << "499 once" << QList<int>{} << QList<int>{} << "Google Drive: HTTP 499.";
        QTest::newRow("600 is not retried")
            << "600 once" << QList<int>{} << QList<int>{} << "Google Drive: HTTP 600.";
        QTest::newRow("403 naming userRateLimitExceeded is retried")
            << "403 userRateLimitExceeded" << QList<int>{5000} << QList<int>{6000} << done;
        QTest::newRow("403 saying rate limit in capitals is retried")
            << "403 rate limit in capitals" << QList<int>{5000} << QList<int>{6000} << done;
        QTest::newRow("403 permission error is not retried")
            << "403 permission" << QList<int>{} << QList<int>{}
            << "Google Drive: The user does not have sufficient permissions for file ROOT.";
        QTest::newRow("403 automated queries on every attempt")
            << "403 automated queries four times" << QList<int>{5000, 10000, 20000}
            << QList<int>{6000, 11000, 21000}
            << "Google Drive: HTTP 403 — Google temporarily blocked automated requests from this "
               "network. Wait a few minutes, then press Sync again; completed files will be "
               "skipped.";
        QTest::newRow("404 html page is cleaned up")
            << "404 html" << QList<int>{} << QList<int>{}
            << "Google Drive: HTTP 404 — Not Found gone away";
        QTest::newRow("404 with an empty body")
            << "404 empty" << QList<int>{} << QList<int>{} << "Google Drive: HTTP 404.";
        QTest::newRow("200 whose body is a Drive error")
            << "200 error object" << QList<int>{} << QList<int>{} << "Google Drive: Backend Error";
        QTest::newRow("200 listing that mentions error is read")
            << "200 listing that mentions error" << QList<int>{} << QList<int>{} << done;
        QTest::newRow("200 listing that does not decode")
            << "200 listing that does not decode" << QList<int>{} << QList<int>{}
            << "Sync failed: Google Drive sent a folder listing that could not be read.";
    }

    void listingAnswers()
    {
        QFETCH(QString, scriptName);
        QFETCH(QList<int>, backOffMin);
        QFETCH(QList<int>, backOffMax);
        QFETCH(QString, status);

        SyncFixture f;
        f.google.addFile("ROOT", "f1", "a.png", "a");
        // Captured by reference below so that each takeFirst uses up this list in order.
        QList<FakeResponse> answers = script(scriptName);
        f.google.intercept = [&answers](const FakeRequest &request) -> std::optional<FakeResponse> {
            // Only the listing path itself is scripted, so downloads of /drive/v3/files/f1 pass
            // through. Once the script is used up, the fake answers listings too.
            if (request.path != u"/drive/v3/files" || answers.isEmpty())
                return std::nullopt;
            return answers.takeFirst();
        };
        QVERIFY(f.run());
        QCOMPARE(f.sync->status(), status);

        // A paced pause before every attempt, a back-off between attempts.
        const int attempts = int(backOffMin.size()) + 1;
        // Subtracting the requests under /drive/v3/files/ leaves only the listing attempts.
        QCOMPARE(f.google.requestsTo("/drive/v3/files").size() -
                     f.google.requestsTo("/drive/v3/files/").size(),
                 attempts);
        // Pauses alternate: a pace before each attempt and a back-off after each retried failure.
        // With two back-offs that is pace, back-off, pace, back-off, pace = 5 = 2·3−1. Later
        // pauses for downloads may add more, hence >=.
        QVERIFY(f.clock.pauses.size() >= 2 * attempts - 1);
        for (int i = 0; i < attempts; ++i) {
            const auto pace = f.clock.pauses.at(2 * i).count();
            // Each pacing pause must fall in 450–750 ms.
            QVERIFY2(pace >= 450 && pace <= 750, qPrintable(QString::number(pace)));
            if (i < backOffMin.size()) {
                const auto backOff = f.clock.pauses.at(2 * i + 1).count();
                QVERIFY2(backOff >= backOffMin.at(i) && backOff <= backOffMax.at(i),
                         qPrintable(QString::number(backOff)));
            }
        }
        // The busy status appears exactly in the rows that back off at least once.
        QCOMPARE(f.statuses.contains("Google is busy — retrying in a moment…"),
                 !backOffMin.isEmpty());
    }

    // A download refused with 429 is retried with a status text of its own, distinct from the
    // listing's.
    void downloadBacksOffWithItsOwnText()
    {
        SyncFixture f;
        f.google.addFile("ROOT", "f1", "a.png", "contents");
        int busy = 1;
        f.google.intercept = [&busy](const FakeRequest &request) -> std::optional<FakeResponse> {
            // busy-- > 0 refuses only the first download request, and the retry reaches the fake's
            // real body.
            if (request.path == u"/drive/v3/files/f1" && busy-- > 0)
                return FakeResponse::json(429, FakeResponse::driveError(429, "Too many"));
            return std::nullopt;
        };
        QVERIFY(f.run());
        QCOMPARE(f.sync->status(), QStringLiteral("Done — 1 downloaded, 0 already current."));
        QVERIFY(f.statuses.contains("Google temporarily paused downloads — backing off…"));
        QCOMPARE(f.local("a.png"), QByteArray("contents"));
        // No temporary file is left beside the finished download.
        QCOMPARE(f.entries(), QStringList{"a.png"});
    }

    void transportFailureIsNotRetried()
    {
        SyncFixture f;
        f.google.addFile("ROOT", "f1", "a.png", "a");
        // Every listing reply is cut short, so the run fails on the transport rather than on an
        // HTTP status.
        f.google.intercept = [](const FakeRequest &request) -> std::optional<FakeResponse> {
            if (request.path != u"/drive/v3/files")
                return std::nullopt;
            FakeResponse cut = FakeResponse::json(200, R"({"files":[]})");
            cut.mode = FakeResponse::Mode::cutShort;
            return cut;
        };
        QVERIFY(f.run());
        QVERIFY2(f.sync->status().startsWith("Sync failed: "), qPrintable(f.sync->status()));
        // A single listing request shows that the transport failure was not retried.
        QCOMPARE(f.google.requestsTo("/drive/v3/files").size(), 1);
    }

    void brokenDownloadsLeaveNoHalfFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("status");
        // "stall" hangs the body until the transfer timeout, "cut" drops the connection (only the
        // "Sync failed: " prefix is checked), and "short" sends 4 of the 8 bytes that addFile gave
        // the file.
        QTest::newRow("stalled body") << "stall"
                                      << "Sync failed: The connection to Google timed out.";
        QTest::newRow("connection closed early") << "cut"
                                                 << "";
        QTest::newRow("whole answer shorter than Drive's size")
            << "short"
            << "Sync failed: The download of ‘Media/a.png’ was incomplete (4 of 8 bytes).";
    }

    void brokenDownloadsLeaveNoHalfFile()
    {
        QFETCH(QString, kind);
        QFETCH(QString, status);
        SyncFixture f;
        // A 500 ms transfer timeout keeps the stalled case short.
        f.sync->requests()->setTransferTimeout(500);
        f.google.addFolder("ROOT", "F-media", "Media");
        f.google.addFile("F-media", "f1", "a.png", "12345678");
        QVERIFY(QDir().mkpath(f.library() + "/Media"));
        QFile old(f.library() + "/Media/a.png");
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old");
        old.close();
        f.google.intercept = [kind](const FakeRequest &request) -> std::optional<FakeResponse> {
            if (request.path != u"/drive/v3/files/f1")
                return std::nullopt;
            FakeResponse response;
            response.body = kind == u"short" ? "1234" : "12345678";
            if (kind == u"stall")
                response.mode = FakeResponse::Mode::stall;
            if (kind == u"cut")
                response.mode = FakeResponse::Mode::cutShort;
            return response;
        };
        QVERIFY(f.run());
        if (status.isEmpty())
            QVERIFY2(f.sync->status().startsWith("Sync failed: "), qPrintable(f.sync->status()));
        else
            QCOMPARE(f.sync->status(), status);
        // The old copy stays whole and no temporary file is left behind.
        QCOMPARE(f.local("Media/a.png"), QByteArray("old"));
        QCOMPARE(f.entries(), QStringList({"Media", "Media/a.png"}));

        // The next run completes the file.
        f.google.intercept = nullptr;
        QVERIFY(f.run());
        QCOMPARE(f.local("Media/a.png"), QByteArray("12345678"));
    }

    void errorBodiesAreReadOnlyInPart()
    {
        SyncFixture f;
        f.google.addFile("ROOT", "f1", "a.png", "a");
        f.google.intercept = [](const FakeRequest &request) -> std::optional<FakeResponse> {
            if (request.path != u"/drive/v3/files/f1")
                return std::nullopt;
            // A 404 whose generated body is 200 MB tests how much of an error page is read.
            FakeResponse huge;
            huge.status = 404;
            huge.generatedSize = 200 * 1024 * 1024;
            return huge;
        };
        QVERIFY(f.run());
        const QString status = f.sync->status();
        QVERIFY2(status.startsWith("Google Drive: HTTP 404 — abcdefghijklmnopqrstuvwxyzabc"),
                 qPrintable(status.left(80)));
        // Exactly 2048 characters of the page follow the status prefix.
        QCOMPARE(status.size(), QStringLiteral("Google Drive: HTTP 404 — ").size() + 2048);
        QCOMPARE(f.entries(), QStringList());
        // The client stopped reading: most of the page was never sent.
        QTRY_COMPARE_WITH_TIMEOUT(f.google.unsentAtClose.size(), 1, 20000);
        // Over 100 MB of the 200 MB page was never sent, so reading stopped early.
        QVERIFY(f.google.unsentAtClose.first() > 100 * 1024 * 1024);
    }

    // "other" redirects to a second fake server, whose URL is filled in at run time. The
    // plain-http target must not be followed, so the run ends on the 302 itself.
    void downloadRedirects_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("status");
        QTest::newRow("to another origin: followed without credentials")
            << "other"
            << "Done — 1 downloaded, 0 already current.";
        QTest::newRow("to plain http elsewhere: not followed") << "http://example.invalid/file"
                                                               << "Google Drive: HTTP 302.";
    }

    void downloadRedirects()
    {
        QFETCH(QString, target);
        QFETCH(QString, status);
        SyncFixture f;
        FakeGoogle other;
        QVERIFY(other.listen());
        other.intercept = [](const FakeRequest &) -> std::optional<FakeResponse> {
            FakeResponse response;
            response.body = "from the other host";
            return response;
        };
        const QByteArray location =
            target == u"other" ? other.url("/content/f1").toEncoded() : target.toUtf8();
        // With a resourceKey, the first request must carry the header "f1/rk-1", the id and key
        // joined by a slash.
        f.google.addItem(
            "ROOT",
            {{"id", "f1"}, {"name", "a.png"}, {"mimeType", "image/png"}, {"resourceKey", "rk-1"}});
        f.google.intercept = [location](const FakeRequest &request) -> std::optional<FakeResponse> {
            if (request.path != u"/drive/v3/files/f1")
                return std::nullopt;
            return FakeResponse::redirect(location);
        };
        QVERIFY(f.run());
        QCOMPARE(f.sync->status(), status);
        const QList<FakeRequest> first = f.google.requestsTo("/drive/v3/files/f1");
        QCOMPARE(first.size(), 1);
        QCOMPARE(first.first().header("Authorization"), "Bearer " + f.google.accessToken.toUtf8());
        QCOMPARE(first.first().header("X-Goog-Drive-Resource-Keys"), QByteArray("f1/rk-1"));
        if (target == u"other") {
            QCOMPARE(other.requests.size(), 1);
            // Neither the bearer token nor the resource key may go along to the other origin.
            QVERIFY(!other.requests.first().headers.contains("authorization"));
            QVERIFY(!other.requests.first().headers.contains("x-goog-drive-resource-keys"));
            QCOMPARE(f.local("a.png"), QByteArray("from the other host"));
        } else {
            QVERIFY(other.requests.isEmpty());
            // A redirect that is not followed must leave no local file.
            QCOMPARE(f.entries(), QStringList());
        }
    }

    void listingRedirects_data()
    {
        QTest::addColumn<bool>("sameOrigin");
        QTest::addColumn<QString>("status");
        QTest::newRow("same origin: followed") << true << "Done — 1 downloaded, 0 already current.";
        QTest::newRow("another origin: not followed") << false << "Google Drive: HTTP 302.";
    }

    void listingRedirects()
    {
        QFETCH(bool, sameOrigin);
        QFETCH(QString, status);
        SyncFixture f;
        FakeGoogle other;
        QVERIFY(other.listen());
        f.google.addFile("ROOT", "f1", "a.png", "a");
        const QByteArray elsewhere = other.url("/drive/v3/files").toEncoded();
        bool redirected = false;
        // The flag limits the redirect to the first listing request, so the followed request gets
        // the fake's normal listing.
        f.google.intercept = [&](const FakeRequest &request) -> std::optional<FakeResponse> {
            if (request.path != u"/drive/v3/files" || redirected)
                return std::nullopt;
            redirected = true;
            return FakeResponse::redirect(
                sameOrigin ? request.target : elsewhere + '?' + request.target.split('?').last());
        };
        QVERIFY(f.run());
        QCOMPARE(f.sync->status(), status);
        // Empty in both rows, since the second server never answers the listing.
        QVERIFY(other.requests.isEmpty());
    }

    void noResourceKeyHeaderWhenEmpty()
    {
        SyncFixture f;
        f.google.addItem(
            "ROOT",
            {{"id", "f1"}, {"name", "a.png"}, {"mimeType", "image/png"}, {"resourceKey", ""}});
        f.google.bodies.insert("f1", "a");
        QVERIFY(f.run());
        QVERIFY(!f.google.requestsTo("/drive/v3/files/f1")
                     .first()
                     .headers.contains("x-goog-drive-resource-keys"));
    }

    void refreshDuringBackOffIsUsedByTheNextAttempt()
    {
        SyncFixture f;
        f.google.addFile("ROOT", "f1", "a.png", "a");
        // A 95-second token, stored before make() rebuilds the sign-in, so the new auth object
        // starts from it.
        f.storeToken(95, QStringLiteral("player@example.com"));
        f.make();
        // The manager is rebuilt because the one made by the fixture points at the replaced auth
        // object.
        f.sync = std::make_unique<ArtSyncManager>(f.auth.get(), f.settings.get(), &f.network,
                                                  &f.clock, f.library());
        bool busy = true;
        f.google.intercept = [&busy](const FakeRequest &request) -> std::optional<FakeResponse> {
            if (request.path != u"/drive/v3/files" || !busy)
                return std::nullopt;
            busy = false;
            return withHeader(FakeResponse::json(503, "{}"), "Retry-After", "10");
        };
        QVERIFY(f.run());
        QCOMPARE(f.sync->status(), QStringLiteral("Done — 1 downloaded, 0 already current."));
        const QList<FakeRequest> listings = f.google.requestsTo("/drive/v3/files");
        // The first listing uses the stored token, the retry after the 10-second back-off uses the
        // refreshed one, and only one call to /token is made.
        QCOMPARE(listings.at(0).header("Authorization"), "Bearer " + f.google.accessToken.toUtf8());
        QCOMPARE(listings.at(1).header("Authorization"),
                 "Bearer " + f.google.refreshedAccessToken.toUtf8());
        QCOMPARE(f.google.requestsTo("/token").size(), 1);
    }

    void refusedRefreshEndsTheRun()
    {
        SyncFixture f;
        f.google.addFile("ROOT", "f1", "a.png", "a");
        f.storeToken(30, std::nullopt);
        // The fake refuses to refresh with this token, which ends the run with Google's message.
        f.google.refreshToken = QStringLiteral("revoked");
        f.make();
        f.sync = std::make_unique<ArtSyncManager>(f.auth.get(), f.settings.get(), &f.network,
                                                  &f.clock, f.library());
        QVERIFY(f.run());
        QCOMPARE(f.sync->status(),
                 QStringLiteral("Sync failed: Token has been expired or revoked."));
        // The refused refresh ends only the run; the account stays signed in.
        QVERIFY(f.auth->isSignedIn());
    }

    void backOffDelay_data()
    {
        QTest::addColumn<int>("retry");
        QTest::addColumn<QByteArray>("retryAfter");
        QTest::addColumn<int>("min");
        QTest::addColumn<int>("max");
        QTest::newRow("seconds") << 0 << QByteArray("30") << 30000 << 30000;
        // A value too large for any integer type must still give the 120000 ms cap.
        QTest::newRow("capped") << 0 << QByteArray("99999999999999999999") << 120000 << 120000;
        // Zero is used as given, even on the third retry.
        QTest::newRow("zero") << 2 << QByteArray("0") << 0 << 0;
        // Values that are not whole non-negative seconds fall back to the exponential range: retry
        // 1 gives 10000–11000 ms.
        QTest::newRow("fraction falls back") << 1 << QByteArray("1.5") << 10000 << 11000;
        QTest::newRow("negative falls back") << 0 << QByteArray("-5") << 5000 << 6000;
        QTest::newRow("empty falls back") << 2 << QByteArray() << 20000 << 21000;
        // 5000·2⁶ would be 320000 ms, but the exponential is capped at 60000 plus at most 1000.
        QTest::newRow("cap of the exponential") << 6 << QByteArray() << 60000 << 61000;
    }

    void backOffDelay()
    {
        QFETCH(int, retry);
        QFETCH(QByteArray, retryAfter);
        QFETCH(int, min);
        QFETCH(int, max);
        // Twenty draws, since the exponential delay has a random part and each draw must fall
        // inside the range.
        for (int i = 0; i < 20; ++i) {
            const auto delay = DriveRequests::backOffDelay(retry, retryAfter).count();
            QVERIFY2(delay >= min && delay <= max, qPrintable(QString::number(delay)));
        }
    }
};

ZEPHYROLA_TEST_MAIN(TestDriveRequests)
#include "tst_driverequests.moc"
