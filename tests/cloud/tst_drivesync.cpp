/*
 * Runs a full cloud sync against the fake Google Drive held by SyncFixture and checks the outcome.
 * Each test builds a Drive tree with addFolder, addFile or addItem, calls run(), then checks the
 * final status text, the files under the library folder and the requests the fake server saw. The
 * data-driven tests feed in hostile names, symbolic links and leftover temporary files. They show
 * that the sync refuses any path that would leave the library and never writes through to what
 * lies outside it. The request log persists across repeated run() calls in one test, and so do the
 * recorded statuses unless a test clears them. The last tests call the static folderID and the
 * member localPath directly.
 */
#include "SyncFixture.h"
#include "TestMain.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <sys/file.h>

using namespace zephyrola;
using namespace zephyrola::test;

namespace {

// Builds a Drive item with an image MIME type and no content. The size is a string, as the
// ownerDisabledDownloads item passes "2". With std::nullopt the "size" key is left out entirely,
// which gives an item the sync cannot compare by size.
QJsonObject file(const QString &id, const QString &name, const std::optional<QString> &size)
{
    QJsonObject item{{"id", id}, {"name", name}, {"mimeType", "image/png"}};
    if (size)
        item.insert("size", *size);
    return item;
}

} // namespace

// Every slot creates its own SyncFixture, so no library, fake server or recorded status carries
// over from one test to the next.
class TestDriveSync : public QObject
{
    Q_OBJECT

private slots:
    // The tree mixes a Google Docs item ("Notes") with real files two folders deep. It checks both
    // the first full download and a second run that finds everything current.
    void mirrorsTheTreeThenSkipsByBytes()
    {
        SyncFixture f;
        f.google.addFolder("ROOT", "F-media", "Media");
        f.google.addItem("ROOT", {{"id", "doc"},
                                  {"name", "Notes"},
                                  {"mimeType", "application/vnd.google-apps.document"}});
        f.google.addFile("ROOT", "f-readme", "READ ME.txt", "hello");
        f.google.addFolder("F-media", "F-wheel", "Wheel");
        f.google.addFile("F-wheel", "f-a", "Pac-Man (USA).png", QByteArray(3000, 'a'));
        f.google.addFile("F-wheel", "f-b", "b.png", "bbbb");

        // run() returning true only means the run finished. The hostile-name tests also verify it
        // while the status reports a refusal.
        QVERIFY(f.run());
        // Three downloads: the two PNGs and READ ME.txt. The Docs item is skipped and appears
        // nowhere in the library.
        QCOMPARE(f.sync->status(), QStringLiteral("Done — 3 downloaded, 0 already current."));
        QCOMPARE(f.sync->progress(), 1.0);
        QCOMPARE(f.local("Media/Wheel/Pac-Man (USA).png"), QByteArray(3000, 'a'));
        QCOMPARE(f.local("Media/Wheel/b.png"), QByteArray("bbbb"));
        QCOMPARE(f.local("READ ME.txt"), QByteArray("hello"));
        // entries() lists folders as well as files, relative to the library. "Notes" is absent
        // because the native document is not downloaded.
        QCOMPARE(f.entries(), QStringList({"Media", "Media/Wheel", "Media/Wheel/Pac-Man (USA).png",
                                           "Media/Wheel/b.png", "READ ME.txt"}));
        // Depth first, folders before files, as listed.
        QCOMPARE(f.statuses.mid(0, 5),
                 QStringList({"Preparing…", "Starting cloud sync…",
                              "Downloading 1: Media/Wheel/Pac-Man (USA).png",
                              "Downloading 2: Media/Wheel/b.png", "Downloading 3: READ ME.txt"}));
        // Downloaded files get no execute bit for anyone and are readable by others.
        const QFileInfo info(f.library() + "/Media/Wheel/b.png");
        QVERIFY(!(info.permissions() & (QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther)));
        QVERIFY(info.permissions() & QFile::ReadOther);

        // Every request was preceded by its 450–750 ms pause.
        const int driveRequests = f.google.requestsTo("/drive/").size();
        // Six requests: three folder listings (root, Media, Wheel) plus three file downloads.
        QCOMPARE(driveRequests, 6);
        // f.clock.pauses records each pause the sync asked for, one before every Drive request,
        // and each must lie in the 450–750 ms window.
        QCOMPARE(f.clock.pauses.size(), driveRequests);
        for (const auto pause : f.clock.pauses)
            QVERIFY2(pause.count() >= 450 && pause.count() <= 750,
                     qPrintable(QString::number(pause.count())));

        // Statuses are cleared so that the second run's "Checked" lines can be found without the
        // first run's lines in the way.
        f.statuses.clear();
        // Every local size now matches Drive's, so the second run downloads nothing and reports
        // each file as checked.
        QVERIFY(f.run());
        QCOMPARE(f.sync->status(), QStringLiteral("Done — 0 downloaded, 3 already current."));
        QVERIFY(f.statuses.contains("Checked 3: READ ME.txt"));
        // The trailing slash selects per-file download requests and excludes listings. The count
        // stays 3 because the log still holds the first run's three downloads and the second run
        // added none.
        QCOMPARE(f.google.requestsTo("/drive/v3/files/").size(), 3);
    }

