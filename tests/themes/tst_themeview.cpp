/*
 * Drives the ThemeView QML component through ViewHarness with generated pictures and clips,
 * checking how theme layers are laid out, animated and torn down. Theme coordinates are given on a
 * 1024x768 stage and stretched per axis to the window, with sx and sy the two ratios and unit
 * their mean; most checks compare scene rectangles against those scaled numbers. Media tests
 * follow the shared preview player and artwork clips across theme changes, recording playback
 * states to check that a playing clip is paused before it is stopped. initTestCase must run first,
 * since it selects the software backend and writes every fixture file.
 */
#include "PlaybackRecorder.h"
#include "PropertyRecord.h"
#include "TestMain.h"
#include "ThemeFixtures.h"
#include "ViewHarness.h"

#include <QMediaPlayer>
#include <QPointer>
#include <QtMath>

#include <QTemporaryDir>
#include <cmath>

using namespace zephyrola;
using namespace zephyrola::test;

namespace {

// Absolute tolerance, so 0.01 allows for rounding in scaled coordinates but not for a one-pixel
// error.
bool near(double a, double b, double tolerance = 0.01)
{
    return qAbs(a - b) <= tolerance;
}

// Each layer sits in a holder named "layer<index>"; the named item is searched for inside it, and
// null comes back when either is absent.
QQuickItem *layerItem(ViewHarness &view, int index, const QString &name)
{
    QQuickItem *holder = view.item(QString("layer%1").arg(index));
    return holder ? ViewHarness::find(holder, name) : nullptr;
}

// The angle at which a picture's top edge is drawn, in degrees.
double drawnAngle(const QQuickItem *picture)
{
    // Both ends of the top edge are mapped to the scene, so rotations set on any ancestor count
    // too; an edge pointing straight down gives atan2 of a positive dy and zero dx, that is 90
    // degrees.
    const QPointF a = picture->mapToScene(QPointF(0, 0)),
                  b = picture->mapToScene(QPointF(picture->width(), 0));
    return qRadiansToDegrees(std::atan2(b.y() - a.y(), b.x() - a.x()));
}

} // namespace

class TestThemeView : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Paths of fixtures written once into m_dir, which removes them when the test object goes.
    QString m_square, m_backdrop, m_clip;

