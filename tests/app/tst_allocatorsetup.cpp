#include "TestMain.h"
#include "app/AppWiring.h"

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QList>

#include <unistd.h>

using namespace zephyrola;

namespace {

double residentMB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toDouble() * double(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

} // namespace

class TestAllocatorSetup : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { configureAllocator(); }

    // Browsing decodes pictures, shows a few and drops them, while small things it keeps are
    // allocated between them. Once the pictures are dropped their memory has gone back to the
    // system, without waiting for the selection to rest.
    void droppedPicturesLeaveNothingResident_data()
    {
        QTest::addColumn<QSize>("picture");
        QTest::newRow("theme background 1024x768") << QSize(1024, 768);
        QTest::newRow("wheel art 800x400") << QSize(800, 400);
        QTest::newRow("preview frame 640x480") << QSize(640, 480);
    }
    void droppedPicturesLeaveNothingResident()
    {
        QFETCH(QSize, picture);
#ifdef ZEPHYROLA_SANITIZED
        QSKIP("Resident memory is not measured under AddressSanitizer: it allocates on its own "
              "and keeps freed blocks in quarantine, so what goes back to the system is its call");
#endif
        QVERIFY(residentMB() > 0);
        const double before = residentMB();
        QList<QImage> shown;
        QList<QByteArray> kept;
        const int window = 8;
        qint64 largest = 0;
        for (int i = 0; i < 48; ++i) {
            QImage image(picture, QImage::Format_ARGB32_Premultiplied);
            image.fill(QColor::fromHsv(i * 7 % 360, 200, 200));
            shown.append(image);
            kept.append(QByteArray(96, char('a' + i % 26)));
            if (shown.size() > window)
                shown.removeFirst();
            largest = qMax<qint64>(largest, qint64(shown.size()) * image.sizeInBytes());
        }
        const double full = residentMB();
        QVERIFY2(full - before > 0.8 * largest / 1048576.0,
                 qPrintable(QStringLiteral("%1 MB -> %2 MB").arg(before).arg(full)));
        shown.clear();
        const double after = residentMB();
        // The kept texts are a few kilobytes; a picture is one to three megabytes.
        const double left = after - before;
        QVERIFY2(left < 1.0, qPrintable(QStringLiteral("%1 MB still resident (%2 MB with the "
                                                       "pictures shown)")
                                            .arg(left)
                                            .arg(full - before)));
        QCOMPARE(kept.size(), 48);
    }
};

ZEPHYROLA_TEST_MAIN(TestAllocatorSetup)
#include "tst_allocatorsetup.moc"
