/*
 * Tests how AppState chooses the pointer, preview video, background image and theme for the main
 * menu and for game lists from files in a temporary library. MediaHarness wires a real ThemeLoader
 * to that library and holds FLV conversion requests until a test answers them. mediaFlow covers
 * lookup and fallback on the menu, on games and on an empty game list. flvConvertsWhileSelected
 * and realConversion check that a finished conversion refreshes media only while its game is still
 * selected. staleThemeIsDropped feeds theme answers out of order through a hand-made ThemeSource.
 */
#include "TestMain.h"
#include "core/FolderListingCache.h"
#include "core/VideoConversionManager.h"

#include "app/AppWiring.h"

#include "../state/StateFixture.h"
#include "core/BuiltInSystem.h"
#include "themes/ThemeLoader.h"

#include <QProcess>
#include <QSignalSpy>

#include <thread>

using namespace zephyrola;
using namespace zephyrola::test;

namespace {

// One recorded conversion: the FLV found, and the callback that a test calls with an MP4 URL to
// finish it.
struct ConversionRequest
{
    QUrl flv;
    std::function<void(const QUrl &)> done;
};

// One state over its own library, with the real theme loader pointed at that library and FLV
// conversions recorded for the test to finish.
struct MediaHarness
{
    // Members are built in declaration order, so library already exists when themeOptions and
    // AppState read its root.
    explicit MediaHarness(const QSet<QString> &disabled = {})
        : settings(makeSettings(disabled, false)),
          themes(std::make_unique<ThemeLoader>(themeOptions(library))),
          state(std::make_unique<AppState>(settings.get(), library.root(),
                                           std::make_shared<FolderListingCache>()))
    {
        // A no-op prefetcher keeps prefetch work out of these tests.
        state->setPrefetcher([](const QList<QUrl> &) {});
        state->setThemeSource(themeSource(*themes));
        // The converter only records the request and captures this, so the harness must stay in
        // place while state lives.
        state->setPreviewConverter([this](const QUrl &flv, std::function<void(const QUrl &)> done) {
            conversions.append({flv, std::move(done)});
        });
    }

    // A theme package made with the real zip tool: a background and, when asked, a video window.
    void writeTheme(const QString &relativeZip, bool videoWindow) const
    {
        // Each zip path gets its own staging folder beside the library, keyed by its hash. The
        // folder is cleared first so files from an earlier theme are not zipped in.
        const QString staging = library.path("../staging-" + QString::number(qHash(relativeZip)));
        QDir(staging).removeRecursively();
        QDir().mkpath(staging);
        QImage background(64, 48, QImage::Format_RGB32);
        background.fill(Qt::darkBlue);
        QVERIFY(background.save(staging + "/Background.png"));
        QFile xml(staging + "/Theme.xml");
        QVERIFY(xml.open(QIODevice::WriteOnly));
        // The video element is written only when asked; the FLV tests check for it with
        // hasVideoWindow().
        xml.write(videoWindow ? "<Theme><video x=\"512\" y=\"384\" w=\"320\" h=\"240\"/></Theme>\n"
                              : "<Theme></Theme>\n");
        xml.close();
        const QString zip = library.path(relativeZip);
        QDir().mkpath(QFileInfo(zip).absolutePath());
        QProcess process;
        process.setWorkingDirectory(staging);
        // zip runs inside the staging folder on ".", so the archive entries sit at its root
        // without the staging path.
        process.start("zip", {"-q", "-r", zip, "."});
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 0);
    }

    // Polls for up to 10 s until no theme build is outstanding.
    void waitForTheme() const { QTRY_VERIFY_WITH_TIMEOUT(!state->themePending(), 10000); }

    static ThemeLoader::Options themeOptions(const LibraryFixture &library)
    {
        ThemeLoader::Options options = ThemeLoader::defaultOptions();
        options.libraryRoot = library.root();
        // The theme cache lives outside the library root, so media lookups never see it.
        options.cacheRoot = library.path("../theme-cache");
        return options;
    }

    LibraryFixture library;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<ThemeLoader> themes; // goes after the state that asks it
    // Declared last, so it is destroyed first, before the loader and settings it uses.
    std::unique_ptr<AppState> state;
    QList<ConversionRequest> conversions;
};

// An empty URL maps to "", so rows expect an empty string for nothing published; other URLs become
// paths relative to the root, as written in the rows.
QString relative(const LibraryFixture &library, const QUrl &url)
{
    if (url.isEmpty())
        return {};
    return QDir(library.root()).relativeFilePath(url.toLocalFile());
}

} // namespace

