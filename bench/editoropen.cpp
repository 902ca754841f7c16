// Opening a theme package in the editor whose theme XML is at the size limit (one comment, one
// element repeated, distinct elements, unclosed elements, attributes), and one whose XML is far
// over it (deflated to a small package): wall time and peak resident memory of each opening,
// measured as a program of its own by /usr/bin/time -v, beside the same program that opens nothing
// (the memory floor) and the opening of a theme of real size (the time floor). Runs in a private
// temporary home.
//
//   bench_editoropen              prepares the packages, runs the cases and prints the figures
//   bench_editoropen open <zip>   one opening (run by the above under /usr/bin/time -v)
#include "BenchLibrary.h"
#include "editor/ThemeDocument.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <cstdio>
#include <functional>

using namespace zephyrola;

namespace {

// The n-th piece of a theme XML's body (from 1).
using Unit = std::function<QByteArray(qint64 n)>;

// A package holding only a theme XML of `bytes`: `head`, units while whole ones fit, `tail`.
// A unit that is the same every time is repeated a block at a time, and the last block cut to fit.
bool makePackage(const QString &zip, qint64 bytes, const QByteArray &head, const Unit &unit,
                 const QByteArray &tail, bool same)
{
    const QString source = zip + ".src";
    QDir().mkpath(source);
    QFile file(source + "/Theme.xml");
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(head);
    qint64 left = bytes - head.size() - tail.size();
    if (same) {
        QByteArray block;
        while (block.size() < 1024 * 1024)
            block += unit(1);
        while (left > 0) {
            const qint64 n = qMin<qint64>(left, block.size());
            file.write(block.constData(), n);
            left -= n;
        }
    } else {
        for (qint64 i = 1;; ++i) {
            const QByteArray piece = unit(i);
            if (piece.size() > left)
                break;
            file.write(piece);
            left -= piece.size();
        }
    }
    file.write(tail);
    file.close();
    QDir().mkpath(QFileInfo(zip).absolutePath());
    QProcess zipper;
    zipper.setWorkingDirectory(source);
    zipper.start("zip", {"-q", "-r", "-X", zip, "."});
    const bool ok = zipper.waitForFinished(600000) && zipper.exitCode() == 0;
    QDir(source).removeRecursively();
    return ok;
}

struct Figures
{
    double seconds = -1;
    qint64 peakKb = -1;
    QString outcome;
};

// Runs this program with `arguments` under /usr/bin/time -v.
Figures measure(const QStringList &arguments)
{
    QProcess run;
    run.start("/usr/bin/time",
              QStringList{"-v", QCoreApplication::applicationFilePath()} + arguments);
    Figures figures;
    if (!run.waitForFinished(600000))
        return figures;
    const QString report = QString::fromLocal8Bit(run.readAllStandardError());
    const auto peak =
        QRegularExpression("Maximum resident set size \\(kbytes\\): (\\d+)").match(report);
    if (peak.hasMatch())
        figures.peakKb = peak.captured(1).toLongLong();
    const QString out = QString::fromLocal8Bit(run.readAllStandardOutput()).trimmed();
    figures.outcome = out.section(' ', 1);
    figures.seconds = out.section(' ', 0, 0).toDouble();
    return figures;
}

int openOne(const QString &zip)
{
    QElapsedTimer timer;
    timer.start();
    QString refusal;
    const auto opened = ThemeDocument::unpack("Bench", "t", zip, &refusal);
    const double seconds = timer.nsecsElapsed() / 1e9;
    std::printf("%.3f %s\n", seconds, opened ? "opened" : qPrintable("refused: " + refusal));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    bench::BenchLibrary library;
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 3 && args[1] == "open")
        return openOne(args[2]);
    if (args.size() == 2 && args[1] == "idle") {
        std::printf("0.000 nothing opened\n");
        return 0;
    }

