/*
 * Checks HyperSpinLibrary's media lookups against small folder trees built in a temporary
 * directory for each data row. Each row lists the files to create, where a trailing slash makes a
 * folder instead. One lookup then runs, and its URL is compared with the expected relative path,
 * or with an empty URL when nothing should be found. Other functions cover isSafeGameName, reading
 * the enabled games from a system's XML list, the ROM folder URL and the default root under the
 * home folder. Every library here gets a newly made FolderListingCache, so no row can be answered
 * from another row's listings.
 */
#include "TestMain.h"
#include "core/FolderListingCache.h"
#include "core/HyperSpinLibrary.h"

#include <QFile>

using namespace zephyrola;

namespace {

void makeFile(const QString &path, const QByteArray &bytes = "x")
{
    // Parent folders are made first, so a row can name a file several levels below folders that do
    // not exist yet; mkpath also succeeds when they already exist.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A failed open records a failure carrying the path, but QVERIFY2 returns only from this
    // helper, not from the test function that called it.
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write(bytes);
}

} // namespace

// Each _data function builds a table of rows, and QtTest runs the slot of the same name once per
// row with the values fetched by QFETCH.
class TestLibrary : public QObject
{
    Q_OBJECT
private slots:
    // The wheel folder's pictures, as the wheel lookups name them: any letter case of the folder
    // and the extension, files only.
    void wheelImageFiles_data()
    {
        // Both columns hold paths relative to the temporary root; the test prefixes them with the
        // root before comparing.
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("expected");
        const QString wheel = "Media/MAME/Images/Wheel/";
        QTest::newRow("pictures in any case")
            << QStringList{wheel + "a.png", wheel + "b.JPG", wheel + "c.Jpeg"}
            << QStringList{wheel + "a.png", wheel + "b.JPG", wheel + "c.Jpeg"};
        // Only a.png survives: a text file, a gif, a file named just png, a folder named d.png and
        // e.png.bak are all left out.
        QTest::newRow("other files and folders left out")
            << QStringList{wheel + "a.png", wheel + "notes.txt", wheel + "b.gif",
                           wheel + "png",   wheel + "d.png/",    wheel + "e.png.bak"}
            << QStringList{wheel + "a.png"};
        // The folders are spelled mame, images and WHEEL here, yet the file is listed, and listed
        // under its on-disk spelling.
        QTest::newRow("folder in another case")
            << QStringList{"Media/mame/images/WHEEL/Pac Man.png"}
            << QStringList{"Media/mame/images/WHEEL/Pac Man.png"};
        // With no Wheel folder at all, the result is an empty list rather than a failure.
        QTest::newRow("no folder") << QStringList{"Media/MAME/Images/Other/a.png"} << QStringList{};
    }
    void wheelImageFiles()
    {
        QFETCH(QStringList, files);
        QFETCH(QStringList, expected);
        QTemporaryDir dir;
        for (const QString &file : files) {
            // A trailing slash asks for a folder, which lets a row check that a folder named like
            // a picture is not taken for one.
            if (file.endsWith('/'))
                QVERIFY(QDir().mkpath(dir.filePath(file)));
            else
                makeFile(dir.filePath(file));
        }
        // The library holds a shared pointer to the listing cache; a new cache per row keeps rows
        // from seeing each other's listings.
        auto listings = std::make_shared<FolderListingCache>();
        const HyperSpinLibrary library(dir.path(), listings);
        QStringList found = library.wheelImageFiles("MAME");
        // Sorting makes the check independent of listing order; the expected rows are already
        // written in sorted order, so they are compared as they stand.
        found.sort();
        QStringList paths;
        for (const QString &file : expected)
            paths << dir.filePath(file);
        QCOMPARE(found, paths);
        // Named as the lookups name them, so the answers kept for them are found again.
        for (const QString &path : std::as_const(found)) {
            // completeBaseName drops only the last suffix, so "Pac Man.png" gives "Pac Man", and
            // looking that name up must return exactly the listed path.
            const QString name = QFileInfo(path).completeBaseName();
            QCOMPARE(library.wheelImageURL("MAME", name).toLocalFile(), path);
        }
    }