class TestAppStateMedia : public QObject
{
    Q_OBJECT

private slots:
    void mediaFlow_data();
    void mediaFlow();
    void flvConvertsWhileSelected_data();
    void flvConvertsWhileSelected();
    void staleThemeIsDropped();
    void realConversion_data();
    void realConversion();
};

void TestAppStateMedia::mediaFlow_data()
{
    QTest::addColumn<QString>("systemKey");
    // -1 stays on the main menu, -2 enters an empty game list, any other value is the number of
    // moves after entering.
    QTest::addColumn<int>("game"); // -1: main menu
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("themeZip");
    QTest::addColumn<QString>("pointer");
    QTest::addColumn<QString>("video");
    QTest::addColumn<QString>("image");
    QTest::addColumn<bool>("theme");

    QTest::newRow("menu, everything present")
        << "MAME" << -1
        << QStringList{"Media/Main Menu/Images/Other/Pointer.png", "Media/Main Menu/Video/MAME.mp4",
                       "Media/MAME/Images/Backgrounds/MAME.jpg"}
        << "Media/Main Menu/Themes/MAME.zip"
        << "Media/Main Menu/Images/Other/Pointer.png"
        << "Media/Main Menu/Video/MAME.mp4"
        << "Media/MAME/Images/Backgrounds/MAME.jpg" << true;
    // Files are looked up for MAME first, then every system is switched off, leaving only the menu
    // pointer.
    QTest::newRow("menu, all systems disabled: only the pointer stays")
        << "none" << -1
        << QStringList{"Media/Main Menu/Images/Other/Pointer.png", "Media/Main Menu/Video/MAME.mp4",
                       "Media/Main Menu/Images/Backgrounds/default.png"}
        << "Media/Main Menu/Themes/MAME.zip"
        << "Media/Main Menu/Images/Other/Pointer.png"
        << ""
        << "" << false;
    QTest::newRow("menu, nothing on disk") << "NES" << -1 << QStringList{} << ""
                                           << ""
                                           << ""
                                           << "" << false;
    // With no per-system files, the menu falls back to default.png and default.zip.
    QTest::newRow("menu, main menu default background and default theme")
        << "SNES" << -1 << QStringList{"Media/Main Menu/Images/Backgrounds/default.png"}
        << "Media/Main Menu/Themes/default.zip"
        << ""
        << ""
        << "Media/Main Menu/Images/Backgrounds/default.png" << true;
    // On the menu an FLV is published as found and is not sent for conversion.
    QTest::newRow("menu, FLV preview published as found")
        << "MAME" << -1 << QStringList{"Media/Main Menu/Video/MAME.flv"} << ""
        << ""
        << "Media/Main Menu/Video/MAME.flv"
        << "" << false;
    // A pointer under a system's media folder is not used for the main menu.
    QTest::newRow("menu, a game's pointer is not the menu's")
        << "MAME" << -1 << QStringList{"Media/MAME/Images/Other/Pointer.png"} << ""
        << ""
        << ""
        << "" << false;
    QTest::newRow("game, preview, own background and own theme")
        << "MAME" << 0
        << QStringList{"Media/MAME/Images/Other/Pointer.jpeg", "Media/MAME/Video/g0.mp4",
                       "Media/MAME/Images/Backgrounds/g0.png",
                       "Media/MAME/Images/Backgrounds/default.png"}
        << "Media/MAME/Themes/g0.zip"
        << "Media/MAME/Images/Other/Pointer.jpeg"
        << "Media/MAME/Video/g0.mp4"
        << "Media/MAME/Images/Backgrounds/g0.png" << true;
    // The MP4 wins over the FLV, and the system's default background wins over the main menu's
    // MAME image.
    QTest::newRow("game, mp4 beats flv, system default background")
        << "MAME" << 1
        << QStringList{"Media/MAME/Video/g1.flv", "Media/MAME/Video/g1.mp4",
                       "Media/MAME/Images/Backgrounds/default.png",
                       "Media/Main Menu/Images/Backgrounds/MAME.png"}
        << ""
        << ""
        << "Media/MAME/Video/g1.mp4"
        << "Media/MAME/Images/Backgrounds/default.png" << false;
    QTest::newRow("game, default theme of the system")
        << "MAME" << 1 << QStringList{} << "Media/MAME/Themes/default.zip"
        << ""
        << ""
        << "" << true;
    QTest::newRow("game, another game's theme is not used")
        << "MAME" << 1 << QStringList{} << "Media/MAME/Themes/g0.zip"
        << ""
        << ""
        << "" << false;
    // Neo-Geo takes its preview from the MAME video folder even with an AVI in its own folder.
    QTest::newRow("Neo-Geo game, preview from the MAME video folder")
        << "NeoGeo" << 0
        << QStringList{"Media/MAME/Video/g0.mp4", "Media/Snk Neo-Geo/Video/g0.avi",
                       "Media/Snk Neo-Geo/Images/Backgrounds/default.png",
                       "Media/Snk Neo-Geo/Images/Other/Pointer.png"}
        << "Media/Snk Neo-Geo/Themes/g0.zip"
        << "Media/Snk Neo-Geo/Images/Other/Pointer.png"
        << "Media/MAME/Video/g0.mp4"
        << "Media/Snk Neo-Geo/Images/Backgrounds/default.png" << true;
    QTest::newRow("Vectrex game, own video folder")
        << "Vectrex" << 0
        << QStringList{"Media/GCE Vectrex/Video/g0.mkv", "Media/MAME/Video/g0.mp4"} << ""
        << ""
        << "Media/GCE Vectrex/Video/g0.mkv"
        << "" << false;
    // The only row where flvGame in mediaFlow() holds: no video is published and the FLV goes to
    // the converter.
    QTest::newRow("game, FLV only: no video published")
        << "MAME" << 0 << QStringList{"Media/MAME/Video/g0.flv"} << ""
        << ""
        << ""
        << "" << false;
    QTest::newRow("game list without games: pointer only")
        << "NES" << -2
        << QStringList{"Media/Nintendo Entertainment System/Images/Other/Pointer.png",
                       "Media/Nintendo Entertainment System/Images/Backgrounds/default.png"}
        << "Media/Nintendo Entertainment System/Themes/default.zip"
        << "Media/Nintendo Entertainment System/Images/Other/Pointer.png"
        << ""
        << "" << false;
}

