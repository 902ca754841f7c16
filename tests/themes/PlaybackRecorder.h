#pragma once

#include <QList>
#include <QMediaPlayer>
#include <QObject>
#include <QTimer>

namespace zephyrola::test {

// Records the states a media player passes through, each with the turn of the event loop it came
// in: two states of one turn came from one call on the GUI thread, with no time for the media
// pipeline to settle between them.
class PlaybackRecorder : public QObject
{
public:
    explicit PlaybackRecorder(QMediaPlayer *player)
    {
        connect(&m_everyTurn, &QTimer::timeout, this, [this] { ++m_turn; });
        m_everyTurn.start(0);
        connect(player, &QMediaPlayer::playbackStateChanged, this,
                [this](QMediaPlayer::PlaybackState state) {
                    states << state;
                    turns << m_turn;
                });
    }

    QList<QMediaPlayer::PlaybackState> states;
    QList<int> turns;

private:
    QTimer m_everyTurn;
    int m_turn = 0;
};

} // namespace zephyrola::test
