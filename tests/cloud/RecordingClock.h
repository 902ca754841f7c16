#pragma once

#include "cloud/CloudClock.h"

#include <QList>
#include <QTimer>

namespace zephyrola::test {

// A clock whose pauses pass at once (on the next turn of the event loop) and are recorded; the
// current time moves on by each pause, so token expiry follows the pauses.
class RecordingClock final : public CloudClock
{
public:
    QDateTime current = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    QList<std::chrono::milliseconds> pauses;

    QDateTime now() const override { return current; }
    void pause(std::chrono::milliseconds duration, QObject *context,
               std::function<void()> done) override
    {
        pauses << duration;
        current = current.addMSecs(duration.count());
        QTimer::singleShot(0, context, std::move(done));
    }
};

} // namespace zephyrola::test
