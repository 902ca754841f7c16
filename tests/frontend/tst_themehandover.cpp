#include "../state/StateFixture.h"
#include "../themes/PlaybackRecorder.h"
#include "../themes/ThemeFixtures.h"
#include "../themes/ViewHarness.h"
#include "FrontEndStandIns.h"
#include "TestMain.h"
#include "core/FolderListingCache.h"

#include <QFileInfo>
#include <QJSValue>
#include <QPointer>
#include <QQuickImageProvider>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTimer>

#include <condition_variable>
#include <memory>
#include <mutex>

#include <utility>

using namespace zephyrola;
using zephyrola::test::FrontEndHarness;
using zephyrola::test::LibraryFixture;
using zephyrola::test::ViewHarness;

namespace {

// Holds back the loading of the pictures whose file name it names until it is opened: a picture
// that takes as long as the test wants to load, as on a slow machine.
struct PictureGate
{
    QString held; // file name, empty when nothing is held
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;

    void pass(const QUrl &picture)
    {
        std::unique_lock lock(mutex);
        if (!held.isEmpty() && picture.fileName() == held)
            opened.wait(lock, [this] { return open; });
    }
    void openNow()
    {
        const std::lock_guard lock(mutex);
        open = true;
        opened.notify_all();
    }
};

// The front end's "cached" pictures, read from their files once the gate lets them pass.
class GatedPictures : public QQuickImageProvider
{
public:
    explicit GatedPictures(std::shared_ptr<PictureGate> gate)
        : QQuickImageProvider(QQuickImageProvider::Image), m_gate(std::move(gate))
    {
    }
    QImage requestImage(const QString &id, QSize *size, const QSize &) override
    {
        const QUrl picture(QUrl::fromPercentEncoding(id.toUtf8()));
        m_gate->pass(picture);
        const QImage image(picture.toLocalFile());
        if (size)
            *size = image.size();
        return image;
    }

private:
    std::shared_ptr<PictureGate> m_gate;
};

// A game's theme: a background picture of its own and a video window for its preview.
HSTheme themeWithPreview(const LibraryFixture &library, const QString &game)
{
    HSTheme theme;
    theme.layers << zephyrola::test::themeLayer(
        ThemeLayer::Background,
        zephyrola::test::makePicture(library.path(game + "-bg.png"), QSize(64, 48), Qt::darkRed),
        512, 384);
    ThemeLayer video;
    video.kind = ThemeLayer::Video;
    video.x = 512;
    video.y = 384;
    video.w = 400;
    video.h = 300;
    theme.layers << video;
    return theme;
}

// The front end over state, shown, in the list's system, whose first game has a theme from
// source; none when any of it fails.
std::unique_ptr<FrontEndHarness> showThemedList(AppState &state, AppState::ThemeSource source)
{
    state.setThemeSource(std::move(source));
    state.reloadSystems();
    state.enterSelectedSystem();
    if (!state.hasTheme())
        return nullptr;
    auto view = std::make_unique<FrontEndHarness>(
        "RootView", QVariantMap{{"appState", QVariant::fromValue(&state)}}, QSize(1024, 768));
    if (!view->ok()) {
        qWarning("%s", qPrintable(view->error()));
        return nullptr;
    }
    return view->show() ? std::move(view) : nullptr;
}

} // namespace

// Moving from one themed game to another whose theme is still being built: what was shown stays
// until the new theme is there (or a short deadline passes), never the plain background in between,
// and the preview starts once, in the player that keeps it.
class TestThemeHandover : public QObject
{
    Q_OBJECT

    struct Frame
    {
        bool plain;       // the plain background is drawn
        bool themed;      // a theme is drawn
        QString themeFor; // whose theme, by its background picture
        QUrl plainVideo;  // the plain background's preview
        QUrl themeVideo;  // the theme's preview
    };

    static QUrl urlOf(QQuickItem *item, const char *property)
    {
        return item ? item->property(property).toUrl() : QUrl();
    }

private slots:
    void initTestCase() { qputenv("QT_QUICK_BACKEND", "software"); }

