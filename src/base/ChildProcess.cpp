#include "base/ChildProcess.h"

#include <QDeadlineTimer>

#include <climits>

#include <csignal>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace zephyrola {

void ChildProcess::configure(QProcess &process, const Options &options)
{
    process.setStandardInputFile(QProcess::nullDevice());
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([options, parent] {
        if (options.endWithParent) {
            // The signal follows the thread that started the program; that thread waits for it
            // (ChildProcess::run), so it lives as long as the program may. A parent already gone
            // before the signal was set is caught by the check after it.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                ::_exit(127);
        }
        ::setsid();
        if (options.niceness != 0) {
            [[maybe_unused]] const int ignored = ::nice(options.niceness);
        }
        if (options.fileSizeLimit > 0) {
            const rlimit limit{rlim_t(options.fileSizeLimit), rlim_t(options.fileSizeLimit)};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            // Writing past the limit then fails with EFBIG instead of killing the program unseen.
            ::signal(SIGXFSZ, SIG_IGN);
        }
        if (options.addressSpaceLimit > 0) {
            const rlimit limit{rlim_t(options.addressSpaceLimit),
                               rlim_t(options.addressSpaceLimit)};
            ::setrlimit(RLIMIT_AS, &limit);
        }
        if (options.cpuTimeLimitSeconds > 0) {
            const rlimit limit{rlim_t(options.cpuTimeLimitSeconds),
                               rlim_t(options.cpuTimeLimitSeconds) + 1};
            ::setrlimit(RLIMIT_CPU, &limit);
            const rlimit noCore{0, 0};
            ::setrlimit(RLIMIT_CORE, &noCore);
        }
    });
}

void ChildProcess::configure(QProcess &process)
{
    configure(process, Options());
}

ChildProcess::Outcome ChildProcess::run(QProcess &process, qint64 timeoutMs,
                                        const std::function<bool()> &stopRequested,
                                        int startTimeoutMs, int pollMs)
{
    if (stopRequested && stopRequested())
        return Outcome::stopped;
    process.start();
    if (!process.waitForStarted(startTimeoutMs)) {
        if (process.state() != QProcess::NotRunning)
            killGroup(process);
        return Outcome::notStarted;
    }
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        const qint64 remaining = deadline.isForever() ? pollMs : deadline.remainingTime();
        const int wait =
            int(qMin<qint64>(INT_MAX, stopRequested ? qMin<qint64>(pollMs, remaining) : remaining));
        if (process.waitForFinished(wait) || process.state() == QProcess::NotRunning)
            return Outcome::finished;
        if (deadline.hasExpired()) {
            killGroup(process);
            return Outcome::timedOut;
        }
        if (stopRequested && stopRequested()) {
            killGroup(process);
            return Outcome::stopped;
        }
    }
}

void ChildProcess::killGroup(QProcess &process, int waitMs)
{
    // The program leads its own session, so its process id is also its group's.
    const qint64 pid = process.processId();
    if (pid > 0)
        ::kill(-pid_t(pid), SIGKILL);
    process.kill();
    process.waitForFinished(waitMs);
}

} // namespace zephyrola
