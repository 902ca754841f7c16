#include "../state/StateFixture.h"
#include "../themes/ThemeFixtures.h"
#include "../themes/ViewHarness.h"
#include "FrontEndStandIns.h"
#include "TestMain.h"
#include "core/FolderListingCache.h"

#include <QTimer>

#include <utility>

using namespace zephyrola;
using zephyrola::test::FrontEndHarness;
using zephyrola::test::LibraryFixture;
using zephyrola::test::ViewHarness;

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
        const auto themeOf = [&](const QString &game) {
            HSTheme theme;
            theme.layers << zephyrola::test::themeLayer(
                ThemeLayer::Background,
                zephyrola::test::makePicture(library.path(game + "-bg.png"), QSize(64, 48),
                                             Qt::darkRed),
                512, 384);
            ThemeLayer video;
            video.kind = ThemeLayer::Video;
            video.x = 512;
            video.y = 384;
            video.w = 400;
            video.h = 300;
            theme.layers << video;
            return theme;
        };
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
        state.setThemeSource(source);
        state.reloadSystems();
        state.enterSelectedSystem();
        QVERIFY(state.hasTheme());

        FrontEndHarness view("RootView", {{"appState", QVariant::fromValue(&state)}},
                             QSize(1024, 768));
        QVERIFY2(view.ok(), qPrintable(view.error()));
        QVERIFY(view.show());
        QQuickItem *plain = view.item("backgroundView");
        QTRY_VERIFY(view.item("themeView"));
        QVERIFY(!plain->isVisible());
        QCOMPARE(urlOf(view.item("themeView"), "videoURL"), QUrl::fromLocalFile(alphaVideo));

        QList<Frame> frames;
        connect(view.window(), &QQuickWindow::afterAnimating, this, [&] {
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
};

ZEPHYROLA_TEST_MAIN(TestThemeHandover)
#include "tst_themehandover.moc"
