/*
 * Checks that library lookups, the ROM finder and the bezel path match files and folders in any
 * letter case, all through one FolderListingCache. Each row builds a tree in a temporary
 * directory, and each result is turned into a path relative to it, so rows can name expected files
 * plainly. Other functions watch the cache itself. listingReads counts how often a folder is read,
 * settle() back-dates a folder so its listing is kept, and throttledFrom and rereadIntervalMs size
 * the test of a folder that keeps changing. A last function checks how find treats links, dot
 * names and paths that are not folders.
 */
#include "TestMain.h"
#include "core/BuiltInSystem.h"
#include "core/EmulatorDiscovery.h"
#include "core/FolderListingCache.h"
#include "core/HyperSpinLibrary.h"
#include "core/MAMELauncher.h"

#include <QFile>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>

using namespace zephyrola;

namespace {

// Returns success instead of checking for itself, so callers wrap it in QVERIFY and a failure
// stops the calling test function itself.
bool makeFile(const QString &path, const QByteArray &bytes = "x")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Dates a folder an hour back, as a media pack copied in earlier would be, so that its listing is
// kept rather than read again while the folder may still be changing.
bool settle(const QString &folder)
{
    // utimensat takes the access time first and the modification time second; both are set to the
    // current clock minus 3600 seconds.
    timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 3600;
    times[1] = times[0];
    // A zero flag follows a link at the path, and a zero return means the times were set.
    return ::utimensat(AT_FDCWD, QFile::encodeName(folder).constData(), times, 0) == 0;
}

QString relativeTo(const QString &root, const QString &path)
{
    // A not-found result stays an empty string instead of being passed to relativeFilePath, so
    // rows write "" for no match.
    return path.isEmpty() ? QString() : QDir(root).relativeFilePath(path);
}

} // namespace

// Media packs are made where file names ignore case; every library lookup finds their files in any
// letter case, the candidate order first, then the sorted listing between names that differ only
// in case.
class TestLibraryCase : public QObject
{
    Q_OBJECT
private slots:
    // QtTest calls init before every test function and before each data row, so every row starts
    // with an empty cache.
    void init() { m_listings = std::make_shared<FolderListingCache>(); }

