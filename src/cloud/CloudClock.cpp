#include "cloud/CloudClock.h"

#include <QTimer>

namespace zephyrola {

namespace {

class SystemClock final : public CloudClock
{
public:
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
    void pause(std::chrono::milliseconds duration, QObject *context,
               std::function<void()> done) override
    {
        // A precise timer: the pauses space requests to Google and must not be cut short.
        QTimer::singleShot(duration, Qt::PreciseTimer, context, std::move(done));
    }
};

} // namespace

CloudClock *CloudClock::system()
{
    static SystemClock clock;
    return &clock;
}

} // namespace zephyrola
