/*
 * Drives the theme editor model end to end against throwaway libraries made under the test home.
 * Each test lays out Media/<system>/Themes packages, and optional game lists under Databases, then
 * builds a model on the shared picture cache, theme loader and editor worker. It then checks
 * listing, search, opening, saving and refusals through the model's signals, its status line and
 * the files left on disk. Opening and saving answer by signal, so the helpers watch openFinished
 * and saveFinished with a spy made before the call. When an environment variable names a library,
 * the same executable runs instead as a helper editor, so a test can watch how another process's
 * work folders are treated.
 */
#include "EditorFixtures.h"
#include "ProcessorTime.h"
#include "TestMain.h"
#include "ZipForge.h"
#include "core/ImageCache.h"
#include "editor/EditorWorker.h"
#include "editor/ProcessMark.h"
#include "editor/ThemeEditorModel.h"
#include "editor/ThemePackageWriter.h"
#include "themes/ThemeLoader.h"

#include "core/HyperSpinDBParser.h"

#include <QElapsedTimer>
#include <QSignalSpy>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

using namespace zephyrola;
using namespace zephyrola::test;

namespace {

// A package's files by their paths in it.
using PackageFiles = QMap<QString, QByteArray>;

// The refusal to save theme "d" whose theme XML could not be read.
QString unreadableRefusal()
{
    // Tests compare the status line with this text exactly, curly quotes included. The refusal
    // test also compares its row's expected refusal with it to decide whether a warning must be
    // expected.
    return QString::fromUtf8("Not saved: the theme XML of \u201Cd\u201D could not be read, so its "
                             "layers are not known.");
}

// The cache the models' documents read their pictures through.
ImageCache &editorPictures()
{
    // Function-local static: built on first use and shared by every model the program makes, so it
    // outlives each test's model.
    static ImageCache pictures;
    return pictures;
}

// The theme loader of the models that need no other: on the user's folders (of the test's home).
ThemeLoader &editorThemes()
{
    // Tests that need a library root or their own caps build a local ThemeLoader instead of this
    // shared one.
    static ThemeLoader themes;
    return themes;
}

// Waits until the model has listed the selected system's themes (their titles are read off the GUI
// thread).
bool themesListed(const ThemeEditorModel &model)
{
    // qWaitFor keeps the event loop running until listing ends or 60 s pass, and returns false on
    // timeout. A plain check right after reloadSystems would race the off-thread listing.
    return QTest::qWaitFor([&] { return !model.listingThemes(); }, 60000);
}

// The editor worker of the models, one for the test program as the program has one.
EditorWorker &editorWorker()
{
    // One static worker shared by all models. newWorkerSweepsAbandonedWork builds a separate one
    // only to watch a fresh worker's first job.
    static EditorWorker worker;
    return worker;
}

// Run as a second program, on the library named in the environment: with a theme named there, an
// editor that opens it, writes its work folder on standard output and runs until it is killed;
// without one, an editor that starts, sweeps the work folders and ends.
int runEditorHelper()
{
    // The library root comes from the environment set by workOfAnotherProgramIsKept. The helper
    // shares this program's statics just as a test model does.
    ThemeEditorModel model(qEnvironmentVariable("ZEPHYROLA_EDITOR_HELPER"), &editorPictures(),
                           &editorThemes(), &editorWorker());
    const QString theme = qEnvironmentVariable("ZEPHYROLA_EDITOR_HELPER_THEME");
    // No theme named means sweep mode. Returning 0 is what the parent's sweepInAnotherProgram
    // checks for success.
    if (theme.isEmpty()) {
        EditorWorker::removeStaleWorkFolders();
        return 0;
    }
    // As in the tests, systems are loaded before a theme is opened.
    model.reloadSystems();
    // The spy exists before open, so an answer sent during the call is kept. The isEmpty check
    // skips waiting when the answer is already in, because wait would otherwise sit until the
    // timeout.
    QSignalSpy finished(&model, &ThemeEditorModel::openFinished);
    model.open(theme);
    // Exit codes 2 (no answer) and 3 (no document) end the helper without printing a folder. The
    // parent then reads an empty line and fails its isDir check.
    if (finished.isEmpty() && !finished.wait(60000))
        return 2;
    if (!model.doc())
        return 3;
    // The parent reads exactly one line and takes it as the work folder path. The flush is needed
    // because standard output to a pipe is block-buffered, and the helper then idles in exec
    // without ever filling the buffer.
    std::printf("%s\n", qPrintable(model.doc()->workFolder()));
    std::fflush(stdout);
    // The event loop keeps the helper alive, holding its document and work folder, until the
    // parent kills it.
    return QCoreApplication::exec();
}

} // namespace

// Each test runs on its own library root set by init. The only state kept is that root.
class ThemeEditorModelTest : public QObject
{
    Q_OBJECT

    QString m_root;

    QString themes(const QString &system) const { return m_root + "/Media/" + system + "/Themes"; }

    // Writes a real zip holding Theme.xml and a 40×20 Artwork1.png. The default XML places
    // artwork1 at x=5, so any test edit shows up as a change in the saved XML.
    bool package(const QString &system, const QString &file,
                 const QByteArray &xml = "<Theme><artwork1 x=\"5\"/></Theme>")
    {
        return makePackage(themes(system) + "/" + file,
                           {{"Theme.xml", xml}, {"Artwork1.png", imageBytes(40, 20)}});
    }

    // Keeps the model's order, so comparisons with these lists also check how the model sorted.
    static QStringList names(const QList<ThemeEntry> &entries, bool titles = false)
    {
        QStringList list;
        for (const ThemeEntry &entry : entries)
            list << (titles ? entry.title : entry.name);
        return list;
    }

    // Opens a theme and waits for the answer.
    static bool openAndWait(ThemeEditorModel &model, const QString &name)
    {
        // Returns the success flag carried as the signal's first argument. It returns false on a
        // 60 s timeout as well.
        QSignalSpy finished(&model, &ThemeEditorModel::openFinished);
        model.open(name);
        if (finished.isEmpty() && !finished.wait(60000))
            return false;
        return finished.first().first().toBool();
    }

    // Same pattern as openAndWait: the spy comes before save, and there is no wait if the answer
    // is already in.
    static bool saveAndWait(ThemeEditorModel &model)
    {
        QSignalSpy finished(&model, &ThemeEditorModel::saveFinished);
        model.save();
        if (finished.isEmpty() && !finished.wait(60000))
            return false;
        return finished.first().first().toBool();
    }

private slots:
    void init()
    {
        // Counts across all test functions and all data rows, because init runs before each row.
        // Every run gets a fresh Lib1, Lib2, … and earlier roots are left in place.
        static int run = 0;
        m_root = QDir::homePath() + QStringLiteral("/Lib%1").arg(++run);
        // Every library starts with a Media folder, so even a test that adds no package has an
        // empty but existing tree.
        QVERIFY(QDir().mkpath(m_root + "/Media"));
    }

