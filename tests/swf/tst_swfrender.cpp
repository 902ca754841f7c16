/*
 * Renders small SWF movies, built tag by tag with SwfWriter, through SwfExport::render and checks
 * chosen pixels of the result against exact or near colours. The movies cover solid, gradient and
 * bitmap fills, lines, sprites, colour transforms, each PlaceObject and RemoveObject form,
 * multi-frame timelines and clipping masks. Each test defines its characters first and places them
 * afterwards, so that every placement refers to an id that is already defined. Pixels outside the
 * artwork must read as fully transparent, because the stage background is never painted.
 */
#include "swf/SwfError.h"
#include "swf/SwfExport.h"
#include "SwfWriter.h"
#include "TestMain.h"

#include <QPainter>

using namespace zephyrola;
using namespace zephyrola::test;

namespace {

// SWF tag codes as the format numbers them; record code 1, used without a name below, is
// ShowFrame.
enum Code
{
    DefineShape = 2,
    PlaceObject = 4,
    RemoveObject = 5,
    DefineBits = 6,
    JPEGTables = 8,
    DefineBitsLossless = 20,
    DefineBitsJPEG2 = 21,
    DefineShape2 = 22,
    PlaceObject2 = 26,
    RemoveObject2 = 28,
    DefineShape3 = 32,
    DefineBitsJPEG3 = 35,
    DefineBitsLossless2 = 36,
    DefineSprite = 39,
    PlaceObject3 = 70,
    DefineShape4 = 83,
};

// Maps shape versions 1 to 3 to their tags; every other version gives DefineShape4.
int shapeCode(int version)
{
    return version == 1   ? DefineShape
           : version == 2 ? DefineShape2
           : version == 3 ? DefineShape3
                          : DefineShape4;
}

// Returns a null image after warning, instead of letting SwfError escape the test function.
QImage render(const QByteArray &file)
{
    try {
        return SwfExport::render(file);
    } catch (const SwfError &e) {
        qWarning("render failed: %s", e.what());
        return QImage();
    }
}

// Compares the straight (not premultiplied) colour at (x, y); fully transparent pixels compare
// by alpha only.
bool near(const QImage &image, int x, int y, const QColor &expected, int tolerance, QByteArray &why)
{
    const QColor got = image.pixelColor(x, y);
    // The tolerance applies to each channel separately, and alpha is always compared.
    const auto close = [&](int a, int b) { return std::abs(a - b) <= tolerance; };
    const bool ok = close(got.alpha(), expected.alpha()) &&
                    (expected.alpha() == 0 ||
                     (close(got.red(), expected.red()) && close(got.green(), expected.green()) &&
                      close(got.blue(), expected.blue())));
    // The message is built on every call, whether or not the pixel matches, so that QVERIFY2 has
    // text to show.
    why = QStringLiteral("(%1,%2) is %3 alpha %4, expected %5 alpha %6")
              .arg(x)
              .arg(y)
              .arg(got.name())
              .arg(got.alpha())
              .arg(expected.name())
              .arg(expected.alpha())
              .toUtf8();
    return ok;
}

// The do/while wrapper makes the macro one statement, so it can stand unbraced in an if/else, as
// bitmapFillModes uses it.
#define CHECK_PIXEL(image, x, y, color, tolerance)                                                 \
    do {                                                                                           \
        QByteArray why;                                                                            \
        QVERIFY2(near(image, x, y, color, tolerance, why), why.constData());                       \
    } while (false)

const QColor kClear(0, 0, 0, 0);

// A 2 x 1 bitmap (red, green) drawn 10 pixels a bitmap pixel, without smoothing, over the
// rectangle (0,0)-(20,10).
QByteArray bitmapMovie(int bitmapCode, const QByteArray &bitmapBody, int fillType = 0x43,
                       QRect area = QRect(0, 0, 20, 10))
{
    SwfWriter w;
    w.tag(bitmapCode, bitmapBody);
    // Shape 2 fills with bitmap 1, so every bitmapBody must define its bitmap as id 1. A bitmap
    // matrix scale of 200 twips is 10 pixels for each bitmap pixel.
    w.tag(DefineShape3,
          SwfWriter::rectangleShape(
              2, area, SwfWriter::bitmapFill(fillType, 1, QTransform::fromScale(200, 200))));
    w.tag(PlaceObject2, SwfWriter::place2(1, 2, QTransform()));
    w.showFrame();
    return w.fws();
}

QImage twoPixels(const QColor &left, const QColor &right)
{
    // Format_ARGB32 stores straight colours, so the half-transparent pixels given here are not
    // premultiplied.
    QImage image(2, 1, QImage::Format_ARGB32);
    image.setPixelColor(0, 0, left);
    image.setPixelColor(1, 0, right);
    return image;
}

QImage solidImage(int width, int height, const QColor &color)
{
    // Format_RGB32 drops alpha, so the picture is always opaque.
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

} // namespace

class TestSwfRender : public QObject
{
    Q_OBJECT

private slots:
    void solidShapes_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<QColor>("color");
        QTest::addColumn<QColor>("expected");
        QTest::newRow("DefineShape") << 1 << QColor(200, 30, 40) << QColor(200, 30, 40);
        QTest::newRow("DefineShape2") << 2 << QColor(10, 200, 40) << QColor(10, 200, 40);
        QTest::newRow("DefineShape3 with alpha")
            << 3 << QColor(20, 40, 220, 128) << QColor(20, 40, 220, 128);
        QTest::newRow("DefineShape4") << 4 << QColor(250, 250, 0) << QColor(250, 250, 0);
    }
    void solidShapes()
    {
        QFETCH(int, version);
        QFETCH(QColor, color);
        QFETCH(QColor, expected);
        SwfWriter w(QSize(120, 80));
        w.background(Qt::white); // never painted: layers are transparent around their artwork
        // The rectangle covers x 10 to 49 and y 20 to 49; (11, 21) and (48, 48) test its inner
        // corners, and 5 and 55 lie just outside.
        w.tag(shapeCode(version),
              SwfWriter::rectangleShape(1, QRect(10, 20, 40, 30),
                                        SwfWriter::solidFill(color, version), version));
        w.tag(PlaceObject2, SwfWriter::place2(1, 1, QTransform()));
        w.showFrame();
        const QImage image = render(w.fws());
        QCOMPARE(image.size(), QSize(120, 80));
        // A tolerance of 1 allows the half-alpha colour to round through premultiplication.
        CHECK_PIXEL(image, 30, 35, expected, 1);
        CHECK_PIXEL(image, 11, 21, expected, 1);
        CHECK_PIXEL(image, 48, 48, expected, 1);
        CHECK_PIXEL(image, 5, 35, kClear, 0);
        CHECK_PIXEL(image, 55, 35, kClear, 0);
        CHECK_PIXEL(image, 100, 70, kClear, 0);
    }

