#pragma once

// Movies made to cost an exporter as much as they can, and a way to measure what an export costs.
#include "SwfWriter.h"

#include <QElapsedTimer>
#include <QFile>
#include <QImage>

#include <QProcess>

#include <functional>

namespace zephyrola::test {

struct MeasuredRun
{
    bool succeeded = false;
    QByteArray errors;
    qint64 ms = 0;
    qint64 peakBytes = 0; // the exporter's peak resident memory
};

// Runs the exporter `tool` under GNU time, which reports the exporter's own peak resident memory
// (a child started straight from a large process would count that process's pages too).
inline MeasuredRun runMeasured(const QString &tool, const QString &swf, const QString &png,
                               const QString &errorFile)
{
    MeasuredRun run;
    const QString peakFile = errorFile + QStringLiteral(".peak");
    QProcess process;
    process.setStandardErrorFile(errorFile);
    process.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    process.start(QStringLiteral("/usr/bin/time"),
                  {QStringLiteral("-f"), QStringLiteral("%M"), QStringLiteral("-o"), peakFile, tool,
                   swf, png});
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished(5000);
        return run;
    }
    run.ms = clock.elapsed();
    run.succeeded = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    QFile errors(errorFile);
    if (errors.open(QIODevice::ReadOnly))
        run.errors = errors.readAll();
    QFile peak(peakFile);
    if (peak.open(QIODevice::ReadOnly)) {
        // The last line holds the figure; a line before it may say the command failed.
        const QList<QByteArray> lines = peak.readAll().trimmed().split('\n');
        run.peakBytes = lines.last().trimmed().toLongLong() * 1024;
    }
    return run;
}

// A small JPEG whose frame header claims `side` x `side` pixels.
inline QByteArray jpegClaiming(int side)
{
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    QByteArray jpeg = SwfWriter::jpeg(picture);
    const qsizetype frame = jpeg.indexOf(QByteArray("\xFF\xC0", 2));
    if (frame < 0)
        return {};
    for (const qsizetype at : {frame + 5, frame + 7}) {
        jpeg[at] = char(side >> 8);
        jpeg[at + 1] = char(side & 0xFF);
    }
    return jpeg;
}

// `count` bitmaps of the tag `code` (`body` gives the body for an id), each filling a shape
// placed on the stage.
inline QByteArray bitmapsDrawn(int count, int code, const std::function<QByteArray(int id)> &body)
{
    SwfWriter w;
    for (int id = 1; id <= count; ++id) {
        w.tag(code, body(id));
        w.tag(32, SwfWriter::rectangleShape(
                      100 + id, QRect(0, 0, 50, 50),
                      SwfWriter::bitmapFill(0x41, id, QTransform::fromScale(20, 20))));
        w.tag(26, SwfWriter::place2(id, 100 + id, QTransform()));
    }
    w.showFrame();
    return w.cws();
}

// `shapes` shapes of `edges` edges each, a zigzag filled with red, all placed.
inline QByteArray manyEdges(int shapes, int edges)
{
    SwfWriter w;
    for (int id = 1; id <= shapes; ++id) {
        SwfBits bits;
        bits.u16(id).raw(SwfWriter::rect(QRect(0, 0, 2000, 2000)));
        bits.u8(1).raw(SwfWriter::solidFill(Qt::red)).u8(0);
        bits.ub(1, 4).ub(0, 4);
        // Move to (100, 100) twips and take fill 1 on the right.
        bits.ub(0, 1).ub(0, 1).ub(0, 1).ub(1, 1).ub(0, 1).ub(1, 1);
        bits.ub(9, 5).sb(100, 9).sb(100, 9).ub(1, 1);
        for (int e = 0; e < edges; ++e) {
            // A straight edge one twip along x: flag, straight, 2 bits, not general, horizontal.
            bits.ub(1, 1).ub(1, 1).ub(0, 4).ub(0, 1).ub(0, 1).sb(e % 2 ? -1 : 1, 2);
        }
        bits.ub(0, 6);
        w.tag(32, bits.bytes());
        w.tag(26, SwfWriter::place2(id, id, QTransform()));
    }
    w.showFrame();
    return w.cws();
}

// The shape `id` (a `side` x `side` red square) placed `copies` times.
inline QByteArray placedOften(int side, int copies)
{
    SwfWriter w;
    w.tag(32, SwfWriter::rectangleShape(1, QRect(0, 0, side, side), SwfWriter::solidFill(Qt::red)));
    for (int i = 0; i < copies; ++i)
        w.tag(26, SwfWriter::place2(i + 1, 1, SwfWriter::pixels(i % 50, i % 40)));
    w.showFrame();
    return w.cws();
}

} // namespace zephyrola::test