    void listsSystemsWithPackages()
    {
        // Of the six entries only arcade and Sega Genesis hold a package. NES holds only a text
        // file, Empty has no Themes folder, .hidden is hidden, and file.zip is a file rather than
        // a folder. The expected order puts "Sega Genesis" before "arcade", so names sort by code
        // point with capitals first.
        QVERIFY(package("arcade", "a.zip"));
        QVERIFY(package("Sega Genesis", "SONIC.ZIP"));
        QVERIFY(writeBytes(themes("NES") + "/readme.txt", "x"));
        QVERIFY(QDir().mkpath(m_root + "/Media/Empty"));
        QVERIFY(package(".hidden", "h.zip"));
        QVERIFY(writeBytes(m_root + "/Media/file.zip", "x"));

        ThemeEditorModel model(m_root, &editorPictures(), &editorThemes(), &editorWorker());
        QSignalSpy systemsChanged(&model, &ThemeEditorModel::systemsChanged);
        model.reloadSystems();
        QVERIFY(themesListed(model));
        QCOMPARE(model.systems(), QStringList({"Sega Genesis", "arcade"}));
        // With nothing chosen, the first listed system is selected. value_or gives a comparable
        // string if the optional is empty.
        QCOMPARE(model.selectedSystem().value_or("none"), "Sega Genesis");
        // SONIC.ZIP lists as SONIC: the extension is dropped whatever its case, and the name keeps
        // its case.
        QCOMPARE(names(model.themes()), QStringList{"SONIC"});
        // One reload emits systemsChanged exactly once.
        QCOMPARE(systemsChanged.count(), 1);

        // A later reload keeps the chosen system.
        model.selectSystem("arcade");
        // A new system appears between the reloads. It must be inserted in order, "Atari" going
        // before "Sega Genesis", while the earlier choice of arcade stays selected.
        QVERIFY(package("Atari", "x.zip"));
        model.reloadSystems();
        QVERIFY(themesListed(model));
        QCOMPARE(model.systems(), QStringList({"Atari", "Sega Genesis", "arcade"}));
        QCOMPARE(model.selectedSystem().value_or("none"), "arcade");
        QCOMPARE(names(model.themes()), QStringList{"a"});
    }

    void emptyLibrary()
    {
        // The root does not exist. The reload finds nothing, and open with no system selected
        // leaves no document and sets no status message.
        ThemeEditorModel model(m_root + "/missing", &editorPictures(), &editorThemes(),
                               &editorWorker());
        model.reloadSystems();
        QVERIFY(model.systems().isEmpty());
        QVERIFY(!model.selectedSystem());
        QVERIFY(model.themes().isEmpty());
        model.open("x");
        QVERIFY(!model.doc());
        QCOMPARE(model.status(), QString());
    }

    // The list is found as the front end finds it, in any letter case (packs made on Windows), and
    // read off the GUI thread.
    void titlesFromTheGameList_data()
    {
        QTest::addColumn<QByteArray>("gameList");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("listPath");
        // The default list lives at Databases/<system>/<system>.xml. One row moves it to another
        // letter case.
        const QString listPath = "Databases/MAME/MAME.xml";
        QTest::newRow("title from the game list")
            << QByteArray("<menu><game name=\"pacman\"><description>Pac-Man</description>"
                          "</game></menu>")
            << "Pac-Man" << listPath;
        QTest::newRow("list and its folders in another letter case")
            << QByteArray("<menu>\r\n\t<game name=\"pacman\">\r\n\t\t<description>Pac-Man"
                          "</description>\r\n\t</game>\r\n</menu>\r\n")
            << "Pac-Man"
            << "databases/mame/Mame.XML";
        // The <enabled>No</enabled> flag does not stop the game's description from titling its
        // theme.
        QTest::newRow("disabled game still titles its theme")
            << QByteArray("<menu><game name=\"pacman\"><description>Pac-Man</description>"
                          "<enabled>No</enabled></game></menu>")
            << "Pac-Man" << listPath;
        // The list's "PacMan" does not match the package "pacman", so the title falls back to the
        // package name. Matching game names is case-sensitive.
        QTest::newRow("name differs in case")
            << QByteArray("<menu><game name=\"PacMan\"><description>Pac-Man</description>"
                          "</game></menu>")
            << "pacman" << listPath;
        // An empty list means no file is written, and the title is the package name.
        QTest::newRow("no game list") << QByteArray() << "pacman" << listPath;
        // The list breaks after the game element is complete. The title read before the fault
        // still counts.
        QTest::newRow("malformed after the game")
            << QByteArray("<menu><game name=\"pacman\"><description>Pac-Man</description>"
                          "</game><game")
            << "Pac-Man" << listPath;
    }
    void titlesFromTheGameList()
    {
        QFETCH(QByteArray, gameList);
        QFETCH(QString, title);
        QFETCH(QString, listPath);
        QVERIFY(package("MAME", "pacman.zip"));
        if (!gameList.isEmpty())
            QVERIFY(writeBytes(m_root + "/" + listPath, gameList));
        ThemeEditorModel model(m_root, &editorPictures(), &editorThemes(), &editorWorker());
        // Spying on filteredThemesChanged before the reload catches the single answer that
        // finishes the listing.
        QSignalSpy listed(&model, &ThemeEditorModel::filteredThemesChanged);
        model.reloadSystems();
        // The titles come from the event loop, never inside the call.
        QVERIFY(model.listingThemes());
        // Until that answer the theme list is empty, not half-filled.
        QVERIFY(model.themes().isEmpty());
        QVERIFY(listed.wait(60000));
        QVERIFY(!model.listingThemes());
        QCOMPARE(model.themes().size(), 1);
        QCOMPARE(model.themes().first().name, "pacman");
        QCOMPARE(model.themes().first().title, title);
    }

