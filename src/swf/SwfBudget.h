#pragma once

#include <QtGlobal>

#include <ctime>

namespace zephyrola {

// Processor time one export may spend: the process's own time on every CPU since the budget was
// made. A machine busy with other work slows an export down without making it run out.
class SwfBudget
{
public:
    explicit SwfBudget(qint64 ms) : m_start(cpuNs()), m_limitNs(ms * 1000000) {}
    bool hasExpired() const { return cpuNs() - m_start > m_limitNs; }
    qint64 usedMs() const { return (cpuNs() - m_start) / 1000000; }

    static qint64 cpuNs()
    {
        timespec t{};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
    }

private:
    qint64 m_start;
    qint64 m_limitNs;
};

} // namespace zephyrola