    const qint64 cap = ThemeLoader::defaultMaxThemeXmlBytes; // what unpack() keeps to by default
    const QString folder = library.root() + "/Media/Bench/Themes";
    struct Case
    {
        const char *name;
        QString zip;
        qint64 bytes;
        QByteArray head;
        Unit unit;
        QByteArray tail;
        bool same = true;
    };
    const auto repeated = [](const QByteArray &piece) { return [piece](qint64) { return piece; }; };
    const QList<Case> cases = {
        {"theme of real size (the time floor)", folder + "/real.zip", 1024,
         "<Theme>\r\n\t<video x=\"345\" y=\"445\" w=\"650\" h=\"360\"/>\r\n"
         "\t<artwork1 x=\"380\" y=\"120\" type=\"ease\" start=\"top\"/>\r\n<!--",
         repeated("x"), "-->\r\n</Theme>\r\n"},
        {"at the limit: one comment", folder + "/atcap.zip", cap, "<Theme><artwork1 x=\"1\"/><!--",
         repeated("x"), "--></Theme>"},
        {"at the limit: one element repeated", folder + "/atcaprepeated.zip", cap, "<Theme>",
         repeated("<artwork1 x=\"1\" y=\"2\"/>"), "</Theme>"},
        {"at the limit: distinct elements", folder + "/atcapdistinct.zip", cap, "<Theme>",
         [](qint64 n) { return "<artwork" + QByteArray::number(n) + " x=\"1\"/>"; }, "</Theme>",
         false},
        {"at the limit: unclosed elements", folder + "/atcapunclosed.zip", cap, "<Theme>",
         repeated("<artwork1 x=\"1\">"), ""},
        {"at the limit: attributes of one element", folder + "/atcapattributes.zip", cap,
         "<Theme><artwork1", [](qint64 n) { return " a" + QByteArray::number(n) + "=\"1\""; },
         "/></Theme>", false},
        {"within the counts: 4998 distinct elements", folder + "/withincounts.zip", cap, "<Theme>",
         [](qint64 n) {
             return n < 4999 ? "<artwork" + QByteArray::number(n) + " x=\"1\" y=\"2\" note=\"" +
                                   QByteArray(700, 'n') + "\"/>"
                             : QByteArray(cap, ' ');
         },
         "</Theme>", false},
        {"90 MB of unclosed elements", folder + "/over.zip", 90LL * 1024 * 1024, "<Theme>",
         repeated("<artwork1 x=\"1\">"), ""},
    };
    for (const Case &c : cases) {
        if (!makePackage(c.zip, c.bytes, c.head, c.unit, c.tail, c.same)) {
            std::fprintf(stderr, "could not make %s\n", qPrintable(c.zip));
            return 1;
        }
    }
    const auto load = [] {
        QProcess uptime;
        uptime.start("uptime", {});
        uptime.waitForFinished(10000);
        return QString::fromLocal8Bit(uptime.readAllStandardOutput()).trimmed();
    };
    std::printf("load before: %s\n", qPrintable(load()));
    const Figures idle = measure({"idle"});
    std::printf("floor (same program, nothing opened): peak %lld KB\n", idle.peakKb);
    double timeFloor = -1;
    for (const Case &c : cases) {
        const Figures f = measure({"open", c.zip});
        if (timeFloor < 0)
            timeFloor = f.seconds;
        std::printf("%-44s package %6lld KB: %.3f s (%.1fx the time floor), peak %lld KB "
                    "(+%.1f MB over the floor, %.2fx), %s\n",
                    c.name, QFileInfo(c.zip).size() / 1024, f.seconds,
                    timeFloor > 0 ? f.seconds / timeFloor : 0.0, f.peakKb,
                    (f.peakKb - idle.peakKb) / 1024.0, double(f.peakKb) / idle.peakKb,
                    qPrintable(f.outcome));
    }
    std::printf("load after: %s\n", qPrintable(load()));
    return 0;
}
