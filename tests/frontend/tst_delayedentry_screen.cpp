#include "../themes/ThemeFixtures.h"
#include "../themes/ViewHarness.h"
#include "TestMain.h"
#include "XFrameCapture.h"

#include <QTemporaryDir>

#include <memory>

using namespace zephyrola;
using zephyrola::test::ViewHarness;
using zephyrola::test::XFrameCapture;

namespace {

// Pixels of a frame that are clearly red (the artwork's colour; the rest of the scene is grey and
// white).
int redPixels(const QImage &frame)
{
    int count = 0;
    for (int y = 0; y < frame.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(frame.constScanLine(y));
        for (int x = 0; x < frame.width(); ++x) {
            const QRgb pixel = line[x];
            if (qRed(pixel) - qMax(qGreen(pixel), qBlue(pixel)) > 24)
                ++count;
        }
    }
    return count;
}

// What one presented frame showed, with the artwork's state when it was drawn.
struct Frame
{
    int red = 0;
    bool waiting = false;
    bool picturesReady = false;
    double entryProgress = 0;
};

} // namespace

// Frames as the X server shows them while a theme's artwork waits for its entry's delay: the
// artwork is not drawn at all until its entry begins (no thin line or dot standing in its entry
// pose), and is drawn whole once it has entered. Screenshots go to build/screenshots.
class TestDelayedEntryScreen : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { qputenv("QT_QUICK_BACKEND", "software"); }

    void delayedArtworkUnseenUntilItsEntryBegins_data()
    {
        QTest::addColumn<QString>("type");
        QTest::newRow("grow y (a line)") << "grow y";
        QTest::newRow("grow x (a line)") << "grow x";
        QTest::newRow("zoom (a dot)") << "zoom";
    }
    void delayedArtworkUnseenUntilItsEntryBegins()
    {
        QFETCH(QString, type);
        QTemporaryDir dir;
        QImage backdrop(1024, 768, QImage::Format_RGB32);
        backdrop.fill(QColor(60, 60, 60));
        const QString background = dir.path() + "/Background.png";
        QVERIFY(backdrop.save(background));
        QImage art(300, 200, QImage::Format_RGB32);
        art.fill(QColor(230, 20, 20));
        const QString artwork = dir.path() + "/Artwork1.png";
        QVERIFY(art.save(artwork));

        // A long delay, so that frames are drawn during it with the artwork's picture loaded
        // however busy the machine; the moving marker keeps frames coming meanwhile.
        ViewHarness view(QByteArray(R"(
import QtQuick
import Zephyrola.Themes
Item {
    property alias view: themeView
    ThemeView { id: themeView; anchors.fill: parent }
    Rectangle {
        width: 10; height: 10; y: 5; color: "white"
        NumberAnimation on x { from: 5; to: 200; duration: 400; loops: Animation.Infinite }
    }
})"),
                         QSize(800, 600));
        QVERIFY2(view.ok(), qPrintable(view.error()));
        QVERIFY(view.show());

        HSTheme theme;
        theme.layers << zephyrola::test::themeLayer(ThemeLayer::Background, background, 512, 384)
                     << zephyrola::test::themeLayer(
                            ThemeLayer::Artwork, artwork, 512, 384, 0, 0,
                            {{"type", type}, {"delay", "4"}, {"time", "0.3"}});
        QObject *themeView = view.root()->property("view").value<QObject *>();

        // Each presented frame is read back and judged at once, beside the artwork's state when
        // it was drawn (frames are drawn and presented on this thread).
        QList<Frame> frames;
        QImage waitingShot, enteredShot;
        QQuickItem *artworkItem = nullptr;
        auto watch = std::make_unique<QObject>();
        connect(view.window(), &QQuickWindow::frameSwapped, watch.get(), [&] {
            if (!artworkItem)
                return;
            const QImage shot = XFrameCapture::grab(view.window());
            if (shot.isNull())
                return;
            Frame frame;
            frame.red = redPixels(shot);
            frame.waiting = artworkItem->property("waiting").toBool();
            frame.picturesReady = themeView->property("picturesReady").toBool();
            frame.entryProgress = artworkItem->property("entryProgress").toDouble();
            if (frame.waiting && frame.picturesReady && waitingShot.isNull())
                waitingShot = shot;
            if (!frame.waiting && frame.entryProgress >= 1)
                enteredShot = shot;
            frames << frame;
        });
        themeView->setProperty("theme", QVariant::fromValue(theme));
        artworkItem = view.item("artwork");
        QVERIFY(artworkItem);
        QCOMPARE(artworkItem->property("waiting").toBool(), true);

        // Until frames of the artwork in place have been presented.
        QTRY_VERIFY_WITH_TIMEOUT(!enteredShot.isNull(), 30000);
        watch.reset();
        if (!waitingShot.isNull())
            waitingShot.save(zephyrola::test::screenshotPath("delayed-entry-waiting-" + type));
        enteredShot.save(zephyrola::test::screenshotPath("delayed-entry-entered-" + type));

        int judged = 0;
        for (qsizetype i = 0; i < frames.size(); ++i) {
            const Frame &frame = frames.at(i);
            if (!frame.waiting)
                continue;
            judged += frame.picturesReady ? 1 : 0;
            QVERIFY2(frame.red == 0, qPrintable(QString("frame %1 drew %2 red pixels during the "
                                                        "delay")
                                                    .arg(i)
                                                    .arg(frame.red)));
        }
        // Frames were drawn during the delay with the artwork ready to be drawn.
        QVERIFY2(judged > 0, qPrintable(QString::number(frames.size())));
        // Drawn whole once in place: 300 x 200 theme units at 800 / 1024 x 600 / 768.
        const int whole = int(300 * 800 / 1024.0) * int(200 * 600 / 768.0);
        QVERIFY2(redPixels(enteredShot) > whole * 9 / 10,
                 qPrintable(QString("%1 of %2").arg(redPixels(enteredShot)).arg(whole)));
    }
};

ZEPHYROLA_TEST_MAIN(TestDelayedEntryScreen)
#include "tst_delayedentry_screen.moc"