    void handover_data()
    {
        // A negative build time: the theme arrives only once the hold's deadline has passed and
        // the plain background has been drawn, however slow the machine.
        QTest::addColumn<int>("buildMs");
        QTest::addColumn<bool>("plainAfterDeadline");
        QTest::newRow("theme ready before the deadline") << 150 << false;
        QTest::newRow("theme later than the deadline") << -1 << true;
    }
    void handover()
    {
        QFETCH(int, buildMs);
        QFETCH(bool, plainAfterDeadline);
        LibraryFixture library;
        library.writeTitles("MAME", {"Alpha", "Beta"});
        const QString alphaVideo = library.write("Media/MAME/Video/g0.mp4", "not really a video");
        const QString betaVideo = library.write("Media/MAME/Video/g1.mp4", "not really a video");
        auto settings = zephyrola::test::makeSettings({"Vectrex", "NeoGeo", "NES", "SNES", "SMS"});
        AppState state(settings.get(), library.root(), std::make_shared<FolderListingCache>());

        // Every game has a theme of its own, built in the background in buildMs; the one of the
        // first game is already built.
        QHash<QString, HSTheme> built;
        const auto themeOf = [&](const QString &game) { return themeWithPreview(library, game); };
        built.insert("g0", themeOf("g0"));
        AppState::ThemeSource source;
        source.cached = [&](const QString &, const QString &theme,
                            const QString &) -> std::optional<AppState::ThemeResult> {
            if (built.contains(theme))
                return AppState::ThemeResult(built.value(theme));
            return std::nullopt;
        };
        std::function<void()> buildWhenPlain;
        source.loadAsync = [&](const QString &, const QString &theme, const QString &,
                               QObject *context, std::function<void(AppState::ThemeResult)> done) {
            const auto build = [&, theme, done] {
                built.insert(theme, themeOf(theme));
                done(built.value(theme));
            };
            if (buildMs >= 0)
                QTimer::singleShot(buildMs, context, build);
            else
                buildWhenPlain = build;
        };
        const std::unique_ptr<FrontEndHarness> shown = showThemedList(state, source);
        QVERIFY(shown);
        FrontEndHarness &view = *shown;
        QQuickItem *plain = view.item("backgroundView");
        QTRY_VERIFY(view.item("themeView"));
        QVERIFY(!plain->isVisible());
        QCOMPARE(urlOf(view.item("themeView"), "videoURL"), QUrl::fromLocalFile(alphaVideo));

        QList<Frame> frames;
        // Ends the recording before the list goes (the window draws while it is taken down).
        QObject recording;
        connect(view.window(), &QQuickWindow::afterAnimating, &recording, [&] {
            QQuickItem *theme = view.item("themeView");
            QQuickItem *background = theme ? ViewHarness::find(theme, "background") : nullptr;
            const QString picture = background ? urlOf(background, "source").toString() : "";
            frames << Frame{plain->isVisible(), theme && theme->isVisible(),
                            picture.contains("g1-bg")   ? "g1"
                            : picture.contains("g0-bg") ? "g0"
                                                        : "",
                            plain->isVisible() ? urlOf(plain, "videoURL") : QUrl(),
                            theme ? urlOf(theme, "videoURL") : QUrl()};
            if (frames.last().plain && buildWhenPlain)
                QTimer::singleShot(0, &state, std::exchange(buildWhenPlain, {}));
        });
        state.move(1);
        QTRY_VERIFY_WITH_TIMEOUT(!frames.isEmpty() && frames.last().themeFor == "g1", 10000);
        // A few more frames with the new theme.
        const qsizetype arrived = frames.size();
        QTRY_VERIFY(frames.size() > arrived + 3);

        bool sawPlain = false;
        for (const Frame &frame : frames) {
            sawPlain = sawPlain || frame.plain;
            QVERIFY(frame.plain != frame.themed);
            if (frame.themed) {
                // A theme is always drawn with its own game's preview.
                QCOMPARE(frame.themeVideo,
                         QUrl::fromLocalFile(frame.themeFor == "g0" ? alphaVideo : betaVideo));
            }
            // Before the deadline the new game's preview never starts in the plain background's
            // player, which the theme would replace.
            if (!plainAfterDeadline)
                QVERIFY(frame.plainVideo.isEmpty());
        }
        QCOMPARE(sawPlain, plainAfterDeadline);
        QCOMPARE(frames.first().themeFor, QString("g0"));
        QCOMPARE(frames.last().themeFor, QString("g1"));
    }

