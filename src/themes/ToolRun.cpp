/*
 * Runs an outside program once under ChildProcess's resource limits and wall-clock guard, then
 * condenses the outcome into a ToolRun record. The record says whether the program started, timed
 * out, crashed or ran out of processor time, and holds its exit code and, when asked, its standard
 * output. Standard error always goes to the null device.
 */
#include "themes/ToolRun.h"

#include "base/ChildProcess.h"

#include <csignal>

namespace zephyrola {

ToolRun ToolRun::run(const QString &program, const QStringList &arguments, int timeoutMs,
                     bool captureOutput, qint64 fileSizeLimit, qint64 addressSpaceLimit,
                     int cpuTimeLimitSeconds)
{
    ToolRun result;
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardErrorFile(QProcess::nullDevice());
    if (!captureOutput)
        process.setStandardOutputFile(QProcess::nullDevice());
    ChildProcess::configure(process, {.fileSizeLimit = fileSizeLimit,
                                      .addressSpaceLimit = addressSpaceLimit,
                                      .cpuTimeLimitSeconds = cpuTimeLimitSeconds,
                                      .endWithParent = true});
    const ChildProcess::Outcome outcome =
        ChildProcess::run(process, timeoutMs, {}, qMax(timeoutMs, 1000));
    if (outcome == ChildProcess::Outcome::notStarted)
        return result;
    result.started = true;
    // A timed-out run carries neither an exit code nor output: exitCode stays at -1 and crashed
    // stays false.
    if (outcome == ChildProcess::Outcome::timedOut) {
        result.timedOut = true;
        return result;
    }
    result.crashed = process.exitStatus() != QProcess::NormalExit;
    result.exitCode = process.exitCode();
    // SIGXCPU at the soft limit, SIGKILL at the hard one for a program that ignores the first
    // (the guard's own kill is a time-out, above).
    result.cpuTimeExceeded = cpuTimeLimitSeconds > 0 && result.crashed &&
                             (result.exitCode == SIGXCPU || result.exitCode == SIGKILL);
    // Output is read only after ChildProcess::run has returned with the process ended, so
    // everything it wrote is available.
    if (captureOutput)
        result.output = process.readAllStandardOutput();
    return result;
}

} // namespace zephyrola
