#include "TestMain.h"
#include "core/ArtFilter.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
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
        QTest::newRow("png with text after IEND") << png + "trailing" << false;
        QTest::newRow("png header only") << png.left(33) << false;
        QByteArray damagedHeader = png;
        damagedHeader[19] = char(damagedHeader.at(19) ^ 0x01); // the width, under the header's CRC
        QTest::newRow("png with a damaged header") << damagedHeader << false;
        QTest::newRow("text named like a picture") << QByteArray("not an image\n") << false;
        QTest::newRow("empty file") << QByteArray() << false;
        QTest::newRow("bmp named png") << encoded("BMP") << true;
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

    void missingFile() { QVERIFY(!zephyrola::readsAsImage(QStringLiteral("/nonexistent/a.png"))); }
};

ZEPHYROLA_TEST_MAIN(TestArtFilter)
#include "tst_artfilter.moc"
