#pragma once

// Movies made to cost an exporter as much as they can, and a way to measure what an export costs.
#include "SwfWriter.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageWriter>

#include <QProcess>

#include <functional>

namespace zephyrola::test {

struct MeasuredRun
{
    bool succeeded = false;
    QByteArray errors;
    qint64 ms = 0;
    qint64 peakBytes = 0;  // the exporter's peak resident memory
    double cpuSeconds = 0; // the exporter's processor time, user and system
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
                  {QStringLiteral("-f"), QStringLiteral("%M %U %S"), QStringLiteral("-o"), peakFile,
                   tool, swf, png});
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
        // The last line holds the figures; a line before it may say the command failed.
        const QList<QByteArray> lines = peak.readAll().trimmed().split('\n');
        const QList<QByteArray> figures = lines.last().simplified().split(' ');
        run.peakBytes = figures.value(0).toLongLong() * 1024;
        run.cpuSeconds = figures.value(1).toDouble() + figures.value(2).toDouble();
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

// The start of a shape `id` in `bounds` (twips) with one solid fill and no lines: its style lists,
// then the flags of its first record, a move that takes fill 1 on the right; the move's size and
// coordinates come next.
inline SwfBits oneFillShapeStart(int id, const QRect &bounds, const QColor &fill)
{
    SwfBits bits;
    bits.u16(id).raw(SwfWriter::rect(bounds));
    bits.u8(1).raw(SwfWriter::solidFill(fill)).u8(0);
    bits.ub(1, 4).ub(0, 4);
    bits.ub(0, 1).ub(0, 1).ub(0, 1).ub(1, 1).ub(0, 1).ub(1, 1);
    return bits;
}

// `shapes` shapes of `edges` edges each, a zigzag filled with red, all placed.
inline QByteArray manyEdges(int shapes, int edges)
{
    SwfWriter w;
    for (int id = 1; id <= shapes; ++id) {
        // Move to (100, 100) twips.
        SwfBits bits = oneFillShapeStart(id, QRect(0, 0, 2000, 2000), Qt::red);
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

// A clip mask whose outline crosses itself about `teeth` x `teeth` x 4 times: a zigzag of steep
// edges across a 100 x 100 pixel square, back along a zigzag of flat ones. It clips a red square
// on a 200 x 200 stage.
inline QByteArray selfCrossingClip(int teeth)
{
    SwfWriter w(QSize(200, 200));
    const int side = 2000; // twips
    const int step = side / (2 * teeth);
    SwfBits bits = oneFillShapeStart(1, QRect(0, 0, side, side), Qt::black);
    bits.ub(2, 5).sb(0, 2).sb(0, 2).ub(1, 1);
    for (int i = 0; i < teeth; ++i) {
        SwfWriter::edge(bits, step, side);
        SwfWriter::edge(bits, step, -side);
    }
    for (int i = 0; i < teeth; ++i) {
        SwfWriter::edge(bits, -side, step);
        SwfWriter::edge(bits, side, step);
    }
    SwfWriter::edge(bits, -2 * step * teeth, -2 * step * teeth);
    bits.ub(0, 6);
    w.tag(32, bits.bytes());
    w.tag(32, SwfWriter::rectangleShape(2, QRect(0, 0, 150, 150), SwfWriter::solidFill(Qt::red)));
    w.tag(26, SwfWriter::place2(1, 1, QTransform(), {}, 2));
    w.tag(26, SwfWriter::place2(2, 2, QTransform()));
    w.showFrame();
    return w.cws();
}

// One shape of `edges` edges, each across the whole 1024 x 768 stage, its ends wandering up and
// down inside it.
inline QByteArray stageWideEdges(int edges)
{
    SwfWriter w(QSize(1024, 768));
    const int width = 1024 * 20, height = 768 * 20;
    SwfBits bits = oneFillShapeStart(1, QRect(0, 0, width, height), Qt::red);
    bits.ub(2, 5).sb(0, 2).sb(0, 2).ub(1, 1);
    int y = 0;
    for (int e = 0; e < edges; ++e) {
        const int next = int((qint64(e) * 7919) % height);
        SwfWriter::edge(bits, e % 2 ? -width : width, next - y);
        y = next;
    }
    SwfWriter::edge(bits, edges % 2 ? -width : 0, -y);
    bits.ub(0, 6);
    w.tag(32, bits.bytes());
    w.tag(26, SwfWriter::place2(1, 1, QTransform()));
    w.showFrame();
    return w.cws();
}

// A progressive JPEG of a flat `side` x `side` picture whose last scan comes `extraScans` times
// more: a few bytes each, every one a walk over the whole picture for the decoder.
inline QByteArray manyScansJpeg(int side, int extraScans)
{
    QImage picture(side, side, QImage::Format_RGB32);
    picture.fill(QColor(40, 90, 200));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "JPEG");
    writer.setProgressiveScanWrite(true);
    if (!writer.write(picture))
        return {};
    const qsizetype lastScan = jpeg.lastIndexOf(QByteArray("\xFF\xDA", 2));
    const qsizetype end = jpeg.lastIndexOf(QByteArray("\xFF\xD9", 2));
    if (lastScan < 0 || end < lastScan)
        return {};
    return jpeg.left(end) + jpeg.mid(lastScan, end - lastScan).repeated(extraScans) + jpeg.mid(end);
}

} // namespace zephyrola::test
