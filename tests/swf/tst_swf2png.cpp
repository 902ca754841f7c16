/*
 * Tests the zephyrola-swf2png exporter, run as a separate process, and SwfExport::render run in
 * process. Movies are built in memory with SwfWriter, often patched at the byte level, then
 * written to a temporary directory and passed to the tool along with a target PNG path. A valid
 * movie must produce a picture of the stage size with the expected pixels. A broken or hostile one
 * must fail with a reason on standard error, leave no target or partial file behind, and stay
 * within processor-time and peak-memory bounds. A failed run must also leave an existing target as
 * it was.
 */
#include "HostileSwf.h"
#include "SwfWriter.h"
#include "TestMain.h"
#include "swf/SwfError.h"
#include "swf/SwfExport.h"
#include "swf/SwfLimits.h"

#include <QElapsedTimer>
#include <QProcess>

using namespace zephyrola;
using namespace zephyrola::test;

namespace {

QString exporterTool()
{
    return buildFolder() + QStringLiteral("/src/app/zephyrola-swf2png");
}

// True only if the file opened and every byte was written.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The outcome of one runTool call: succeeded means a normal exit with code 0, errors is standard
// error and ms is the wall time.
struct Run
{
    bool succeeded = false;
    QByteArray errors;
    qint64 ms = 0;
};

Run runTool(const QStringList &arguments)
{
    Run run;
    QElapsedTimer clock;
    clock.start();
    QProcess process;
    process.start(exporterTool(), arguments);
    // The tool gets up to 120 s before it is killed; the second wait lets a killed process end
    // before its status and standard error are read.
    if (!process.waitForFinished(120000))
        process.kill();
    process.waitForFinished(5000);
    run.ms = clock.elapsed();
    run.errors = process.readAllStandardError();
    // A crash or a kill is not a normal exit, so either one counts as a failure.
    run.succeeded = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return run;
}

// Writes the file's byte count into bytes 4 to 7, lowest byte first: a 300-byte file gets 2C 01 00
// 00. It must be called after any edit that changes the size, and the file needs at least eight
// bytes.
QByteArray withFileLength(QByteArray file)
{
    const quint32 size = quint32(file.size());
    for (int i = 0; i < 4; ++i)
        file[4 + i] = char((size >> (8 * i)) & 0xFF);
    return file;
}

// A valid movie: a red square over a 64 x 48 stage.
SwfWriter squareMovie()
{
    // The red square covers 8 to 24 on both axes, so (16, 16) lies inside it and (40, 30) outside.
    SwfWriter w(QSize(64, 48));
    w.tag(32, SwfWriter::rectangleShape(1, QRect(8, 8, 16, 16), SwfWriter::solidFill(Qt::red)));
    w.tag(26, SwfWriter::place2(1, 1, QTransform()));
    w.showFrame();
    return w;
}

// Inserts raw tag bytes before the End tag of an uncompressed movie.
QByteArray withTagBytes(const QByteArray &fws, const QByteArray &tagBytes)
{
    // The last two bytes are the End tag, so the new bytes go just before it and the length is
    // rewritten. Only an uncompressed movie can be patched this way, since a compressed body
    // cannot be spliced.
    return withFileLength(fws.left(fws.size() - 2) + tagBytes + fws.right(2));
}

// `count` sprites, each placing the one before it `copies` times.
QByteArray nestedSprites(int count, int copies)
{
    // Sprite i + 2 places character i + 1 copies times and the last sprite is placed on the stage,
    // so the shape is drawn copies to the power count times: 2^30 for thirty doubling levels.
    SwfWriter w;
    w.tag(32, SwfWriter::rectangleShape(1, QRect(0, 0, 10, 10), SwfWriter::solidFill(Qt::red)));
    for (int i = 0; i < count; ++i) {
        QByteArray inner;
        for (int c = 0; c < copies; ++c)
            inner += SwfWriter::record(26, SwfWriter::place2(c + 1, i + 1, QTransform()));
        inner += SwfWriter::record(1, {});
        w.tag(39, SwfWriter::define(i + 2, inner, 1));
    }
    w.tag(26, SwfWriter::place2(1, count + 1, QTransform()));
    w.showFrame();
    return w.fws();
}

// Within every size limit, but each of thousands of sprite copies replays a long timeline: only
// the time limit stops it.
QByteArray slowMovie()
{
    SwfWriter w;
    w.tag(32, SwfWriter::rectangleShape(1, QRect(0, 0, 10, 10), SwfWriter::solidFill(Qt::red)));
    // Sprite 2 places the shape and then runs through 150000 frames; sprite 3 holds 300 copies of
    // it, and 300 copies of sprite 3 are placed, so 90000 copies each replay the long timeline.
    QByteArray frames = SwfWriter::record(26, SwfWriter::place2(1, 1, QTransform()));
    const QByteArray move =
        SwfWriter::record(26, SwfWriter::place2(1, -1, SwfWriter::pixels(1, 1), {}, 0, true)) +
        SwfWriter::record(1, {});
    for (int i = 0; i < 150000; ++i)
        frames += move;
    w.tag(39, SwfWriter::define(2, frames, 150000));
    QByteArray copies;
    for (int i = 0; i < 300; ++i)
        copies += SwfWriter::record(26, SwfWriter::place2(i + 1, 2, QTransform()));
    w.tag(39, SwfWriter::define(3, copies + SwfWriter::record(1, {}), 1));
    for (int i = 0; i < 300; ++i)
        w.tag(26, SwfWriter::place2(i + 1, 3, QTransform()));
    // As many main frames, so every copy shows its last frame.
    for (int i = 0; i < 150000; ++i)
        w.showFrame();
    return w.fws();
}

// Builds an empty movie, then splices in the given bitmap tag and the tags of a second movie whose
// 50x50 shape is filled with bitmap 1 and placed, so the frame drawn uses the bitmap.
QByteArray shapeUsingBitmap(const QByteArray &bitmapTag)
{
    SwfWriter w;
    QByteArray file = w.fws();
    SwfWriter shape;
    shape.tag(32, SwfWriter::rectangleShape(
                      2, QRect(0, 0, 50, 50),
                      SwfWriter::bitmapFill(0x41, 1, QTransform::fromScale(20, 20))));
    shape.tag(26, SwfWriter::place2(1, 2, QTransform()));
    shape.showFrame();
    const QByteArray placed = shape.fws();
    // The shape movie's tags (after its 8-byte header, stage rectangle and rate/count) follow the
    // bitmap tag.
    const int headerBytes = 8 + SwfWriter::rect(QRect(0, 0, 2000, 2000)).size() + 4;
    // The shape movie's own End tag, its last two bytes, is cut off, since the empty movie
    // supplies one.
    return withTagBytes(file, bitmapTag + placed.mid(headerBytes, placed.size() - headerBytes - 2));
}

} // namespace

