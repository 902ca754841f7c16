#include "PlaybackRecorder.h"
#include "TestMain.h"
#include "ViewHarness.h"

#include <QAudioOutput>
#include <QElapsedTimer>
#include <QMediaPlayer>
#include <QSignalSpy>
#include <QTemporaryDir>

using zephyrola::test::PlaybackRecorder;
using zephyrola::test::ViewHarness;

namespace {

QMediaPlayer *playerOf(ViewHarness &view)
{
    return view.root()->property("player").value<QMediaPlayer *>();
}

} // namespace

class TestLoopingVideoView : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QUrl m_long, m_other;

private slots:
    void initTestCase()
    {
        qputenv("QT_QUICK_BACKEND", "software");
        QVERIFY(zephyrola::test::makeClip(m_dir.filePath("long.mp4"), "320x240", 3));
        QVERIFY(zephyrola::test::makeClip(m_dir.filePath("other.mp4"), "160x120", 1, "smptebars"));
        m_long = QUrl::fromLocalFile(m_dir.filePath("long.mp4"));
        m_other = QUrl::fromLocalFile(m_dir.filePath("other.mp4"));
    }

    void emptyShowsItsBackground_data()
    {
        QTest::addColumn<bool>("transparent");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("opaque") << false << QColor(Qt::black);
        QTest::newRow("transparent") << true << QColor(Qt::transparent);
    }
    void emptyShowsItsBackground()
    {
        QFETCH(bool, transparent);
        QFETCH(QColor, colour);
        ViewHarness view("LoopingVideoView", {{"transparent", transparent}}, QSize(320, 240));
        QVERIFY2(view.ok(), qPrintable(view.error()));
        QCOMPARE(view.root()->property("color").value<QColor>(), colour);
        QMediaPlayer *player = playerOf(view);
        QVERIFY(player);
        QVERIFY(player->source().isEmpty());
        QCOMPARE(player->playbackState(), QMediaPlayer::StoppedState);
        QVERIFY(!view.root()->property("videoOutput").value<QQuickItem *>()->isVisible());

        // A later file starts playback, endlessly, with sound and filling the frame.
        view.root()->setProperty("url", m_other);
        QCOMPARE(player->source(), m_other);
        QTRY_COMPARE_WITH_TIMEOUT(player->playbackState(), QMediaPlayer::PlayingState, 15000);
        QCOMPARE(player->loops(), int(QMediaPlayer::Infinite));
        QVERIFY(player->audioOutput() && !player->audioOutput()->isMuted());
        QCOMPARE(view.root()
                     ->property("videoOutput")
                     .value<QQuickItem *>()
                     ->property("fillMode")
                     .toInt(),
                 int(Qt::KeepAspectRatioByExpanding));
    }

    void sameFileKeepsPlaying()
    {
        ViewHarness view("LoopingVideoView", {{"url", m_long}}, QSize(320, 240));
        QVERIFY2(view.ok(), qPrintable(view.error()));
        QMediaPlayer *player = playerOf(view);
        QTRY_VERIFY_WITH_TIMEOUT(player->position() > 600, 15000);
        QSignalSpy sources(player, &QMediaPlayer::sourceChanged);
        const qint64 before = player->position();
        QElapsedTimer sinceBefore;
        sinceBefore.start();
        view.root()->setProperty("url", m_long);
        view.root()->setProperty("url", QUrl(m_long.toString()));
        QMetaObject::invokeMethod(view.root(), "sync");
        QTest::qWait(100);
        QCOMPARE(sources.count(), 0);
        // Played on from where it was: back before it only once it may have played to the end and
        // looped (a stalled machine may hold the test up that long; a second more for the time the
        // position it reported may lag the playback).
        const qint64 position = player->position();
        QVERIFY2(position >= before || sinceBefore.elapsed() + 1000 >= player->duration() - before,
                 qPrintable(QString("%1 ms, was %2 ms").arg(position).arg(before)));
        QCOMPARE(player->playbackState(), QMediaPlayer::PlayingState);
    }

    // A healthy load is seen to show pictures and is never restarted by the load watch. The watch
    // is shortened only once the first picture is there, so it looks at a load that has shown one
    // however slow the machine is.
    void healthyPlaybackIsLeftAlone()
    {
        ViewHarness view("LoopingVideoView", {{"url", m_other}, {"loadTimeout", 600000}},
                         QSize(320, 240));
        QVERIFY2(view.ok(), qPrintable(view.error()));
        QMediaPlayer *player = playerOf(view);
        QSignalSpy sources(player, &QMediaPlayer::sourceChanged);
        QVERIFY(view.root()->property("loadWatchRunning").toBool());
        QTRY_VERIFY_WITH_TIMEOUT(view.root()->property("frameSeen").toBool(), 15000);
        view.root()->setProperty("loadTimeout", 300);
        // The watch has looked at the healthy load and let it be.
        QTRY_VERIFY_WITH_TIMEOUT(!view.root()->property("loadWatchRunning").toBool(), 15000);
        QCOMPARE(view.root()->property("loadRetries").toInt(), 0);
        QCOMPARE(sources.count(), 0);
        QCOMPARE(player->playbackState(), QMediaPlayer::PlayingState);
    }

    // What the load watch takes for a hung load: one still loading or stalled, or one playing a
    // video that has shown no picture. A load that has shown a picture is never restarted, whatever
    // its status reads when the watch looks (a restart blanks the video for a moment).
    void loadWatchJudgement_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("frameSeen");
        QTest::addColumn<bool>("hasVideo");
        QTest::addColumn<bool>("hung");
        QTest::newRow("still loading, no picture")
            << int(QMediaPlayer::LoadingMedia) << false << false << true;
        QTest::newRow("stalled, no picture")
            << int(QMediaPlayer::StalledMedia) << false << true << true;
        QTest::newRow("loaded video, no picture")
            << int(QMediaPlayer::LoadedMedia) << false << true << true;
        QTest::newRow("buffered video, no picture")
            << int(QMediaPlayer::BufferedMedia) << false << true << true;
        QTest::newRow("buffered sound alone")
            << int(QMediaPlayer::BufferedMedia) << false << false << false;
        QTest::newRow("reads loading after a picture")
            << int(QMediaPlayer::LoadingMedia) << true << true << false;
        QTest::newRow("stalled after a picture")
            << int(QMediaPlayer::StalledMedia) << true << true << false;
        QTest::newRow("buffered after a picture")
            << int(QMediaPlayer::BufferedMedia) << true << true << false;
        QTest::newRow("at its end") << int(QMediaPlayer::EndOfMedia) << false << true << false;
    }
    void loadWatchJudgement()
    {
        QFETCH(int, status);
        QFETCH(bool, frameSeen);
        QFETCH(bool, hasVideo);
        QFETCH(bool, hung);
        ViewHarness view("LoopingVideoView", {}, QSize(320, 240));
        QVERIFY2(view.ok(), qPrintable(view.error()));
        QVariant answer;
        QVERIFY(QMetaObject::invokeMethod(view.root(), "loadHung", Q_RETURN_ARG(QVariant, answer),
                                          Q_ARG(QVariant, status), Q_ARG(QVariant, frameSeen),
                                          Q_ARG(QVariant, hasVideo)));
        QCOMPARE(answer.toBool(), hung);
    }

    // A switch away from a playing file pauses it first and changes the source only once the
    // pause has had a moment to settle: changing the source of a playing player makes the media
    // backend wait on the GUI thread for its pipeline (up to a second a switch, the screen frozen).
    // Switches that come meanwhile make one, to the latest file.
    void switchingFilesReplacesThePlayback()
    {
        ViewHarness view("LoopingVideoView", {{"url", m_long}}, QSize(320, 240));
        QVERIFY2(view.ok(), qPrintable(view.error()));
        QMediaPlayer *player = playerOf(view);
        QTRY_COMPARE_WITH_TIMEOUT(player->playbackState(), QMediaPlayer::PlayingState, 15000);
        PlaybackRecorder playback(player);
        const QList<QMediaPlayer::PlaybackState> &states = playback.states;
        QSignalSpy sources(player, &QMediaPlayer::sourceChanged);
        view.root()->setProperty("url", QUrl::fromLocalFile(m_dir.filePath("never-played.mp4")));
        view.root()->setProperty("url", m_other);
        // Paused at once, never stopped while it plays; the source not yet changed.
        QCOMPARE(states, QList<QMediaPlayer::PlaybackState>{QMediaPlayer::PausedState});
        QCOMPARE(player->source(), m_long);
        // The old file stops before the new one starts; one player the whole time, and the file
        // asked for in between never loaded.
        QTRY_COMPARE_WITH_TIMEOUT(player->source(), m_other, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(player->playbackState(), QMediaPlayer::PlayingState, 15000);
        QCOMPARE(states.mid(0, 2), (QList<QMediaPlayer::PlaybackState>{
                                       QMediaPlayer::PausedState, QMediaPlayer::StoppedState}));
        QCOMPARE(states.last(), QMediaPlayer::PlayingState);
        QList<QUrl> loaded;
        for (const QList<QVariant> &change : sources)
            loaded << change.at(0).toUrl();
        QCOMPARE(loaded, (QList<QUrl>{QUrl(), m_other}));
        QCOMPARE(playerOf(view), player);

        view.root()->setProperty("url", QUrl());
        QTRY_COMPARE_WITH_TIMEOUT(player->playbackState(), QMediaPlayer::StoppedState, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(player->source().isEmpty(), 15000);
        QVERIFY(!view.root()->property("videoOutput").value<QQuickItem *>()->isVisible());
    }

    void unplayableFileShowsTheBackground()
    {
        QFile bad(m_dir.filePath("bad.mp4"));
        QVERIFY(bad.open(QIODevice::WriteOnly));
        bad.write(QByteArray(4096, 'x'));
        bad.close();
        ViewHarness view("LoopingVideoView", {{"url", QUrl::fromLocalFile(bad.fileName())}},
                         QSize(320, 240));
        QVERIFY2(view.ok(), qPrintable(view.error()));
        QMediaPlayer *player = playerOf(view);
        QTRY_COMPARE_WITH_TIMEOUT(player->mediaStatus(), QMediaPlayer::InvalidMedia, 15000);
        QCOMPARE(view.root()->property("color").value<QColor>(), QColor(Qt::black));
    }
};

ZEPHYROLA_TEST_MAIN(TestLoopingVideoView)
#include "tst_loopingvideoview.moc"