    // Besides relative paths, the expected column can hold "roms-resolved", which asks for the ROM
    // folder check, or a bare folder name for the bezel rows.
    void anyCase_data()
    {
        QTest::addColumn<QString>("lookup");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("expected");

        const QString wheel = "Media/MAME/Images/Wheel/";
        QTest::newRow("wheel: lower-case file, mixed-case name")
            << "wheel"
            << "PacMan" << QStringList{wheel + "pacman.png"} << wheel + "pacman.png";
        QTest::newRow("wheel: capital extension")
            << "wheel"
            << "pacman" << QStringList{wheel + "pacman.PNG"} << wheel + "pacman.PNG";
        QTest::newRow("wheel: mixed name and extension")
            << "wheel"
            << "Pac-Man" << QStringList{wheel + "PAC-MAN.Jpeg"} << wheel + "PAC-MAN.Jpeg";
        // PACMAN.PNG wins although pacman.jpg matches the spelling exactly, because png comes
        // before jpg in the candidate order.
        QTest::newRow("wheel: candidate order beats exact spelling")
            << "wheel"
            << "pacman" << QStringList{wheel + "pacman.jpg", wheel + "PACMAN.PNG"}
            << wheel + "PACMAN.PNG";
        // Three files differ only in case. In a code-point sort, "P" comes before "p", so
        // Pacman.png is listed first and chosen.
        QTest::newRow("wheel: two names differing in case, sorted listing decides")
            << "wheel"
            << "pacman"
            << QStringList{wheel + "pacman.png", wheel + "pacMan.png", wheel + "Pacman.png"}
            << wheel + "Pacman.png";
        QTest::newRow("wheel: folders in other case")
            << "wheel"
            << "pacman" << QStringList{"media/mame/images/WHEEL/Pacman.png"}
            << "media/mame/images/WHEEL/Pacman.png";
        // Both Images/wheel and Images/Wheel exist. The folder spelled as asked is used, so its
        // PACMAN.jpg wins over the other folder's pacman.png, although png comes earlier in the
        // candidate order.
        QTest::newRow("wheel: folder spelled as asked wins")
            << "wheel"
            << "pacman" << QStringList{"Media/MAME/Images/wheel/pacman.png", wheel + "PACMAN.jpg"}
            << wheel + "PACMAN.jpg";
        // A longer name and a gif do not count as matches for pacman.
        QTest::newRow("wheel: other name not found")
            << "wheel"
            << "pacman" << QStringList{wheel + "pacman2.png", wheel + "pacman.gif"} << "";

        const QString letters = "Media/MAME/Images/Letters/";
        QTest::newRow("letter: a.png for A")
            << "letter"
            << "A" << QStringList{letters + "a.png"} << letters + "a.png";
        QTest::newRow("letter: capital extension")
            << "letter"
            << "Z" << QStringList{letters + "z.JPG"} << letters + "z.JPG";

        const QString other = "Media/MAME/Images/Other/";
        QTest::newRow("pointer: lower case")
            << "pointer"
            << "" << QStringList{other + "pointer.png"} << other + "pointer.png";
        QTest::newRow("pointer: all capitals")
            << "pointer"
            << "" << QStringList{other + "POINTER.JPEG"} << other + "POINTER.JPEG";

        const QString video = "Media/MAME/Video/";
        QTest::newRow("video: capital mp4 before flv")
            << "video"
            << "dkong" << QStringList{video + "dkong.flv", video + "DKONG.MP4"}
            << video + "DKONG.MP4";
        QTest::newRow("video: flv in mixed case")
            << "video"
            << "dkong" << QStringList{video + "Dkong.Flv"} << video + "Dkong.Flv";
        QTest::newRow("main menu video: lower-case system")
            << "mainMenuVideo"
            << "MAME" << QStringList{"Media/Main Menu/Video/mame.flv"}
            << "Media/Main Menu/Video/mame.flv";

        const QString own = "Media/MAME/Images/Backgrounds/";
        const QString menu = "Media/Main Menu/Images/Backgrounds/";
        QTest::newRow("background: own in capitals")
            << "background"
            << "pacman" << QStringList{own + "PACMAN.JPG", own + "default.png"}
            << own + "PACMAN.JPG";
        QTest::newRow("background: system default in other case")
            << "background"
            << "pacman" << QStringList{own + "Default.PNG", menu + "MAME.png"}
            << own + "Default.PNG";
        QTest::newRow("background: main menu's named after the system")
            << "background"
            << "pacman" << QStringList{menu + "mame.png", menu + "default.png"}
            << menu + "mame.png";

        QTest::newRow("game list: file and folder in other case")
            << "gamelist"
            << "MAME" << QStringList{"databases/mame/Mame.XML"} << "databases/mame/Mame.XML";

        QTest::newRow("rom: capital name and extension")
            << "rom"
            << "pacman" << QStringList{"Roms/MAME/PACMAN.ZIP"} << "Roms/MAME/PACMAN.ZIP";
        // When only a differently cased ROM folder exists, this row is checked by the separate
        // branch that also compares romFolderPath.
        QTest::newRow("rom: folder in other case")
            << "rom"
            << "pacman" << QStringList{"Roms/mame/pacman.7Z"} << "roms-resolved";
        // zip is tried before 7z whatever the letter case, so PacMan.Zip beats pacman.7z.
        QTest::newRow("rom: extension order beats case")
            << "rom"
            << "pacman" << QStringList{"Roms/MAME/pacman.7z", "Roms/MAME/PacMan.Zip"}
            << "Roms/MAME/PacMan.Zip";

        // An existing lower-case bezels folder is used as it is spelled.
        QTest::newRow("bezels: folder in other case")
            << "bezels"
            << "" << QStringList{"bezels/16-9/"} << "bezels";
        // With no bezel folder present, the expected result is a new folder spelled Bezels.
        QTest::newRow("bezels: none yet") << "bezels"
                                          << "" << QStringList{} << "Bezels";
    }
    void anyCase()
    {
        QFETCH(QString, lookup);
        QFETCH(QString, name);
        QFETCH(QStringList, files);
        QFETCH(QString, expected);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        for (const QString &file : files) {
            if (file.endsWith(u'/'))
                QVERIFY(QDir().mkpath(dir.filePath(file)));
            else
                QVERIFY(makeFile(dir.filePath(file),
                                 lookup == u"gamelist" ? "<menu><game name=\"a\"/></menu>" : "x"));
        }
        const HyperSpinLibrary library(dir.path(), m_listings);
        LaunchEnvironment environment;
        environment.libraryRoot = dir.path();
        // A 1920 by 1080 screen is what puts the bezel rows' class folder at 16-9.
        environment.screenSize = QSizeF(1920, 1080);
        const BuiltInSystem mame = *BuiltInSystem::find("MAME");

        // Every lookup is reduced to a local path. The game list has no path to return, so reading
        // exactly one game counts as finding the expected file; the bezel answer's path is its
        // second ";"-separated field.
        QString found;
        if (lookup == u"wheel")
            found = library.wheelImageURL("MAME", name).toLocalFile();
        else if (lookup == u"letter")
            found = library.letterImageURL("MAME", name).toLocalFile();
        else if (lookup == u"pointer")
            found = library.pointerImageURL("MAME").toLocalFile();
        else if (lookup == u"video")
            found = library.videoURL("MAME", name).toLocalFile();
        else if (lookup == u"mainMenuVideo")
            found = library.mainMenuVideoURL(name).toLocalFile();
        else if (lookup == u"background")
            found = library.backgroundURL("MAME", name).toLocalFile();
        else if (lookup == u"gamelist")
            found = library.loadGames(name).size() == 1 ? dir.filePath(expected) : QString();
        else if (lookup == u"rom") {
            Game game;
            game.name = name;
            // findROM returns an optional, and no ROM found becomes an empty string.
            found = findROM(environment, mame, game, *m_listings).value_or(QString());
        } else if (lookup == u"bezels")
            found = bezelArtPath(environment, QSizeF(1920, 1080), *m_listings).section(u';', 1);
        else
            QFAIL("unknown lookup");

        if (expected == u"roms-resolved") {
            // The folder found is the user's one, and MAME is told the same folder.
            QCOMPARE(relativeTo(dir.path(), found), QStringLiteral("Roms/mame/pacman.7Z"));
            // romFolderPath must name the same lower-case mame folder that findROM searched.
            QCOMPARE(romFolderPath(environment, mame, *m_listings), dir.filePath("Roms/mame"));
            return;
        }
        QCOMPARE(relativeTo(dir.path(), found), expected);
        if (lookup == u"bezels") {
            // The screen's class folder is made inside the user's folder, not beside it.
            QVERIFY(QFileInfo(found + "/16-9").isDir());
            // Only one top-level folder may exist, the expected one, so no second, differently
            // cased bezel folder was made beside it.
            QCOMPARE(QDir(dir.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
                     QStringList{expected});
        }
    }

    // A file added or removed after a folder was listed is seen at the next lookup, whatever the
    // letter case, and a folder at rest is listed once for any number of lookups.
    void listingFollowsTheFolder()
    {
        QTemporaryDir dir;
        const QString wheel = dir.filePath("Media/MAME/Images/Wheel");
        QVERIFY(makeFile(wheel + "/galaga.png"));
        // Back-dating the folder makes its listing one the cache keeps, so the read counting below
        // is meaningful.
        QVERIFY(settle(wheel));
        const HyperSpinLibrary library(dir.path(), m_listings);
        FolderListingCache &cache = *m_listings;

        const int readsBefore = cache.listingReads();
        for (int i = 0; i < 50; ++i)
            QVERIFY(library.wheelImageURL("MAME", "pacman").isEmpty());
        QCOMPARE(library.wheelImageURL("MAME", "GALAGA").toLocalFile(), wheel + "/galaga.png");
        // Fifty misses and one hit, 51 lookups in all, cost a single folder read, and the hit
        // matched GALAGA against galaga.png.
        QCOMPARE(cache.listingReads() - readsBefore, 1);

        QVERIFY(makeFile(wheel + "/PacMan.JPG"));
        // Retried for up to ten seconds, since the test does not fix when the cache notices the
        // change.
        QTRY_COMPARE_WITH_TIMEOUT(library.wheelImageURL("MAME", "pacman").toLocalFile(),
                                  wheel + "/PacMan.JPG", 10000);
        QVERIFY(QFile::remove(wheel + "/PacMan.JPG"));
        QTRY_VERIFY_WITH_TIMEOUT(library.wheelImageURL("MAME", "pacman").isEmpty(), 10000);
        // The rename changes only the letter case, and the new spelling must still be what the
        // lookup returns.
        QVERIFY(QFile::rename(wheel + "/galaga.png", wheel + "/Galaga.PNG"));
        QTRY_COMPARE_WITH_TIMEOUT(library.wheelImageURL("MAME", "galaga").toLocalFile(),
                                  wheel + "/Galaga.PNG", 10000);

        // At rest again: one more listing, then none for further lookups.
        QVERIFY(settle(wheel));
        // Taken after the folder was back-dated again, so exactly one fresh reading is expected
        // before further lookups are answered from the kept listing.
        const int readsAtRest = cache.listingReads();
        for (int i = 0; i < 50; ++i)
            QVERIFY(!library.wheelImageURL("MAME", "galaga").isEmpty());
        QCOMPARE(cache.listingReads() - readsAtRest, 1);
    }

    // A large folder that changes while it is looked up (a copy in progress) is not listed again
    // for every lookup, yet never answered wrongly for a name spelled as asked: an exact name just
    // added is found, a file just removed is not reported.
    void changingFolderAnswersFromDisk()
    {
        QTemporaryDir dir;
        const QString wheel = dir.filePath("Media/MAME/Images/Wheel");
        // throttledFrom files make the folder large enough for the cache to stop relisting it on
        // every lookup.
        for (int i = 0; i < int(FolderListingCache::throttledFrom); ++i)
            QVERIFY(makeFile(wheel + QStringLiteral("/other%1.png").arg(i)));
        const HyperSpinLibrary library(dir.path(), m_listings);
        for (int i = 0; i < 20; ++i) {
            const QString name = QStringLiteral("game%1").arg(i);
            QVERIFY(library.wheelImageURL("MAME", name).isEmpty());
            QVERIFY(makeFile(wheel + '/' + name + ".png"));
            // A name spelled exactly as asked, created a moment ago, is found at once even though
            // the listing is not read again.
            QCOMPARE(library.wheelImageURL("MAME", name).toLocalFile(),
                     wheel + '/' + name + ".png");
            // Past the pause between readings, the next lookup lists the new file; removed right
            // after, it must not be reported from that listing.
            QThread::msleep(FolderListingCache::rereadIntervalMs + 10);
            // Sleeping past rereadIntervalMs lets this lookup read the folder again, so the next
            // listing includes the new file.
            QCOMPARE(library.wheelImageURL("MAME", name).toLocalFile(),
                     wheel + '/' + name + ".png");
            QVERIFY(QFile::remove(wheel + '/' + name + ".png"));
            // The file removed just after that reading must not be reported from the kept listing.
            QVERIFY(library.wheelImageURL("MAME", name).isEmpty());
        }
    }

    void dotsAndLinks()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath("f");
        QVERIFY(makeFile(folder + "/real.png"));
        QVERIFY(QFile::link(folder + "/real.png", folder + "/Alias.png"));
        QVERIFY(QFile::link(folder + "/missing.png", folder + "/Dangling.png"));
        FolderListingCache &cache = *m_listings;
        // The link is found in any letter case and returned under its own spelling.
        QCOMPARE(cache.find(folder, "alias.PNG"), folder + "/Alias.png");
        // A link whose target is missing is not reported.
        QCOMPARE(cache.find(folder, "dangling.png"), QString());
        QCOMPARE(cache.find(folder, ".."), QString());
        QCOMPARE(cache.find(folder, "."), QString());
        // A path to a file, or to a folder that does not exist, yields an empty result rather than
        // a failure.
        QCOMPARE(cache.find(folder + "/real.png", "x"), QString());
        QCOMPARE(cache.find(dir.filePath("absent"), "real.png"), QString());
    }

private:
    // A cache of its own for each test function, as the program hands one to every lookup.
    std::shared_ptr<FolderListingCache> m_listings;
};

ZEPHYROLA_TEST_MAIN(TestLibraryCase)
#include "tst_librarycase.moc"
