#pragma once

#include <QObject>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>

namespace zephyrola {

// Gives memory the allocator holds free back to the system while the program is busy, at most
// once per interval: the first activity after a trim schedules the next one `intervalMs` later,
// and later activity does not push it back. While the wheel steps every few hundred milliseconds
// the selection never rests, and memory freed by each step (pictures evicted, media pipelines
// taken down, themes unpacked) would otherwise stay resident until it did. The trim runs on a
// worker thread, never on the GUI thread, and never twice at once.
class MemoryTrimmer : public QObject
{
    Q_OBJECT
public:
    // trim: gives the free memory back; malloc_trim(0) by default (glibc only).
    explicit MemoryTrimmer(int intervalMs, std::function<void()> trim = {},
                           QObject *parent = nullptr);
    ~MemoryTrimmer() override;

    // Something freed or may have freed memory: a trim runs within the interval.
    void noteActivity();

    bool trimPending() const { return m_timer.isActive(); }
    int trimsDone() const { return m_trimsDone; }

signals:
    // A trim has ended (on the GUI thread).
    void trimmed();

private:
    void startTrim();

    QTimer m_timer;
    std::function<void()> m_trim;
    std::shared_ptr<std::atomic<bool>> m_running = std::make_shared<std::atomic<bool>>(false);
    // Activity came while a trim ran: one more follows once it has ended.
    bool m_activityDuringTrim = false;
    int m_trimsDone = 0;
};

} // namespace zephyrola