private slots:
    void initTestCase()
    {
        // Set before any view is built, since a Qt Quick backend is chosen when the first window
        // is created.
        qputenv("QT_QUICK_BACKEND", "software");
        m_square = makePicture(m_dir.filePath("square.png"), QSize(100, 100), QColor(30, 140, 60));
        m_backdrop =
            makePicture(m_dir.filePath("backdrop.png"), QSize(640, 480), QColor(20, 20, 90));
        m_clip = m_dir.filePath("clip.mp4");
        QVERIFY(makeClip(m_clip));
    }

    void stageIsStretched_data()
    {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<QPointF>("position");
        // Positions are layer centres in 1024x768 stage units; the 1024x768 row has sx = sy = 1
        // and must come out unscaled.
        QTest::newRow("1920x1080, centred layer") << QSize(1920, 1080) << QPointF(512, 384);
        QTest::newRow("1920x1080, corner layer") << QSize(1920, 1080) << QPointF(100, 50);
        QTest::newRow("1024x768, theme size") << QSize(1024, 768) << QPointF(700, 600);
        QTest::newRow("1280x800") << QSize(1280, 800) << QPointF(300, 700);
    }
    void stageIsStretched()
    {
        QFETCH(QSize, window);
        QFETCH(QPointF, position);
        HSTheme theme;
        theme.layers << themeLayer(ThemeLayer::Background, m_backdrop, 0, 0)
                     << themeLayer(ThemeLayer::Artwork, m_square, position.x(), position.y());
        ViewHarness view("ThemeView", {{"theme", QVariant::fromValue(theme)}}, window);
        QVERIFY2(view.ok(), qPrintable(view.error()));
        // For 1920x1080: sx = 1.875, sy = 1.40625, so unit = 1.640625.
        const double sx = window.width() / 1024.0, sy = window.height() / 768.0;
        QCOMPARE(view.root()->property("unit").toDouble(), (sx + sy) / 2);

        QQuickItem *background = layerItem(view, 0, "background");
        QVERIFY(background);
        // Status 1 is Image.Ready; the size is only checked once the backdrop has loaded.
        QTRY_COMPARE(background->property("status").toInt(), 1);
        QCOMPARE(ViewHarness::sceneRect(background), QRectF(QPointF(0, 0), QSizeF(window)));

        QQuickItem *art = layerItem(view, 1, "picture");
        QVERIFY(art);
        QTRY_VERIFY(art->isVisible());
        const QRectF drawn = ViewHarness::sceneRect(art);
        // Width and height stretch separately, so a 100x100 square becomes 187.5x140.625 at
        // 1920x1080.
        QVERIFY(near(drawn.width(), 100 * sx));
        QVERIFY(near(drawn.height(), 100 * sy));
        // The layer position is the picture's centre, scaled like everything else.
        QVERIFY(near(drawn.center().x(), position.x() * sx));
        QVERIFY(near(drawn.center().y(), position.y() * sy));
        // Later layers are drawn over earlier ones.
        QVERIFY(view.item("layer1")->z() > view.item("layer0")->z());
    }

    void known1080pNumbers()
    {
        HSTheme theme;
        theme.layers << themeLayer(ThemeLayer::Artwork, m_square, 512, 384);
        ViewHarness view("ThemeView", {{"theme", QVariant::fromValue(theme)}}, QSize(1920, 1080));
        QVERIFY2(view.ok(), qPrintable(view.error()));
        QCOMPARE(view.root()->property("sx").toDouble(), 1.875);
        QCOMPARE(view.root()->property("sy").toDouble(), 1.40625);
        QCOMPARE(view.root()->property("unit").toDouble(), 1.640625);
        QQuickItem *art = layerItem(view, 0, "picture");
        QTRY_VERIFY(art->isVisible());
        // 512 x 1.875 = 960 and 384 x 1.40625 = 540 give the centre; half of 187.5 and 140.625 are
        // 93.75 and 70.3125, which give the top-left corner.
        QCOMPARE(ViewHarness::sceneRect(art), QRectF(960 - 93.75, 540 - 70.3125, 187.5, 140.625));
    }

    void rotationTurnsAboutTheCentre()
    {
        HSTheme theme;
        ThemeLayer layer = themeLayer(ThemeLayer::Artwork, m_square, 512, 384);
        layer.rotation = 90;
        theme.layers << layer;
        // At 2048x768, sx = 2 and sy = 1, so the 100x100 square is drawn 200x100 before turning,
        // and its centre lands at (1024, 384).
        ViewHarness view("ThemeView", {{"theme", QVariant::fromValue(theme)}}, QSize(2048, 768));
        QVERIFY2(view.ok(), qPrintable(view.error()));
        QQuickItem *art = layerItem(view, 0, "picture");
        QTRY_VERIFY(art->isVisible());
        // A 200x100 picture turned a quarter is 100 wide and 200 high, still centred.
        const QRectF drawn = ViewHarness::sceneRect(art);
        QVERIFY(near(drawn.width(), 100) && near(drawn.height(), 200));
        QVERIFY(near(drawn.center().x(), 1024) && near(drawn.center().y(), 384));
    }

    // A swaying layer turned by 10 degrees rocks between 10 and 13 degrees.
    void swayAddsToTheLayersRotation()
    {
        HSTheme theme;
        ThemeLayer layer = themeLayer(ThemeLayer::Artwork, m_square, 512, 384, 0, 0,
                                      {{"rest", "sway"}, {"time", "0.05"}});
        layer.rotation = 10;
        theme.layers << layer;
        ViewHarness view("ThemeView", {{"theme", QVariant::fromValue(theme)}}, QSize(1024, 768));
        QVERIFY2(view.ok(), qPrintable(view.error()));
        QVERIFY(view.show());
        QQuickItem *picture = layerItem(view, 0, "picture");
        QTRY_VERIFY(picture->isVisible());
        // The sway runs only once the entry has finished and the layer is resting;
        // kStalledMachineMs allows for a slow machine.
        QTRY_VERIFY_WITH_TIMEOUT(layerItem(view, 0, "artwork")->property("resting").toBool(),
                                 kStalledMachineMs);
        // The drawn angle at every step of the sway, until it has swung through both ends.
        PropertyRecord angles(layerItem(view, 0, "artwork"), "shownRotation",
                              [picture] { return drawnAngle(picture); });
        // The thresholds lie inside the expected 10 to 13 band, so the record keeps running until
        // the angle has swung past both ends.
        angles.waitForSwing(10.3, 12.7, 0.2);
        // The low end may not fall below the layer's own 10 degrees, and the high end may not
        // exceed 13 by more than rounding.
        QVERIFY2(angles.low >= 9.99 && angles.low < 10.3, qPrintable(QString::number(angles.low)));
        QVERIFY2(angles.high > 12.7 && angles.high <= 13.01,
                 qPrintable(QString::number(angles.high)));
    }

    void videoWindowNeedsAVideo()
    {
        HSTheme theme;
        // The video layer has no file of its own; its contents come from the view's videoURL.
        theme.layers << themeLayer(ThemeLayer::Video, {}, 512, 384, 360, 480)
                     << themeLayer(ThemeLayer::Artwork, m_square, 512, 384);
        ViewHarness view("ThemeView", {{"theme", QVariant::fromValue(theme)}}, QSize(1024, 768));
        QVERIFY2(view.ok(), qPrintable(view.error()));
        // Without a videoURL no video window is created at all.
        QVERIFY(!layerItem(view, 0, "videoWindow"));
        // The bezel, a picture layer of its own, is still drawn.
        QTRY_VERIFY(layerItem(view, 1, "picture") && layerItem(view, 1, "picture")->isVisible());

        // Setting videoURL afterwards is enough to create the window in place.
        view.root()->setProperty("videoURL", QUrl::fromLocalFile(m_clip));
        QQuickItem *window = layerItem(view, 0, "videoWindow");
        QVERIFY(window);
        // At 1024x768 the scale is 1, so the 360x480 window centred on (512, 384) has its corner
        // at (332, 144).
        QCOMPARE(ViewHarness::sceneRect(window), QRectF(512 - 180, 384 - 240, 360, 480));
        QQuickItem *video = ViewHarness::find(window, "previewVideo");
        QCOMPARE(video->property("url").toUrl(), QUrl::fromLocalFile(m_clip));
        // Unlike the artwork clip in degenerateSizesDrawOnePoint, the preview is not transparent.
        QCOMPARE(video->property("transparent").toBool(), false);
    }

    // Browsing from theme to theme moves one preview player into each new theme's video window and
    // loads the new preview there; no player (and media pipeline) is built per theme. A theme
    // without a video window hides it, stopped and unloaded.
    void onePreviewPlayerForEveryTheme()
    {
        const QString otherClip = m_dir.filePath("other.mp4");
        // A second clip of a different size and pattern, so each change of source is a real
        // change.
        QVERIFY(makeClip(otherClip, "160x120", 0.8, "smptebars"));
        const auto themeWith = [&](bool videoWindow, double x, bool round) {
            HSTheme theme;
            theme.layers << themeLayer(ThemeLayer::Artwork, m_square, 100, 100);
            if (videoWindow) {
                ThemeLayer video = themeLayer(ThemeLayer::Video, {}, x, 384, 320, 240);
                video.borderRound = round;
                theme.layers << video;
            }
            return theme;
        };
        ViewHarness view("ThemeView", {}, QSize(1024, 768));
        QVERIFY2(view.ok(), qPrintable(view.error()));
        QVERIFY(view.show());
        QPointer<QMediaPlayer> player;
        // Twelve themes: i = 3, 7 and 11 have no video window; clips alternate on odd and even i;
        // corners are round when i is a multiple of 3; x moves by i so no two themes are equal.
        for (int i = 0; i < 12; ++i) {
            const bool videoWindow = i % 4 != 3;
            const QUrl clip = QUrl::fromLocalFile(i % 2 ? otherClip : m_clip);
            // As the front end hands them over: the theme, then its game's preview.
            view.root()->setProperty(
                "theme", QVariant::fromValue(themeWith(videoWindow, 300 + i, i % 3 == 0)));
            view.root()->setProperty("videoURL", clip);
            // Exactly one player must exist after each hand-over, whatever the previous theme had.
            QTRY_COMPARE(ViewHarness::players(view.root()).size(), 1);
            auto *now =
                qobject_cast<QMediaPlayer *>(ViewHarness::players(view.root()).constFirst());
            // The QPointer holds the first player seen, and every later theme must show that same
            // object; it would also read null if the player were destroyed.
            if (!player)
                player = now;
            QCOMPARE(now, player.data());
            QQuickItem *preview = view.item("previewVideo");
            QVERIFY(preview);
            if (!videoWindow) {
                QVERIFY(!preview->isVisible());
                // A playing preview is paused first and unloaded a moment later.
                QTRY_VERIFY_WITH_TIMEOUT(player->source().isEmpty(), 20000);
                QCOMPARE(player->playbackState(), QMediaPlayer::StoppedState);
                continue;
            }
            // The video layer is index 1 because the artwork layer always comes first.
            QQuickItem *window = layerItem(view, 1, "videoWindow");
            QVERIFY(window);
            QCOMPARE(ViewHarness::find(window, "previewVideo"), preview);
            QVERIFY(preview->isVisible());
            QCOMPARE(ViewHarness::sceneRect(preview), ViewHarness::sceneRect(window));
            // Clipped to this window's corners (round ones only in every third theme).
            QCOMPARE(preview->property("layer").value<QObject *>()->property("enabled").toBool(),
                     i % 3 == 0);
            // The root's preview radius must follow the window the player now sits in.
            QCOMPARE(view.root()->property("previewCornerRadius").toDouble(),
                     window->property("cornerRadius").toDouble());
            QTRY_COMPARE_WITH_TIMEOUT(player->source(), clip, 20000);
            QTRY_COMPARE_WITH_TIMEOUT(player->playbackState(), QMediaPlayer::PlayingState, 20000);
        }
    }

    void bandsAroundTheVideo_data()
    {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<bool>("round");
        QTest::addColumn<double>("videoRadius");
        // The radius is pinned per case; square corners give 0, and the wider window gives a
        // larger radius than the theme-size one.
        QTest::newRow("round corners, theme size") << QSize(1024, 768) << true << 28.8;
        QTest::newRow("square corners, theme size") << QSize(1024, 768) << false << 0.0;
        QTest::newRow("round corners, stretched wide") << QSize(2048, 768) << true << 38.4;
    }
    void bandsAroundTheVideo()
    {
        QFETCH(QSize, window);
        QFETCH(bool, round);
        QFETCH(double, videoRadius);
        HSTheme theme;
        ThemeLayer video = themeLayer(ThemeLayer::Video, {}, 512, 384, 360, 480);
        // Listed inner to outer: red 4 next to the video, blue 2 around it; the band names run the
        // other way, band0 being outermost.
        video.borders = {border(4, 0xFF0000), border(2, 0x0000FF)};
        video.borderRound = round;
        theme.layers << video;
        ViewHarness view(
            "ThemeView",
            {{"theme", QVariant::fromValue(theme)}, {"videoURL", QUrl::fromLocalFile(m_clip)}},
            window);
        QVERIFY2(view.ok(), qPrintable(view.error()));
        const double sx = window.width() / 1024.0, sy = window.height() / 768.0;
        QQuickItem *windowItem = layerItem(view, 0, "videoWindow");
        QVERIFY(windowItem);
        QCOMPARE(windowItem->property("cornerRadius").toDouble(), videoRadius);
        const QPointF centre(512 * sx, 384 * sy);

        // Outermost first: the 2-unit blue band lies outside the 4-unit red one, which is drawn
        // over it.
        QQuickItem *outer = ViewHarness::find(windowItem, "band0");
        QQuickItem *inner = ViewHarness::find(windowItem, "band1");
        QVERIFY(outer && inner);
        QCOMPARE(outer->property("color").value<QColor>(), QColor(0, 0, 255));
        QCOMPARE(inner->property("color").value<QColor>(), QColor(255, 0, 0));
        QVERIFY(inner->z() >= outer->z());
        // Among siblings of equal z a later child is drawn on top, so child order must be outer
        // band, inner band, then the video.
        QVERIFY(inner->parentItem()->childItems().indexOf(inner) >
                outer->parentItem()->childItems().indexOf(outer));
        QVERIFY(ViewHarness::find(windowItem, "previewVideo")
                    ->parentItem()
                    ->childItems()
                    .indexOf(ViewHarness::find(windowItem, "previewVideo")) >
                inner->parentItem()->childItems().indexOf(inner));

        const QRectF innerRect = ViewHarness::sceneRect(inner),
                     outerRect = ViewHarness::sceneRect(outer);
        // The inner band adds 4 units on each side (8 in all); the outer adds 4 + 2 on each side
        // (12 in all); each axis is scaled by its own ratio.
        QVERIFY(near(innerRect.width(), 360 * sx + 8 * sx) &&
                near(innerRect.height(), 480 * sy + 8 * sy));
        QVERIFY(near(outerRect.width(), 360 * sx + 12 * sx) &&
                near(outerRect.height(), 480 * sy + 12 * sy));
        QVERIFY(near(innerRect.center().x(), centre.x()) &&
                near(innerRect.center().y(), centre.y()));
        QVERIFY(near(outerRect.center().x(), centre.x()) &&
                near(outerRect.center().y(), centre.y()));
        // Corner radii grow with sx only; square windows still get rounded bands.
        QVERIFY(near(inner->property("radius").toDouble(), videoRadius + 4 * sx));
        QVERIFY(near(outer->property("radius").toDouble(), videoRadius + 6 * sx));
    }

    void degenerateSizesDrawOnePoint()
    {
        HSTheme theme;
        // Negative and zero sizes on both layer kinds; both must come out as a 1x1 item rather
        // than vanish or turn inside out.
        theme.layers << themeLayer(ThemeLayer::Video, {}, 512, 384, -20, 0)
                     << themeLayer(ThemeLayer::ArtworkVideo, m_clip, 100, 100, 0, -5);
        ViewHarness view(
            "ThemeView",
            {{"theme", QVariant::fromValue(theme)}, {"videoURL", QUrl::fromLocalFile(m_clip)}},
            QSize(1920, 1080));
        QVERIFY2(view.ok(), qPrintable(view.error()));
        QQuickItem *window = layerItem(view, 0, "videoWindow");
        QCOMPARE(window->width(), 1.0);
        QCOMPARE(window->height(), 1.0);
        QQuickItem *clip = layerItem(view, 1, "artworkVideo");
        QCOMPARE(clip->width(), 1.0);
        QCOMPARE(clip->height(), 1.0);
        // An artwork clip is drawn transparent, unlike the preview video.
        QCOMPARE(ViewHarness::find(clip, "clip")->property("transparent").toBool(), true);
    }

    // A theme that goes while its artwork clip plays: the clip is hidden and paused at once and
    // unloaded a moment later, never stopped while it plays (which makes the media backend wait
    // on the GUI thread, the screen frozen meanwhile); then it is gone with its player.
    void clipOfALeavingThemeIsPausedFirst()
    {
        const QString clipFile = m_dir.filePath("long-clip.mp4");
        // Three seconds long, so the clip is still playing when the theme is replaced.
        QVERIFY(makeClip(clipFile, "320x240", 3));
        HSTheme withClip;
        withClip.layers << themeLayer(ThemeLayer::ArtworkVideo, clipFile, 512, 384, 320, 240);
        HSTheme next;
        next.layers << themeLayer(ThemeLayer::Artwork, m_square, 512, 384);
        ViewHarness view("ThemeView", {{"theme", QVariant::fromValue(withClip)}}, QSize(1024, 768));
        QVERIFY2(view.ok(), qPrintable(view.error()));
        QVERIFY(view.show());
        QPointer<QQuickItem> clip = ViewHarness::find(view.root(), "clip");
        QVERIFY(clip);
        QCOMPARE(clip->property("url").toUrl(), QUrl::fromLocalFile(clipFile));
        // A 320x240 clip centred on (512, 384) at scale 1 has its corner at (352, 264).
        QCOMPARE(ViewHarness::sceneRect(clip), QRectF(352, 264, 320, 240));
        // QPointers let the test see the clip item and its player being deleted later.
        QPointer<QMediaPlayer> player = clip->property("player").value<QMediaPlayer *>();
        QVERIFY(player);
        QTRY_COMPARE_WITH_TIMEOUT(player->playbackState(), QMediaPlayer::PlayingState, 15000);
        // Records each playback state change with the event-loop turn it happened in.
        PlaybackRecorder playback(player);

        // The clip must hide right away, in the same turn as the theme change.
        view.root()->setProperty("theme", QVariant::fromValue(next));
        QVERIFY(clip);
        QVERIFY(!clip->isVisible());
        // Kept in the window until it is gone: a video view out of it takes no pictures, and its
        // player waits for one when stopped.
        QCOMPARE(clip->window(), view.window());
        QTRY_VERIFY_WITH_TIMEOUT(clip.isNull(), 15000);
        QVERIFY(player.isNull());
        // Exactly one pause and then one stop: no direct stop while playing, and no extra state
        // changes.
        QCOMPARE(playback.states, (QList<QMediaPlayer::PlaybackState>{QMediaPlayer::PausedState,
                                                                      QMediaPlayer::StoppedState}));
        // Stopped only once the pause has had time to settle, not in the same turn.
        QVERIFY(playback.turns.last() > playback.turns.first());
        QVERIFY(!ViewHarness::find(view.root(), "clip"));
    }

    void unreadablePictureIsLeftOut()
    {
        HSTheme theme;
        theme.layers << themeLayer(ThemeLayer::Artwork, m_dir.filePath("missing.png"), 512, 384);
        // The load warning naming the missing file is expected and kept out of the test output.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("missing.png"));
        ViewHarness view("ThemeView", {{"theme", QVariant::fromValue(theme)}}, QSize(1024, 768));
        QVERIFY2(view.ok(), qPrintable(view.error()));
        QQuickItem *art = layerItem(view, 0, "artwork");
        // Status 3 is Image.Error; the artwork layer must then stay hidden.
        QTRY_COMPARE(ViewHarness::find(art, "picture")->property("status").toInt(), 3);
        QVERIFY(!art->isVisible());
    }

    void triggerReplaysAndSameThemeKeepsLayers()
    {
        HSTheme theme;
        // A 0.1-second fade entry, so the opacity visibly runs from 0 to 1.
        theme.layers << themeLayer(ThemeLayer::Artwork, m_square, 512, 384, 0, 0,
                                   {{"type", "fade"}, {"time", "0.1"}});
        ViewHarness view("ThemeView",
                         {{"theme", QVariant::fromValue(theme)}, {"trigger", "sys:MAME"}},
                         QSize(1024, 768));
        QVERIFY2(view.ok(), qPrintable(view.error()));
        QPointer<QQuickItem> animated = layerItem(view, 0, "artwork");
        QVERIFY(animated);
        QTRY_COMPARE(animated->property("shownOpacity").toDouble(), 1.0);

        // The same theme handed over again keeps its layers and their state.
        view.root()->setProperty("theme", QVariant::fromValue(theme));
        QCOMPARE(layerItem(view, 0, "artwork"), animated.data());
        QCOMPARE(animated->property("shownOpacity").toDouble(), 1.0);

        // A new trigger plays the entry again.
        view.root()->setProperty("trigger", "sys:Sega Genesis");
        // The reset to 0 happens in the same turn as the trigger change, before any frame runs.
        QCOMPARE(animated->property("shownOpacity").toDouble(), 0.0);
        QTRY_COMPARE(animated->property("shownOpacity").toDouble(), 1.0);

        // A theme with new layers starts fresh.
        HSTheme other;
        other.layers << themeLayer(ThemeLayer::Artwork, m_square, 100, 100);
        view.root()->setProperty("theme", QVariant::fromValue(other));
        // A theme with different layers deletes the old items and builds new ones.
        QTRY_VERIFY(animated.isNull());
        QVERIFY(layerItem(view, 0, "artwork"));
    }
};

ZEPHYROLA_TEST_MAIN(TestThemeView)
#include "moc_PropertyRecord.cpp"
#include "tst_themeview.moc"
