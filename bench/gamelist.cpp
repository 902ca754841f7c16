// Reads a generated 20,000-game HyperSpin list and compares the time with a bare pugixml parse of
// the same bytes. Run by hand: build/bench/bench_gamelist [games [path to save the list to]]
#include "HyperSpinDBParser.h"
#include "HyperSpinLibrary.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <pugixml.hpp>

#include <algorithm>
#include <ctime>
#include <memory>
#include <cstdio>
#include <vector>

using namespace zephyrola;

namespace {

QByteArray generateList(int games)
{
    static const char *const genres[] = {"Maze", "Shooter", "Platform", "Fighter", "Sports",
                                         "Racing", "Puzzle", "Beat-'Em-Up"};
    static const char *const makers[] = {"Namco", "Capcom", "Konami", "SNK", "Sega", "Taito",
                                         "Data East", "Irem (Nintendo license)"};
    QByteArray xml;
    xml.reserve(games * 320 + 256);
    xml += "<?xml version=\"1.0\"?>\n<menu>\n\t<header>\n\t\t<listname>MAME</listname>\n"
           "\t\t<lastlistupdate>01/01/2024</lastlistupdate>\n\t\t<listversion>1.0</listversion>\n"
           "\t</header>\n";
    for (int i = 0; i < games; ++i) {
        const QByteArray name = "game" + QByteArray::number(i);
        xml += "\t<game name=\"" + name + "\" index=\"\" image=\"\">\n";
        xml += "\t\t<description>Game Number " + QByteArray::number(i);
        // A few titles with accents and encoded ampersands, as real lists have.
        if (i % 50 == 0)
            xml += " \xC3\x89" "dition Sp\xC3\xA9" "ciale";
        if (i % 7 == 0)
            xml += " &amp; Friends";
        xml += " (World, Rev " + QByteArray::number(i % 5) + ")</description>\n";
        if (i % 3 == 0)
            xml += "\t\t<cloneof>game" + QByteArray::number(i - i % 9) + "</cloneof>\n";
        else
            xml += "\t\t<cloneof></cloneof>\n";
        xml += "\t\t<crc>" + QByteArray::number(0x1234abcd + i, 16) + "</crc>\n";
        xml += QByteArray("\t\t<manufacturer>") + makers[i % 8] + "</manufacturer>\n";
        xml += "\t\t<year>" + QByteArray::number(1978 + i % 25) + "</year>\n";
        xml += QByteArray("\t\t<genre>") + genres[i % 8] + "</genre>\n";
        xml += "\t\t<rating>HSRS - GA (General Audience)</rating>\n";
        xml += i % 20 == 0 ? "\t\t<enabled>No</enabled>\n" : "\t\t<enabled>Yes</enabled>\n";
        xml += "\t</game>\n";
    }
    xml += "</menu>\n";
    return xml;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

struct Runs
{
    std::vector<double> wall; // ms
    std::vector<double> cpu;  // ms of this thread's processor time
};

// Times work() alone: what it returns is destroyed after the clock stops.
template <typename F> void timeOnce(Runs &runs, F &&work)
{
    QElapsedTimer timer;
    const double cpu = threadCpuMs();
    timer.start();
    auto result = work();
    runs.wall.push_back(timer.nsecsElapsed() / 1e6);
    runs.cpu.push_back(threadCpuMs() - cpu);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int games = argc > 1 ? std::max(1, atoi(argv[1])) : 20000;
    const int runs = 21;
    const QByteArray xml = generateList(games);
    if (argc > 2) {
        QFile out(QString::fromLocal8Bit(argv[2]));
        if (out.open(QIODevice::WriteOnly))
            out.write(xml);
    }

    QTemporaryDir dir;
    QDir().mkpath(dir.filePath("Databases/MAME"));
    QFile file(dir.filePath("Databases/MAME/MAME.xml"));
    file.open(QIODevice::WriteOnly);
    file.write(xml);
    file.close();
    const HyperSpinLibrary library(dir.path());

    size_t read = 0;
    size_t nodes = 0;
    size_t enabled = 0;
    const auto readGames = [&] {
        QList<Game> games = HyperSpinDBParser::readGames(xml);
        read = size_t(games.size());
        return games;
    };
    const auto bareParse = [&] {
        auto document = std::make_unique<pugi::xml_document>();
        document->load_buffer(xml.constData(), size_t(xml.size()), pugi::parse_default,
                              pugi::encoding_utf8);
        nodes = size_t(document->first_child() ? 1 : 0);
        return document;
    };
    // The whole path a system's wheel takes: file on disk to enabled games.
    const auto loadGames = [&] {
        QList<Game> games = library.loadGames("MAME");
        enabled = size_t(games.size());
        return games;
    };
    // Interleaved, so that each sees the same state of the heap and of the machine.
    Runs ours, floor, fromDisk, ignored;
    for (int i = 0; i < 3; ++i) {
        timeOnce(ignored, readGames);
        timeOnce(ignored, bareParse);
        timeOnce(ignored, loadGames);
    }
    for (int i = 0; i < runs; ++i) {
        timeOnce(ours, readGames);
        timeOnce(floor, bareParse);
        timeOnce(fromDisk, loadGames);
    }

    const auto best = [](const std::vector<double> &values) {
        return *std::min_element(values.begin(), values.end());
    };
    const double oursMs = median(ours.wall);
    const double floorMs = median(floor.wall);
    std::printf("game list: %d games, %.2f MB, %zu read (%zu enabled), %d runs each\n", games,
                xml.size() / 1e6, read, enabled, runs);
    std::printf("                                 median wall   best wall   median cpu\n");
    std::printf("  HyperSpinDBParser::readGames   %8.2f ms  %8.2f ms  %8.2f ms  (%.2f us a game)\n",
                oursMs, best(ours.wall), median(ours.cpu), oursMs * 1000.0 / games);
    std::printf("  bare pugixml parse (floor)     %8.2f ms  %8.2f ms  %8.2f ms\n", floorMs,
                best(floor.wall), median(floor.cpu));
    std::printf("  ratio                          %8.2f     %8.2f     %8.2f     (target < 2)\n",
                oursMs / floorMs, best(ours.wall) / best(floor.wall),
                median(ours.cpu) / median(floor.cpu));
    std::printf("  HyperSpinLibrary::loadGames    %8.2f ms  %8.2f ms  %8.2f ms  (from disk, enabled)\n",
                median(fromDisk.wall), best(fromDisk.wall), median(fromDisk.cpu));
    std::printf("  target: readGames <= 25 ms -> %s\n", oursMs <= 25.0 ? "met" : "MISSED");
    return nodes ? 0 : 1;
}
