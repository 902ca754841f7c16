// Opening a theme package in the editor whose theme XML is at the size limit, and one whose XML is
// far over it (deflated to a small package): wall time and peak resident memory of each opening,
// measured as a program of its own by /usr/bin/time -v, beside the same program that opens nothing
// (the floor). Runs in a private temporary home.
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

using namespace zephyrola;

namespace {

// A package holding only a theme XML of `bytes`: `head`, `unit` repeated, `tail`.
bool makePackage(const QString &zip, qint64 bytes, const QByteArray &head, const QByteArray &unit,
                 const QByteArray &tail)
{
    const QString source = zip + ".src";
    QDir().mkpath(source);
    QFile file(source + "/Theme.xml");
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(head);
    QByteArray block;
    while (block.size() < 1024 * 1024)
        block += unit;
    for (qint64 left = bytes - head.size() - tail.size(); left > 0;) {
        const qint64 n = qMin<qint64>(left, block.size());
        file.write(block.constData(), n);
        left -= n;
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
        QByteArray head, unit, tail;
    };
    const QList<Case> cases = {
        {"XML at the limit (well-formed, one comment)", folder + "/atcap.zip", cap,
         "<Theme><artwork1 x=\"1\"/><!--", "x", "--></Theme>"},
        {"XML at the limit (artwork elements)", folder + "/atcapelements.zip", cap, "<Theme>",
         "<artwork1 x=\"1\" y=\"2\"/>", "</Theme>"},
        {"XML 90 MB of unclosed elements", folder + "/over.zip", 90LL * 1024 * 1024, "<Theme>",
         "<artwork1 x=\"1\">", ""},
    };
    for (const Case &c : cases) {
        if (!makePackage(c.zip, c.bytes, c.head, c.unit, c.tail)) {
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
    for (const Case &c : cases) {
        const Figures f = measure({"open", c.zip});
        std::printf("%-46s package %7lld KB: %.3f s, peak %lld KB (+%.1f MB over the floor, "
                    "%.2fx), %s\n",
                    c.name, QFileInfo(c.zip).size() / 1024, f.seconds, f.peakKb,
                    (f.peakKb - idle.peakKb) / 1024.0, double(f.peakKb) / idle.peakKb,
                    qPrintable(f.outcome));
    }
    std::printf("load after: %s\n", qPrintable(load()));
    return 0;
}