    // Each row names the lookup to run, the system, the game name, the files to create, and the
    // expected relative path, which is empty when nothing should be found.
    void lookup_data()
    {
        QTest::addColumn<QString>("lookup");
        QTest::addColumn<QString>("system");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("expected");

        const QString wheel = "Media/MAME/Images/Wheel/";
        // The first three wheel rows fix the extension order png, then jpg, then jpeg; the gif row
        // shows other picture types are never tried.
        QTest::newRow("wheel png before jpg")
            << "wheel"
            << "MAME"
            << "pacman" << QStringList{wheel + "pacman.jpg", wheel + "pacman.png"}
            << wheel + "pacman.png";
        QTest::newRow("wheel jpg before jpeg")
            << "wheel"
            << "MAME"
            << "pacman" << QStringList{wheel + "pacman.jpeg", wheel + "pacman.jpg"}
            << wheel + "pacman.jpg";
        QTest::newRow("wheel only jpeg")
            << "wheel"
            << "MAME"
            << "pacman" << QStringList{wheel + "pacman.jpeg"} << wheel + "pacman.jpeg";
        QTest::newRow("wheel upper-case extension found")
            << "wheel"
            << "MAME"
            << "pacman" << QStringList{wheel + "pacman.PNG"} << wheel + "pacman.PNG";
        QTest::newRow("wheel other name case found")
            << "wheel"
            << "MAME"
            << "pacman" << QStringList{wheel + "PacMan.png"} << wheel + "PacMan.png";
        QTest::newRow("wheel gif not a candidate")
            << "wheel"
            << "MAME"
            << "pacman" << QStringList{wheel + "pacman.gif"} << "";
        QTest::newRow("wheel missing folder") << "wheel"
                                              << "MAME"
                                              << "pacman" << QStringList{} << "";
        // A folder named pacman.png is returned as the wheel image, unlike wheelImageFiles, which
        // lists files only.
        QTest::newRow("wheel folder entry counts")
            << "wheel"
            << "MAME"
            << "pacman" << QStringList{wheel + "pacman.png/"} << wheel + "pacman.png";
        QTest::newRow("wheel name with spaces and dots")
            << "wheel"
            << "MAME"
            << "Mr. Do's Castle" << QStringList{wheel + "Mr. Do's Castle.png"}
            << wheel + "Mr. Do's Castle.png";
        // The "image:" prefix is six characters long, so lookup.mid(6) turns "image:Artwork1" into
        // the folder name "Artwork1" passed to imageURL.
        QTest::newRow("image in named folder")
            << "image:Artwork1"
            << "Snk Neo-Geo"
            << "mslug" << QStringList{"Media/Snk Neo-Geo/Images/Artwork1/mslug.jpg"}
            << "Media/Snk Neo-Geo/Images/Artwork1/mslug.jpg";
        QTest::newRow("letter") << "letter"
                                << "MAME"
                                << "A" << QStringList{"Media/MAME/Images/Letters/A.png"}
                                << "Media/MAME/Images/Letters/A.png";
        QTest::newRow("letter lower case found")
            << "letter"
            << "MAME"
            << "A" << QStringList{"Media/MAME/Images/Letters/a.png"}
            << "Media/MAME/Images/Letters/a.png";
        // A pointer lookup takes only the system, so the name column stays empty; "Main Menu" is
        // looked up like any other system.
        QTest::newRow("pointer of main menu")
            << "pointer"
            << "Main Menu"
            << "" << QStringList{"Media/Main Menu/Images/Other/Pointer.png"}
            << "Media/Main Menu/Images/Other/Pointer.png";
        QTest::newRow("pointer jpeg only")
            << "pointer"
            << "MAME"
            << "" << QStringList{"Media/MAME/Images/Other/Pointer.jpeg"}
            << "Media/MAME/Images/Other/Pointer.jpeg";
        QTest::newRow("pointer lower case found")
            << "pointer"
            << "MAME"
            << "" << QStringList{"Media/MAME/Images/Other/pointer.png"}
            << "Media/MAME/Images/Other/pointer.png";

        const QString video = "Media/MAME/Video/";
        // The video rows fix pairs of the order: mp4 before flv, flv before avi, m4v before mov,
        // with mkv found when alone and webm never found.
        QTest::newRow("video mp4 before flv")
            << "video"
            << "MAME"
            << "dkong" << QStringList{video + "dkong.flv", video + "dkong.mp4"}
            << video + "dkong.mp4";
        QTest::newRow("video flv before avi")
            << "video"
            << "MAME"
            << "dkong" << QStringList{video + "dkong.avi", video + "dkong.flv"}
            << video + "dkong.flv";
        QTest::newRow("video m4v before mov")
            << "video"
            << "MAME"
            << "dkong" << QStringList{video + "dkong.mov", video + "dkong.m4v"}
            << video + "dkong.m4v";
        QTest::newRow("video mkv last")
            << "video"
            << "MAME"
            << "dkong" << QStringList{video + "dkong.mkv"} << video + "dkong.mkv";
        QTest::newRow("video upper-case extension found")
            << "video"
            << "MAME"
            << "dkong" << QStringList{video + "dkong.MP4"} << video + "dkong.MP4";
        QTest::newRow("video webm not a candidate")
            << "video"
            << "MAME"
            << "dkong" << QStringList{video + "dkong.webm"} << "";
        // For the main-menu video the system column is empty and the name column carries the
        // system name, looked up under Media/Main Menu/Video.
        QTest::newRow("main menu video") << "mainMenuVideo"
                                         << ""
                                         << "MAME" << QStringList{"Media/Main Menu/Video/MAME.flv"}
                                         << "Media/Main Menu/Video/MAME.flv";

        const QString own = "Media/MAME/Images/Backgrounds/";
        const QString menu = "Media/Main Menu/Images/Backgrounds/";
        // Together these rows fix four stages: the game's own background, the system's default,
        // the main menu's image named after the system, then the main menu's default.
        const QStringList all = {own + "pacman.jpg", own + "default.png", menu + "MAME.png",
                                 menu + "default.png"};
        QTest::newRow("background own first") << "background"
                                              << "MAME"
                                              << "pacman" << all << own + "pacman.jpg";
        QTest::newRow("background system default before main menu's")
            << "background"
            << "MAME"
            << "dkong" << all << own + "default.png";
        QTest::newRow("background main menu's named after system")
            << "background"
            << "MAME"
            << "dkong" << QStringList{menu + "MAME.jpeg", menu + "default.png"}
            << menu + "MAME.jpeg";
        QTest::newRow("background main menu default")
            << "background"
            << "MAME"
            << "dkong" << QStringList{menu + "default.jpg"} << menu + "default.jpg";
        // A jpeg at an earlier stage wins over a png at a later stage, so extension order applies
        // only within a stage.
        QTest::newRow("background stage beats extension")
            << "background"
            << "MAME"
            << "dkong" << QStringList{own + "default.jpeg", menu + "MAME.png"}
            << own + "default.jpeg";
        QTest::newRow("background none") << "background"
                                         << "MAME"
                                         << "dkong" << QStringList{own + "default.gif"} << "";
        // A game that happens to be named MAME takes the system's own MAME.png, found at the game
        // stage, over the main menu's file of the same name.
        QTest::newRow("background of a system on the main menu")
            << "background"
            << "MAME"
            << "MAME" << QStringList{own + "MAME.png", menu + "MAME.png"} << own + "MAME.png";

        // Names from downloaded game lists never reach outside their folder or read as options.
        QTest::newRow("unsafe: parent folder")
            << "wheel"
            << "MAME"
            << "../Other/Pointer" << QStringList{"Media/MAME/Images/Other/Pointer.png"} << "";
        // Files are placed where a ".." name could land once joined into a path, and the lookup
        // must still find nothing.
        QTest::newRow("unsafe: dot dot")
            << "video"
            << "MAME"
            << ".." << QStringList{"Media/MAME/Video/...mp4", "Media/MAME/..mp4"} << "";
        // Joining "." and ".mp4" under Video/ would give exactly "Video/..mp4", which exists here
        // and must not be returned.
        QTest::newRow("unsafe: dot") << "video"
                                     << "MAME"
                                     << "." << QStringList{"Media/MAME/Video/..mp4"} << "";
        // An empty name would make the candidate ".png", a hidden file that exists here; it must
        // not be returned.
        QTest::newRow("unsafe: empty") << "wheel"
                                       << "MAME"
                                       << "" << QStringList{wheel + ".png"} << "";
        QTest::newRow("unsafe: slash")
            << "wheel"
            << "MAME"
            << "sub/pacman" << QStringList{wheel + "sub/pacman.png"} << "";
        QTest::newRow("unsafe: option") << "wheel"
                                        << "MAME"
                                        << "-help" << QStringList{wheel + "-help.png"} << "";
        // The name holds a NUL after "pac"; a lookup that stopped at the NUL would find pac.png,
        // and it must not.
        QTest::newRow("unsafe: nul")
            << "wheel"
            << "MAME" << QString("pac") + QChar(0) + "man" << QStringList{wheel + "pac.png"} << "";
        // An unsafe name skips the game stage only; the search carries on to the system default.
        // That default also outranks the main menu's MAME.png planted at the path the name points
        // to.
        QTest::newRow("unsafe: background name falls to default")
            << "background"
            << "MAME"
            << "../../Main Menu/Images/Backgrounds/MAME"
            << QStringList{menu + "MAME.png", own + "default.png"} << own + "default.png";
    }
    void lookup()
    {
        QFETCH(QString, lookup);
        QFETCH(QString, system);
        QFETCH(QString, name);
        QFETCH(QStringList, files);
        QFETCH(QString, expected);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        for (const QString &file : files) {
            if (file.endsWith(u'/'))
                QVERIFY(QDir().mkpath(dir.filePath(file)));
            else
                makeFile(dir.filePath(file));
        }
        // A new listing cache for every row, so no listing read for one tree answers another.
        const HyperSpinLibrary library(dir.path(), std::make_shared<FolderListingCache>());
        QUrl url;
        if (lookup == u"wheel")
            url = library.wheelImageURL(system, name);
        else if (lookup.startsWith(u"image:"))
            url = library.imageURL(system, name, lookup.mid(6));
        else if (lookup == u"letter")
            url = library.letterImageURL(system, name);
        else if (lookup == u"pointer")
            url = library.pointerImageURL(system);
        else if (lookup == u"video")
            url = library.videoURL(system, name);
        else if (lookup == u"mainMenuVideo")
            url = library.mainMenuVideoURL(name);
        else if (lookup == u"background")
            url = library.backgroundURL(system, name);
        else
            QFAIL("unknown lookup");

        // An expected empty path means the URL itself must be empty; the message prints whatever
        // was returned instead.
        if (expected.isEmpty()) {
            QVERIFY2(url.isEmpty(), qPrintable(url.toString()));
        } else {
            QVERIFY(url.isLocalFile());
            // Both sides go through cleanPath, so doubled or trailing separators do not make equal
            // paths differ.
            QCOMPARE(QDir::cleanPath(url.toLocalFile()), QDir::cleanPath(dir.filePath(expected)));
        }
    }

