// zephyrola-swf2png SWF PNG: draws the last frame of an SWF movie into a PNG of the stage's size,
// transparent where the movie places nothing. Exits with 0 only when the PNG was written.
#include "swf/SwfExport.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr char kOutOfTime[] = "zephyrola-swf2png: processor time limit reached\n";

void outOfTime(int)
{
    [[maybe_unused]] const ssize_t written =
        ::write(STDERR_FILENO, kOutOfTime, sizeof kOutOfTime - 1);
    ::_exit(1);
}

// The last resort for anything the bounds inside the reader and renderer miss: a limit on this
// process's processor time (not the wall clock, which a busy machine stretches). Its signal says
// why and ends the process; nothing is written. A lower limit set by whoever started us stays.
void limitProcessorTime(rlim_t seconds)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_CPU, &limit) != 0)
        return;
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > seconds)
        limit.rlim_cur = seconds;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_cur >= limit.rlim_max)
        limit.rlim_cur = limit.rlim_max > 1 ? limit.rlim_max - 1 : limit.rlim_max;
    ::setrlimit(RLIMIT_CPU, &limit);
    ::signal(SIGXCPU, outOfTime);
}

} // namespace

int main(int argc, char **argv)
{
    limitProcessorTime(zephyrola::SwfLimits::cpuTimeLimitMs / 1000 + 2);
    // Few allocator arenas: each thread's own arena maps 64 MB of address space, which counts
    // against the limit the theme engine puts on this process.
    mallopt(M_ARENA_MAX, 2);
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 3) {
        std::fprintf(stderr, "usage: zephyrola-swf2png <movie.swf> <picture.png>\n");
        return 2;
    }
    QString error;
    if (!zephyrola::SwfExport::exportFile(arguments.at(1), arguments.at(2), &error)) {
        std::fprintf(stderr, "zephyrola-swf2png: %s\n", qPrintable(error));
        return 1;
    }
    return 0;
}