    void compressedMatchesUncompressed()
    {
        SwfWriter w(QSize(64, 48));
        w.tag(DefineShape3, SwfWriter::rectangleShape(1, QRect(0, 0, 32, 48),
                                                      SwfWriter::solidFill(QColor(0, 128, 255))));
        w.tag(PlaceObject2, SwfWriter::place2(1, 1, QTransform()));
        w.showFrame();
        const QByteArray cws = w.cws();
        // The signature confirms that the compressed writer was used, so the final comparison
        // really compares the two encodings pixel for pixel.
        QVERIFY(cws.startsWith("CWS"));
        const QImage image = render(cws);
        QCOMPARE(image.size(), QSize(64, 48));
        CHECK_PIXEL(image, 10, 10, QColor(0, 128, 255), 0);
        CHECK_PIXEL(image, 50, 10, kClear, 0);
        QCOMPARE(image, render(w.fws()));
    }

    void lzmaIsRefused()
    {
        SwfWriter w;
        QByteArray file = w.fws();
        // Changing the first signature byte makes the header read "ZWS".
        file[0] = 'Z';
        try {
            // Calls SwfExport::render directly, because the local render wrapper would swallow the
            // exception this test expects.
            SwfExport::render(file);
            QFAIL("a ZWS file was drawn");
        } catch (const SwfError &e) {
            QVERIFY2(QByteArray(e.what()).contains("ZWS"), e.what());
        }
    }