    // A game list that is no regular file, or far larger than any list, is refused without
    // blocking on it or reading it: the log says why and the themes keep their package names.
    void titlesFromARefusedGameList_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("fifo") << "fifo"
                              << "is not a regular file; it was not read.";
        QTest::newRow("folder") << "folder"
                                << "is not a regular file; it was not read.";
        QTest::newRow("over the size cap") << "large"
                                           << "is larger than 64 MB; it was not read.";
    }
    void titlesFromARefusedGameList()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        QVERIFY(package("MAME", "pacman.zip"));
        // The folder must exist so the FIFO, folder or oversized file can be made at the list's
        // path.
        QVERIFY(QDir().mkpath(m_root + "/Databases/MAME"));
        const QString path = m_root + "/Databases/MAME/MAME.xml";
        if (kind == "fifo") {
            // Opening a FIFO for reading blocks until a writer appears, so any attempt to read it
            // would hang the listing.
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (kind == "folder") {
            // A folder stands where the list file should be.
            QVERIFY(QDir().mkpath(path));
        } else {
            // A real list whose title would read "Pac-Man" is grown one byte past the parser's
            // cap. The "pacman" title expected later therefore proves the file was skipped, not
            // parsed.
            QVERIFY(writeBytes(path, "<menu><game name=\"pacman\"><description>Pac-Man"
                                     "</description></game></menu>"));
            QFile file(path);
            // resize pads with zero bytes, sparse where the file system allows. Where it cannot,
            // the row is skipped rather than failed.
            if (!file.resize(HyperSpinDBParser::kMaxFileBytes + 1))
                QSKIP("the file system cannot hold a sparse file of this size");
        }
        // Should the model block on the FIFO, a writer that closes at once frees it after a while,
        // and says so: the model must never have needed it.
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
        std::atomic<bool> freed = false;
        // Watchdog thread: if done is not set within 60 s, it records freed and opens the path for
        // writing without blocking. That open releases a reader stuck on the FIFO. For a folder it
        // fails and nothing happens; for a regular file it opens and closes without writing.
        std::thread release([&] {
            std::unique_lock lock(mutex);
            if (!finished.wait_for(lock, std::chrono::seconds(60), [&] { return done; })) {
                freed = true;
                const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0)
                    ::close(fd);
            }
        });
        // The warning must come with this exact path and reason. An expected message that never
        // arrives fails the test.
        QTest::ignoreMessage(QtWarningMsg,
                             qPrintable(QStringLiteral("Game list \"%1\" %2").arg(path, reason)));
        ThemeEditorModel model(m_root, &editorPictures(), &editorThemes(), &editorWorker());
        model.reloadSystems();
        QVERIFY(themesListed(model));
        {
            // done is set under the mutex, so the watchdog cannot check the predicate and then
            // sleep past the notification.
            std::lock_guard lock(mutex);
            done = true;
        }
        finished.notify_all();
        release.join();
        // freed is set only after the full 60 s timeout, that is, only if listing could not finish
        // on its own.
        QVERIFY2(!freed, "reading the game list blocked");
        QCOMPARE(model.themes().size(), 1);
        QCOMPARE(model.themes().first().title, "pacman");
    }

    void sortingAndSearch()
    {
        // The contents are just "x", not zips, yet six themes are listed. Listing goes by file
        // name and the .zip extension, and notes.txt is left out.
        for (const char *file :
             {"b2.zip", "B1.zip", "pacman2.zip", "zed.zip", "game10.zip", "game2.zip", "notes.txt"})
            QVERIFY(writeBytes(themes("MAME") + "/" + file, "x"));
        // Titles: zed becomes "Pac-Man", while b2 and B1 get titles that differ only in case.
        QVERIFY(writeBytes(m_root + "/Databases/MAME/MAME.xml",
                           "<menu><game name=\"zed\"><description>Pac-Man</description></game>"
                           "<game name=\"b2\"><description>Same</description></game>"
                           "<game name=\"B1\"><description>same</description></game></menu>"));
        ThemeEditorModel model(m_root, &editorPictures(), &editorThemes(), &editorWorker());
        model.reloadSystems();
        QVERIFY(themesListed(model));
        const QStringList titles = names(model.themes(), true);
        QCOMPARE(titles.size(), 6);
        // game10 sorts before game2, so digits compare as characters, not as numbers.
        QCOMPARE(titles.indexOf("game10") < titles.indexOf("game2"), true);
        QCOMPARE(titles.indexOf("Pac-Man") < titles.indexOf("pacman2"), true);
        // Titles equal but for case keep their listing order.
        const QStringList listed =
            QDir(themes("MAME")).entryList({"b2.zip", "B1.zip"}, QDir::Files, QDir::Unsorted);
        const QString firstListed = listed.first().chopped(4);
        QCOMPARE(model.themes().at(titles.indexOf(firstListed == "b2" ? "Same" : "same")).name,
                 firstListed);

        QSignalSpy filtered(&model, &ThemeEditorModel::filteredThemesChanged);
        // Each search change emits filteredThemesChanged once. "PAC" matches "Pac-Man" (zed) and
        // "pacman2" regardless of case, listed in title order.
        model.setSearch("PAC");
        QCOMPARE(filtered.count(), 1);
        QCOMPARE(names(model.filteredThemes()), QStringList({"zed", "pacman2"}));
        // A lone space is not treated as an empty search. No title contains a space, so nothing
        // matches.
        model.setSearch(" ");
        QCOMPARE(names(model.filteredThemes()), QStringList());
        model.setSearch("");
        QCOMPARE(model.filteredThemes().size(), 6);
        // filteredThemesList is the variant form of the same list: each entry is a map with a
        // "title" key, in the same order.
        QCOMPARE(model.filteredThemesList().first().toMap().value("title"), titles.first());
        model.setSearch("zz");
        // Selecting a system clears the search, even when MAME, the only system and so already
        // selected, is chosen again.
        model.selectSystem("MAME");
        QCOMPARE(model.search(), QString());
    }

    void openAndSave()
    {
        QVERIFY(package("MAME", "pacman.zip"));
        // A local loader whose library root is set lets the test check that saving drops the
        // loader's cached copy of the theme.
        ThemeLoader::Options options = ThemeLoader::defaultOptions();
        options.libraryRoot = m_root;
        ThemeLoader loader(options);
        ThemeEditorModel model(m_root, &editorPictures(), &loader, &editorWorker());
        model.reloadSystems();
        QVERIFY(openAndWait(model, "pacman"));
        QVERIFY(model.doc());
        QCOMPARE(model.doc()->themeName(), "pacman");
        QCOMPARE(model.status(), QString());
        QVERIFY(!model.busy());

        model.setSelectedLayerKey("artwork1");
        QCOMPARE(model.selectedLayerKey(), "artwork1");
        // The image was packed at 40×20, so setting a 20×10 size leaves a pending scale that the
        // save must apply to the picture itself.
        model.doc()->setCenter(QPointF(11, 12), LayerKind::artworkLayer(1));
        model.doc()->setSize(QSizeF(20, 10), LayerKind::artworkLayer(1));
        // Loading through the engine first creates the cache folder that the save is expected to
        // remove.
        QVERIFY(loader.load("MAME", "pacman", QString()));
        QVERIFY(QFileInfo(loader.cacheFolder("MAME", "pacman")).isDir());

        QVERIFY(saveAndWait(model));
        QCOMPARE(model.status(), QString::fromUtf8("Saved \u201Cpacman\u201D."));
        const QString zip = themes("MAME") + "/pacman.zip";
        QVERIFY(packageFile(zip, "Theme.xml").contains("x=\"11\" y=\"12\""));
        QCOMPARE(QImage::fromData(packageFile(zip, "Artwork1.png")).size(), QSize(20, 10));
        // After the save the pending scale is applied and cleared, while the document keeps the
        // 20×10 size.
        QVERIFY(model.doc()->pendingScale().isEmpty());
        QCOMPARE(model.doc()->size(LayerKind::artworkLayer(1)), QSizeF(20, 10));
        // The engine's copy of the theme was dropped.
        QVERIFY(!QFileInfo::exists(loader.cacheFolder("MAME", "pacman")));
        QVERIFY(!loader.cached("MAME", "pacman", QString()));
        // The save keeps the user's layer selection.
        QCOMPARE(model.selectedLayerKey(), "artwork1");

        // Saving again without edits gives the same theme XML.
        const QByteArray xml = packageFile(zip, "Theme.xml");
        QVERIFY(saveAndWait(model));
        QCOMPARE(packageFile(zip, "Theme.xml"), xml);
    }

    void failedOpeningClosesTheTheme()
    {
        // bad.zip holds plain text, so unpacking it fails and logs the expected warning.
        QVERIFY(package("MAME", "good.zip"));
        QVERIFY(writeBytes(themes("MAME") + "/bad.zip", "not a zip"));
        ThemeEditorModel model(m_root, &editorPictures(), &editorThemes(), &editorWorker());
        model.reloadSystems();
        QVERIFY(openAndWait(model, "good"));
        // A selected layer is set now so the failed open can be seen to clear it.
        model.setSelectedLayerKey("artwork1");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("could not open theme package"));
        QVERIFY(!openAndWait(model, "bad"));
        // The failed open drops the previously open "good" document and its selection instead of
        // leaving it shown.
        QVERIFY(!model.doc());
        QVERIFY(!model.selectedLayer());
        QCOMPARE(model.status(), QString::fromUtf8("Couldn't open \u201Cbad\u201D."));
        // A name with a parent-folder step is also answered with the plain "Couldn't open"
        // message.
        QVERIFY(!openAndWait(model, "../good"));
        QCOMPARE(model.status(), QString::fromUtf8("Couldn't open \u201C../good\u201D."));
    }

    void failedSaveSaysSo()
    {
        QVERIFY(package("MAME", "pacman.zip"));
        const QString zip = themes("MAME") + "/pacman.zip";
        const QByteArray hash = fileHash(zip);
        ThemeEditorModel model(m_root, &editorPictures(), &editorThemes(), &editorWorker());
        model.reloadSystems();
        QVERIFY(openAndWait(model, "pacman"));
        QTemporaryDir tools;
        ThemePackageWriter::Options options;
        // The package tool is replaced by a script that exits with status 12, so the writer's zip
        // step fails.
        options.zipProgram = writeScript(tools.path() + "/zip", "exit 12\n");
        model.setPackageTools(options);
        // An edit ensures there is something to write before the save fails.
        model.doc()->setCenter(QPointF(1, 1), LayerKind::artworkLayer(1));
        QVERIFY(!saveAndWait(model));
        QCOMPARE(model.status(), "Save failed.");
        // The unchanged hash shows that the failed save left the package as it was. The document
        // also stays open.
        QCOMPARE(fileHash(zip), hash);
        QVERIFY(model.doc());
    }

    void unwritableThemeXmlFailsTheSave()
    {
        QVERIFY(package("MAME", "pacman.zip"));
        const QString zip = themes("MAME") + "/pacman.zip";
        const QByteArray hash = fileHash(zip);
        ThemeEditorModel model(m_root, &editorPictures(), &editorThemes(), &editorWorker());
        model.reloadSystems();
        QVERIFY(openAndWait(model, "pacman"));
        // A folder where the theme XML was: the write cannot replace it.
        const QString xml = model.doc()->workDir() + "/Theme.xml";
        // Replacing the work copy of Theme.xml with a non-empty folder makes the XML write fail
        // before any packaging.
        QVERIFY(QFile::remove(xml));
        QVERIFY(QDir().mkpath(xml + "/inside"));
        QVERIFY(!saveAndWait(model));
        QCOMPARE(model.status(), "Save failed.");
        // The folder is still there, so the failed write did not remove what stood in its way.
        QVERIFY(QFileInfo(xml + "/inside").isDir());
        QCOMPARE(fileHash(zip), hash);
    }

    void upperCaseExtensionIsSavedInPlace()
    {
        QVERIFY(package("MAME", "FOO.ZIP"));
        ThemeEditorModel model(m_root, &editorPictures(), &editorThemes(), &editorWorker());
        model.reloadSystems();
        QVERIFY(themesListed(model));
        QCOMPARE(names(model.themes()), QStringList{"FOO"});
        QVERIFY(openAndWait(model, "FOO"));
        model.doc()->setCenter(QPointF(2, 3), LayerKind::artworkLayer(1));
        QVERIFY(saveAndWait(model));
        // Hidden files are listed too. Only FOO.ZIP remains: no lower-case copy and no leftover
        // ".saving" file.
        QCOMPARE(QDir(themes("MAME")).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"FOO.ZIP"});
        QVERIFY(packageFile(themes("MAME") + "/FOO.ZIP", "Theme.xml").contains("x=\"2\""));
    }

    void staleOpeningIsDropped()
    {
        QVERIFY(package("MAME", "first.zip"));
        QVERIFY(package("MAME", "second.zip"));
        ThemeEditorModel model(m_root, &editorPictures(), &editorThemes(), &editorWorker());
        model.reloadSystems();
        QSignalSpy finished(&model, &ThemeEditorModel::openFinished);
        QSignalSpy docs(&model, &ThemeEditorModel::docChanged);
        // Work folders are counted before opening, so the check below can allow exactly one new
        // folder.
        const QStringList before =
            QDir(ThemeDocument::workFoldersRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        model.open("first");
        QVERIFY(model.busy());
        // busy and the "Opening …" status are set inside the call, before any answer arrives.
        QCOMPARE(model.status(), QString::fromUtf8("Opening \u201Cfirst\u201D\u2026"));
        // The second open supersedes the first, and only its answer reaches openFinished.
        model.open("second");
        QVERIFY(finished.wait(60000));
        QCOMPARE(finished.count(), 1);
        QVERIFY(finished.first().first().toBool());
        QCOMPARE(model.doc()->themeName(), "second");
        QVERIFY(!model.busy());
        // The dropped opening's folder goes; only the shown theme's stays.
        QTRY_COMPARE_WITH_TIMEOUT(QDir(ThemeDocument::workFoldersRoot())
                                      .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                                      .size(),
                                  before.size() + 1, 30000);
        // A short extra wait gives any late answer from the dropped opening a chance to arrive.
        // The count must stay at one.
        QTest::qWait(50);
        QCOMPARE(finished.count(), 1);
    }

    void openingDoesNotBlock()
    {
        QVERIFY(package("MAME", "slow.zip"));
        ThemeEditorModel model(m_root, &editorPictures(), &editorThemes(), &editorWorker());
        model.reloadSystems();
        model.open("slow");
        // The call returns before the package is unpacked; the answer comes as a signal.
        QVERIFY(!model.doc());
        QVERIFY(model.busy());
        // A spy made after the call still catches the answer, because it arrives later through the
        // event loop.
        QSignalSpy finished(&model, &ThemeEditorModel::openFinished);
        QVERIFY(finished.wait(60000));
        QVERIFY(model.doc());
    }

    void workFoldersGoWithTheirDocuments()
    {
        QVERIFY(package("MAME", "a.zip"));
        QVERIFY(package("MAME", "b.zip"));
        ThemeEditorModel model(m_root, &editorPictures(), &editorThemes(), &editorWorker());
        model.reloadSystems();
        QVERIFY(openAndWait(model, "a"));
        const QString first = model.doc()->workFolder();
        QVERIFY(QFileInfo(first).isDir());
        QVERIFY(openAndWait(model, "b"));
        // The dropped document's folder goes; the package is untouched.
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(first), 30000);
        QVERIFY(QFileInfo(model.doc()->workFolder()).isDir());

        // Folders left by an earlier run are swept; folders of this run stay.
        const QString stale = ThemeDocument::workFoldersRoot() + "/OLD-RUN";
        QVERIFY(writeBytes(stale + "/Theme.xml", "<Theme/>"));
        // Backdating the folder, which has no owner mark, makes it look left by an earlier run.
        QVERIFY(runProgram("touch", {"-d", "2 days ago", stale}));
        EditorWorker::removeStaleWorkFolders();
        QVERIFY(!QFileInfo::exists(stale));
        QVERIFY(QFileInfo(model.doc()->workFolder()).isDir());
    }

    // A new editor worker's first job sweeps the work folders an ended program left.
    void newWorkerSweepsAbandonedWork()
    {
        const QString stale = ThemeDocument::workFoldersRoot() + "/ENDED-RUN";
        QVERIFY(writeBytes(stale + "/Theme.xml", "<Theme/>"));
        QVERIFY(runProgram("touch", {"-d", "2 days ago", stale}));
        // The sweep runs as the worker's first job on its own thread, so the test polls instead of
        // checking at once.
        EditorWorker worker;
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(stale), 30000);
    }

    // Sweeps running at once (two programs starting, or a program and its worker) take an abandoned
    // folder whole between them: what one removed first fails in the other, and neither may then
    // leave the emptied folder behind.
    void concurrentSweepsRemoveTheWholeFolder()
    {
        const QString root = ThemeDocument::workFoldersRoot();
        // Ten rounds of four simultaneous sweeps over 8 × 25 = 200 files per folder make
        // overlapping removals likely.
        for (int round = 0; round < 10; ++round) {
            const QString stale = root + QString("/ENDED-%1").arg(round);
            for (int folder = 0; folder < 8; ++folder) {
                for (int file = 0; file < 25; ++file) {
                    QVERIFY(writeBytes(stale + QString("/Part%1/File%2.png").arg(folder).arg(file),
                                       "x"));
                }
            }
            // The mark of a process that has ended.
            QVERIFY(writeBytes(stale + ".owner", "999999999.1"));
            // All four threads call the same static sweep at once on the same stale folder.
            std::vector<std::thread> sweeps;
            for (int i = 0; i < 4; ++i)
                sweeps.emplace_back([&] { EditorWorker::removeStaleWorkFolders(); });
            for (std::thread &sweep : sweeps)
                sweep.join();
            QVERIFY2(!QFileInfo::exists(stale), qPrintable(QString("round %1").arg(round)));
            // The owner mark beside the folder must go as well, not only the folder.
            QVERIFY(!QFileInfo::exists(stale + ".owner"));
        }
    }

    // A second program (another front end, a test, a benchmark) that starts an editor leaves the
    // first one's open theme alone; once the first has ended, its folder goes.
    void workOfAnotherProgramIsKept()
    {
        QVERIFY(package("MAME", "a.zip"));
        // Helpers inherit this program's environment plus the library root, which switches them to
        // helper mode in main.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ZEPHYROLA_EDITOR_HELPER", m_root);
        // Starts this executable in sweep mode. It succeeds only on a normal exit with code 0
        // within 60 s.
        const auto sweepInAnotherProgram = [&] {
            QProcess sweeper;
            sweeper.setProcessEnvironment(env);
            sweeper.start(QCoreApplication::applicationFilePath(), {});
            return sweeper.waitForFinished(60000) && sweeper.exitStatus() == QProcess::NormalExit &&
                   sweeper.exitCode() == 0;
        };
        QProcess first;
        QProcessEnvironment firstEnv = env;
        // The first helper stays running with theme "a" open and prints its work folder.
        firstEnv.insert("ZEPHYROLA_EDITOR_HELPER_THEME", "a");
        first.setProcessEnvironment(firstEnv);
        first.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(first.waitForStarted());
        // Waits for either the folder line or the helper's end. If it ended, the line read is
        // empty and the isDir check fails, printing it.
        QTRY_VERIFY_WITH_TIMEOUT(first.canReadLine() || first.state() == QProcess::NotRunning,
                                 60000);
        const QString folder = QString::fromLocal8Bit(first.readLine()).trimmed();
        QVERIFY2(QFileInfo(folder).isDir(), qPrintable(folder));

        // A sweep in another program, while the first helper is alive, must keep the helper's
        // folder.
        QVERIFY(sweepInAnotherProgram());
        QVERIFY(QFileInfo(folder).isDir());
        // An editor of this program too.
        ThemeEditorModel model(m_root, &editorPictures(), &editorThemes(), &editorWorker());
        model.reloadSystems();
        QVERIFY(openAndWait(model, "a"));
        // A sweep in this program, which has its own document open, also keeps the helper's
        // folder.
        EditorWorker::removeStaleWorkFolders();
        QVERIFY(QFileInfo(folder).isDir());

        // A killed helper cannot clean up, so its folder outlives it until the next sweep finds
        // that its owner has ended.
        first.kill();
        QVERIFY(first.waitForFinished(30000));
        QVERIFY(QFileInfo(folder).isDir());
        QVERIFY(sweepInAnotherProgram());
        QVERIFY(!QFileInfo::exists(folder));
        QVERIFY(!QFileInfo::exists(folder + ".owner"));
        // This program's own open theme stays.
        QVERIFY(QFileInfo(model.doc()->workFolder()).isDir());
    }

    // Listing a Themes folder removes what saves of programs that have ended left there, and
    // nothing else.
    void leftoversOfEndedSavesGoWhenListed()
    {
        QVERIFY(package("MAME", "a.zip"));
        QProcess ended;
        // Running `true` to completion yields the PID of a process known to have ended.
        ended.start("true", {});
        QVERIFY(ended.waitForStarted());
        const qint64 endedPid = ended.processId();
        QVERIFY(ended.waitForFinished());
        const QString own = ProcessMark::current();
        // Same first field as this process's mark, with the second field one higher. The test
        // expects such a mark to count as ended.
        const QString reused =
            own.section('.', 0, 0) + "." + QString::number(own.section('.', 1).toLongLong() + 1);
        const QString folder = themes("MAME");
        // Leftovers expected to go: one from the ended PID, one with the altered mark, and one
        // whose package name is in upper case.
        const QStringList gone = {".a.zip.saving-" + QString::number(endedPid) + ".12345-abc",
                                  ".a.zip.saving-" + reused + "-abd",
                                  ".A.ZIP.saving-0000000000abc"};
        // Kept: this process's own save in progress, a leftover beside a non-zip file even though
        // its PID has ended, and the package itself.
        const QStringList kept = {".a.zip.saving-" + own + "-abe",
                                  ".notes.txt.saving-" + QString::number(endedPid) + ".1-x",
                                  "a.zip"};
        // mid(0, 2) skips "a.zip", which package() already wrote; writing it here would overwrite
        // the real package.
        for (const QString &name : gone + kept.mid(0, 2))
            QVERIFY(writeBytes(folder + "/" + name, "PK partial"));
        ThemeEditorModel model(m_root, &editorPictures(), &editorThemes(), &editorWorker());
        model.reloadSystems();
        QVERIFY(themesListed(model));
        QCOMPARE(names(model.themes()), QStringList{"a"});
        // Hidden is needed because every leftover name starts with a dot.
        QStringList left = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        left.sort();
        QStringList expected = kept;
        expected.sort();
        QCOMPARE(left, expected);
    }

    // Closing the editor while a save runs does not wait for it: the save goes on, replaces the
    // package whole and lets go of the work folder afterwards.
    void closingDuringASaveDoesNotWait()
    {
        QVERIFY(package("MAME", "a.zip"));
        const QString zip = themes("MAME") + "/a.zip";
        const QByteArray hash = fileHash(zip);
        QTemporaryDir tools;
        const QString started = tools.path() + "/started", go = tools.path() + "/go";
        ThemePackageWriter::Options options;
        // The fake zip records that it started, waits until the go file exists and then runs the
        // real zip. This holds the save at a known point while the model is deleted.
        options.zipProgram =
            writeScript(tools.path() + "/zip",
                        "touch '" + started.toUtf8() + "'\nwhile [ ! -e '" + go.toUtf8() +
                            "' ]; do sleep 0.05; done\nexec /usr/bin/zip \"$@\"\n");
        // Made on the heap so the test controls exactly when the model is destroyed.
        auto *model =
            new ThemeEditorModel(m_root, &editorPictures(), &editorThemes(), &editorWorker());
        model->setPackageTools(options);
        model->reloadSystems();
        QVERIFY(openAndWait(*model, "a"));
        const QString work = model->doc()->workFolder();
        model->doc()->setCenter(QPointF(77, 88), LayerKind::artworkLayer(1));
        model->save();
        // Waits until the save has reached the zip step, so the deletion below happens mid-save.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(started), 60000);

        // Should closing wait for the save, the zip is let go after a while so the test can end,
        // and that is noted: closing must never have needed it.
        std::mutex mutex;
        std::condition_variable released;
        bool done = false;
        std::atomic<bool> letGo = false;
        // If done does not arrive within 30 s, letGo records that closing blocked. In every case
        // the go file is then written so the held zip can finish.
        std::thread watchdog([&] {
            std::unique_lock lock(mutex);
            if (!released.wait_for(lock, std::chrono::seconds(30), [&] { return done; }))
                letGo = true;
            writeBytes(go, "");
        });
        // Must return while zip is still held. If it waited for the save, only the watchdog's go
        // file would free it, after 30 s.
        delete model;
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        released.notify_one();
        watchdog.join();
        QVERIFY2(!letGo, "closing waited for the save");

        // The package changes after the model is gone, so the save outlived its model.
        QTRY_VERIFY_WITH_TIMEOUT(fileHash(zip) != hash, 60000);
        // The replaced package holds exactly the two entries, so it was written whole.
        QCOMPARE(packageListing(zip), QStringList({"Artwork1.png", "Theme.xml"}));
        QVERIFY(packageFile(zip, "Theme.xml").contains("x=\"77\" y=\"88\""));
        // The work folder is removed once the save has finished.
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(work), 30000);
    }

    void damagedThemeXmlIsNeverSavedOver_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<QString>("unread");        // titles of the layers not read
        QTest::addColumn<QStringList>("toReplace"); // what the user gives anew so saving may go on
        QTest::addColumn<QStringList>("toDelete");  // ... and deletes
        QTest::addColumn<QStringList>("saved");     // the layer elements the saved package holds
        // The bare ampersand in artwork2's attribute stops reading there. artwork1 is kept,
        // artwork2 and the video window are unread, and the user replaces one and deletes the
        // other. The saved artwork2 gets its attributes from the import (x="512"), not from the
        // damaged text.
        QTest::newRow("unescaped ampersand")
            << QByteArray("<Theme><artwork1 x=\"1\"/><artwork2 x=\"2\" type=\"a & b\"/>"
                          "<video x=\"3\"/></Theme>")
            << "Artwork 2, Video Window" << QStringList{"artwork2"} << QStringList{"video"}
            << QStringList{"<artwork1 x=\"1\" />", "<artwork2 x=\"512\""};
        // The entity declarations are refused as a whole, so neither layer is read. Replacing
        // artwork1 and deleting artwork2 lets the save go on.
        QTest::newRow("entity-expansion bomb")
            << QByteArray("<?xml version=\"1.0\"?>\n<!DOCTYPE Theme [\n"
                          "<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">\n"
                          "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">\n"
                          "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">\n"
                          "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">\n"
                          "]>\n<Theme><artwork1 x=\"1\" type=\"&d;&d;&d;&d;&d;&d;&d;&d;\"/>"
                          "<artwork2 x=\"2\"/></Theme>")
            << "Artwork 1, Artwork 2" << QStringList{"artwork1"} << QStringList{"artwork2"}
            << QStringList{"<artwork1 x=\"512\""};
        // The file ends inside artwork2. Only that layer is unread, and deleting it is enough.
        QTest::newRow("truncated")
            << QByteArray("<Theme><artwork1 x=\"1\"/><video x=\"3\" y=\"4\"/><artwork2 x=\"2\"")
            << "Artwork 2" << QStringList{} << QStringList{"artwork2"}
            << QStringList{"<video x=\"3\" y=\"4\" />", "<artwork1 x=\"1\" />"};
        // The fault comes only at the closing tag, after every layer was read. There is nothing
        // unread and nothing to do before saving.
        QTest::newRow("fault after the last layer")
            << QByteArray("<Theme><artwork1 x=\"1\"/></Them>") << QString() << QStringList{}
            << QStringList{} << QStringList{"<artwork1 x=\"1\" />"};
        // Laid out as real themes are: one element per line.
        QTest::newRow("CRLF and tabs, unescaped ampersand in the last layer")
            << QByteArray("<Theme>\r\n\t<video x=\"3\" w=\"650\" h=\"360\"/>\r\n"
                          "\t<artwork1 x=\"1\"/>\r\n"
                          "\t<artwork2 x=\"2\" type=\"grow b&ounce\"/>\r\n</Theme>\r\n")
            << "Artwork 2" << QStringList{"artwork2"} << QStringList{}
            << QStringList{"<video x=\"3\" w=\"650\" h=\"360\" />", "<artwork1 x=\"1\" />",
                           "<artwork2 x=\"512\""};
        // The capitalised <Artwork2> with a bare ampersand hides both it and artwork3. Both must
        // be deleted, and only artwork1 is saved.
        QTest::newRow("LF, unescaped ampersand in the middle layer")
            << QByteArray(
                   "<Theme>\n    <artwork1 x=\"1\"/>\n    <Artwork2 x=\"2\" type=\"a & b\"/>\n"
                   "    <artwork3 x=\"3\"/>\n</Theme>\n")
            << "Artwork 2, Artwork 3" << QStringList{} << QStringList{"artwork2", "artwork3"}
            << QStringList{"<artwork1 x=\"1\" />"};
    }
    void damagedThemeXmlIsNeverSavedOver()
    {
        QFETCH(QByteArray, xml);
        QFETCH(QString, unread);
        QFETCH(QStringList, toReplace);
        QFETCH(QStringList, toDelete);
        QFETCH(QStringList, saved);
        // The row's XML is packed as d.zip beside a normal Artwork1.png.
        QVERIFY(package("MAME", "d.zip", xml));
        const QString zip = themes("MAME") + "/d.zip";
        const QByteArray hash = fileHash(zip);
        ThemeEditorModel model(m_root, &editorPictures(), &editorThemes(), &editorWorker());
        model.reloadSystems();
        QVERIFY(openAndWait(model, "d"));
        // The status line names the fault and what was not read.
        const QString opened =
            QString::fromUtf8("Opened \u201Cd\u201D with a damaged theme XML (line ");
        QVERIFY2(model.status().startsWith(opened), qPrintable(model.status()));
        if (!unread.isEmpty()) {
            QVERIFY2(model.status().contains("Not read: " + unread + ";"),
                     qPrintable(model.status()));
            // Saving now would lose those layers: refused with a message, the package untouched.
            QVERIFY(!saveAndWait(model));
            QVERIFY2(model.status().startsWith("Not saved: ") && model.status().contains(unread),
                     qPrintable(model.status()));
            QCOMPARE(fileHash(zip), hash);
            // Each layer given anew or deleted by the user is no longer in the way.
            QTemporaryDir pick;
            QVERIFY(writeBytes(pick.path() + "/new.png", imageBytes(10, 10)));
            for (const QString &key : toReplace)
                QVERIFY(model.importImage(key, QUrl::fromLocalFile(pick.path() + "/new.png")));
            for (const QString &key : toDelete) {
                // Before each deletion at least one unread layer remains, so the refusal still
                // stands. Only the last deletion lifts it.
                QVERIFY(!model.doc()->saveRefusal().isEmpty());
                QVERIFY(model.doc()->deleteLayerKey(key));
            }
        }
        QCOMPARE(model.doc()->saveRefusal(), QString());
        QVERIFY2(saveAndWait(model), qPrintable(model.status()));
        const QByteArray written = packageFile(zip, "Theme.xml");
        for (const QString &line : saved)
            QVERIFY2(written.contains(line.toUtf8()), written.constData());
        // Counting layer elements makes sure that no deleted layer and no layer beyond the
        // expected ones was written.
        QCOMPARE(written.count("<artwork") + written.count("<video"), saved.size());
    }

    // A theme XML that cannot be read at all, or one whose damage hides elements the editor cannot
    // give anew, is never saved over: the save is refused with the reason, the package untouched.
    void unreadableThemeXmlIsNeverSavedOver_data()
    {
        QTest::addColumn<PackageFiles>("files");
        QTest::addColumn<QString>("openedEnd"); // how the status after opening ends
        QTest::addColumn<QString>("refusal");
        const QString unreadable = unreadableRefusal();
        // Not XML at all: nothing can be read, so the refusal cannot be lifted.
        QTest::newRow("not XML") << PackageFiles{{"Theme.xml",
                                                  "HyperSpin theme\r\nartwork1 x=380 y=120\r\n"},
                                                 {"Artwork1.png", imageBytes(40, 20)}}
                                 << "It cannot be saved." << unreadable;
        // Theme.xml is a folder inside the package, so there is no file to read.
        QTest::newRow("a folder where the file should be")
            << PackageFiles{{"Theme.xml/readme.txt", "x"}, {"Artwork1.png", imageBytes(40, 20)}}
            << "It cannot be saved." << unreadable;
        // The damage lies in <sound> and <Info>, which come after the layers. artwork1 is read,
        // but the editor cannot give those elements anew, so the refusal asks for the file to be
        // mended.
        QTest::newRow("CRLF, fault in an element after the layers")
            << PackageFiles{{"Theme.xml",
                             "<Theme>\r\n\t<artwork1 x=\"1\"/>\r\n"
                             "\t<sound file=\"rock&roll.mp3\"/>\r\n\t<Info a=\"b\"/>\r\n"
                             "</Theme>\r\n"},
                            {"Artwork1.png", imageBytes(40, 20)}}
            << "Not read: <sound>, <Info>; it cannot be saved until the file is mended."
            << QString::fromUtf8("Not saved: the damaged theme XML of \u201Cd\u201D did not give "
                                 "<sound>, <Info>, which a save would lose. Mend the file first.");
    }
    void unreadableThemeXmlIsNeverSavedOver()
    {
        QFETCH(PackageFiles, files);
        QFETCH(QString, openedEnd);
        QFETCH(QString, refusal);
        const QString zip = themes("MAME") + "/d.zip";
        QVERIFY(makePackage(zip, files));
        const QByteArray hash = fileHash(zip);
        ThemeEditorModel model(m_root, &editorPictures(), &editorThemes(), &editorWorker());
        model.reloadSystems();
        // Only the wholly unreadable rows log a warning. The row with damaged elements opens
        // without one.
        if (refusal == unreadableRefusal())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("theme XML not read"));
        QVERIFY(openAndWait(model, "d"));
        QVERIFY2(model.status().startsWith(
                     QString::fromUtf8("Opened \u201Cd\u201D with a damaged theme XML (")) &&
                     model.status().endsWith(openedEnd),
                 qPrintable(model.status()));
        QVERIFY(!saveAndWait(model));
        QCOMPARE(model.status(), refusal);
        // Deleting every layer read changes nothing.
        model.doc()->deleteLayerKey("artwork1");
        QVERIFY(!saveAndWait(model));
        QCOMPARE(model.status(), refusal);
        QCOMPARE(fileHash(zip), hash);
    }

    // A package that unpacks to more than it claims, or to more than the cap, is refused with the
    // reason in the status line.
    void packageOverItsClaimIsRefusedWithTheReason_data()
    {
        // -1 asks the forger to declare the entry's true size.
        QTest::addColumn<qint64>("declared");    // what the theme XML entry claims; -1: the truth
        QTest::addColumn<qint64>("maxUnpacked"); // the loader's cap on unpacked bytes
        QTest::addColumn<QString>("reason");
        // The entry claims 2048 bytes but inflates to about 3 MB. The 256 MB cap is far above
        // that, so only the false claim can cause the refusal.
        QTest::newRow("theme XML inflating past its claim")
            << qint64(2048) << qint64(256) * 1024 * 1024
            << QString::fromUtf8("\u201CTheme.xml\u201D in it unpacks to more than it declares");
        // The size is claimed truthfully, but the 1 MB cap is below the roughly 3 MB the entry
        // unpacks to.
        QTest::newRow("package over the cap, claimed honestly")
            << qint64(-1) << qint64(1024) * 1024 << QString("it unpacks to more than 1 MB");
    }
    void packageOverItsClaimIsRefusedWithTheReason()
    {
        QFETCH(qint64, declared);
        QFETCH(qint64, maxUnpacked);
        QFETCH(QString, reason);
        // 3 MB of theme XML, under the theme XML cap, deflated to a few KB.
        QByteArray xml = "<Theme>\r\n\t<artwork1 x=\"1\"/>\r\n<!--";
        xml += QByteArray(3 * 1024 * 1024, 'x') + "-->\r\n</Theme>\r\n";
        ForgeEntry entry{"Theme.xml", xml, true, declared};
        const QByteArray archive = forgeZip({entry});
        // The 3 MB run of 'x' compresses to under 64 KB, so the package is small on disk but large
        // when unpacked.
        QVERIFY(archive.size() < 64 * 1024);
        QVERIFY(writeBytes(themes("MAME") + "/t.zip", archive));
        ThemeLoader::Options options = ThemeLoader::defaultOptions();
        options.libraryRoot = m_root;
        options.maxUnpackedBytes = maxUnpacked;
        ThemeLoader loader(options);
        ThemeEditorModel model(m_root, &editorPictures(), &loader, &editorWorker());
        model.reloadSystems();
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("could not open theme package"));
        QVERIFY(!openAndWait(model, "t"));
        QVERIFY(!model.doc());
        // The status is "Couldn't open “t”: " followed by the row's reason and a full stop.
        QCOMPARE(model.status(), QString::fromUtf8("Couldn't open \u201Ct\u201D: ") + reason + ".");
    }

    void oversizedThemeXmlIsRefused()
    {
        // A 90 MB theme XML, far above the 4 MB cap named in the expected status.
        QVERIFY(makeLargeXmlPackage(themes("MAME") + "/big.zip", "Theme.xml",
                                    qint64(90) * 1024 * 1024, "<Theme>", "<artwork1 x=\"1\">"));
        ThemeEditorModel model(m_root, &editorPictures(), &editorThemes(), &editorWorker());
        model.reloadSystems();
        // Refused at once, reading none of the text: little processor time, which a loaded
        // machine does not stretch.
        const qint64 cpuBefore = processProcessorMs();
        QVERIFY(!openAndWait(model, "big"));
        const qint64 cpu = processProcessorMs() - cpuBefore;
        // Less than one second of processor time means the oversized text was refused without
        // being inflated or parsed.
        QVERIFY2(cpu < 1000, qPrintable(QString::number(cpu)));
        QCOMPARE(model.status(), QString::fromUtf8("Couldn't open \u201Cbig\u201D: its theme XML "
                                                   "is larger than 4 MB."));
        QVERIFY(!model.doc());
    }

    // The editor opens a package within the caps of the theme loader it is given, so it never
    // opens what the front end would refuse to read.
    void openingKeepsToTheLoadersCaps_data()
    {
        QTest::addColumn<qint64>("maxXml");
        QTest::addColumn<int>("maxEntries");
        QTest::addColumn<int>("xmlBytes");
        QTest::addColumn<int>("extraFiles");
        QTest::addColumn<QString>("status"); // empty: opened
        // Within the caps: a 2048-byte XML under the 4096-byte cap, and 2 + 3 = 5 entries under
        // the limit of 10.
        QTest::newRow("within the caps") << qint64(4096) << 10 << 2048 << 3 << QString();
        // The 2048-byte XML is over the 1 KB cap, and the status gives that reason.
        QTest::newRow("theme XML over the loader's cap")
            << qint64(1024) << 10 << 2048 << 0
            << QString::fromUtf8("Couldn't open \u201Ct\u201D: its theme XML is larger than 1 KB.");
        // 2 + 6 = 8 entries are over the limit of 5. The status then gives no reason.
        QTest::newRow("more entries than the loader allows")
            << qint64(4096) << 5 << 100 << 6 << QString::fromUtf8("Couldn't open \u201Ct\u201D.");
    }
    void openingKeepsToTheLoadersCaps()
    {
        QFETCH(qint64, maxXml);
        QFETCH(int, maxEntries);
        QFETCH(int, xmlBytes);
        QFETCH(int, extraFiles);
        QFETCH(QString, status);
        const QByteArray head = "<Theme><artwork1 x=\"5\"/><!--";
        const QByteArray tail = "--></Theme>";
        // The XML is padded to exactly xmlBytes with a comment. The head is 28 bytes and the tail
        // 11, so a 2048-byte row gets 2009 'x's and the 100-byte row gets 61.
        QMap<QString, QByteArray> files{
            {"Theme.xml", head + QByteArray(xmlBytes - head.size() - tail.size(), 'x') + tail},
            {"Artwork1.png", imageBytes(40, 20)}};
        for (int i = 0; i < extraFiles; ++i)
            files.insert(QStringLiteral("extra%1.txt").arg(i), "text");
        QVERIFY(makePackage(themes("MAME") + "/t.zip", files));
        ThemeLoader::Options options = ThemeLoader::defaultOptions();
        options.libraryRoot = m_root;
        options.maxThemeXmlBytes = maxXml;
        options.maxEntries = maxEntries;
        ThemeLoader loader(options);
        ThemeEditorModel model(m_root, &editorPictures(), &loader, &editorWorker());
        model.reloadSystems();
        // Success is expected exactly when the row expects an empty status.
        QCOMPARE(openAndWait(model, "t"), status.isEmpty());
        QCOMPARE(model.status(), status);
        QCOMPARE(model.doc() != nullptr, status.isEmpty());
    }

    void newModelStartsEmpty()
    {
        QVERIFY(package("MAME", "a.zip"));
        {
            // The first model ends this scope with a search set and a theme open.
            ThemeEditorModel model(m_root, &editorPictures(), &editorThemes(), &editorWorker());
            model.reloadSystems();
            model.setSearch("a");
            QVERIFY(openAndWait(model, "a"));
        }
        // A new model takes nothing over from the old one: no document, no search and no selection
        // until it reloads.
        ThemeEditorModel model(m_root, &editorPictures(), &editorThemes(), &editorWorker());
        QVERIFY(!model.doc());
        QVERIFY(model.search().isEmpty());
        QVERIFY(!model.selectedSystem());
        model.reloadSystems();
        // The reload selects the only system but does not reopen the earlier theme.
        QCOMPARE(model.selectedSystem().value_or(""), "MAME");
        QVERIFY(!model.doc());
    }
};

int main(int argc, char **argv)
{
    // Helper mode, set by workOfAnotherProgramIsKept. It runs with no test home and no test
    // object, only the application its model needs.
    if (qEnvironmentVariableIsSet("ZEPHYROLA_EDITOR_HELPER")) {
        QGuiApplication app(argc, argv);
        return runEditorHelper();
    }
    zephyrola::test::TestHome testHome;
    QGuiApplication app(argc, argv);
    app.setOrganizationName("zephyrola");
    app.setApplicationName("Zephyrola");
    ThemeEditorModelTest test;
    // Records this source file's folder, so that test data paths can be found relative to it.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_themeeditormodel.moc"