class TestSwf2Png : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    // The target sits in a folder whose name contains a space, and the movie is given in its
    // compressed form.
    void writesTheStage()
    {
        const QString swf = m_dir.filePath("square.swf");
        const QString png = m_dir.filePath("out dir/square.png");
        QDir().mkpath(m_dir.filePath("out dir"));
        QVERIFY(writeFile(swf, squareMovie().cws()));
        const Run run = runTool({swf, png});
        QVERIFY2(run.succeeded, run.errors.constData());
        const QImage image(png);
        QCOMPARE(image.size(), QSize(64, 48));
        QCOMPARE(image.pixelColor(16, 16), QColor(Qt::red));
        QCOMPARE(image.pixelColor(40, 30).alpha(), 0);
    }

    // Each list must fail with a message and write no a.png: too few arguments, too many, or a
    // movie that does not exist.
    void arguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("none") << QStringList{};
        QTest::newRow("only the movie") << QStringList{"a.swf"};
        QTest::newRow("one too many") << QStringList{"a.swf", "a.png", "extra"};
        QTest::newRow("movie missing") << QStringList{"/nonexistent/a.swf", "a.png"};
    }
    void arguments()
    {
        QFETCH(QStringList, arguments);
        QVERIFY(writeFile(m_dir.filePath("a.swf"), squareMovie().fws()));
        // Relative names are put into the temporary directory and absolute ones are kept, so the
        // nonexistent movie stays missing.
        for (QString &argument : arguments) {
            if (!argument.startsWith('/'))
                argument = m_dir.filePath(argument);
        }
        // A picture left by an earlier row would otherwise pass the check that nothing was
        // written.
        QFile::remove(m_dir.filePath("a.png"));
        const Run run = runTool(arguments);
        QVERIFY(!run.succeeded);
        QVERIFY(!run.errors.isEmpty());
        QVERIFY(!QFileInfo::exists(m_dir.filePath("a.png")));
    }

    void badFiles_data()
    {
        QTest::addColumn<QByteArray>("file");
        const QByteArray fws = squareMovie().fws();
        const QByteArray cws = squareMovie().cws();
        QTest::newRow("empty file") << QByteArray();
        QTest::newRow("not a movie") << QByteArray("GIF89a this is something else entirely");
        QByteArray zws = fws;
        // The signature's first letter becomes Z, marking the LZMA-compressed form, which the
        // exporter must refuse.
        zws[0] = 'Z';
        QTest::newRow("LZMA-compressed") << zws;
        QTest::newRow("header only") << fws.left(8);
        QTest::newRow("cut in the stage rectangle") << fws.left(10);
        QTest::newRow("cut in a tag") << fws.left(fws.size() - 12);
        QTest::newRow("compressed, cut") << cws.left(cws.size() / 2);
        QByteArray corrupt = cws;
        // Twelve bytes of the compressed stream from offset 12 are flipped, so inflating it fails
        // or gives garbage.
        for (int i = 12; i < 24 && i < corrupt.size(); ++i)
            corrupt[i] = char(corrupt[i] ^ 0x5A);
        QTest::newRow("compressed, corrupt stream") << corrupt;
        QByteArray huge = fws;
        // Byte 7 is the top byte of the declared length as withFileLength writes it, so the file
        // now claims at least 0x7F000000 bytes.
        huge[7] = char(0x7F);
        QTest::newRow("declared length far too large") << huge;
        // 48 MiB of zeros compress to little but inflate far beyond the declared length, which is
        // copied from the small uncompressed file.
        QByteArray bomb = SwfWriter::zlib(fws.mid(8) + QByteArray(48 << 20, '\0'));
        QTest::newRow("compressed body beyond its declared length")
            << QByteArray("CWS\x0A", 4) + fws.mid(4, 4) + bomb;
        QTest::newRow("stage too large") << SwfWriter(QSize(30000, 30000)).fws();
        QTest::newRow("empty stage") << SwfWriter(QSize(0, 0)).fws();
        QTest::newRow("tag longer than the file")
            << withTagBytes(fws, SwfBits().u16((2 << 6) | 0x3F).u32(100000).u32(0).bytes());
        QTest::newRow("unknown fill style") << withTagBytes(
            fws,
            SwfWriter::record(32, SwfWriter::rectangleShape(9, QRect(0, 0, 5, 5),
                                                            SwfBits().u8(0x99).u32(0).bytes())));
        QByteArray shape =
            SwfWriter::rectangleShape(9, QRect(0, 0, 5, 5), SwfWriter::solidFill(Qt::red));
        // The shape's last four bytes are cut, so its records run past the end of their tag.
        QTest::newRow("shape records past the tag")
            << withTagBytes(fws, SwfWriter::record(32, shape.left(shape.size() - 4)));
        // A hundred levels deep exceeds the nesting limit, while thirty doubling levels would need
        // about a billion copies.
        QTest::newRow("sprites nested too deeply") << nestedSprites(100, 1);
        QTest::newRow("sprites doubling at every level") << nestedSprites(30, 2);
        QTest::newRow("corrupt JPEG") << shapeUsingBitmap(SwfWriter::record(
            21, SwfBits().u16(1).raw("\xFF\xD8\xFF\xE0 definitely not a JPEG").bytes()));
        QImage picture(8, 8, QImage::Format_ARGB32);
        picture.fill(Qt::blue);
        const QByteArray lossless = SwfWriter::losslessDirect(1, picture, true);
        // Six bytes are cut from the end of an 8x8 lossless bitmap.
        QTest::newRow("lossless bitmap cut")
            << shapeUsingBitmap(SwfWriter::record(36, lossless.left(lossless.size() - 6)));
        // The bitmap claims 9000 x 9000 pixels with a body of almost nothing.
        QTest::newRow("lossless bitmap larger than allowed") << shapeUsingBitmap(SwfWriter::record(
            36, SwfBits().u16(1).u8(5).u16(9000).u16(9000).raw(SwfWriter::zlib("x")).bytes()));
        const QByteArray jpeg = SwfWriter::jpeg(picture);
        // The alpha plane inflates to 10 bytes, while the 8x8 picture needs 64.
        QTest::newRow("JPEG alpha plane short")
            << shapeUsingBitmap(SwfWriter::record(35, SwfBits()
                                                          .u16(1)
                                                          .u32(quint32(jpeg.size()))
                                                          .raw(jpeg)
                                                          .raw(SwfWriter::zlib(QByteArray(10, 'a')))
                                                          .bytes()));
        QByteArray frames;
        // SwfLimits::maxTags + 1 two-byte records, one more than the limit.
        for (int i = 0; i <= SwfLimits::maxTags; ++i)
            frames += QByteArray("\x40\x00", 2);
        QTest::newRow("too many tags") << withTagBytes(fws, frames);
        QTest::newRow("too slow to draw") << slowMovie();
    }
    void badFiles()
    {
        QFETCH(QByteArray, file);
        const QString swf = m_dir.filePath("bad.swf");
        const QString png = m_dir.filePath("bad.png");
        QFile::remove(png);
        QVERIFY(writeFile(swf, file));
        const MeasuredRun run = runMeasured(exporterTool(), swf, png, m_dir.filePath("bad.log"));
        QVERIFY(!run.succeeded);
        QVERIFY2(!run.errors.isEmpty(), "no reason given");
        QVERIFY(!QFileInfo::exists(png));
        // No file beginning with bad.png, hidden ones included, may remain, so any temporary
        // output must have been removed as well.
        QVERIFY(QDir(m_dir.path()).entryList({"bad.png*"}, QDir::Files | QDir::Hidden).isEmpty());
        qInfo("%s (%lld ms, %.2f s of processor time)", run.errors.trimmed().constData(), run.ms,
              run.cpuSeconds);
        // Within the processor time the theme engine gives one layer; the checks of a sanitized
        // build cost several times as much (its exporter's budget is as much larger).
#ifdef ZEPHYROLA_SANITIZED
        const double allowed = 8.0;
#else
        const double allowed = 2.0;
#endif
        QVERIFY2(run.cpuSeconds < allowed, QByteArray::number(run.cpuSeconds).constData());
    }

    // Hostile movies, each refused by the bound it runs into, in less than its time and memory.
    void bounds_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("reason");
        // jpegs(side) and lossless(side) return bodies for a bitmap of a given id claiming side x
        // side pixels, which bitmapsDrawn places in the drawn frame.
        const auto jpegs = [](int side) {
            return [side](int id) { return SwfBits().u16(id).raw(jpegClaiming(side)).bytes(); };
        };
        const auto lossless = [](int side) {
            return [side](int id) {
                return SwfBits()
                    .u16(id)
                    .u8(5)
                    .u16(side)
                    .u16(side)
                    .raw(SwfWriter::zlib("x"))
                    .bytes();
            };
        };
        QTest::newRow("pixel sum: four JPEGs claiming 4096 x 4096")
            << bitmapsDrawn(4, 21, jpegs(4096)) << QByteArray("claim more pixels");
        // Each 2048 x 2048 JPEG claims about 4.2 Mpx and passes alone, but four together claim
        // about 16.8 Mpx, which is refused.
        QTest::newRow("pixel sum: four JPEGs of 2048 x 2048, each under the limit")
            << bitmapsDrawn(4, 21, jpegs(2048)) << QByteArray("claim more pixels");
        QTest::newRow("pixel sum: eight lossless bitmaps of 4096 x 4096")
            << bitmapsDrawn(8, 36, lossless(4096)) << QByteArray("claim more pixels");
        // Eight of 1536 x 1536 claim about 18.9 Mpx together.
        QTest::newRow("pixel sum: eight lossless bitmaps of 1536 x 1536, each under the limit")
            << bitmapsDrawn(8, 36, lossless(1536)) << QByteArray("claim more pixels");
        QTest::newRow("edge sum: four shapes of 1.9 million edges")
            << manyEdges(4, 1900000) << QByteArray("too many");
        QTest::newRow("edge sum: four shapes of 150,000 edges, each under the limit")
            << manyEdges(4, 150000) << QByteArray("too many edges");
        QTest::newRow("placements: a 100 x 100 shape placed 60,000 times")
            << placedOften(100, 60000) << QByteArray("too much to draw");
        QTest::newRow("placements: a 2 x 2 shape placed 60,000 times")
            << placedOften(2, 60000) << QByteArray("too many objects");
        QTest::newRow("clip: a mask crossing itself 90,000 times")
            << selfCrossingClip(150) << QByteArray("crosses itself too often");
        QTest::newRow("fill: 450,000 edges across the stage")
            << stageWideEdges(450000) << QByteArray("too much to draw");
        QTest::newRow("JPEG: 20,000 progressive scans") << bitmapsDrawn(1, 21, [](int id) {
            return SwfBits().u16(id).raw(manyScansJpeg(1024, 20000)).bytes();
        }) << QByteArray("more scans than the limit");
    }
    void bounds()
    {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, reason);
        QVERIFY(!file.isEmpty());
        // The bound itself, given all the time it needs: the movie is refused by it.
        QByteArray refusal;
        try {
            // A throw is the expected result; if render returns normally, refusal stays empty and
            // the check below fails.
            SwfExport::render(file, 600000);
        } catch (const SwfError &e) {
            refusal = e.what();
        }
        QVERIFY2(refusal.contains(reason), refusal.constData());

        // The exporter as the theme engine runs it: refused by the same bound, with its reason,
        // nothing written. Its limits are counts and processor time, which a busy machine does
        // not use up, so the reason is the bound's whatever the load.
        const QString swf = m_dir.filePath("hostile.swf");
        const QString png = m_dir.filePath("hostile.png");
        QFile::remove(png);
        QVERIFY(writeFile(swf, file));
        const MeasuredRun run = runMeasured(exporterTool(), swf, png, m_dir.filePath("hostile.log"));
        qInfo("%lld ms, %.2f s of processor time, peak %.1f MB: %s", run.ms, run.cpuSeconds,
              run.peakBytes / 1048576.0, run.errors.trimmed().constData());
        QVERIFY(!run.succeeded);
        QVERIFY(!QFileInfo::exists(png));
        QVERIFY2(run.errors.contains(reason), run.errors.constData());
