// Which frame an export draws: the last one that puts something on the stage, with every sprite at
// the frame its own timeline has reached by then.
#include "SwfWriter.h"
#include "TestMain.h"
#include "swf/SwfError.h"
#include "swf/SwfExport.h"

using namespace zephyrola;
using namespace zephyrola::test;

namespace {

// SWF tag codes, limited to the ones these movies write, with the values the format gives them.
enum Code
{
    ShowFrame = 1,
    PlaceObject2 = 26,
    RemoveObject2 = 28,
    DefineShape3 = 32,
    DefineSprite = 39,
    PlaceObject3 = 70,
};

const QColor kRed(Qt::red);
const QColor kBlue(Qt::blue);
// Fully transparent: what an undrawn pixel reads as, and the colour the empty-movie row expects.
const QColor kClear(0, 0, 0, 0);

// Turns an SwfError into a warning and a null image, so the size comparison in the test fails with
// a message instead of the exception leaving the test function.
QImage render(const QByteArray &file)
{
    try {
        return SwfExport::render(file);
    } catch (const SwfError &e) {
        qWarning("render failed: %s", e.what());
        return QImage();
    }
}

// The movie's main timeline as a list of frames, each a list of tag records (code, body).
using Frames = QList<QList<QPair<int, QByteArray>>>;

// Places character id at depth, translated by (x, y) pixels.
QPair<int, QByteArray> place(int depth, int id, double x, double y)
{
    return {PlaceObject2, SwfWriter::place2(depth, id, SwfWriter::pixels(x, y))};
}
// Passes no character (-1) and a final true, so only the position of whatever already stands at
// depth changes; the "moved by the main timeline" row expects a sprite moved this way to keep
// walking.
QPair<int, QByteArray> move(int depth, double x, double y)
{
    return {PlaceObject2, SwfWriter::place2(depth, -1, SwfWriter::pixels(x, y), {}, 0, true)};
}
// A RemoveObject2 body holds only the 16-bit depth.
QPair<int, QByteArray> remove(int depth)
{
    return {RemoveObject2, SwfBits().u16(depth).bytes()};
}
// PlaceObject3 with no matrix and a final false; the "hidden at the end" row expects the object at
// depth to stop being drawn from that frame on.
QPair<int, QByteArray> hide(int depth)
{
    return {PlaceObject3, SwfWriter::place2(depth, -1, std::nullopt, {}, 0, true, false)};
}

// 200 x 100 stage; shape 1 a red 10 x 10 square, shape 2 a blue one; sprite 10 a red square
// walking four frames, 20 pixels a frame from x = 0; sprite 11 a one-frame holder of sprite 10.
QByteArray movie(const Frames &frames)
{
    // The 200 x 100 stage is the size both tests compare against.
    SwfWriter w(QSize(200, 100));
    w.tag(DefineShape3,
          SwfWriter::rectangleShape(1, QRect(0, 0, 10, 10), SwfWriter::solidFill(kRed)));
    w.tag(DefineShape3,
          SwfWriter::rectangleShape(2, QRect(0, 0, 10, 10), SwfWriter::solidFill(kBlue)));
    // The walk's first frame places shape 1 at depth 1 with no offset, and each later frame moves
    // it to 20 * f, so frames 0 to 3 stand at x = 0, 20, 40 and 60.
    QByteArray walk = SwfWriter::record(PlaceObject2, SwfWriter::place2(1, 1, QTransform()));
    for (int f = 0; f < 4; ++f) {
        if (f > 0)
            walk += SwfWriter::record(
                PlaceObject2, SwfWriter::place2(1, -1, SwfWriter::pixels(20 * f, 0), {}, 0, true));
        walk += SwfWriter::record(ShowFrame, {});
    }
    // The frame count of 4 must match the four ShowFrame records written above.
    w.tag(DefineSprite, SwfWriter::define(10, walk, 4));
    w.tag(
        DefineSprite,
        SwfWriter::define(11,
                          SwfWriter::record(PlaceObject2, SwfWriter::place2(1, 10, QTransform())) +
                              SwfWriter::record(ShowFrame, {}),
                          1));
    // The caller's frames come after every definition, so their tags can use characters 1, 2, 10
    // and 11; each inner list ends in one showFrame, making frames.size() main frames.
    for (const auto &frame : frames) {
        for (const auto &[code, body] : frame)
            w.tag(code, body);
        w.showFrame();
    }
    return w.fws();
}

// `count` frames, `changes` put into the frames they name (from 0).
Frames timeline(int count, const QList<QPair<int, QPair<int, QByteArray>>> &changes)
{
    // Frames without a change stay empty but still count as frames.
    Frames frames(count);
    // Every frame index must be below count. Changes aimed at the same frame keep the order they
    // are listed in.
    for (const auto &[frame, change] : changes)
        frames[frame].append(change);
    return frames;
}

// Allows one step of rounding per channel and ignores the colour entirely when the expected colour
// is fully transparent.
bool near(const QColor &got, const QColor &expected)
{
    const auto close = [](int a, int b) { return std::abs(a - b) <= 1; };
    return close(got.alpha(), expected.alpha()) &&
           (expected.alpha() == 0 ||
            (close(got.red(), expected.red()) && close(got.green(), expected.green()) &&
             close(got.blue(), expected.blue())));
}

} // namespace

