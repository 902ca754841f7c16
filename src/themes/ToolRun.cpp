#include "ToolRun.h"

#include <QProcess>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

namespace zephyrola {

ToolRun ToolRun::run(const QString &program, const QStringList &arguments, int timeoutMs,
                     bool captureOutput, qint64 fileSizeLimit)
{
    ToolRun result;
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    if (!captureOutput)
        process.setStandardOutputFile(QProcess::nullDevice());
    process.setChildProcessModifier([fileSizeLimit] {
        ::setsid();
        if (fileSizeLimit > 0) {
            const rlimit limit{rlim_t(fileSizeLimit), rlim_t(fileSizeLimit)};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            // Writing past the limit then fails with EFBIG instead of killing the tool unseen.
            ::signal(SIGXFSZ, SIG_IGN);
        }
    });
    process.start();
    if (!process.waitForStarted(qMax(timeoutMs, 1000)))
        return result;
    result.started = true;
    if (!process.waitForFinished(timeoutMs)) {
        result.timedOut = true;
        // The tool leads its own session: end its children too.
        const qint64 pid = process.processId();
        if (pid > 0)
            ::kill(-pid_t(pid), SIGKILL);
        process.kill();
        process.waitForFinished(2000);
        return result;
    }
    result.crashed = process.exitStatus() != QProcess::NormalExit;
    result.exitCode = process.exitCode();
    if (captureOutput)
        result.output = process.readAllStandardOutput();
    return result;
}

} // namespace zephyrola
