#include "TestMain.h"
#include "../themes/PlaybackRecorder.h"
#include "../themes/ThemeFixtures.h"
#include "../themes/ViewHarness.h"

#include <QMediaPlayer>
#include <QPointer>
#include <QTemporaryDir>

using namespace zephyrola::test;

namespace {

QQuickItem *current(ViewHarness &view, const char *layer)
{
    return view.root()
        ->property(layer)
        .value<QQuickItem *>()
        ->property("current")
        .value<QQuickItem *>();
}

} // namespace

class TestBackgroundView : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QUrl m_image, m_image2, m_video, m_video2;

private slots:
    void initTestCase()
    {
        qputenv("QT_QUICK_BACKEND", "software");
        m_image = QUrl::fromLocalFile(
            makePicture(m_dir.filePath("bg.png"), QSize(400, 300), QColor(90, 30, 30)));
        m_image2 = QUrl::fromLocalFile(
            makePicture(m_dir.filePath("bg2.png"), QSize(300, 400), QColor(30, 90, 30)));
        QVERIFY(makeClip(m_dir.filePath("a.mp4")));
        QVERIFY(makeClip(m_dir.filePath("b.mp4"), "320x240", 0.8, "smptebars"));
        m_video = QUrl::fromLocalFile(m_dir.filePath("a.mp4"));
        m_video2 = QUrl::fromLocalFile(m_dir.filePath("b.mp4"));
    }

    void layersPresent_data()
    {
        QTest::addColumn<bool>("withImage");
        QTest::addColumn<bool>("withVideo");
        QTest::newRow("nothing: gradient and vignette") << false << false;
        QTest::newRow("image only") << true << false;
        QTest::newRow("video only") << false << true;
        QTest::newRow("video over image") << true << true;
    }
    void layersPresent()
    {
        QFETCH(bool, withImage);
        QFETCH(bool, withVideo);
        ViewHarness view("BackgroundView",
                         {{"imageURL", withImage ? m_image : QUrl()},
                          {"videoURL", withVideo ? m_video : QUrl()}},
                         QSize(1280, 800));
        QVERIFY2(view.ok(), qPrintable(view.error()));
        QQuickItem *image = current(view, "imageLayer");
        QQuickItem *video = current(view, "videoLayer");
        QCOMPARE(image != nullptr, withImage);
        QCOMPARE(video != nullptr, withVideo);
        // What is there when the view first shows is shown at once, filling the window.
        if (image) {
            QCOMPARE(image->opacity(), 1.0);
            QCOMPARE(ViewHarness::sceneRect(image), QRectF(0, 0, 1280, 800));
            QQuickItem *picture = image->property("content").value<QQuickItem *>();
            QCOMPARE(picture->property("fillMode").toInt(), 2); // PreserveAspectCrop
            QTRY_COMPARE(picture->property("status").toInt(), 1);
            QCOMPARE(ViewHarness::sceneRect(picture), QRectF(0, 0, 1280, 800));
        }
        if (video) {
            QCOMPARE(video->opacity(), 1.0);
            QQuickItem *player = video->property("content").value<QQuickItem *>();
            QCOMPARE(player->property("url").toUrl(), m_video);
            QCOMPARE(player->property("transparent").toBool(), false);
            QCOMPARE(ViewHarness::sceneRect(player), QRectF(0, 0, 1280, 800));
        }
        // The video is stacked over the image.
        const QList<QQuickItem *> order = view.root()->childItems();
        const int imageAt =
            order.indexOf(view.root()->property("imageLayer").value<QQuickItem *>());
        const int videoAt =
            order.indexOf(view.root()->property("videoLayer").value<QQuickItem *>());
        QVERIFY(imageAt >= 0 && videoAt > imageAt);
    }

    void newVideoFadesInOverTheOld()
    {
        ViewHarness view("BackgroundView",
                         {{"videoURL", m_video}, {"imageURL", m_image}, {"fadeDuration", 2000}},
                         QSize(1280, 800));
        QVERIFY2(view.ok(), qPrintable(view.error()));
        QVERIFY(view.show());
        // Some moment shows both: the new one partly faded in while the old one is still drawn.
        // Every opacity the fade sets is looked at as it is set. A machine stalled for as long as
        // the fade (as it may be while a new player starts) lets it jump from start to end in one
        // step; the video is then changed again and the next fade watched.
        bool crossing = false;
        for (int change = 0; change < 5 && !crossing; ++change) {
            const QUrl next = change % 2 ? m_video : m_video2;
            QPointer<QQuickItem> old = current(view, "videoLayer");
            view.root()->setProperty("videoURL", next);
            QQuickItem *fresh = current(view, "videoLayer");
            QVERIFY(fresh && fresh != old);
            // A new player for the new file, starting transparent over the old one.
            QCOMPARE(fresh->property("content").value<QQuickItem *>()->property("url").toUrl(),
                     next);
            QVERIFY(fresh->opacity() < 0.2);
            QVERIFY(old && old->opacity() > 0.8);
            QVERIFY(fresh->z() > old->z());
            QObject guard;
            connect(fresh, &QQuickItem::opacityChanged, &guard, [&] {
                crossing = crossing || (fresh->opacity() > 0.0 && fresh->opacity() < 1.0 && old &&
                                        old->opacity() > 0.0);
            });
            QTRY_COMPARE_WITH_TIMEOUT(fresh->opacity(), 1.0, kStalledMachineMs);
            QTRY_VERIFY_WITH_TIMEOUT(old.isNull(), kStalledMachineMs);
        }
        QVERIFY(crossing);
    }

    void removingTheVideoRevealsTheImage()
    {
        ViewHarness view("BackgroundView", {{"videoURL", m_video}, {"imageURL", m_image}},
                         QSize(1280, 800));
        QVERIFY2(view.ok(), qPrintable(view.error()));
        QVERIFY(view.show());
        QPointer<QQuickItem> video = current(view, "videoLayer");
        view.root()->setProperty("videoURL", QUrl());
        QVERIFY(!current(view, "videoLayer"));
        QVERIFY(video);
        QTRY_VERIFY(video.isNull());
        QCOMPARE(current(view, "imageLayer")->opacity(), 1.0);

        QPointer<QQuickItem> image = current(view, "imageLayer");
        view.root()->setProperty("imageURL", m_image2);
        QVERIFY(current(view, "imageLayer") != image);
        QVERIFY(current(view, "imageLayer")->opacity() < 0.2);
        QTRY_COMPARE(current(view, "imageLayer")->opacity(), 1.0);
        QTRY_VERIFY(image.isNull());
    }

    // A video that goes before its fade-in has begun (the selection moved on at once) is destroyed
    // with its player all the same, not left behind invisible and playing.
    void videoGoneBeforeItShowsIsDestroyed_data()
    {
        QTest::addColumn<bool>("replaced");
        QTest::newRow("replaced by another video") << true;
        QTest::newRow("removed") << false;
    }
    void videoGoneBeforeItShowsIsDestroyed()
    {
        QFETCH(bool, replaced);
        ViewHarness view("BackgroundView", {}, QSize(640, 400));
        QVERIFY2(view.ok(), qPrintable(view.error()));
        QVERIFY(view.show());
        view.root()->setProperty("videoURL", m_video);
        QPointer<QQuickItem> brief = current(view, "videoLayer");
        QVERIFY(brief);
        QCOMPARE(brief->opacity(), 0.0);
        view.root()->setProperty("videoURL", replaced ? m_video2 : QUrl());
        QTRY_VERIFY(brief.isNull());
        QCOMPARE(ViewHarness::players(view.root()).size(), replaced ? 1 : 0);
    }

    // Browsing past many videos leaves one player, playing the last one; every other player has
    // gone with its media pipeline.
    void playersStayBoundedWhileBrowsing()
    {
        ViewHarness view("BackgroundView", {}, QSize(640, 400));
        QVERIFY2(view.ok(), qPrintable(view.error()));
        QVERIFY(view.show());
        const QList<QUrl> videos{m_video, m_video2, QUrl(), m_video2};
        for (int i = 0; i < 24; ++i) {
            view.root()->setProperty("videoURL", videos[i % videos.size()]);
            // Now and then a fade gets under way before the next move.
            if (i % 3 == 0)
                QTRY_VERIFY(!current(view, "videoLayer") ||
                            current(view, "videoLayer")->opacity() > 0);
        }
        view.root()->setProperty("videoURL", m_video);
        QTRY_COMPARE_WITH_TIMEOUT(ViewHarness::players(view.root()).size(), 1, 20000);
        auto *player = qobject_cast<QMediaPlayer *>(ViewHarness::players(view.root()).constFirst());
        QCOMPARE(player->source(), m_video);
        QTRY_COMPARE_WITH_TIMEOUT(player->playbackState(), QMediaPlayer::PlayingState, 20000);
    }

    // A video that goes while it plays is paused first and stopped a moment later: stopping a
    // playing player makes the media backend wait on the GUI thread for its pipeline (a third of
    // a second and more a change, the screen frozen). Without a fade it is hidden at once.
    void playingVideoIsPausedBeforeItGoes_data()
    {
        QTest::addColumn<int>("fade");
        QTest::addColumn<bool>("replaced");
        QTest::newRow("faded out, replaced") << 350 << true;
        QTest::newRow("faded out, removed") << 350 << false;
        QTest::newRow("at once, replaced") << 0 << true;
        QTest::newRow("at once, removed") << 0 << false;
    }
    void playingVideoIsPausedBeforeItGoes()
    {
        QFETCH(int, fade);
        QFETCH(bool, replaced);
        ViewHarness view("BackgroundView", {{"videoURL", m_video}, {"fadeDuration", fade}},
                         QSize(640, 400));
        QVERIFY2(view.ok(), qPrintable(view.error()));
        QVERIFY(view.show());
        QPointer<QQuickItem> old = current(view, "videoLayer");
        QVERIFY(old);
        QPointer<QMediaPlayer> player =
            qobject_cast<QMediaPlayer *>(ViewHarness::players(old).value(0));
        QVERIFY(player);
        QTRY_COMPARE_WITH_TIMEOUT(player->playbackState(), QMediaPlayer::PlayingState, 15000);
        PlaybackRecorder playback(player);
        view.root()->setProperty("videoURL", replaced ? m_video2 : QUrl());
        if (fade == 0)
            QVERIFY(old && !old->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(old.isNull(), 15000);
        QVERIFY(player.isNull());
        QCOMPARE(playback.states, (QList<QMediaPlayer::PlaybackState>{QMediaPlayer::PausedState,
                                                                      QMediaPlayer::StoppedState}));
        // Stopped only once the pause has had time to settle, not in the same turn.
        QVERIFY(playback.turns.last() > playback.turns.first());
        QCOMPARE(ViewHarness::players(view.root()).size(), replaced ? 1 : 0);
    }

    void unreadableImageLeavesTheGradient()
    {
        QFile bad(m_dir.filePath("bad.png"));
        QVERIFY(bad.open(QIODevice::WriteOnly));
        bad.write("no picture here");
        bad.close();
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("bad.png"));
        ViewHarness view("BackgroundView", {{"imageURL", QUrl::fromLocalFile(bad.fileName())}},
                         QSize(800, 600));
        QVERIFY2(view.ok(), qPrintable(view.error()));
        QQuickItem *picture =
            current(view, "imageLayer")->property("content").value<QQuickItem *>();
        QTRY_COMPARE(picture->property("status").toInt(), 3);
    }
};

ZEPHYROLA_TEST_MAIN(TestBackgroundView)
#include "tst_backgroundview.moc"