#ifdef ZEPHYROLA_SANITIZED
        // The skip comes after the refusal checks, so a sanitized build still checks the reason
        // and that nothing was written.
        QSKIP("Processor time and peak memory are not measured under AddressSanitizer: its "
              "shadow memory and its checks are counted in them");
#endif
        // Peak memory must be known and under 256 MiB.
        QVERIFY2(run.peakBytes > 0 && run.peakBytes < 256ll << 20,
                 QByteArray::number(run.peakBytes).constData());
        // Refused within the processor time the theme engine gives one layer (2 s): counting
        // comes before the work it bounds. Processor time, not the wall clock: a loaded machine
        // stretches the one, not the other.
        QVERIFY2(run.cpuSeconds < 2.0, QByteArray::number(run.cpuSeconds).constData());
    }

    // Bitmaps the movie defines but the drawn frame does not use are neither decoded nor
    // counted: a movie may carry many it never shows there.
    void unusedBitmapsAreNotCounted()
    {
        SwfWriter w(QSize(64, 48));
        // Eight bitmaps claiming 1536 x 1536 each (18 Mpx together, over the limit), each filling
        // a shape that is placed in the first frame and removed in the second, the last.
        for (int id = 1; id <= 8; ++id) {
            w.tag(36,
                  SwfBits().u16(id).u8(5).u16(1536).u16(1536).raw(SwfWriter::zlib("x")).bytes());
            w.tag(32, SwfWriter::rectangleShape(
                          19 + id, QRect(0, 0, 10, 10),
                          SwfWriter::bitmapFill(0x41, id, QTransform::fromScale(20, 20))));
        }
        QImage picture(4, 4, QImage::Format_ARGB32);
        picture.fill(Qt::blue);
        w.tag(36, SwfWriter::losslessDirect(30, picture, true));
        w.tag(32, SwfWriter::rectangleShape(
                      31, QRect(8, 8, 16, 16),
                      SwfWriter::bitmapFill(0x40, 30, QTransform::fromScale(20, 20))));
        for (int id = 1; id <= 8; ++id)
            w.tag(26, SwfWriter::place2(id, 19 + id, QTransform()));
        w.showFrame();
        for (int id = 1; id <= 8; ++id)
            w.tag(28, SwfBits().u16(id).bytes());
        // Only the second frame is drawn: the eight large bitmaps were removed by then, and the
        // blue bitmap is placed at depth 10, clear of their depths.
        w.tag(26, SwfWriter::place2(10, 31, QTransform()));
        w.showFrame();
        const QString swf = m_dir.filePath("unused.swf");
        const QString png = m_dir.filePath("unused.png");
        QVERIFY(writeFile(swf, w.cws()));
        const Run run = runTool({swf, png});
        QVERIFY2(run.succeeded, run.errors.constData());
        const QImage image(png);
        QCOMPARE(image.size(), QSize(64, 48));
        // (16, 16) lies in the blue square drawn from 8 to 24; (40, 40) lies outside it and stays
        // transparent.
        QCOMPARE(image.pixelColor(16, 16), QColor(Qt::blue));
        QCOMPARE(image.pixelColor(40, 40).alpha(), 0);
    }

    // A failed export keeps what was at the target before.
    void failureKeepsAnOldPicture()
    {
        const QString swf = m_dir.filePath("broken.swf");
        const QString png = m_dir.filePath("kept.png");
        // Only the first 20 bytes of the movie, so the export must fail.
        QVERIFY(writeFile(swf, squareMovie().fws().left(20)));
        QImage old(3, 3, QImage::Format_ARGB32);
        old.fill(Qt::green);
        QVERIFY(old.save(png));
        QVERIFY(!runTool({swf, png}).succeeded);
        // The green 3x3 picture is still at the target.
        QCOMPARE(QImage(png).size(), QSize(3, 3));
    }
};

ZEPHYROLA_TEST_MAIN(TestSwf2Png)
#include "tst_swf2png.moc"