    // Moving from a themed game to one without a theme: the theme's playing preview is paused and
    // then unloaded, never stopped while it plays (which makes the media backend wait on the GUI
    // thread, the screen frozen meanwhile), and the plain background plays the new game's preview.
    void previewOfALeavingThemeIsPausedFirst()
    {
        LibraryFixture library;
        library.writeTitles("MAME", {"Alpha", "Beta"});
        QVERIFY(QDir().mkpath(library.path("Media/MAME/Video")));
        QVERIFY(zephyrola::test::makeClip(library.path("Media/MAME/Video/g0.mp4"), "320x240", 3));
        QVERIFY(zephyrola::test::makeClip(library.path("Media/MAME/Video/g1.mp4"), "160x120", 1,
                                          "smptebars"));
        const HSTheme theme = themeWithPreview(library, "g0");
        auto settings = zephyrola::test::makeSettings({"Vectrex", "NeoGeo", "NES", "SNES", "SMS"});
        AppState state(settings.get(), library.root(), std::make_shared<FolderListingCache>());
        const std::unique_ptr<FrontEndHarness> shown =
            showThemedList(state, zephyrola::test::builtThemesOnly({{"g0", theme}}));
        QVERIFY(shown);
        FrontEndHarness &view = *shown;
        QTRY_VERIFY(view.item("themeView") && view.item("themeView")->isVisible());
        QQuickItem *preview = ViewHarness::find(view.item("themeView"), "previewVideo");
        QVERIFY(preview);
        QPointer<QMediaPlayer> player = preview->property("player").value<QMediaPlayer *>();
        QVERIFY(player);
        QTRY_COMPARE_WITH_TIMEOUT(player->playbackState(), QMediaPlayer::PlayingState, 15000);
        zephyrola::test::PlaybackRecorder playback(player);

        state.move(1);
        QTRY_VERIFY(!state.hasTheme());
        QQuickItem *plain = view.item("backgroundView");
        QTRY_VERIFY_WITH_TIMEOUT(plain->isVisible(), 10000);
        QVERIFY(!view.item("themeView") || !view.item("themeView")->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!playback.states.isEmpty() &&
                                     playback.states.last() == QMediaPlayer::StoppedState,
                                 15000);
        QCOMPARE(playback.states, (QList<QMediaPlayer::PlaybackState>{QMediaPlayer::PausedState,
                                                                      QMediaPlayer::StoppedState}));
        // Stopped only once the pause has had time to settle, not in the same turn.
        QVERIFY(playback.turns.last() > playback.turns.first());
        // The view stays for the next theme, with its player.
        QVERIFY(player);
        QCOMPARE(plain->property("videoURL").toUrl(),
                 QUrl::fromLocalFile(library.path("Media/MAME/Video/g1.mp4")));
    }

