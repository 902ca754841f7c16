#include "TestMain.h"
#include "core/ArtFilter.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QPainter>

#include <fcntl.h>
#include <sys/stat.h>

using namespace zephyrola;

namespace {

QByteArray encoded(const char *format)
{
    QImage image(120, 48, QImage::Format_RGB32);
    image.fill(Qt::darkBlue);
    QPainter painter(&image);
    painter.fillRect(10, 10, 60, 20, Qt::yellow);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// A picture of noise: it does not compress, so its PNG is far longer than the first read of a file.
QByteArray encodedNoise(const char *format)
{
    QImage image(160, 120, QImage::Format_RGB32);
    quint32 seed = 12345;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            image.setPixel(x, y, seed >> 8);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// A progressive JPEG: several scans, with tables between them.
QByteArray progressiveJpeg()
{
    QImage image(120, 48, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "JPEG");
    writer.setProgressiveScanWrite(true);
    writer.write(image);
    return bytes;
}

// `jpeg` with an Exif segment after its start that holds `thumbnail`, a whole JPEG of its own (as
// cameras and editors write them): the thumbnail's end marker is not the picture's.
QByteArray withThumbnail(const QByteArray &jpeg, const QByteArray &thumbnail)
{
    const QByteArray payload = QByteArray("Exif\0\0", 6) + thumbnail;
    const int length = int(payload.size()) + 2;
    return jpeg.left(2) + "\xFF\xE1" + char(length >> 8) + char(length & 0xFF) + payload +
           jpeg.mid(2);
}

} // namespace

// The art filter keeps only wheel art that can be drawn, judged without decoding: the header says
// image and the file is complete.
class TestArtFilter : public QObject
{
    Q_OBJECT
private slots:
    void readsAsImage_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("kept");

        const QByteArray png = encoded("PNG");
        const QByteArray jpeg = encoded("JPEG");
        QTest::newRow("complete png") << png << true;
        QTest::newRow("complete jpeg") << jpeg << true;
        QTest::newRow("png cut before IEND") << png.left(png.size() - 12) << false;
        QTest::newRow("png cut inside IEND") << png.left(png.size() - 3) << false;
        QTest::newRow("png cut halfway") << png.left(png.size() / 2) << false;
        QTest::newRow("jpeg cut before end marker") << jpeg.left(jpeg.size() - 2) << false;
        QTest::newRow("jpeg cut halfway") << jpeg.left(jpeg.size() / 2) << false;
        QTest::newRow("png padded with zeros") << png + QByteArray(100, '\0') << true;
        QTest::newRow("jpeg padded with zeros") << jpeg + QByteArray(100, '\0') << true;
        // Decoders stop at IEND: what follows it does not hide the picture.
        QTest::newRow("png with text after IEND") << png + "trailing" << true;
        QTest::newRow("png with a line of text after IEND") << png + "Created by a wheel maker\r\n"
                                                            << true;
        QTest::newRow("png with a long text after IEND") << png + QByteArray(5000, 'x') << true;
        // An empty private chunk, with its CRC.
        QTest::newRow("png with an empty chunk before IEND, text after it")
            << png.left(png.size() - 12) + QByteArray("\0\0\0\0prVt\xA6\x87\x8C\x49", 12) +
                   png.right(12) + "trailing"
            << true;
        QTest::newRow("png cut before IEND with text after the cut")
            << png.left(png.size() - 12) + "trailing" << false;
        QTest::newRow("png cut halfway with text after the cut")
            << png.left(png.size() / 2) + QByteArray(20, 'x') << false;
        QByteArray damagedEnd = png + "trailing";
        damagedEnd[png.size() - 1] = 0; // the IEND chunk's CRC
        QTest::newRow("png with a damaged IEND and text after it") << damagedEnd << false;
        QTest::newRow("png header and IEND with text after it, no image data")
            << png.left(33) + png.right(12) + "trailing" << false;
        QTest::newRow("png header only") << png.left(33) << false;
        QByteArray damagedHeader = png;
        damagedHeader[19] = char(damagedHeader.at(19) ^ 0x01); // the width, under the header's CRC
        QTest::newRow("png with a damaged header") << damagedHeader << false;
        QTest::newRow("text named like a picture") << QByteArray("not an image\n") << false;
        QTest::newRow("empty file") << QByteArray() << false;
        QTest::newRow("bmp named png") << encoded("BMP") << true;
        QTest::newRow("png padded with many zeros") << png + QByteArray(600, '\0') << true;
        // Files longer than the first read have their end read apart.
        const QByteArray large = encodedNoise("PNG");
        QVERIFY(large.size() > 16384);
        QTest::newRow("large png") << large << true;
        QTest::newRow("large png cut before IEND") << large.left(large.size() - 12) << false;
        QTest::newRow("large png cut halfway") << large.left(large.size() / 2) << false;
        QTest::newRow("large png padded with zeros") << large + QByteArray(100, '\0') << true;
        QTest::newRow("large png padded with many zeros") << large + QByteArray(600, '\0') << true;
        QTest::newRow("large png with text after IEND") << large + "trailing" << true;
        QTest::newRow("large png cut halfway with text after the cut")
            << large.left(large.size() / 2) + QByteArray(600, 'x') << false;
        QByteArray largeDamaged = large;
        largeDamaged[19] = char(largeDamaged.at(19) ^ 0x01);
        QTest::newRow("large png with a damaged header") << largeDamaged << false;
        const QByteArray largeJpeg = encodedNoise("JPEG");
        QTest::newRow("large jpeg") << largeJpeg << true;
        QTest::newRow("large jpeg cut before end marker")
            << largeJpeg.left(largeJpeg.size() - 2) << false;
        // Decoders stop at the end marker of a JPEG too.
        QTest::newRow("jpeg with text after the end marker") << jpeg + "trailing" << true;
        QTest::newRow("jpeg with a line of text after the end marker")
            << jpeg + "Created by a wheel maker\r\n"
            << true;
        QTest::newRow("jpeg with a long text after the end marker")
            << jpeg + QByteArray(5000, 'x') << true;
        QTest::newRow("large jpeg with text after the end marker")
            << largeJpeg + "trailing" << true;
        QTest::newRow("jpeg cut before the end marker with text after the cut")
            << jpeg.left(jpeg.size() - 2) + "trailing" << false;
        QTest::newRow("large jpeg cut halfway with text after the cut")
            << largeJpeg.left(largeJpeg.size() / 2) + QByteArray(600, 'x') << false;
        const QByteArray progressive = progressiveJpeg();
        QTest::newRow("progressive jpeg with text after the end marker")
            << progressive + "trailing" << true;
        QTest::newRow("progressive jpeg cut halfway with text after the cut")
            << progressive.left(progressive.size() / 2) + "trailing" << false;
        const QByteArray camera = withThumbnail(largeJpeg, jpeg);
        QTest::newRow("jpeg with a thumbnail, text after the end marker")
            << camera + "trailing" << true;
        QTest::newRow("jpeg with a thumbnail, cut halfway with text after the cut")
            << camera.left(camera.size() / 2) + "trailing" << false;
        QTest::newRow("jpeg header only, text after it") << jpeg.left(20) + "trailing" << false;
    }
    void readsAsImage()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, kept);
        QTemporaryDir dir;
        // Every file is named .png: the content decides, as for downloaded wheel art.
        const QString path = dir.filePath("wheel.png");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
        file.close();
        QCOMPARE(zephyrola::readsAsImage(path), kept);
        // What is kept is what a decoder draws.
        if (kept)
            QVERIFY(!QImage::fromData(bytes).isNull());
    }

    // Answers are kept for files that have not changed since they were judged; any change (size,
    // content, a file put in its place) has the file judged again.
    void keptAnswers_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<qint64>("settleMs");
        QTest::addColumn<bool>("keptAfter");
        QTest::addColumn<int>("readsAfter");
        QTest::newRow("unchanged") << "none" << qint64(0) << true << 1;
        QTest::newRow("cut short") << "truncate" << qint64(0) << false << 2;
        QTest::newRow("rewritten broken, same size and times")
            << "rewrite" << qint64(0) << false << 2;
        QTest::newRow("replaced by a broken file, same size and times")
            << "replace" << qint64(0) << false << 2;
        QTest::newRow("removed") << "remove" << qint64(0) << false << 1;
        QTest::newRow("just written, not settled") << "none" << qint64(60000) << true << 2;
    }
    void keptAnswers()
    {
        QFETCH(QString, change);
        QFETCH(qint64, settleMs);
        QFETCH(bool, keptAfter);
        QFETCH(int, readsAfter);
        QTemporaryDir dir;
        const QString path = dir.filePath("wheel.png");
        const QByteArray png = encoded("PNG");
        const auto write = [](const QString &to, const QByteArray &bytes) {
            QFile file(to);
            return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
        };
        QVERIFY(write(path, png));
        ArtFilter filter(settleMs);
        QVERIFY(filter.readsAsImage(path));
        QCOMPARE(filter.filesRead(), 1);
        struct stat before
        {
        };
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &before), 0);
        // The last byte of the IEND chunk's CRC changed: same size, broken end.
        QByteArray broken = png;
        broken[broken.size() - 1] = char(broken.at(broken.size() - 1) ^ 0x55);
        const auto keepTimes = [&] {
            const timespec times[2] = {before.st_atim, before.st_mtim};
            return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
        };
        if (change == "truncate") {
            QVERIFY(QFile(path).resize(png.size() - 12));
        } else if (change == "rewrite") {
            QVERIFY(write(path, broken));
            QVERIFY(keepTimes());
        } else if (change == "replace") {
            const QString other = dir.filePath("other.png");
            QVERIFY(write(other, broken));
            QCOMPARE(
                ::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()),
                0);
            QVERIFY(keepTimes());
        } else if (change == "remove") {
            QVERIFY(QFile::remove(path));
        }
        QCOMPARE(filter.readsAsImage(path), keptAfter);
        QCOMPARE(filter.filesRead(), readsAfter);
    }

    // Judging a folder ahead of need judges each file without a kept answer once, and stops when
    // told to; afterwards the files are answered from what was kept.
    void judgeUnjudged_data()
    {
        QTest::addColumn<int>("judgedBefore"); // files judged one by one first
        QTest::addColumn<qint64>("settleMs");
        QTest::addColumn<bool>("stopAtOnce");
        QTest::addColumn<int>("judgedAhead");
        QTest::addColumn<int>("readsAfterAll"); // files read in all, once every file was asked
        QTest::newRow("none judged before") << 0 << qint64(0) << false << 5 << 5;
        QTest::newRow("two judged before") << 2 << qint64(0) << false << 3 << 5;
        QTest::newRow("all judged before") << 5 << qint64(0) << false << 0 << 5;
        QTest::newRow("stopped before the first") << 0 << qint64(0) << true << 0 << 5;
        // Answers for files changed just now are not kept, so they are read again when asked.
        QTest::newRow("files not settled") << 0 << qint64(60000) << false << 5 << 10;
    }
    void judgeUnjudged()
    {
        QFETCH(int, judgedBefore);
        QFETCH(qint64, settleMs);
        QFETCH(bool, stopAtOnce);
        QFETCH(int, judgedAhead);
        QFETCH(int, readsAfterAll);
        QTemporaryDir dir;
        const QByteArray png = encoded("PNG");
        const QList<QByteArray> contents = {png, png.left(png.size() / 2), encoded("JPEG"),
                                            "not an image", encodedNoise("PNG")};
        const QList<bool> images = {true, false, true, false, true};
        QStringList paths;
        for (qsizetype i = 0; i < contents.size(); ++i) {
            paths << dir.filePath(QStringLiteral("game%1.png").arg(i));
            QFile file(paths.last());
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(contents.at(i)), contents.at(i).size());
        }
        ArtFilter filter(settleMs);
        for (int i = 0; i < judgedBefore; ++i)
            QCOMPARE(filter.readsAsImage(paths.at(i)), images.at(i));
        const std::atomic<bool> stop = stopAtOnce;
        QCOMPARE(filter.judgeUnjudged(paths, stop), judgedAhead);
        QCOMPARE(filter.filesRead(), judgedBefore + judgedAhead);
        for (qsizetype i = 0; i < paths.size(); ++i)
            QCOMPARE(filter.readsAsImage(paths.at(i)), images.at(i));
        QCOMPARE(filter.filesRead(), readsAfterAll);
    }

    void missingFile() { QVERIFY(!zephyrola::readsAsImage(QStringLiteral("/nonexistent/a.png"))); }
};

ZEPHYROLA_TEST_MAIN(TestArtFilter)
#include "tst_artfilter.moc"
