#include "core/ArtFilter.h"
#include "TestMain.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QPainter>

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

    void missingFile() { QVERIFY(!zephyrola::readsAsImage(QStringLiteral("/nonexistent/a.png"))); }
};

ZEPHYROLA_TEST_MAIN(TestArtFilter)
#include "tst_artfilter.moc"
