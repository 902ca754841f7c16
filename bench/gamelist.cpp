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

template <typename F> std::vector<double> timeRuns(int runs, F &&work)
{
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        ms.push_back(timer.nsecsElapsed() / 1e6);
    }
    return ms;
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

    size_t read = 0;
    const auto ours = timeRuns(runs, [&] { read = HyperSpinDBParser::readGames(xml).size(); });
    size_t nodes = 0;
    const auto floor = timeRuns(runs, [&] {
        pugi::xml_document document;
        document.load_buffer(xml.constData(), size_t(xml.size()), pugi::parse_default,
                             pugi::encoding_utf8);
        nodes = size_t(document.first_child() ? 1 : 0);
    });

    // The whole path a system's wheel takes: file on disk to enabled games.
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath("Databases/MAME"));
    QFile file(dir.filePath("Databases/MAME/MAME.xml"));
    file.open(QIODevice::WriteOnly);
    file.write(xml);
    file.close();
    const HyperSpinLibrary library(dir.path());
    size_t enabled = 0;
    const auto fromDisk = timeRuns(runs, [&] { enabled = library.loadGames("MAME").size(); });

    const double oursMs = median(ours);
    const double floorMs = median(floor);
    std::printf("game list: %d games, %.2f MB, %zu read (%zu enabled), median of %d runs\n", games,
                xml.size() / 1e6, read, enabled, runs);
    std::printf("  HyperSpinDBParser::readGames   %7.2f ms  (%.2f us a game, best %.2f ms)\n",
                oursMs, oursMs * 1000.0 / games, *std::min_element(ours.begin(), ours.end()));
    std::printf("  bare pugixml parse (floor)     %7.2f ms  (best %.2f ms)\n", floorMs,
                *std::min_element(floor.begin(), floor.end()));
    std::printf("  ratio                          %7.2f    (target < 2)\n", oursMs / floorMs);
    std::printf("  HyperSpinLibrary::loadGames    %7.2f ms  (from disk, enabled only)\n",
                median(fromDisk));
    std::printf("  target: readGames <= 25 ms -> %s\n", oursMs <= 25.0 ? "met" : "MISSED");
    return nodes ? 0 : 1;
}