void TestAppStateMedia::mediaFlow()
{
    QFETCH(QString, systemKey);
    QFETCH(int, game);
    QFETCH(QStringList, files);
    QFETCH(QString, themeZip);
    QFETCH(QString, pointer);
    QFETCH(QString, video);
    QFETCH(QString, image);
    QFETCH(bool, theme);

    MediaHarness h;
    // "none": the arcade system's media are shown, then every system is switched off.
    const bool noSystems = systemKey == "none";
    // The "none" row uses the MAME row for its folder names.
    const auto row = BuiltInSystem::find(noSystems ? QStringLiteral("MAME") : systemKey);
    QVERIFY(row);
    for (const QString &file : files)
        h.library.write(file, "media");
    if (!themeZip.isEmpty())
        h.writeTheme(themeZip, false);
    // -2 writes a game list with no games; other rows get three titles, g0 to g2.
    if (game == -2)
        h.library.writeGameList(row->hyperspinName, {});
    else
        h.library.writeTitles(row->hyperspinName, {"Zero", "One", "Two"});

    h.state->reloadSystems();
    if (noSystems) {
        // Before the switch-off the video and theme are present, so their absence afterwards comes
        // from disabling systems.
        h.waitForTheme();
        QVERIFY(!h.state->currentVideoURL().isEmpty());
        QVERIFY(h.state->hasTheme());
        for (const BuiltInSystem &system : BuiltInSystem::all())
            h.settings->setSystem(system.key, false);
        h.state->reloadSystems();
        QVERIFY(!h.state->currentSystem());
    }
    // Skipped for "none" because currentSystem() is then null.
    while (!noSystems && h.state->currentSystem()->key != systemKey)
        h.state->move(1);
    if (game != -1) {
        h.state->enterSelectedSystem();
        for (int i = 0; i < game; ++i)
            h.state->move(1);
    }
    // Waits for themes started by the navigation, refreshes, and waits again so the checks see
    // settled media.
    h.waitForTheme();
    h.state->refreshMedia();
    h.waitForTheme();

    QCOMPARE(relative(h.library, h.state->currentPointerURL()), pointer);
    QCOMPARE(relative(h.library, h.state->currentVideoURL()), video);
    QCOMPARE(relative(h.library, h.state->currentImageURL()), image);
    QCOMPARE(h.state->hasTheme(), theme);
    if (theme)
        QVERIFY(!h.state->currentTheme()->isEmpty());
    // Only a game's FLV preview goes to the converter.
    const bool flvGame = game >= 0 && files.size() == 1 && files.first().endsWith(".flv");
    QCOMPARE(h.conversions.isEmpty(), !flvGame);
    if (flvGame)
        QCOMPARE(relative(h.library, h.conversions.first().flv), files.first());
}