    // A red-to-blue gradient across 200 pixels: the colour at x is red * (1 - t) + blue * t with
    // t = (x + 0.5) / 200.
    void linearGradient()
    {
        SwfWriter w(QSize(200, 20));
        // The gradient square spans 32768 units; scaling by 4000 / 32768 stretches it to 4000
        // twips (200 pixels), and translating by 2000 twips centres it. Worked: at x = 50, t =
        // 50.5 / 200 = 0.2525, giving red 255 * 0.7475 = 191 and blue 64.
        const QTransform square =
            QTransform::fromScale(4000.0 / 32768, 1) * QTransform::fromTranslate(2000, 0);
        w.tag(DefineShape3,
              SwfWriter::rectangleShape(
                  1, QRect(0, 0, 200, 20),
                  SwfWriter::gradientFill(0x10, square, {{0, Qt::red}, {255, Qt::blue}})));
        w.tag(PlaceObject2, SwfWriter::place2(1, 1, QTransform()));
        w.showFrame();
        const QImage image = render(w.fws());
        // At x = 0, t = 0.0025: red 254 and blue 1.
        CHECK_PIXEL(image, 0, 10, QColor(254, 0, 1), 3);
        CHECK_PIXEL(image, 50, 10, QColor(191, 0, 64), 3);
        CHECK_PIXEL(image, 100, 10, QColor(127, 0, 128), 3);
        CHECK_PIXEL(image, 199, 10, QColor(1, 0, 254), 3);
    }

    // White in the middle to black at 50 pixels, padded black beyond.
    void radialGradient()
    {
        SwfWriter w(QSize(200, 200));
        // Half the 32768-unit square is 16384, and scaling by 2000 / 32768 makes that a radius of
        // 1000 twips, or 50 pixels, around (100, 100).
        const QTransform square = QTransform::fromScale(2000.0 / 32768, 2000.0 / 32768) *
                                  QTransform::fromTranslate(2000, 2000);
        w.tag(DefineShape3,
              SwfWriter::rectangleShape(
                  1, QRect(0, 0, 200, 200),
                  SwfWriter::gradientFill(0x12, square, {{0, Qt::white}, {255, Qt::black}})));
        w.tag(PlaceObject2, SwfWriter::place2(1, 1, QTransform()));
        w.showFrame();
        const QImage image = render(w.fws());
        CHECK_PIXEL(image, 100, 100, QColor(253, 253, 253), 4);
        // About 25 pixels from the centre, half the radius, the colour lies halfway between white
        // and black.
        CHECK_PIXEL(image, 125, 100, QColor(127, 127, 127), 4);
        CHECK_PIXEL(image, 100, 75, QColor(127, 127, 127), 4);
        // At (190, 190), beyond the radius, the last colour stop pads the fill.
        CHECK_PIXEL(image, 190, 190, QColor(0, 0, 0), 1);
    }

