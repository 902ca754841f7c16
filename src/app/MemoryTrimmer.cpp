#include "app/MemoryTrimmer.h"

#include "base/GuiThread.h"

#include <QThreadPool>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace zephyrola {

MemoryTrimmer::MemoryTrimmer(int intervalMs, std::function<void()> trim, QObject *parent)
    : QObject(parent), m_trim(std::move(trim))
{
    if (!m_trim) {
        m_trim = [] {
#ifdef __GLIBC__
            malloc_trim(0);
#endif
        };
    }
    m_timer.setSingleShot(true);
    m_timer.setInterval(intervalMs);
    connect(&m_timer, &QTimer::timeout, this, &MemoryTrimmer::startTrim);
}

MemoryTrimmer::~MemoryTrimmer() = default;

void MemoryTrimmer::noteActivity()
{
    if (m_running->load()) {
        m_activityDuringTrim = true;
        return;
    }
    // Started by the first activity only: the trim is not pushed back by the ones after it.
    if (!m_timer.isActive())
        m_timer.start();
}

void MemoryTrimmer::startTrim()
{
    m_running->store(true);
    m_activityDuringTrim = false;
    auto ended = guiThreadCallback(this, [this] {
        m_running->store(false);
        ++m_trimsDone;
        emit trimmed();
        if (m_activityDuringTrim) {
            m_activityDuringTrim = false;
            m_timer.start();
        }
    });
    // The trim holds each arena's lock while it walks it, so it runs where a wait costs no frame.
    QThreadPool::globalInstance()->start([trim = m_trim, ended] {
        trim();
        ended();
    });
}

} // namespace zephyrola
