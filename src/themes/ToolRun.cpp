#include "themes/ToolRun.h"

#include "base/ChildProcess.h"

namespace zephyrola {

ToolRun ToolRun::run(const QString &program, const QStringList &arguments, int timeoutMs,
                     bool captureOutput, qint64 fileSizeLimit, qint64 addressSpaceLimit)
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
                                      .endWithParent = true});
    const ChildProcess::Outcome outcome =
        ChildProcess::run(process, timeoutMs, {}, qMax(timeoutMs, 1000));
    if (outcome == ChildProcess::Outcome::notStarted)
        return result;
    result.started = true;
    if (outcome == ChildProcess::Outcome::timedOut) {
        result.timedOut = true;
        return result;
    }
    result.crashed = process.exitStatus() != QProcess::NormalExit;
    result.exitCode = process.exitCode();
    if (captureOutput)
        result.output = process.readAllStandardOutput();
    return result;
}

} // namespace zephyrola