    void losslessBitmaps_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QColor>("left");
        QTest::addColumn<QColor>("right");
        QTest::newRow("lossless colour-mapped")
            << int(DefineBitsLossless)
            << SwfWriter::losslessMapped(1, 2, {1, 0}, {QColor(0, 0, 255), QColor(255, 128, 0)},
                                         false)
            << QColor(255, 128, 0) << QColor(0, 0, 255);
        QTest::newRow("lossless 15-bit")
            << int(DefineBitsLossless) << SwfWriter::lossless15(1, 2, {{31, 0, 0}, {0, 31, 31}})
            << QColor(255, 0, 0) << QColor(0, 255, 255);
        QTest::newRow("lossless direct")
            << int(DefineBitsLossless)
            << SwfWriter::losslessDirect(1, twoPixels(QColor(10, 20, 30), QColor(200, 100, 50)),
                                         false)
            << QColor(10, 20, 30) << QColor(200, 100, 50);
        // Tables with alpha hold premultiplied colours: (100, 0, 0, 128) is red at half alpha.
        QTest::newRow("lossless2 colour-mapped with alpha")
            << int(DefineBitsLossless2)
            << SwfWriter::losslessMapped(1, 2, {0, 1}, {QColor(100, 0, 0, 128), QColor(0, 0, 0, 0)},
                                         true)
            << QColor(199, 0, 0, 128) << kClear;
        QTest::newRow("lossless2 direct with alpha")
            << int(DefineBitsLossless2)
            << SwfWriter::losslessDirect(
                   1, twoPixels(QColor(0, 255, 0, 255), QColor(0, 0, 255, 64)), true)
            << QColor(0, 255, 0) << QColor(0, 0, 255, 64);
    }
    void losslessBitmaps()
    {
        QFETCH(int, code);
        QFETCH(QByteArray, body);
        QFETCH(QColor, left);
        QFETCH(QColor, right);
        const QImage image = render(bitmapMovie(code, body));
        QVERIFY(!image.isNull());
        // At 10 pixels per bitmap pixel, x = 5 falls in bitmap column 0, x = 15 in column 1, and x
        // = 25 lies outside the 20-pixel shape.
        CHECK_PIXEL(image, 5, 5, left, 3);
        CHECK_PIXEL(image, 15, 5, right, 3);
        CHECK_PIXEL(image, 25, 5, kClear, 0);
    }

    void jpegBitmaps_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("tables");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QColor>("left");
        QTest::addColumn<QColor>("right");
        const QColor orange(230, 120, 40);
        const QImage picture = solidImage(16, 16, orange);
        const QByteArray jpeg = SwfWriter::jpeg(picture);
        // Splits one encoded JPEG into its tables and the rest, so DefineBits can take the tables
        // from a separate JPEGTables tag.
        const auto [tables, frame] = SwfWriter::splitJpeg(jpeg);
        QTest::newRow("DefineBits with JPEGTables")
            << int(DefineBits) << tables << SwfBits().u16(1).raw(frame).bytes() << orange << orange;
        QTest::newRow("DefineBits with the old erroneous header")
            << int(DefineBits) << tables
            << SwfBits().u16(1).raw(QByteArray("\xFF\xD9\xFF\xD8", 4)).raw(frame).bytes() << orange
            << orange;
        QTest::newRow("DefineBitsJPEG2") << int(DefineBitsJPEG2) << QByteArray()
                                         << SwfBits().u16(1).raw(jpeg).bytes() << orange << orange;
        // Left half opaque, right half clear; the colour planes are premultiplied, so an opaque
        // pixel shows the JPEG's colour.
        QByteArray alpha;
        for (int y = 0; y < 16; ++y)
            alpha += QByteArray(8, char(255)) + QByteArray(8, char(0));
        QTest::newRow("DefineBitsJPEG3 with alpha") << int(DefineBitsJPEG3) << QByteArray()
                                                    << SwfBits()
                                                           .u16(1)
                                                           .u32(quint32(jpeg.size()))
                                                           .raw(jpeg)
                                                           .raw(SwfWriter::zlib(alpha))
                                                           .bytes()
                                                    << orange << kClear;
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        // Scaling 2 x 1 up to 16 x 16 gives 8 magenta columns and 8 clear ones. The size field
        // covers the whole PNG, and no alpha plane follows it.
        twoPixels(Qt::magenta, QColor(0, 0, 0, 0)).scaled(16, 16).save(&buffer, "PNG");
        QTest::newRow("DefineBitsJPEG3 holding a PNG")
            << int(DefineBitsJPEG3) << QByteArray()
            << SwfBits().u16(1).u32(quint32(png.size())).raw(png).bytes() << QColor(Qt::magenta)
            << kClear;
    }
    void jpegBitmaps()
    {
        QFETCH(int, code);
        QFETCH(QByteArray, tables);
        QFETCH(QByteArray, body);
        QFETCH(QColor, left);
        QFETCH(QColor, right);
        // The 16 x 16 picture drawn at 4 pixels a bitmap pixel over (0,0)-(64,64).
        SwfWriter w(QSize(80, 80));
        // The JPEGTables tag must come before the DefineBits that relies on it; the other rows
        // leave tables empty and write no JPEGTables tag.
        if (!tables.isEmpty())
            w.tag(JPEGTables, tables);
        w.tag(code, body);
        w.tag(DefineShape3, SwfWriter::rectangleShape(
                                2, QRect(0, 0, 64, 64),
                                SwfWriter::bitmapFill(0x43, 1, QTransform::fromScale(80, 80))));
        w.tag(PlaceObject2, SwfWriter::place2(1, 2, QTransform()));
        w.showFrame();
        const QImage image = render(w.fws());
        QVERIFY(!image.isNull());
        // A tolerance of 6 allows for JPEG loss.
        CHECK_PIXEL(image, 10, 30, left, 6);
        CHECK_PIXEL(image, 54, 30, right, 6);
        CHECK_PIXEL(image, 70, 30, kClear, 0);
    }

    // Smoothing blends neighbouring bitmap pixels; a repeating fill tiles the bitmap.
    void bitmapFillModes_data()
    {
        QTest::addColumn<int>("fillType");
        QTest::addColumn<bool>("blended");
        QTest::addColumn<bool>("tiled");
        // The low two bits of the fill type select the mode; the data rows give their meanings.
        QTest::newRow("repeating, smoothed") << 0x40 << true << true;
        QTest::newRow("clipped, smoothed") << 0x41 << true << false;
        QTest::newRow("repeating, not smoothed") << 0x42 << false << true;
        QTest::newRow("clipped, not smoothed") << 0x43 << false << false;
    }
    void bitmapFillModes()
    {
        QFETCH(int, fillType);
        QFETCH(bool, blended);
        QFETCH(bool, tiled);
        const QByteArray body =
            SwfWriter::losslessDirect(1, twoPixels(QColor(255, 0, 0), QColor(0, 0, 255)), false);
        const QImage image = render(
            bitmapMovie(DefineBitsLossless, body, fillType, QRect(0, 0, tiled ? 40 : 20, 10)));
        QVERIFY(!image.isNull());
        // Bitmap pixel centres are 10 pixels apart; near one, smoothing barely blends.
        CHECK_PIXEL(image, 5, 5, QColor(255, 0, 0), 16);
        // x = 10 is the border between the red and blue bitmap pixels. Smoothing mixes both
        // colours there, while without it the pixel is purely blue.
        const QColor middle = image.pixelColor(10, 5);
        if (blended)
            QVERIFY2(middle.red() > 40 && middle.blue() > 40, qPrintable(middle.name()));
        else
            CHECK_PIXEL(image, 10, 5, QColor(0, 0, 255), 0);
        if (tiled)
            CHECK_PIXEL(image, 25, 5, QColor(255, 0, 0), 16);
        else
            CHECK_PIXEL(image, 23, 5, kClear, 0);
    }

    // A 4-pixel black line from (10,50) to (90,50), round caps.
    void lineStyles_data()
    {
        QTest::addColumn<int>("version");
        QTest::newRow("DefineShape3 line") << 3;
        QTest::newRow("DefineShape4 line") << 4;
    }
    void lineStyles()
    {
        QFETCH(int, version);
        SwfWriter w;
        w.tag(shapeCode(version),
              SwfWriter::lineShape(1, {10, 50}, {90, 50}, 80, Qt::black, version));
        w.tag(PlaceObject2, SwfWriter::place2(1, 1, QTransform()));
        w.showFrame();
        const QImage image = render(w.fws());
        CHECK_PIXEL(image, 50, 49, Qt::black, 1);
        CHECK_PIXEL(image, 50, 50, Qt::black, 1);
        CHECK_PIXEL(image, 9, 50, Qt::black, 1); // inside the round cap
        CHECK_PIXEL(image, 50, 45, kClear, 0);
        CHECK_PIXEL(image, 50, 54, kClear, 0);
        CHECK_PIXEL(image, 5, 50, kClear, 0);
    }

    // A sprite holding a red 10 x 10 square, placed scaled by 2 at (50,20), with red halved and
    // 100 added to green: (255 * 128 / 256, 0 + 100, 0) = (127, 100, 0).
    void spriteWithMatrixAndColourTransform()
    {
        SwfWriter w;
        w.tag(DefineShape3,
              SwfWriter::rectangleShape(1, QRect(0, 0, 10, 10), SwfWriter::solidFill(Qt::red)));
        const QByteArray inner =
            SwfWriter::record(PlaceObject2, SwfWriter::place2(1, 1, QTransform())) +
            SwfWriter::record(1, {});
        w.tag(DefineSprite, SwfWriter::define(2, inner, 1));
        w.tag(PlaceObject2,
              SwfWriter::place2(1, 2, SwfWriter::pixels(50, 20, 2),
                                SwfWriter::colorTransform({128, 256, 256, 256}, {0, 100, 0, 0})));
        w.showFrame();
        const QImage image = render(w.fws());
        CHECK_PIXEL(image, 60, 30, QColor(127, 100, 0), 1);
        CHECK_PIXEL(image, 51, 21, QColor(127, 100, 0), 1);
        CHECK_PIXEL(image, 69, 39, QColor(127, 100, 0), 1);
        CHECK_PIXEL(image, 45, 30, kClear, 0);
        CHECK_PIXEL(image, 75, 30, kClear, 0);
        CHECK_PIXEL(image, 60, 45, kClear, 0);
        CHECK_PIXEL(image, 5, 5, kClear, 0);
    }

    // PlaceObject with a colour transform without alpha terms; PlaceObject3 hiding an object.
    void placeObjectVersions()
    {
        SwfWriter w;
        w.tag(DefineShape3, SwfWriter::rectangleShape(1, QRect(0, 0, 10, 10),
                                                      SwfWriter::solidFill(QColor(100, 100, 100))));
        w.tag(PlaceObject,
              SwfBits()
                  .u16(1)
                  .u16(1)
                  .raw(SwfWriter::matrix(SwfWriter::pixels(20, 0)))
                  .raw(SwfWriter::colorTransform({512, 256, 0, 0}, {0, 0, 50, 0}, false))
                  .bytes());
        // The last argument false leaves depth 2 undrawn (clear at 45); true draws depth 3 (grey
        // at 65).
        w.tag(PlaceObject3, SwfWriter::place2(2, 1, SwfWriter::pixels(40, 0), {}, 0, false, false));
        w.tag(PlaceObject3, SwfWriter::place2(3, 1, SwfWriter::pixels(60, 0), {}, 0, false, true));
        w.showFrame();
        const QImage image = render(w.fws());
        CHECK_PIXEL(image, 25, 5, QColor(200, 100, 50), 1);
        CHECK_PIXEL(image, 45, 5, kClear, 0);
        CHECK_PIXEL(image, 65, 5, QColor(100, 100, 100), 1);
    }

    // Depths, moves and removals across frames: the last frame is drawn.
    void timelineChanges()
    {
        SwfWriter w;
        w.tag(DefineShape3,
              SwfWriter::rectangleShape(1, QRect(0, 0, 10, 10), SwfWriter::solidFill(Qt::red)));
        w.tag(DefineShape3,
              SwfWriter::rectangleShape(2, QRect(0, 0, 10, 10), SwfWriter::solidFill(Qt::blue)));
        w.tag(PlaceObject2, SwfWriter::place2(1, 1, SwfWriter::pixels(0, 0)));
        w.tag(PlaceObject2, SwfWriter::place2(2, 1, SwfWriter::pixels(20, 0)));
        w.tag(PlaceObject2, SwfWriter::place2(3, 1, SwfWriter::pixels(40, 0)));
        w.tag(PlaceObject2, SwfWriter::place2(4, 2, SwfWriter::pixels(5, 0))); // over depth 1
        w.showFrame();
        // RemoveObject names both a character (1) and a depth (2); RemoveObject2 names only a
        // depth.
        w.tag(RemoveObject, SwfBits().u16(1).u16(2).bytes());
        w.tag(RemoveObject2, SwfBits().u16(3).bytes());
        w.tag(PlaceObject2, SwfWriter::place2(4, -1, SwfWriter::pixels(60, 0), {}, 0, true));
        w.showFrame();
        const QImage image = render(w.fws());
        // Blue has moved from x = 5 to x = 60, which uncovers the red square at depth 1.
        CHECK_PIXEL(image, 7, 5, QColor(Qt::red), 0);
        CHECK_PIXEL(image, 25, 5, kClear, 0);
        CHECK_PIXEL(image, 45, 5, kClear, 0);
        CHECK_PIXEL(image, 65, 5, QColor(Qt::blue), 0);
    }

    // A three-frame sprite (red, then green, then blue) shows, after as many frames as the main
    // timeline has, the frame it reached, looping.
    void spriteSettledPose_data()
    {
        QTest::addColumn<int>("mainFrames");
        QTest::addColumn<int>("placedAt"); // main-timeline frame, from 0
        QTest::addColumn<QColor>("expected");
        QTest::newRow("one frame: its first frame") << 1 << 0 << QColor(Qt::red);
        QTest::newRow("two frames") << 2 << 0 << QColor(Qt::green);
        QTest::newRow("three frames") << 3 << 0 << QColor(Qt::blue);
        QTest::newRow("four frames: looped") << 4 << 0 << QColor(Qt::red);
        QTest::newRow("placed later") << 3 << 1 << QColor(Qt::green);
    }
    void spriteSettledPose()
    {
        QFETCH(int, mainFrames);
        QFETCH(int, placedAt);
        QFETCH(QColor, expected);
        SwfWriter w;
        const QColor colours[] = {Qt::red, Qt::green, Qt::blue};
        for (int i = 0; i < 3; ++i)
            w.tag(DefineShape3, SwfWriter::rectangleShape(i + 1, QRect(0, 0, 10, 10),
                                                          SwfWriter::solidFill(colours[i])));
        QByteArray inner;
        for (int i = 0; i < 3; ++i) {
            // Each sprite frame after the first removes the previous square before placing the
            // next one, so only one colour shows at a time.
            if (i > 0)
                inner += SwfWriter::record(RemoveObject2, SwfBits().u16(1).bytes());
            inner += SwfWriter::record(PlaceObject2, SwfWriter::place2(1, i + 1, QTransform()));
            inner += SwfWriter::record(1, {});
        }
        w.tag(DefineSprite, SwfWriter::define(10, inner, 3));
        // Worked: with 3 main frames and placement at frame 1, frames 1 and 2 advance the sprite
        // once, so it shows green; with 4 frames from 0 it advances three times, and 3 mod 3
        // brings it back to red.
        for (int f = 0; f < mainFrames; ++f) {
            if (f == placedAt)
                w.tag(PlaceObject2, SwfWriter::place2(1, 10, SwfWriter::pixels(20, 20)));
            w.showFrame();
        }
        const QImage image = render(w.fws());
        CHECK_PIXEL(image, 25, 25, expected, 0);
    }

    // A blue square with a red square inside, written as Flash writes it: the inner edges carry
    // red on one side and blue on the other. Under the non-zero rule the inner edges must run
    // against the outer ones for the hole to stay red.
    void sharedEdges_data()
    {
        QTest::addColumn<bool>("winding");
        QTest::newRow("even-odd rule") << false;
        QTest::newRow("non-zero winding rule") << true;
    }
    void sharedEdges()
    {
        QFETCH(bool, winding);
        SwfBits bits;
        bits.u16(1).raw(SwfWriter::rect(QRect(0, 0, 2000, 2000)));
        // Both bounds are 2000 twips (100 pixels) square; flag 0x04 selects the non-zero rule.
        bits.raw(SwfWriter::rect(QRect(0, 0, 2000, 2000))).u8(winding ? 0x04 : 0);
        // Fill style 1 is red and fill style 2 is blue; no line styles follow.
        bits.u8(2).raw(SwfWriter::solidFill(Qt::red)).raw(SwfWriter::solidFill(Qt::blue));
        // 2 bits for each fill index and 0 bits for line indices.
        bits.u8(0).ub(2, 4).ub(0, 4);
        // Outer square, clockwise on screen, blue on its right-hand side.
        bits.ub(0, 1).ub(0, 1).ub(0, 1).ub(1, 1).ub(0, 1).ub(1, 1);
        // A 2-bit move to (0, 0), then fill style 1 = 2, which is blue on the right-hand side.
        bits.ub(2, 5).sb(0, 2).sb(0, 2).ub(2, 2);
        // Right, down, left, up: clockwise on a screen whose y axis points down.
        SwfWriter::edge(bits, 2000, 0);
        SwfWriter::edge(bits, 0, 2000);
        SwfWriter::edge(bits, -2000, 0);
        SwfWriter::edge(bits, 0, -2000);
        // Inner square from (30,30) to (70,70), clockwise: red inside (right), blue outside (left).
        bits.ub(0, 1).ub(0, 1).ub(0, 1).ub(1, 1).ub(1, 1).ub(1, 1);
        // Moves to 600 twips, (30, 30) pixels, with fill style 0 = 2 (blue, on the left) and fill
        // style 1 = 1 (red, on the right); the 800-twip edges make the square 40 pixels wide.
        bits.ub(12, 5).sb(600, 12).sb(600, 12).ub(2, 2).ub(1, 2);
        SwfWriter::edge(bits, 800, 0);
        SwfWriter::edge(bits, 0, 800);
        SwfWriter::edge(bits, -800, 0);
        SwfWriter::edge(bits, 0, -800);
        // The end record: a non-edge record whose five flags are all clear.
        bits.ub(0, 6);
        SwfWriter w;
        w.tag(DefineShape4, bits.bytes());
        w.tag(PlaceObject2, SwfWriter::place2(1, 1, QTransform()));
        w.showFrame();
        const QImage image = render(w.fws());
        // (50, 50) lies in the inner square; (10, 10) and (90, 50) lie in the blue ring around it.
        CHECK_PIXEL(image, 50, 50, QColor(Qt::red), 0);
        CHECK_PIXEL(image, 10, 10, QColor(Qt::blue), 0);
        CHECK_PIXEL(image, 90, 50, QColor(Qt::blue), 0);
    }

    // A mask at depth 1 clipping depths 2 to 3: the red square at 2 shows only inside the mask;
    // the blue one at 4 is not clipped.
    void clipDepth()
    {
        SwfWriter w;
        w.tag(DefineShape3,
              SwfWriter::rectangleShape(1, QRect(0, 0, 50, 100), SwfWriter::solidFill(Qt::white)));
        w.tag(DefineShape3,
              SwfWriter::rectangleShape(2, QRect(0, 0, 100, 40), SwfWriter::solidFill(Qt::red)));
        w.tag(DefineShape3,
              SwfWriter::rectangleShape(3, QRect(0, 60, 100, 40), SwfWriter::solidFill(Qt::blue)));
        // Clip depth 3 makes the white shape at depth 1 a mask for depths 2 and 3; depth 4 lies
        // beyond it.
        w.tag(PlaceObject2, SwfWriter::place2(1, 1, QTransform(), {}, 3));
        w.tag(PlaceObject2, SwfWriter::place2(2, 2, QTransform()));
        w.tag(PlaceObject2, SwfWriter::place2(4, 3, QTransform()));
        w.showFrame();
        const QImage image = render(w.fws());
        CHECK_PIXEL(image, 20, 20, QColor(Qt::red), 0);
        CHECK_PIXEL(image, 80, 20, kClear, 0); // clipped away
        CHECK_PIXEL(image, 20, 50, kClear, 0); // the mask itself is not drawn
        CHECK_PIXEL(image, 20, 80, QColor(Qt::blue), 0);
        CHECK_PIXEL(image, 80, 80, QColor(Qt::blue), 0);
    }

    // A sprite used as a mask clips with the shapes it shows.
    void spriteMask()
    {
        SwfWriter w;
        w.tag(DefineShape3,
              SwfWriter::rectangleShape(1, QRect(0, 0, 30, 30), SwfWriter::solidFill(Qt::white)));
        w.tag(DefineShape3,
              SwfWriter::rectangleShape(2, QRect(0, 0, 100, 100), SwfWriter::solidFill(Qt::green)));
        const QByteArray inner =
            SwfWriter::record(PlaceObject2, SwfWriter::place2(1, 1, SwfWriter::pixels(60, 60))) +
            SwfWriter::record(1, {});
        w.tag(DefineSprite, SwfWriter::define(3, inner, 1));
        // The sprite masks depths up to 2; its only content is the white square at (60, 60), which
        // covers x and y from 60 to 89.
        w.tag(PlaceObject2, SwfWriter::place2(1, 3, QTransform(), {}, 2));
        w.tag(PlaceObject2, SwfWriter::place2(2, 2, QTransform()));
        w.showFrame();
        const QImage image = render(w.fws());
        CHECK_PIXEL(image, 75, 75, QColor(Qt::green), 0);
        CHECK_PIXEL(image, 20, 20, kClear, 0);
    }
};

ZEPHYROLA_TEST_MAIN(TestSwfRender)
#include "tst_swfrender.moc"
