#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace zephyrola {

// One run of an outside program: an argument list (no shell), stdin closed, its own session so it
// can never prompt on a terminal, and a wall-clock guard after which its whole process group is
// killed.
struct ToolRun
{
    bool started = false;
    bool timedOut = false;
    bool crashed = false;
    // Ended by the kernel for using up its processor time (only with a limit on it).
    bool cpuTimeExceeded = false;
    int exitCode = -1; // the signal's number when it crashed
    QByteArray output; // standard output, when captured

    bool succeeded() const { return started && !timedOut && !crashed && exitCode == 0; }

    // `fileSizeLimit` > 0 caps every file the program writes (RLIMIT_FSIZE), so a lying archive
    // cannot fill the disk; `addressSpaceLimit` > 0 caps the memory it maps (RLIMIT_AS);
    // `cpuTimeLimitSeconds` > 0 caps its processor time (RLIMIT_CPU), which a busy machine does
    // not use up the way it stretches the wall clock.
    static ToolRun run(const QString &program, const QStringList &arguments, int timeoutMs,
                       bool captureOutput = false, qint64 fileSizeLimit = 0,
                       qint64 addressSpaceLimit = 0, int cpuTimeLimitSeconds = 0);
};

} // namespace zephyrola
