// Reads a HyperSpin game list over and over in one process and compares the time with the plainest
// pugixml loop that builds the same records (the target: at most 1.5 times it) and with a bare
// parse of the same bytes; reports page faults per read, since memory handed back to the
// system between reads is faulted in again by the next one. Run by hand:
//   build/bench/bench_gamelist                    generated MAME-shaped lists of 8,034 and 20,000
//   build/bench/bench_gamelist 12000              a generated list of that many games
//   build/bench/bench_gamelist path/to/MAME.xml   a real list
//   ... --save path                               also writes the (last) generated list there
//   build/bench/bench_gamelist --nested 60        peak memory reading 60 MB of nested elements
#include "base/TextDecoding.h"
#include "core/FolderListingCache.h"
#include "core/HyperSpinDBParser.h"
#include "core/HyperSpinLibrary.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <pugixml.hpp>

#include <strings.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <vector>

using namespace zephyrola;

namespace {

// A list shaped like a real MAME list: short ROM names of varied length with letter-suffixed
// clones, titles from a few words to long version strings, encoded ampersands, apostrophes and
// quotes, long licence-style manufacturer strings, about half the games clones of a parent.
QByteArray generateList(int games)
{
    std::mt19937 random(20240101u);
    const auto pick = [&](int n) { return int(random() % unsigned(n)); };
    static const char *const words[] = {
        "Street", "Fighter", "Pac-Man", "Galaxian", "Dragon", "Ninja",   "Turbo",  "Super",
        "Mario",  "Bros.",   "Space",   "Invaders", "Double", "Dribble", "Metal",  "Slug",
        "King",   "of",      "the",     "Monsters", "Bubble", "Bobble",  "Final",  "Fight",
        "Golden", "Axe",     "Out",     "Run",      "Tetris", "Raiden",  "Strike", "Force"};
    static const char *const versions[] = {" (World)",
                                           " (US)",
                                           " (Japan, set 2)",
                                           " (bootleg)",
                                           " (World 920513)",
                                           " (rev. B)",
                                           " (Asia 4 Players)",
                                           " (Euro, prototype)",
                                           " (US, Rev 1, 1991-05-02)",
                                           " (hack)",
                                           " (set 1)",
                                           ""};
    static const char *const entities[] = {" &amp; ", "&apos;s ", " &quot;Deluxe&quot; ",
                                           " &amp;amp; "};
    static const char *const makers[] = {
        "Namco",
        "Capcom",
        "Konami",
        "SNK",
        "Sega",
        "Taito Corporation Japan",
        "Data East Corporation",
        "Irem (Nintendo license)",
        "bootleg (Jeutel) / Sega",
        "Nintendo / Gottlieb (Williams license)",
        "Atari Games / Namco / Sega / Bally Midway",
        "Midway Manufacturing Company (Bally Midway Mfg. Co. license)",
        "Technos Japan (Taito / Romstar license)",
        "Video System Co. / Kaneko"};
    static const char *const genres[] = {"Maze/Collect",      "Shooter/Flying Vertical",
                                         "Platform/Run Jump", "Fighter/Versus",
                                         "Sports/Soccer",     "Driving/Race",
                                         "Puzzle/Drop",       "Beat-'Em-Up"};
    static const char *const ratings[] = {"HSRS - GA (General Audience)",
                                          "HSRS - MA (Mature Audience)", "HSRS - AO (Adults Only)",
                                          "None"};
    QByteArray xml;
    xml.reserve(qsizetype(games) * 360 + 256);
    xml += "<?xml version=\"1.0\"?>\n<menu>\n\t<header>\n\t\t<listname>MAME</listname>\n"
           "\t\t<lastlistupdate>01/01/2024</lastlistupdate>\n\t\t<listversion>0.261</listversion>\n"
           "\t\t<exporterversion>HyperList</exporterversion>\n\t</header>\n";
    QByteArray parent;
    for (int i = 0; i < games; ++i) {
        const bool clone = !parent.isEmpty() && pick(100) < 55;
        QByteArray name;
        if (clone) {
            name = parent + char('a' + pick(26));
            if (pick(3) == 0)
                name += QByteArray::number(pick(10));
        } else {
            const int length = 2 + pick(9);
            for (int c = 0; c < length; ++c)
                name += char(pick(5) == 0 ? '0' + pick(10) : 'a' + pick(26));
            name += QByteArray::number(i % 97);
            parent = name;
        }
        QByteArray title;
        const int wordCount = 1 + pick(pick(4) == 0 ? 9 : 4);
        for (int w = 0; w < wordCount; ++w) {
            if (w)
                title += pick(12) == 0 ? entities[pick(4)] : " ";
            title += words[pick(32)];
        }
        title += versions[pick(12)];
        xml += "\t<game name=\"" + name + "\" index=\"\" image=\"\">\n";
        xml += "\t\t<description>" + title + "</description>\n";
        xml += "\t\t<cloneof>" + (clone ? parent : QByteArray()) + "</cloneof>\n";
        xml += "\t\t<crc></crc>\n";
        xml += QByteArray("\t\t<manufacturer>") + makers[pick(14)] + "</manufacturer>\n";
        const int year = 1975 + pick(35);
        xml += "\t\t<year>" +
               (pick(15) == 0 ? QByteArray::number(year / 10) + "?" : QByteArray::number(year)) +
               "</year>\n";
        xml += QByteArray("\t\t<genre>") + genres[pick(8)] + "</genre>\n";
        xml += QByteArray("\t\t<rating>") + ratings[pick(4)] + "</rating>\n";
        xml += pick(25) == 0 ? "\t\t<enabled>No</enabled>\n" : "\t\t<enabled>Yes</enabled>\n";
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

long pageFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

struct Runs
{
    std::vector<double> wall;   // ms
    std::vector<double> cpu;    // ms of this thread's processor time
    std::vector<double> faults; // page faults
};

// Times work() alone: what it returns is destroyed after the clock stops.
template <typename F> void timeOnce(Runs &runs, F &&work)
{
    QElapsedTimer timer;
    const long faults = pageFaults();
    const double cpu = threadCpuMs();
    timer.start();
    [[maybe_unused]] auto result = work();
    runs.wall.push_back(timer.nsecsElapsed() / 1e6);
    runs.cpu.push_back(threadCpuMs() - cpu);
    runs.faults.push_back(double(pageFaults() - faults));
}

int benchList(const QByteArray &xml, const QString &label)
{
    const int runs = 21;
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath("Databases/MAME"));
    QFile file(dir.filePath("Databases/MAME/MAME.xml"));
    if (!file.open(QIODevice::WriteOnly) || file.write(xml) != xml.size())
        return 1;
    file.close();
    const HyperSpinLibrary library(dir.path(), std::make_shared<FolderListingCache>());

    size_t read = 0;
    size_t nodes = 0;
    size_t enabled = 0;
    const auto readGames = [&] {
        QList<Game> games = HyperSpinDBParser::readGames(xml);
        read = size_t(games.size());
        return games;
    };
    // The floor: what any reader of these bytes with pugixml pays, the parse and freeing the tree
    // again (the reader frees its tree before it returns too).
    const auto bareParse = [&] {
        pugi::xml_document document;
        document.load_buffer(xml.constData(), size_t(xml.size()), pugi::parse_default,
                             pugi::encoding_utf8);
        nodes = size_t(document.first_child() ? 1 : 0);
        return nodes;
    };
    // The same bytes parsed as the reader parses them: in place in a copy of its own, with the
    // reader's own options. Shows what of the reader's time is its parse; the floor stays the
    // plain parse above.
    const auto parseAsReader = [](QByteArray &copy, pugi::xml_document &document) {
        document.load_buffer_inplace(copy.data(), size_t(copy.size()),
                                     HyperSpinDBParser::kParseFlags, pugi::encoding_utf8);
    };
    const auto readerParse = [&] {
        QByteArray copy = xml;
        pugi::xml_document document;
        parseAsReader(copy, document);
        return size_t(document.first_child() ? 1 : 0);
    };
    // The plainest reader of such a list: each `game` under the root, the fields among its
    // children in any letter case, the same strings made as ours makes (repeated texts shared),
    // and nothing else (no game anywhere else, no text after a nested element, no recovery from
    // a fault, no ids). What making a game's strings costs any reader, beside the parse.
    const auto plainLoop = [&] {
        QByteArray copy = xml;
        pugi::xml_document document;
        parseAsReader(copy, document);
        QList<Game> games;
        games.reserve(xml.size() / 160);
        QHash<QByteArrayView, QString> shared;
        const auto sharedText = [&](const char *value) {
            const QByteArrayView bytes(value);
            if (const auto found = shared.constFind(bytes); found != shared.cend())
                return *found;
            return *shared.insert(bytes, QString::fromUtf8(bytes));
        };
        for (pugi::xml_node node = document.first_child().first_child(); node;
             node = node.next_sibling()) {
            if (strcasecmp(node.name(), "game") != 0)
                continue;
            Game game;
            game.name = QString::fromUtf8(node.attribute("name").value());
            for (pugi::xml_node field = node.first_child(); field; field = field.next_sibling()) {
                const char *name = field.name();
                const char *value = field.value();
                if (strcasecmp(name, "description") == 0)
                    game.title = QString::fromUtf8(value);
                else if (strcasecmp(name, "manufacturer") == 0)
                    game.manufacturer = sharedText(value);
                else if (strcasecmp(name, "year") == 0)
                    game.year = sharedText(value);
                else if (strcasecmp(name, "genre") == 0)
                    game.genre = sharedText(value);
                else if (strcasecmp(name, "rating") == 0)
                    game.rating = sharedText(value);
                else if (strcasecmp(name, "cloneof") == 0 && *value)
                    game.cloneOf = QString::fromUtf8(value);
                else if (strcasecmp(name, "enabled") == 0)
                    game.enabled = strcasecmp(value, "no") != 0 && strcmp(value, "0") != 0;
            }
            games.append(std::move(game));
        }
        return games;
    };
    // What every reader of these bytes pays before parsing: the check for UTF-8 (else the list is
    // read as Windows-1252).
    const auto utf8Check = [&] { return toUtf8Document(xml); };
    // A reader built on Qt's streaming XML reader, for comparison: the same events, each text
    // converted to a string.
    const auto streamRead = [&] {
        QXmlStreamReader reader(xml);
        qsizetype games = 0;
        QString text;
        while (!reader.atEnd()) {
            switch (reader.readNext()) {
            case QXmlStreamReader::StartElement:
                text.clear();
                break;
            case QXmlStreamReader::Characters:
                text += reader.text();
                break;
            case QXmlStreamReader::EndElement:
                games += reader.name().compare(u"game", Qt::CaseInsensitive) == 0;
                text = text.trimmed();
                break;
            default:
                break;
            }
        }
        return games;
    };
    // The whole path a system's wheel takes: file on disk to enabled games.
    const auto loadGames = [&] {
        QList<Game> games = library.loadGames("MAME");
        enabled = size_t(games.size());
        return games;
    };
    // Interleaved, so that each sees the same state of the heap and of the machine.
    Runs ours, floor, fromDisk, check, stream, ownParse, plain, ignored;
    for (int i = 0; i < 3; ++i) {
        timeOnce(ignored, readGames);
        timeOnce(ignored, bareParse);
        timeOnce(ignored, loadGames);
    }
    for (int i = 0; i < runs; ++i) {
        timeOnce(ours, readGames);
        timeOnce(floor, bareParse);
        timeOnce(fromDisk, loadGames);
        timeOnce(check, utf8Check);
        timeOnce(ownParse, readerParse);
        timeOnce(plain, plainLoop);
        if (i < 5)
            timeOnce(stream, streamRead);
    }

    const auto best = [](const std::vector<double> &values) {
        return *std::min_element(values.begin(), values.end());
    };
    const double oursMs = median(ours.wall);
    const double floorMs = median(floor.wall);
    const double diskMs = median(fromDisk.wall);
    const double perGame = oursMs * 1000.0 / double(std::max<size_t>(read, 1));
    std::printf("%s: %.2f MB, %zu games read (%zu enabled), %d runs each, warm\n",
                qPrintable(label), xml.size() / 1e6, read, enabled, runs);
    std::printf("                                 median wall   best wall  cpu, thread  faults\n");
    std::printf("  HyperSpinDBParser::readGames   %8.2f ms  %8.2f ms  %8.2f ms  %6.0f  "
                "(%.2f us a game)\n",
                oursMs, best(ours.wall), median(ours.cpu), median(ours.faults), perGame);
    std::printf(
        "  bare pugixml parse and free    %8.2f ms  %8.2f ms  %8.2f ms  %6.0f  (the floor)\n",
        floorMs, best(floor.wall), median(floor.cpu), median(floor.faults));
    std::printf("  ratio to the floor             %8.2f     %8.2f     %8.2f\n", oursMs / floorMs,
                best(ours.wall) / best(floor.wall), median(ours.cpu) / median(floor.cpu));
    std::printf("  HyperSpinLibrary::loadGames    %8.2f ms  %8.2f ms  %8.2f ms  %6.0f  (from disk, "
                "%.2f us a game)\n",
                diskMs, best(fromDisk.wall), median(fromDisk.cpu), median(fromDisk.faults),
                diskMs * 1000.0 / double(std::max<size_t>(read, 1)));
    std::printf("  parse as the reader parses     %8.2f ms  %8.2f ms  %8.2f ms  %6.0f  (%.2f x the "
                "floor)\n",
                median(ownParse.wall), best(ownParse.wall), median(ownParse.cpu),
                median(ownParse.faults), median(ownParse.wall) / floorMs);
    std::printf("  plainest loop, same strings    %8.2f ms  %8.2f ms  %8.2f ms  %6.0f  (%.2f x the "
                "floor)\n",
                median(plain.wall), best(plain.wall), median(plain.cpu), median(plain.faults),
                median(plain.wall) / floorMs);
    std::printf("  UTF-8 check (part of ours)     %8.2f ms  %8.2f ms  %8.2f ms  %6.0f  (%.2f x the "
                "floor)\n",
                median(check.wall), best(check.wall), median(check.cpu), median(check.faults),
                median(check.wall) / floorMs);
    std::printf("  QXmlStreamReader events only   %8.2f ms  %8.2f ms  %8.2f ms  %6.0f  (%.2f x "
                "ours)\n",
                median(stream.wall), best(stream.wall), median(stream.cpu), median(stream.faults),
                median(stream.wall) / oursMs);
    // No reader that builds the records can come near the bare parse; the plainest loop that
    // builds the same strings is the measure.
    const double plainMs = median(plain.wall);
    std::printf("  target: <= 1.5x the plainest loop, %.2fx -> %s\n\n", oursMs / plainMs,
                oursMs <= 1.5 * plainMs ? "met" : "MISSED");
    return nodes ? 0 : 1;
}

long peakResidentKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The reader's peak memory on a list of megabytes MB of nested elements after two games, written
// to disk a megabyte at a time so that the process's peak before the read stays low.
int benchNested(int megabytes)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("MAME.xml");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    file.write("<?xml version=\"1.0\"?>\n<menu><game name=\"a\"/><game name=\"b\"/>");
    const QByteArray chunk = QByteArray("<x>").repeated(1024 * 1024 / 3);
    for (int i = 0; i < megabytes; ++i)
        file.write(chunk);
    file.close();
    const double fileMb = file.size() / 1e6;
    const long before = peakResidentKb();
    QElapsedTimer timer;
    timer.start();
    QString error;
    const QList<Game> games = HyperSpinDBParser::readFile(path, &error);
    const double ms = timer.nsecsElapsed() / 1e6;
    const long after = peakResidentKb();
    std::printf("nested elements: %.1f MB list, %lld games read in %.0f ms\n", fileMb,
                qint64(games.size()), ms);
    std::printf("  peak resident %.1f MB before the read, %.1f MB after: the read took at most "
                "%.1f MB, %.2f x the file\n",
                before / 1024.0, after / 1024.0, (after - before) / 1024.0,
                (after - before) / 1024.0 / (fileMb / 1.048576));
    std::printf("  %s\n", qPrintable(error));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    if (arguments.size() >= 2 && arguments.first() == "--nested")
        return benchNested(arguments.at(1).toInt());
    QString savePath;
    if (const qsizetype at = arguments.indexOf("--save"); at >= 0 && at + 1 < arguments.size()) {
        savePath = arguments.at(at + 1);
        arguments.remove(at, 2);
    }
    std::vector<std::pair<QByteArray, QString>> lists;
    if (arguments.isEmpty()) {
        for (const int games : {8034, 20000})
            lists.emplace_back(generateList(games),
                               QStringLiteral("generated, %1 games").arg(games));
    } else if (bool isNumber = false; arguments.first().toInt(&isNumber) > 0 && isNumber) {
        const int games = arguments.first().toInt();
        lists.emplace_back(generateList(games), QStringLiteral("generated, %1 games").arg(games));
    } else {
        QFile in(arguments.first());
        if (!in.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(arguments.first()));
            return 2;
        }
        lists.emplace_back(in.readAll(), arguments.first());
    }
    if (!savePath.isEmpty()) {
        QFile out(savePath);
        if (out.open(QIODevice::WriteOnly))
            out.write(lists.back().first);
    }
    int status = 0;
    for (const auto &[xml, label] : lists)
        status |= benchList(xml, label);
    return status;
}