    // Only the byte count decides whether a file is downloaded, not its contents. A missing size
    // always forces a download.
    void sizeDecidesWhatIsDownloaded()
    {
        // "same-size.png" has 4 bytes on both sides ("new!" versus "old!"), so the stale local
        // copy is kept. "other-size.png" has 3 local bytes against 12 remote, so it is replaced.
        SyncFixture f;
        f.google.addFile("ROOT", "same", "same-size.png", "new!");
        f.google.addFile("ROOT", "other", "other-size.png", "new contents");
        // This item carries no size field. Its body is supplied separately through bodies, because
        // addItem sets none.
        f.google.addItem("ROOT", file("nosize", "no-size.png", std::nullopt));
        f.google.bodies.insert("nosize", "fresh");
        // Pre-writes the local copies that the sync will compare against.
        for (const auto &[name, contents] : {std::pair{"same-size.png", "old!"},
                                             {"other-size.png", "old"},
                                             {"no-size.png", "stale"}}) {
            QFile local(f.library() + u'/' + name);
            QVERIFY(local.open(QIODevice::WriteOnly));
            local.write(contents);
        }
        QVERIFY(f.run());
        // The two downloads are other-size.png and no-size.png. same-size.png counts as already
        // current.
        QCOMPARE(f.sync->status(), QStringLiteral("Done — 2 downloaded, 1 already current."));
        QCOMPARE(f.local("same-size.png"), QByteArray("old!"));
        QCOMPARE(f.local("other-size.png"), QByteArray("new contents"));
        QCOMPARE(f.local("no-size.png"), QByteArray("fresh"));
    }

    // Five files with a page size of 2 give pages of 2, 2 and 1, so the sync must follow two
    // next-page tokens.
    void pagesAreFollowedWithEncodedTokens()
    {
        SyncFixture f;
        f.google.pageSize = 2;
        for (int i = 0; i < 5; ++i)
            f.google.addFile("ROOT", QStringLiteral("f%1").arg(i), QStringLiteral("%1.png").arg(i),
                             QByteArray(i + 1, 'x'));
        QVERIFY(f.run());
        QCOMPARE(f.sync->status(), QStringLiteral("Done — 5 downloaded, 0 already current."));
        // This prefix also matches the per-file downloads (for example /drive/v3/files/f0), so the
        // loop below keeps only the exact listing path.
        const QList<FakeRequest> listings = f.google.requestsTo("/drive/v3/files");
        QList<QByteArray> targets;
        for (const FakeRequest &request : listings) {
            if (request.path == u"/drive/v3/files")
                targets << request.target;
        }
        // Three listings, one per page. Only the first is sent without a pageToken.
        QCOMPARE(targets.size(), 3);
        QVERIFY(!targets.at(0).contains("pageToken"));
        // The token the fake hands back must come back percent-encoded, so the '+' in it arrives
        // as %2B rather than as a space.
        QVERIFY2(targets.at(1).endsWith("&pageToken=page%2B2"), targets.at(1).constData());
        QVERIFY(targets.at(2).endsWith("&pageToken=page%2B4"));
        // The whole first listing request, fixed byte for byte. It filters to the folder's
        // untrashed children and asks only for the needed fields, including canDownload. It also
        // requests pages of 1000, covers shared drives and orders folders first by name. The
        // fake's pageSize of 2 overrides the 1000 that is sent.
        QCOMPARE(targets.at(0),
                 QByteArray("/drive/v3/files?q=%27ROOT%27%20in%20parents%20and%20trashed%3Dfalse"
                            "&fields=nextPageToken%2Cfiles%28id%2Cname%2CmimeType%2Csize%2C"
                            "resourceKey%2Ccapabilities%28canDownload%29%29&pageSize=1000"
                            "&supportsAllDrives=true&includeItemsFromAllDrives=true"
                            "&orderBy=folder%2Cname"));
        // Listings authenticate with the fake's access token as a Bearer header.
        QCOMPARE(listings.first().header("Authorization"),
                 "Bearer " + f.google.accessToken.toUtf8());
    }

