#pragma once

#include <QDateTime>
#include <QObject>

#include <chrono>
#include <functional>

namespace zephyrola {

// The time source of the sign-in and the sync: the current time (token expiry) and the pauses
// between Drive requests. Tests hand in one that records each pause and returns at once.
class CloudClock
{
public:
    virtual ~CloudClock() = default;

    virtual QDateTime now() const = 0;
    // Calls done once the pause has passed, on context's thread; never when context is gone.
    virtual void pause(std::chrono::milliseconds duration, QObject *context,
                       std::function<void()> done) = 0;

    // The wall clock and real timers.
    static CloudClock *system();
};

} // namespace zephyrola
