#pragma once

#include <QProcess>

#include <functional>

namespace zephyrola {

// Runs outside programs the safe way: stdin closed, a session of their own (no terminal to prompt
// on, and one process group to end together), optionally at a lower priority and with a cap on
// every file they write and on the memory they map.
class ChildProcess
{
public:
    struct Options
    {
        int niceness = 0;         // added to the program's niceness; 0 keeps ours
        qint64 fileSizeLimit = 0; // > 0: RLIMIT_FSIZE, writing past it fails with EFBIG
        // > 0: RLIMIT_AS, the bytes of address space the program may map; allocations past it
        // fail, so a program that runs away with memory ends instead of pushing ours out.
        qint64 addressSpaceLimit = 0;
        // > 0: RLIMIT_CPU, the seconds of processor time the program may use; past them it gets
        // SIGXCPU, a second later SIGKILL. No core file is written then.
        int cpuTimeLimitSeconds = 0;
        // The program is killed when this process ends (a parent-death signal), so a helper
        // program never outlives a killed front end. Off for emulators, which may keep running.
        bool endWithParent = false;
    };

    enum class Outcome
    {
        notStarted,
        finished, // ended by itself; see the process' exitStatus() and exitCode()
        timedOut,
        stopped, // `stopRequested` said so
    };

    // Sets stdin to the null device and the child-side setup; program, arguments and the other
    // channels stay the caller's.
    static void configure(QProcess &process, const Options &options);
    static void configure(QProcess &process);

    // Starts the configured process and waits for its end, at most `timeoutMs`. On a time-out, or
    // when `stopRequested` (asked every `pollMs`) turns true, the whole process group is killed.
    static Outcome run(QProcess &process, qint64 timeoutMs,
                       const std::function<bool()> &stopRequested = {}, int startTimeoutMs = 10000,
                       int pollMs = 100);

    // Kills the process and everything else in its session's group, then reaps it.
    static void killGroup(QProcess &process, int waitMs = 5000);
};

} // namespace zephyrola