    // Every listing answer is empty and returns the same nextPageToken. The sync must notice the
    // repeat and stop instead of looping forever.
    void repeatingPageTokenEndsTheRun()
    {
        SyncFixture f;
        f.google.intercept = [](const FakeRequest &request) -> std::optional<FakeResponse> {
            if (request.path != u"/drive/v3/files")
                return std::nullopt;
            // The first request carries no token and gets "again". The second sends "again" and
            // gets "again" back, which ends the run.
            return FakeResponse::json(200, R"({"files":[],"nextPageToken":"again"})");
        };
        QVERIFY(f.run());
        QCOMPARE(f.sync->status(),
                 QStringLiteral("Google Drive: The listing of ‘the shared folder’ repeated itself; "
                                "the sync stopped."));
        // The run stops after exactly those two listings.
        QCOMPARE(f.google.requestsTo("/drive/v3/files").size(), 2);
    }

    // Columns: the Drive folder to put the item in (empty means the root), the item's name, and
    // the relative path the refusal message must quote.
    void hostileNames_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("refused");
        // Names that are "..", "." or empty would resolve to the library root or leave it, so each
        // is refused by itself.
        QTest::newRow("two dots at the top") << ""
                                             << ".."
                                             << "..";
        QTest::newRow("one dot at the top") << ""
                                            << "."
                                            << ".";
        QTest::newRow("empty name") << ""
                                    << ""
                                    << "";
        // Any slash in a Drive name is refused, even one that would stay inside the library.
        QTest::newRow("slash climbing out") << ""
                                            << "../outside/sentinel.txt"
                                            << "../outside/sentinel.txt";
        QTest::newRow("slash inside") << ""
                                      << "Media/x.png"
                                      << "Media/x.png";
        QTest::newRow("absolute name") << ""
                                       << "/etc/passwd"
                                       << "/etc/passwd";
        // A NUL character splits a file name at the system call, so it is refused as well.
        QTest::newRow("NUL inside")
            << "" << QStringLiteral("a") + QChar(0) + "b" << QStringLiteral("a") + QChar(0) + "b";
        // Inside a subfolder, the quoted path includes the folder, so "Sub/.." is reported.
        QTest::newRow("two dots in a subfolder") << "Sub"
                                                 << ".."
                                                 << "Sub/..";
        // Marker row: the test builds a Drive folder named ".." that holds a file. The refused
        // path is the folder itself, so the sync stops before looking inside it.
        QTest::newRow("folder named two dots") << ""
                                               << "..folder"
                                               << "..";
    }

    // A safe file is listed first so that the test can show the run downloads it before it meets
    // the hostile item.
    void hostileNames()
    {
        QFETCH(QString, folder);
        QFETCH(QString, name);
        QFETCH(QString, refused);
        SyncFixture f;
        f.google.addFile("ROOT", "first", "first.png", "ok");
        QString parent = "ROOT";
        if (!folder.isEmpty()) {
            f.google.addFolder("ROOT", "F-sub", folder);
            parent = "F-sub";
        }
        // A ".." folder containing "outside/sentinel.txt" would reach the sentinel outside the
        // library if either name were followed.
        if (name == u"..folder") {
            f.google.addFolder(parent, "F-up", "..");
            f.google.addFile("F-up", "evil", "outside/sentinel.txt", "overwritten");
        } else {
            f.google.addFile(parent, "evil", name, "overwritten");
        }
        QVERIFY(f.run());
        // The refusal becomes the final status, and the run still returns true.
        QCOMPARE(f.sync->status(), QStringLiteral("Refusing unsafe path ‘") + refused + "’.");
        // The file outside the library keeps its original contents.
        QCOMPARE(f.sentinel(), QByteArray("keep me"));
        // The refused item is never even requested, so the check happens before any download.
        QVERIFY(f.google.requestsTo("/drive/v3/files/evil").isEmpty());
        // Folders appear only with a file in them.
        QCOMPARE(f.entries(), QStringList{"first.png"});
    }

    // Columns: where the symbolic link sits inside the library, its target relative to the
    // library's parent folder, and the expected final status. The status text also selects which
    // Drive tree the test builds.
    void symbolicLinksInTheLibrary_data()
    {
        QTest::addColumn<QString>("linkAt");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("status");
        // The user's Video folder lives on another disk (here: the outside folder).
        QTest::newRow("linked folder is synced through")
            << "Media/NES/Video"
            << "outside/Video"
            << "Done — 2 downloaded, 0 already current.";
        // The ".." folder below the linked folder must be refused, even though the link has
        // already taken the path elsewhere.
        QTest::newRow("linked folder, Drive folder named two dots below it")
            << "Media/NES/Video"
            << "outside/Video"
            << "Refusing unsafe path ‘Media/NES/Video/..’.";
        QTest::newRow("linked folder, Drive file name climbing out of it")
            << "Media/NES/Video"
            << "outside/Video"
            << "Refusing unsafe path ‘Media/NES/Video/../sentinel.txt’.";
        // A local file that is itself a link to the sentinel is refused instead of being written
        // through.
        QTest::newRow("file that is a link") << "Media/NES/Video/clip.mp4"
                                             << "outside/sentinel.txt"
                                             << "Refusing unsafe path ‘Media/NES/Video/clip.mp4’.";
        // Media/NES is a link to a file, so the path to clip.mp4 cannot be a real folder chain and
        // is refused.
        QTest::newRow("link on the way to a file") << "Media/NES"
                                                   << "outside/sentinel.txt"
                                                   << "Refusing unsafe path ‘Media/NES/Video/"
                                                      "clip.mp4’.";
        // A dangling link on the path is refused too. The test later checks that its missing
        // target was never created.
        QTest::newRow("link on the way to nothing") << "Media/NES"
                                                    << "outside/missing"
                                                    << "Refusing unsafe path ‘Media/NES/Video/"
                                                       "clip.mp4’.";
    }

    // home is the library's parent folder, and the "outside" folder beside the library plays the
    // other disk.
    void symbolicLinksInTheLibrary()
    {
        QFETCH(QString, linkAt);
        QFETCH(QString, target);
        QFETCH(QString, status);
        SyncFixture f;
        const QString home = QFileInfo(f.library()).absolutePath();
        QVERIFY(QDir().mkpath(home + "/outside/Video"));
        const QString link = f.library() + u'/' + linkAt;
        QVERIFY(QDir().mkpath(QFileInfo(link).absolutePath()));
        QVERIFY(QFile::link(home + u'/' + target, link));
        f.google.addFolder("ROOT", "F-media", "Media");
        f.google.addFolder("F-media", "F-nes", "NES");
        f.google.addFolder("F-nes", "F-video", "Video");
        // The expected status picks the Drive tree: a ".." folder under Video, a file name that
        // climbs out of Video, or two ordinary files.
        if (status.contains(u"Video/..’")) {
            f.google.addFolder("F-video", "F-up", "..");
            f.google.addFile("F-up", "evil", "sentinel.txt", "overwritten");
        } else if (status.contains(u"../sentinel.txt")) {
            f.google.addFile("F-video", "evil", "../sentinel.txt", "overwritten");
        } else {
            f.google.addFile("F-video", "f-clip", "clip.mp4", "moving pictures");
            f.google.addFile("F-nes", "f-wheel", "wheel.png", "wheel");
        }

        QVERIFY(f.run());
        QCOMPARE(f.sync->status(), status);
        QCOMPARE(f.sentinel(), QByteArray("keep me"));
        QVERIFY(f.google.requestsTo("/drive/v3/files/evil").isEmpty());
        // The user's link is still the same link, and the sync made no other.
        QCOMPARE(QFileInfo(link).symLinkTarget(), home + u'/' + target);
        // Every symbolic link in the library must be the one the test made, so the sync created no
        // links of its own.
        for (const QString &entry : f.entries())
            QVERIFY2(!QFileInfo(f.library() + u'/' + entry).isSymLink() ||
                         f.library() + u'/' + entry == link,
                     qPrintable(entry));
        // The dangling link's target must still not exist after the run.
        QVERIFY(!QFileInfo::exists(home + "/outside/missing"));
        // When the run succeeds, clip.mp4 reaches the other disk through the user's link. The
        // second run compares sizes through that same link and finds both files current.
        if (status.startsWith(u"Done")) {
            QCOMPARE(f.local("Media/NES/Video/clip.mp4"), QByteArray("moving pictures"));
            QCOMPARE(f.local("Media/NES/wheel.png"), QByteArray("wheel"));
            // The file is on the other disk, not beside the link.
            QVERIFY(QFileInfo(home + "/outside/Video/clip.mp4").isFile());
            QCOMPARE(QDir(home + "/outside/Video")
                         .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                     QStringList{"clip.mp4"});
            QVERIFY(f.run());
            QCOMPARE(f.sync->status(), QStringLiteral("Done — 0 downloaded, 2 already current."));
        } else {
            // When the run is refused, nothing at all is written into the linked folder.
            QCOMPARE(QDir(home + "/outside/Video")
                         .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                     QStringList());
        }
    }

    // Only a regular, unlocked file whose name starts with exactly ".zephyrola-download-", in a
    // folder the sync writes to, counts as abandoned. A different case, a missing dot, an embedded
    // prefix, a folder, a link, a locked file or a file in a folder outside the Drive tree are all
    // kept.
    void abandonedDownloadsAreRemoved_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("removed");
        QTest::newRow("ours, in a folder the sync writes to") << "Media/.zephyrola-download-Ab12Cd"
                                                              << "file" << true;
        QTest::newRow("ours, at the top") << ".zephyrola-download-x9Y8z7"
                                          << "file" << true;
        QTest::newRow("ours, still being written by a running download")
            << "Media/.zephyrola-download-Ab12Cd"
            << "locked" << false;
        QTest::newRow("ours, in a folder the sync does not write to")
            << "Other/.zephyrola-download-Ab12Cd"
            << "file" << false;
        QTest::newRow("other letter case") << "Media/.Zephyrola-Download-Ab12Cd"
                                           << "file" << false;
        QTest::newRow("without the dot") << "Media/zephyrola-download-Ab12Cd"
                                         << "file" << false;
        QTest::newRow("prefix inside the name") << "Media/my.zephyrola-download-Ab12Cd"
                                                << "file" << false;
        QTest::newRow("a folder of that name") << "Media/.zephyrola-download-Ab12Cd"
                                               << "folder" << false;
        QTest::newRow("a link of that name") << "Media/.zephyrola-download-Ab12Cd"
                                             << "link" << false;
    }

    // The Drive tree covers the root and "Media", but not "Other".
    void abandonedDownloadsAreRemoved()
    {
        QFETCH(QString, path);
        QFETCH(QString, kind);
        QFETCH(bool, removed);
        SyncFixture f;
        f.google.addFolder("ROOT", "F-media", "Media");
        f.google.addFile("F-media", "f-a", "a.png", "aa");
        f.google.addFile("ROOT", "f-top", "top.png", "top");
        const QString leftover = f.library() + u'/' + path;
        QVERIFY(QDir().mkpath(QFileInfo(leftover).absolutePath()));
        QFile file(leftover);
        if (kind == u"folder") {
            QVERIFY(QDir().mkpath(leftover));
        } else if (kind == u"link") {
            QVERIFY(QFile::link(f.outside() + "/sentinel.txt", leftover));
        } else {
            QVERIFY(file.open(QIODevice::ReadWrite));
            // The leftover holds 15 bytes: the length of "half a download".
            QCOMPARE(file.write("half a download"), 15);
            QVERIFY(file.flush());
            // A download of another instance holds the lock on its file while it writes.
            if (kind == u"locked")
                QCOMPARE(::flock(file.handle(), LOCK_EX | LOCK_NB), 0);
            else
                file.close();
        }

        QVERIFY(f.run());
        QCOMPARE(f.sync->status(), QStringLiteral("Done — 2 downloaded, 0 already current."));
        // exists() follows links, so isSymLink() is checked as well, so that a link left in place
        // still counts as present.
        QCOMPARE(QFileInfo(leftover).exists() || QFileInfo(leftover).isSymLink(), !removed);
        // The sentinel behind the link keeps its contents, so removing a leftover never touches a
        // link's target.
        QCOMPARE(f.sentinel(), QByteArray("keep me"));
        QCOMPARE(f.local("Media/a.png"), QByteArray("aa"));
        QCOMPARE(f.local("top.png"), QByteArray("top"));
    }

    // A real folder sits where a Drive file should go. The sync must stop and leave the folder and
    // its contents untouched.
    void folderInTheWayIsLeftAlone()
    {
        SyncFixture f;
        QVERIFY(QDir().mkpath(f.library() + "/art.png/inside"));
        f.google.addFile("ROOT", "f1", "art.png", "data");
        QTest::ignoreMessage(QtWarningMsg, "sync stopped after 0 downloads: Sync failed: ‘art.png’ "
                                           "is in the way and was left alone.");
        // Any other warning that begins with "sync " fails the test, so exactly one warning is
        // logged.
        QTest::failOnWarning(QRegularExpression("^sync "));
        QVERIFY(f.run());
        QCOMPARE(f.sync->status(),
                 QStringLiteral("Sync failed: ‘art.png’ is in the way and was left alone."));
        QVERIFY(QFileInfo(f.library() + "/art.png/inside").isDir());
        // The folder and its subfolder are the only entries, so nothing was created beside them.
        QCOMPARE(f.entries(), QStringList({"art.png", "art.png/inside"}));
    }

    // An item whose capabilities forbid downloads stops the run with a status naming it. a.png,
    // listed before it, is still downloaded.
    void ownerDisabledDownloads()
    {
        SyncFixture f;
        f.google.addFile("ROOT", "f1", "a.png", "aa");
        QJsonObject locked = file("f2", "b.png", "2");
        locked.insert("capabilities", QJsonObject{{"canDownload", false}});
        f.google.addItem("ROOT", locked);
        QVERIFY(f.run());
        QCOMPARE(f.sync->status(),
                 QStringLiteral("Google Drive: The owner disabled downloads for ‘b.png’."));
        QCOMPARE(f.local("a.png"), QByteArray("aa"));
        // local() returns "<missing>" here, so b.png was never written.
        QCOMPARE(f.local("b.png"), QByteArray("<missing>"));
    }

    // Sixteen nested folders, each holding one file. Only the first fifteen levels are synced: D16
    // is never listed and its file is never requested.
    void depthLimit()
    {
        SyncFixture f;
        QString parent = "ROOT";
        QString path;
        for (int depth = 1; depth <= 16; ++depth) {
            const QString id = QStringLiteral("D%1").arg(depth);
            f.google.addFolder(parent, id, id);
            f.google.addFile(id, "file" + id, "f.png", "x");
            parent = id;
        }
        QVERIFY(f.run());
        QCOMPARE(f.sync->status(), QStringLiteral("Done — 15 downloaded, 0 already current."));
        QStringList chain;
        for (int depth = 1; depth <= 15; ++depth)
            chain << QStringLiteral("D%1").arg(depth);
        QCOMPARE(f.local(chain.join(u'/') + "/f.png"), QByteArray("x"));
        QVERIFY(f.google.requestsTo("/drive/v3/files/fileD16").isEmpty());
        // No listing query names D16 as a parent, so the limit is applied before listing, not just
        // before downloading.
        for (const FakeRequest &request : f.google.requestsTo("/drive/v3/files"))
            QVERIFY(!request.item("q").contains(u"'D16'"));
    }

    // The only content is a folder holding a Sheets item. With no file to download, the run ends
    // with the "empty" status and zero progress.
    void emptyFolder()
    {
        SyncFixture f;
        f.google.addFolder("ROOT", "F1", "Only folders");
        f.google.addItem("F1", {{"id", "s"},
                                {"name", "Sheet"},
                                {"mimeType", "application/vnd.google-apps.spreadsheet"}});
        // Exactly one warning, "sync found no files", is expected, and any other "sync " warning
        // fails the test.
        QTest::ignoreMessage(QtWarningMsg, "sync found no files: Folder is empty (or not shared as "
                                           "‘Anyone with the link’).");
        QTest::failOnWarning(QRegularExpression("^sync "));
        QVERIFY(f.run());
        QCOMPARE(f.sync->status(),
                 QStringLiteral("Folder is empty (or not shared as ‘Anyone with the link’)."));
        QCOMPARE(f.sync->progress(), 0.0);
    }

    // Each row breaks one precondition and names the status sync() must end with. The "empty" row
    // is the one case that runs.
    void preconditions_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("status");
        QTest::newRow("not configured")
            << "unconfigured"
            << "Cloud sync isn't set up yet (no Google OAuth client ID in this build).";
        QTest::newRow("not signed in") << "signed out"
                                       << "Sign in with Google before syncing.";
        QTest::newRow("link without an id")
            << "bad link"
            << "Paste your shared Google Drive folder link above, then Sync.";
        // A link of spaces only does not count as empty, so it does not fall back to the built-in
        // link.
        QTest::newRow("spaces only do not fall back")
            << "spaces"
            << "Paste your shared Google Drive folder link above, then Sync.";
        QTest::newRow("empty link uses the built-in one")
            << "empty"
            << "Done — 1 downloaded, 0 already current.";
    }

    void preconditions()
    {
        QFETCH(QString, change);
        QFETCH(QString, status);
        SyncFixture f;
        f.google.addFile("ROOT", "f1", "a.png", "a");
        // Waits for the fixture's stored sign-in to load first. Otherwise every row could fail
        // with "Sign in with Google" regardless of its change.
        QTRY_VERIFY_WITH_TIMEOUT(f.auth->isSignedIn(), 20000);
        // Writing this secret text makes the build count as unconfigured, as the first row's
        // status shows.
        if (change == u"unconfigured")
            f.writeSecret(QStringLiteral("$(GOOGLE_SECRET)"));
        else if (change == u"signed out")
            f.auth->signOut();
        else if (change == u"bad link")
            f.settings->setDriveFolderLink("https://drive.google.com/open?id=not%20an%20id");
        else if (change == u"spaces")
            f.settings->setDriveFolderLink("   ");
        else if (change == u"empty") {
            // An empty link falls back to the default set here, which points at the fake's ROOT
            // folder.
            f.settings->setDriveFolderLink(QString());
            f.sync->setDefaultLink("https://drive.google.com/drive/folders/ROOT");
        }
        // A run that cannot start says why once; one that runs says nothing.
        if (change != u"empty")
            QTest::ignoreMessage(QtWarningMsg, qPrintable("sync not started: " + status));
        // A run that is refused must log exactly one "sync not started" warning, and a run that
        // goes ahead must log none.
        QTest::failOnWarning(QRegularExpression("^sync "));
        // sync() returns at once and runs asynchronously, so the test waits until isRunning()
        // turns false.
        f.sync->sync();
        QTRY_VERIFY_WITH_TIMEOUT(!f.sync->isRunning(), 20000);
        QCOMPARE(f.sync->status(), status);
        // "Preparing…" is always the first status, even for a run that is refused at once.
        QCOMPARE(f.statuses.first(), QStringLiteral("Preparing…"));
    }

    // A second sync() call while a run is in progress emits no status and starts no second run.
    void secondSyncWhileRunningIsIgnored()
    {
        SyncFixture f;
        f.google.addFile("ROOT", "f1", "a.png", "a");
        QTRY_VERIFY_WITH_TIMEOUT(f.auth->isSignedIn(), 20000);
        f.sync->sync();
        QVERIFY(f.sync->isRunning());
        const QStringList before = f.statuses;
        f.sync->sync();
        QCOMPARE(f.statuses, before);
        QTRY_VERIFY_WITH_TIMEOUT(!f.sync->isRunning(), 20000);
        // One download request in total, so the ignored call fetched nothing.
        QCOMPARE(f.google.requestsTo("/drive/v3/files/").size(), 1);
    }

    // The ID is taken from the segment after "folders/" (ignoring query and trailing parts), from
    // an id= query item, or from bare text. Anything containing a quote, space or slash, or an
    // empty segment, gives no ID.
    void folderID_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("id");
        QTest::newRow("folder link with query and spaces")
            << "  https://drive.google.com/drive/folders/1AbC_d-E?usp=sharing \n"
            << "1AbC_d-E";
        QTest::newRow("folder link with trailing path")
            << "https://drive.google.com/drive/u/0/folders/XyZ/view"
            << "XyZ";
        QTest::newRow("id query item") << "https://drive.google.com/open?id=Q1_w-2"
                                       << "Q1_w-2";
        QTest::newRow("id query with a quote") << "https://drive.google.com/open?id=a%22b"
                                               << "";
        QTest::newRow("id query with a space") << "https://drive.google.com/open?id=a%20b"
                                               << "";
        QTest::newRow("bare id") << "1bAreId_-"
                                 << "1bAreId_-";
        QTest::newRow("bare text with a slash") << "abc/def"
                                                << "";
        QTest::newRow("empty folders path") << "https://drive.google.com/drive/folders/?x"
                                            << "";
        QTest::newRow("spaces only") << "   "
                                     << "";
        // Letters outside ASCII are accepted as part of an ID.
        QTest::newRow("unicode letters count") << "dossier_é1"
                                               << "dossier_é1";
    }

    void folderID()
    {
        QFETCH(QString, link);
        QFETCH(QString, id);
        // value_or(QString()) turns a rejected link into an empty string, so one column covers
        // both outcomes.
        QCOMPARE(ArtSyncManager::folderID(link).value_or(QString()), id);
    }

    // Paths are judged after "." and ".." are resolved. Anything that resolves to the library root
    // or outside it is refused, while "Media/../Roms/x" stays inside and is accepted.
    void localPath_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("plain") << "Media/a.png" << true;
        QTest::newRow("the root itself") << "." << false;
        QTest::newRow("subfolder and two dots") << "Media/.." << false;
        QTest::newRow("leaving through two dots") << "Media/../../outside/x" << false;
        QTest::newRow("dots that stay inside") << "Media/../Roms/x" << true;
        QTest::newRow("empty") << "" << false;
    }

    void localPath()
    {
        QFETCH(QString, relative);
        QFETCH(bool, accepted);
        SyncFixture f;
        // The result is a variant: the absolute path under the library, or a SyncError that quotes
        // the relative path exactly as given.
        const auto result = f.sync->localPath(relative);
        QCOMPARE(std::holds_alternative<QString>(result), accepted);
        if (accepted)
            QVERIFY(std::get<QString>(result).startsWith(f.library() + u'/'));
        else
            QCOMPARE(std::get<SyncError>(result).description(),
                     QStringLiteral("Refusing unsafe path ‘") + relative + "’.");
    }
};

ZEPHYROLA_TEST_MAIN(TestDriveSync)
#include "tst_drivesync.moc"