void TestAppStateMedia::flvConvertsWhileSelected_data()
{
    QTest::addColumn<int>("movesAway");
    QTest::addColumn<bool>("refreshed");

    QTest::newRow("still selected: the MP4 is shown with the theme's video window") << 0 << true;
    QTest::newRow("moved to another game: nothing is refreshed") << 1 << false;
    QTest::newRow("moved away and back: refreshed again") << 3 << true;
}

void TestAppStateMedia::flvConvertsWhileSelected()
{
    QFETCH(int, movesAway);
    QFETCH(bool, refreshed);

    MediaHarness h;
    h.library.writeTitles("MAME", {"Zero", "One", "Two"});
    h.library.write("Media/MAME/Video/g0.flv", "flv");
    h.writeTheme("Media/MAME/Themes/g0.zip", true);
    h.state->reloadSystems();
    h.state->enterSelectedSystem();
    h.waitForTheme();

    // Entering selects g0, whose only preview is an FLV, so exactly one conversion is requested
    // and no video is published.
    QCOMPARE(h.conversions.size(), 1);
    QCOMPARE(h.state->currentVideoURL(), QUrl());
    QVERIFY(h.state->hasTheme());
    // Built while the preview was converting: no window for a video that is not there.
    QVERIFY(!h.state->currentTheme()->hasVideoWindow());

    for (int i = 0; i < movesAway; ++i)
        h.state->move(1);
    // Three moves over three games wrap back to g0; one move lands on g1.
    if (movesAway == 3)
        QCOMPARE(h.state->currentGame()->name, QStringLiteral("g0"));
    // Wait out the debounced refreshes of the moves, so that only the conversion can refresh.
    QTRY_VERIFY(!h.state->mediaRefreshPending());
    h.waitForTheme();
    // The counts are taken after everything has settled, so any later change comes from the
    // conversion.
    const int before = h.state->mediaRefreshCount();
    const int conversionsBefore = int(h.conversions.size());

    // The converter answers on its own thread once the MP4 is there.
    const QString mp4 = h.library.write("Media/MAME/Video/g0.mp4", "mp4");
    QFile::remove(h.library.path("Media/MAME/Video/g0.flv"));
    auto done = h.conversions.first().done;
    // done runs on another thread and is joined; the state must pass the result to the GUI thread,
    // so the checks below poll.
    std::thread([done, mp4] { done(QUrl::fromLocalFile(mp4)); }).join();

    if (refreshed) {
        // Exactly one more refresh, caused by the conversion.
        QTRY_COMPARE(h.state->mediaRefreshCount(), before + 1);
        h.waitForTheme();
        QCOMPARE(h.state->currentVideoURL(), QUrl::fromLocalFile(mp4));
        QVERIFY(h.state->hasTheme());
        QVERIFY(h.state->currentTheme()->hasVideoWindow());
        // The MP4 is found first now: no second conversion.
        QCOMPARE(h.conversions.size(), conversionsBefore);
    } else {
        // Gives a queued call 100 ms to arrive before checking that none did.
        QTest::qWait(100);
        QCOMPARE(h.state->mediaRefreshCount(), before);
        QCOMPARE(h.state->currentGame()->name, QStringLiteral("g1"));
    }
}

// Themes are built in the background; an answer for a selection that has been left is dropped, and
// the one for the current selection is published, whatever order they arrive in.
void TestAppStateMedia::staleThemeIsDropped()
{
    MediaHarness h;
    // One recorded theme request: the theme name asked for and its callback.
    struct Pending
    {
        QString theme;
        std::function<void(AppState::ThemeResult)> done;
    };
    QList<Pending> pending;
    AppState::ThemeSource source;
    // cached always answers empty, so every theme request goes to loadAsync.
    source.cached = [](const QString &, const QString &, const QString &) {
        return std::optional<AppState::ThemeResult>();
    };
    source.loadAsync = [&pending](const QString &, const QString &theme, const QString &, QObject *,
                                  std::function<void(AppState::ThemeResult)> done) {
        pending.append({theme, std::move(done)});
    };
    h.state->setThemeSource(source);
    h.library.writeTitles("MAME", {"Zero", "One"});
    h.state->reloadSystems();
    h.state->enterSelectedSystem();
    h.state->move(1);
    h.state->refreshMedia();
    // Three loads were started; the ones at index 1 and 2 are for g0 and g1.
    QCOMPARE(pending.size(), 3);
    QCOMPARE(pending.at(1).theme, QStringLiteral("g0"));
    QCOMPARE(pending.at(2).theme, QStringLiteral("g1"));
    QVERIFY(h.state->themePending());
    QVERIFY(!h.state->hasTheme());

    // g1 has one layer and g0 two, so the two results compare unequal.
    HSTheme g1;
    g1.layers.append(ThemeLayer());
    HSTheme g0 = g1;
    g0.layers.append(ThemeLayer());
    QSignalSpy spy(h.state.get(), &AppState::currentThemeChanged);
    // The current g1 answer arrives first and the stale ones after; only one currentThemeChanged
    // fires and the theme stays g1.
    pending.at(2).done(g1);
    pending.at(1).done(g0);
    pending.at(0).done(g0);
    QCOMPARE(spy.count(), 1);
    QVERIFY(h.state->hasTheme());
    QCOMPARE(*h.state->currentTheme(), g1);
    QVERIFY(!h.state->themePending());
}