    // A name is accepted unless it is empty, "." or "..", holds a slash or a NUL, or begins with a
    // dash; a leading dot alone, or "...", is accepted.
    void safeName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("safe");
        QTest::newRow("ordinary") << "sf2" << true;
        QTest::newRow("spaces and punctuation") << "Mr. Do's Castle (1983)" << true;
        QTest::newRow("dash inside") << "Pac-Man" << true;
        QTest::newRow("leading dot") << ".hidden" << true;
        QTest::newRow("three dots") << "..." << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("dot") << "." << false;
        QTest::newRow("dot dot") << ".." << false;
        QTest::newRow("slash") << "a/b" << false;
        QTest::newRow("trailing slash") << "a/" << false;
        QTest::newRow("nul") << QString("a") + QChar(0) << false;
        QTest::newRow("leading dash") << "-rompath" << false;
    }
    void safeName()
    {
        QFETCH(QString, name);
        QFETCH(bool, safe);
        QCOMPARE(isSafeGameName(name), safe);
    }

    void loadGames_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("names");
        const QString list = "Databases/MAME/MAME.xml";
        // Games whose enabled element reads "no" or "0" are dropped; the others keep their file
        // order, so b comes before d.
        QTest::newRow("enabled games in file order")
            << list
            << QByteArray("<menu><game name=\"b\"/><game name=\"a\"><enabled>no</enabled></game>"
                          "<game name=\"c\"><enabled>0</enabled></game><game name=\"d\"/></menu>")
            << QStringList{"b", "d"};
        // An empty path creates nothing, so the list file is simply absent.
        QTest::newRow("missing file") << QString() << QByteArray() << QStringList{};
        QTest::newRow("folder instead of file") << list + "/" << QByteArray() << QStringList{};
        QTest::newRow("file name in other case")
            << "Databases/MAME/mame.xml" << QByteArray("<menu><game name=\"a\"/></menu>")
            << QStringList{"a"};
        // The list is only looked for inside a folder named after the system, so MAME.xml placed
        // directly under Databases is not read.
        QTest::newRow("list in wrong folder")
            << "Databases/MAME.xml" << QByteArray("<menu><game name=\"a\"/></menu>")
            << QStringList{};
        // The games read before the XML breaks off are kept; the cut-off game d is dropped, and c
        // counts even though its element is empty.
        QTest::newRow("breaks off midway")
            << list
            << QByteArray("<menu><game name=\"a\"/><game name=\"b\"><enabled>no</enabled></game>"
                          "<game name=\"c\"></game><game name=\"d\"><descr")
            << QStringList{"a", "c"};
        QTest::newRow("empty file") << list << QByteArray() << QStringList{};
        // The description holds bytes that are not valid UTF-8, and both games must still be read.
        QTest::newRow("latin-1 list")
            << list
            << QByteArray("<menu><game name=\"a\"><description>\xC9t\xE9</description>"
                          "</game><game name=\"b\"/></menu>")
            << QStringList{"a", "b"};
    }
    void loadGames()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, content);
        QFETCH(QStringList, names);
        QTemporaryDir dir;
        // A trailing slash makes a folder at the list's path; otherwise a non-empty path makes the
        // file with the row's content.
        if (path.endsWith(u'/'))
            QVERIFY(QDir().mkpath(dir.filePath(path)));
        else if (!path.isEmpty())
            makeFile(dir.filePath(path), content);
        QStringList read;
        for (const Game &game :
             HyperSpinLibrary(dir.path(), std::make_shared<FolderListingCache>()).loadGames("MAME"))
            read << game.name;
        QCOMPARE(read, names);
    }

    void unreadableList()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("Databases/MAME/MAME.xml");
        makeFile(path, "<menu><game name=\"a\"/></menu>");
        // Only write permission for the owner is left, so a normal user can no longer open the
        // file for reading.
        QVERIFY(QFile::setPermissions(path, QFile::WriteOwner));
        QFile probe(path);
        // If the file can still be read, as it can for a user who reads every file, the test
        // cannot show anything and is skipped.
        if (probe.open(QIODevice::ReadOnly))
            QSKIP("running with rights that read any file");
        QCOMPARE(HyperSpinLibrary(dir.path(), std::make_shared<FolderListingCache>())
                     .loadGames("MAME")
                     .size(),
                 0);
    }

    void romsFolder_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::newRow("arcade") << "MAME";
        QTest::newRow("with spaces and dash") << "Snk - Neo Geo";
    }
    void romsFolder()
    {
        QFETCH(QString, folder);
        // romsFolder is static and needs no library; the URL points under the home folder.
        const QUrl url = HyperSpinLibrary::romsFolder(folder);
        QVERIFY(url.isLocalFile());
        // The trailing slash is part of the expected local path.
        QCOMPARE(url.toLocalFile(), QDir::homePath() + "/Zephyrola/Roms/" + folder + "/");
        QVERIFY(!QFileInfo::exists(url.toLocalFile())); // creates nothing
    }

    void defaultRoot()
    {
        // Built without a root, the library uses Zephyrola under the real home folder.
        const HyperSpinLibrary library(std::make_shared<FolderListingCache>());
        QCOMPARE(library.rootPath(), QDir::homePath() + "/Zephyrola");
        // Each call looks again: a file made after the first lookup is found by the next.
        QVERIFY(library.wheelImageURL("MAME", "pacman").isEmpty());
        // This file is written into the real home folder, not into a temporary directory.
        makeFile(library.rootPath() + "/Media/MAME/Images/Wheel/pacman.png");
        QVERIFY(!library.wheelImageURL("MAME", "pacman").isEmpty());
    }
};

ZEPHYROLA_TEST_MAIN(TestLibrary)
#include "tst_library.moc"
