// zephyrola-swf2png SWF PNG: draws the last frame of an SWF movie into a PNG of the stage's size,
// transparent where the movie places nothing. Exits with 0 only when the PNG was written.
#include "swf/SwfExport.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <malloc.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    // Limits inside the reader and renderer stop hostile files; the alarm is the last resort for
    // anything that still runs too long (the default action ends the process, nothing is written).
    alarm(zephyrola::SwfLimits::timeLimitMs / 1000 + 3);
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