void TestAppStateMedia::realConversion_data()
{
    QTest::addColumn<bool>("stay");
    QTest::newRow("still selected when ffmpeg finishes") << true;
    QTest::newRow("moved on before ffmpeg finishes") << false;
}

// The program's conversion service with the real ffmpeg: an FLV preview made by ffmpeg becomes an
// MP4 that is shown, with the theme's video window, when its game is still selected.
void TestAppStateMedia::realConversion()
{
    QFETCH(bool, stay);
    // The test needs the ffmpeg executable on PATH, both to make the FLV and for the conversion.
    if (QStandardPaths::findExecutable("ffmpeg").isEmpty())
        QSKIP("ffmpeg is not installed");

    MediaHarness h;
    // The program's real conversion service replaces the harness's recorder.
    VideoConversionManager converter(std::make_shared<FolderListingCache>());
    h.state->setPreviewConverter(previewConverter(converter));
    h.library.writeTitles("MAME", {"Zero", "One"});
    h.writeTheme("Media/MAME/Themes/g0.zip", true);
    const QString flv = h.library.path("Media/MAME/Video/g0.flv");
    QDir().mkpath(QFileInfo(flv).absolutePath());
    QProcess ffmpeg;
    // Makes a 1-second 160x120 test-pattern video encoded as FLV at the g0 preview path.
    ffmpeg.start("ffmpeg", {"-v", "error", "-nostdin", "-f", "lavfi", "-i",
                            "testsrc=duration=1:size=160x120:rate=10", "-c:v", "flv1", flv});
    QVERIFY(ffmpeg.waitForFinished(30000));
    QCOMPARE(ffmpeg.exitCode(), 0);

    h.state->reloadSystems();
    h.state->enterSelectedSystem();
    QCOMPARE(h.state->currentVideoURL(), QUrl());
    // Taken before the optional move, so afterwards exactly one refresh, the move's own, is
    // expected.
    const int beforeMove = h.state->mediaRefreshCount();
    if (!stay)
        h.state->move(1);

    const QString mp4 = h.library.path("Media/MAME/Video/g0.mp4");
    // The conversion counts as done once the MP4 exists and the FLV is gone, within 30 s.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(mp4) && !QFileInfo::exists(flv), 30000);
    if (stay) {
        QTRY_COMPARE_WITH_TIMEOUT(h.state->currentVideoURL(), QUrl::fromLocalFile(mp4), 15000);
        h.waitForTheme();
        QVERIFY(h.state->currentTheme() && h.state->currentTheme()->hasVideoWindow());
    } else {
        // The move's own refresh has run; then the conversion's completion has been called and its
        // hop to the GUI thread delivered: it finds another game selected and refreshes nothing.
        QTRY_VERIFY_WITH_TIMEOUT(!h.state->mediaRefreshPending(), 10000);
        // Waits for the conversion queue to finish, then processes events so its completion
        // reaches the state.
        QVERIFY(VideoConversionManager::queue()->waitForDone(30000));
        QCoreApplication::processEvents();
        // Only the move's refresh happened; the conversion found g1 selected and refreshed
        // nothing.
        QCOMPARE(h.state->mediaRefreshCount(), beforeMove + 1);
        QCOMPARE(h.state->currentGame()->name, QStringLiteral("g1"));
        QCOMPARE(h.state->currentVideoURL(), QUrl());
    }
}

ZEPHYROLA_TEST_MAIN(TestAppStateMedia)
#include "tst_appstate_media.moc"