    // Entering a system: from the first frame that draws the game's theme or plain background,
    // its background picture is drawn (already loaded when the view takes over), whichever way
    // the main menu and the game show their media, and however long the game's picture takes
    // to load (slow: until the hold's deadline has passed and a frame has been drawn after it).
    void enteringShowsLoadedPictures_data()
    {
        QTest::addColumn<QString>("systemMedia");
        QTest::addColumn<QString>("gameMedia");
        QTest::addColumn<bool>("slowPicture");
        for (const bool slow : {false, true}) {
            const char *speed = slow ? ", slow picture" : "";
            QTest::addRow("theme to theme%s", speed) << "theme"
                                                     << "theme" << slow;
            QTest::addRow("theme to plain background%s", speed) << "theme"
                                                                << "picture" << slow;
            QTest::addRow("plain background to theme%s", speed) << "picture"
                                                                << "theme" << slow;
            QTest::addRow("plain background to plain background%s", speed) << "picture"
                                                                           << "picture" << slow;
        }
    }
    void enteringShowsLoadedPictures()
    {
        QFETCH(QString, systemMedia);
        QFETCH(QString, gameMedia);
        QFETCH(bool, slowPicture);
        LibraryFixture library;
        library.writeTitles("MAME", {"Alpha", "Beta"});
        QVERIFY(QDir().mkpath(library.path("Media/MAME/Images/Backgrounds")));
        const QString systemPicture = zephyrola::test::makePicture(
            library.path("Media/MAME/Images/Backgrounds/MAME.png"), QSize(640, 360), Qt::darkGray);
        const QString gamePicture = zephyrola::test::makePicture(
            library.path("Media/MAME/Images/Backgrounds/g0.png"), QSize(640, 360), Qt::gray);
        QHash<QString, HSTheme> themes;
        const auto themeFrom = [](const QString &background) {
            HSTheme theme;
            theme.layers << zephyrola::test::themeLayer(ThemeLayer::Background, background, 512,
                                                        384);
            return theme;
        };
        if (systemMedia == "theme")
            themes.insert("MAME", themeFrom(systemPicture));
        if (gameMedia == "theme")
            themes.insert("g0", themeFrom(gamePicture));
        auto settings = zephyrola::test::makeSettings({"Vectrex", "NeoGeo", "NES", "SNES", "SMS"});
        AppState state(settings.get(), library.root(), std::make_shared<FolderListingCache>());
        state.setThemeSource(zephyrola::test::builtThemesOnly(themes));
        state.reloadSystems();

        auto gate = std::make_shared<PictureGate>();
        FrontEndHarness view("RootView", {{"appState", QVariant::fromValue(&state)}},
                             QSize(960, 540), [gate](QQmlEngine *engine) {
                                 engine->addImageProvider(QStringLiteral("cached"),
                                                          new GatedPictures(gate));
                             });
        // Lets held pictures pass before the view goes, whatever the test's outcome.
        const auto openGate = qScopeGuard([gate] { gate->openNow(); });
        QVERIFY2(view.ok(), qPrintable(view.error()));
        QVERIFY(view.show());
        QQuickItem *plain = view.item("backgroundView");
        QVERIFY(plain);
        QObject *hold = view.root()->findChild<QObject *>("mediaHoldTimer");
        QVERIFY(hold);
        QSignalSpy holdEnds(hold, SIGNAL(triggered()));

        struct Drawn
        {
            QString picture; // the background picture's file name, empty when none is drawn
            bool loaded;
        };
        // The background picture of the shown media, as it stands now.
        const auto drawn = [&]() -> Drawn {
            QObject *picture = nullptr;
            if (plain->isVisible()) {
                QObject *stack = plain->property("imageLayer").value<QObject *>();
                QVariant current = stack ? stack->property("current") : QVariant();
                QObject *layer = current.canConvert<QJSValue>()
                                     ? current.value<QJSValue>().toQObject()
                                     : current.value<QObject *>();
                picture = layer ? layer->property("content").value<QObject *>() : nullptr;
            } else if (QQuickItem *theme = view.item("themeView"); theme && theme->isVisible()) {
                picture = ViewHarness::find(theme, "background");
            }
            if (!picture)
                return {QString(), false};
            const QString url =
                QUrl::fromPercentEncoding(picture->property("source").toUrl().toString().toUtf8());
            return {QFileInfo(url).fileName(),
                    picture->property("status").toInt() == 1 /* Image.Ready */};
        };
        // What each frame draws, taken just before it is drawn.
        QList<Drawn> frames;
        // And the plain background the moment it takes over from a theme.
        QList<Drawn> plainTakesOver;
        // Ends the recording before the lists go (the window draws while it is taken down).
        QObject recording;
        connect(view.window(), &QQuickWindow::afterAnimating, &recording,
                [&] { frames << drawn(); });
        connect(plain, &QQuickItem::visibleChanged, &recording, [&] {
            if (plain->isVisible())
                plainTakesOver << drawn();
        });

        QTRY_VERIFY_WITH_TIMEOUT(!frames.isEmpty() && frames.last().picture == "MAME.png" &&
                                     frames.last().loaded,
                                 10000);
        const qsizetype before = frames.size() - 1;
        plainTakesOver.clear();
        if (slowPicture) {
            const std::lock_guard lock(gate->mutex);
            gate->held = QStringLiteral("g0.png");
        }
        state.enterSelectedSystem();
        QVERIFY(state.inGameList());
        if (slowPicture) {
            QVERIFY(holdEnds.wait(10000));
            const qsizetype atDeadline = frames.size();
            QTRY_VERIFY(frames.size() > atDeadline || (view.window()->update(), false));
            gate->openNow();
        }
        QTRY_VERIFY_WITH_TIMEOUT(frames.last().picture == "g0.png" && frames.last().loaded, 10000);
        // A few frames more.
        const qsizetype arrived = frames.size();
        QTRY_VERIFY(frames.size() >= arrived + 3 || (view.window()->update(), false));

        for (qsizetype i = before; i < frames.size(); ++i) {
            const Drawn &frame = frames.at(i);
            QVERIFY2(frame.picture == "MAME.png" || frame.picture == "g0.png",
                     qPrintable(QString("frame %1 draws no background picture").arg(i - before)));
            QVERIFY2(frame.loaded, qPrintable(QString("frame %1 draws %2 before it is loaded")
                                                  .arg(i - before)
                                                  .arg(frame.picture)));
        }
        for (const Drawn &change : std::as_const(plainTakesOver)) {
            QCOMPARE(change.picture, QString("g0.png"));
            QVERIFY2(change.loaded, "the plain background takes over before its picture is loaded");
        }
        QCOMPARE(plainTakesOver.size(), systemMedia == "theme" && gameMedia == "picture" ? 1 : 0);
    }
};

ZEPHYROLA_TEST_MAIN(TestThemeHandover)
#include "tst_themehandover.moc"