class TestSwfFrames : public QObject
{
    Q_OBJECT

private slots:
    // `drawn` and `clear` are pixel positions that must show the colour, and must stay clear.
    void lastFrameThatDraws_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QPoint>("drawn");
        QTest::addColumn<QColor>("color");
        QTest::addColumn<QList<QPoint>>("clear");
        // Flies in from the left at frame 47, settles at (100, 50) by frame 60, is removed at
        // frame 409 of 542 (counted from 1).
        QList<QPair<int, QPair<int, QByteArray>>> flyIn{{46, place(1, 1, -40, 50)}};
        // With x = -40 + (f - 46) * 10, frame 47 stands at -30 and frame 60 at 100; the 10 x 10
        // square then covers x 100 to 109 and y 50 to 59, so (105, 55) is red.
        for (int f = 47; f <= 60; ++f)
            flyIn.append({f, move(1, -40 + (f - 46) * 10, 50)});
        flyIn.append({408, remove(1)});
        QTest::newRow("artwork removed before the end")
            << movie(timeline(542, flyIn)) << QPoint(105, 55) << kRed
            << QList<QPoint>{QPoint(5, 55), QPoint(150, 55)};
        // Red is removed at frame 5 and blue moves to x = 70 at frame 7, so frame 7 is the last
        // that draws; frames 8 and 9 are empty.
        QTest::newRow("last to go wins: blue removed after red")
            << movie(timeline(10, {{0, place(1, 1, 10, 10)},
                                   {2, place(2, 2, 50, 10)},
                                   {5, remove(1)},
                                   {7, move(2, 70, 10)},
                                   {8, remove(2)}}))
            << QPoint(75, 15) << kBlue << QList<QPoint>{QPoint(15, 15), QPoint(55, 15)};
        QTest::newRow("something drawn to the end: the last frame")
            << movie(timeline(5, {{0, place(1, 1, 10, 10)}, {4, move(1, 40, 10)}}))
            << QPoint(45, 15) << kRed << QList<QPoint>{QPoint(15, 15)};
        QTest::newRow("hidden at the end: the last frame it showed")
            << movie(timeline(6, {{0, place(1, 2, 10, 10)}, {3, move(1, 30, 10)}, {5, hide(1)}}))
            << QPoint(35, 15) << kBlue << QList<QPoint>{QPoint(15, 15)};
        // Holder 11 is placed at frame 1 and removed at frame 3; at frame 2 the walk has advanced
        // once, to x = 20, so only (25, 65) is red.
        QTest::newRow("a sprite removed before the end")
            << movie(timeline(8, {{1, place(1, 11, 0, 60)}, {3, remove(1)}})) << QPoint(25, 65)
            << kRed << QList<QPoint>{QPoint(5, 65), QPoint(45, 65)};
        // Only what lands on the stage counts: the last frame that puts something there.
        QTest::newRow("crosses the stage and ends off it")
            << movie(timeline(
                   10, {{0, place(1, 1, -40, 50)}, {3, move(1, 100, 50)}, {6, move(1, 250, 50)}}))
            << QPoint(105, 55) << kRed << QList<QPoint>{QPoint(5, 55), QPoint(195, 55)};
        // From frame 5 a mask at (300, 10) clips depth 2 entirely off the stage, so frame 4, with
        // blue at (50, 10), is the last that draws.
        QTest::newRow("clipped off the stage by a mask that comes later")
            << movie(timeline(10, {{0, place(2, 2, 50, 10)},
                                   {5,
                                    {PlaceObject2,
                                     SwfWriter::place2(1, 1, SwfWriter::pixels(300, 10), {}, 2)}}}))
            << QPoint(55, 15) << kBlue << QList<QPoint>{QPoint(5, 5)};
        // After three advances the walk would stand at x = 150 + 60 = 210, past the 200-pixel
        // stage; the last frame on the stage is step 2, at x = 190 to 199.
        QTest::newRow("a sprite walking off the stage")
            << movie(timeline(4, {{0, place(1, 11, 150, 0)}})) << QPoint(195, 5) << kRed
            << QList<QPoint>{QPoint(155, 5), QPoint(175, 5)};
        QTest::newRow("nothing ever drawn: a clear picture")
            << movie(timeline(3, {})) << QPoint() << kClear
            << QList<QPoint>{QPoint(0, 0), QPoint(100, 50), QPoint(199, 99)};
    }
    void lastFrameThatDraws()
    {
        QFETCH(QByteArray, file);
        QFETCH(QPoint, drawn);
        QFETCH(QColor, color);
        QFETCH(QList<QPoint>, clear);
        const QImage image = render(file);
        QCOMPARE(image.size(), QSize(200, 100));
        // QPoint(0, 0) is also null, so no row can ask for a colour at the origin.
        if (!drawn.isNull())
            QVERIFY2(near(image.pixelColor(drawn), color),
                     qPrintable(image.pixelColor(drawn).name(QColor::HexArgb)));
        for (const QPoint &at : clear)
            QVERIFY2(image.pixelColor(at).alpha() == 0,
                     qPrintable(QStringLiteral("(%1,%2) not clear").arg(at.x()).arg(at.y())));
    }

    // The walking square of sprite 10 stands at x = 20 * (frames its timeline has run, modulo
    // 4); the sprite runs from the main frame that placed it to the main frame drawn.
    void spriteAtTheFrameItReached_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("step"); // walking frame expected, 0 to 3
        QTest::newRow("placed first, one main frame")
            << movie(timeline(1, {{0, place(1, 10, 0, 40)}})) << 0;
        // Three main frames advance the walk twice: step 2.
        QTest::newRow("placed first, three main frames")
            << movie(timeline(3, {{0, place(1, 10, 0, 40)}})) << 2;
        // Seven frames advance it six times: 6 mod 4 = 2.
        QTest::newRow("placed first, looped past its end")
            << movie(timeline(7, {{0, place(1, 10, 0, 40)}})) << 2;
        // Frames 4, 5 and 6 advance it twice.
        QTest::newRow("placed at frame 5 of 7")
            << movie(timeline(7, {{4, place(1, 10, 0, 40)}})) << 2;
        // Frames 1 to 5 advance it four times, back to step 0; the move to y = 40 does not restart
        // the walk.
        QTest::newRow("moved by the main timeline, still walking")
            << movie(timeline(6, {{1, place(1, 10, 0, 0)}, {3, move(1, 0, 40)}})) << 0;
        // Four frames advance the nested walk three times.
        QTest::newRow("inside a holder sprite")
            << movie(timeline(4, {{0, place(1, 11, 0, 40)}})) << 3;
        // The last frame that draws is 18, after 17 advances from frame 1: 17 mod 4 = 1.
        QTest::newRow("main timeline ends empty: the walk as last drawn")
            << movie(timeline(20, {{1, place(1, 10, 0, 40)}, {19, remove(1)}})) << 1;
    }
    void spriteAtTheFrameItReached()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, step);
        const QImage image = render(file);
        QCOMPARE(image.size(), QSize(200, 100));
        // The walk stands at y = 40, so row 45 crosses it; x = 5, 25, 45 and 65 fall inside steps
        // 0 to 3, and exactly one of these must be red.
        for (int s = 0; s < 4; ++s) {
            const QPoint at(20 * s + 5, 45);
            const QColor got = image.pixelColor(at);
            if (s == step)
                QVERIFY2(
                    near(got, kRed),
                    qPrintable(
                        QStringLiteral("step %1 is %2").arg(s).arg(got.name(QColor::HexArgb))));
            else
                QVERIFY2(got.alpha() == 0,
                         qPrintable(QStringLiteral("the square also stands at step %1").arg(s)));
        }
    }
};

ZEPHYROLA_TEST_MAIN(TestSwfFrames)
#include "tst_swfframes.moc"
