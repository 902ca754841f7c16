#pragma once

#include <QtGlobal>

#include <ctime>

namespace zephyrola::test {

// Processor time used so far, in milliseconds. Unlike the time on the clock, a busy machine does
// not make it grow: a bound on work is put on this, never on elapsed time.
inline qint64 processorMs(clockid_t clock)
{
    timespec now{};
    ::clock_gettime(clock, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// By the calling thread alone.
inline qint64 threadProcessorMs()
{
    return processorMs(CLOCK_THREAD_CPUTIME_ID);
}

// By every thread of the process.
inline qint64 processProcessorMs()
{
    return processorMs(CLOCK_PROCESS_CPUTIME_ID);
}

} // namespace zephyrola::test
