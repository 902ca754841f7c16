#include "../state/StateFixture.h"
#include "../themes/ThemeFixtures.h"
#include "../themes/ViewHarness.h"
#include "FrontEndStandIns.h"
#include "TestMain.h"
#include "XFrameCapture.h"
#include "core/FolderListingCache.h"

#include <QPainter>
#include <QRandomGenerator>

using namespace zephyrola;
using zephyrola::test::FrontEndHarness;
using zephyrola::test::LibraryFixture;
using zephyrola::test::ViewHarness;
using zephyrola::test::XFrameCapture;

namespace {

// A large picture that takes a moment to decode: noise over a flat colour, so its brightness is
// the colour's.
QString writeNoisyPicture(const QString &path, QColor colour, QSize size = QSize(1920, 1080))
{
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator noise(42);
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const int d = int(noise.bounded(17)) - 8;
            line[x] = qRgb(qBound(0, colour.red() + d, 255), qBound(0, colour.green() + d, 255),
                           qBound(0, colour.blue() + d, 255));
        }
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    image.save(path, "PNG");
    return path;
}

QString describe(const QList<double> &values)
{
    QStringList texts;
    for (double value : values)
        texts << QString::number(value, 'f', 0);
    return texts.join(' ');
}

} // namespace

// Frames as the X server shows them while the front end changes what it draws behind the wheel:
// entering a system never flashes a dark frame, and a theme never shows its artwork before its
// background. Screenshots of the frames around the change go to build/screenshots.
class TestHandoverScreen : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { qputenv("QT_QUICK_BACKEND", "software"); }

    void enteringASystemDrawsNoDarkFrame_data()
    {
        // What the main menu shows behind the system, and what the first game shows.
        QTest::addColumn<QString>("systemMedia");
        QTest::addColumn<QString>("gameMedia");
        QTest::newRow("themed system, themed game") << "theme"
                                                    << "theme";
        QTest::newRow("themed system, game with a background") << "theme"
                                                               << "picture";
        QTest::newRow("system with a background, themed game") << "picture"
                                                               << "theme";
        QTest::newRow("background to background") << "picture"
                                                  << "picture";
    }
    void enteringASystemDrawsNoDarkFrame()
    {
        QFETCH(QString, systemMedia);
        QFETCH(QString, gameMedia);
        LibraryFixture library;
        library.writeTitles("MAME", {"Alpha", "Beta"});
        const QColor systemColour(150, 150, 160), gameColour(190, 180, 170);
        const QString systemPicture =
            writeNoisyPicture(library.path("Media/MAME/Images/Backgrounds/MAME.png"), systemColour);
        const QString gamePicture =
            writeNoisyPicture(library.path("Media/MAME/Images/Backgrounds/g0.png"), gameColour);
        // A theme is its background picture and a small artwork layer in a corner.
        const QString artwork = zephyrola::test::makePicture(library.path("art.png"),
                                                             QSize(120, 90), QColor(200, 200, 60));
        const auto themeFrom = [&](const QString &background) {
            HSTheme theme;
            theme.layers << zephyrola::test::themeLayer(ThemeLayer::Background, background, 512,
                                                        384)
                         << zephyrola::test::themeLayer(ThemeLayer::Artwork, artwork, 900, 80);
            return theme;
        };
        // Built themes, as the loader's cache answers them.
        QHash<QString, HSTheme> themes;
        if (systemMedia == "theme")
            themes.insert("MAME", themeFrom(systemPicture));
        if (gameMedia == "theme")
            themes.insert("g0", themeFrom(gamePicture));

        auto settings = zephyrola::test::makeSettings({"Vectrex", "NeoGeo", "NES", "SNES", "SMS"});
        AppState state(settings.get(), library.root(), std::make_shared<FolderListingCache>());
        state.setThemeSource(zephyrola::test::builtThemesOnly(themes));
        state.reloadSystems();

        FrontEndHarness view("RootView", {{"appState", QVariant::fromValue(&state)}},
                             QSize(960, 540));
        QVERIFY2(view.ok(), qPrintable(view.error()));
        QVERIFY(view.show());
        XFrameCapture capture(view.window());
        capture.start();
        // Left of the wheel and above the information panel: only the background is drawn there.
        const QRectF part(0.05, 0.1, 0.45, 0.5);
        const auto lastBrightness = [&] {
            return capture.frames.isEmpty()
                       ? -1.0
                       : XFrameCapture::brightness(capture.frames.last(), part);
        };
        // The main menu's background is up.
        QTRY_VERIFY_WITH_TIMEOUT(qAbs(lastBrightness() - qGray(systemColour.rgb())) < 12, 20000);
        const qsizetype before = capture.frames.size() - 1;

        state.enterSelectedSystem();
        QVERIFY(state.inGameList());
        QTRY_VERIFY_WITH_TIMEOUT(qAbs(lastBrightness() - qGray(gameColour.rgb())) < 12, 20000);
        // A few frames more once the game's media are there.
        const qsizetype arrived = capture.frames.size();
        view.window()->update();
        QTRY_VERIFY(capture.frames.size() >= arrived + 3 || (view.window()->update(), false));
        capture.stop();

        QList<double> levels;
        for (qsizetype i = before; i < capture.frames.size(); ++i)
            levels << XFrameCapture::brightness(capture.frames.at(i), part);
        const QString name = QString("handover-enter-%1-%2").arg(systemMedia, gameMedia);
        for (qsizetype i = before; i < capture.frames.size() && i < before + 6; ++i)
            capture.frames.at(i).save(
                zephyrola::test::screenshotPath(QString("%1-%2").arg(name).arg(i - before)));
        // No frame is darker than both its neighbours (a flash of black or of the bare stage).
        for (qsizetype i = 1; i + 1 < levels.size(); ++i) {
            QVERIFY2(
                !(levels.at(i) < levels.at(i - 1) - 15 && levels.at(i) < levels.at(i + 1) - 15),
                qPrintable(QString("frame %1 of: %2").arg(i).arg(describe(levels))));
        }
        // Nor darker than where it started and where it ended.
        const double floor = qMin(levels.first(), levels.last()) - 15;
        for (double level : levels)
            QVERIFY2(level >= floor, qPrintable(describe(levels)));
    }

    // A theme's first drawn frame holds its background, even when its artwork is at hand at once
    // (shown before, still cached) while the background still loads.
    void themesFirstFrameHoldsItsBackground()
    {
        QTemporaryDir dir;
        const QColor backgroundColour(220, 40, 40), artworkColour(40, 220, 40);
        const QString background =
            writeNoisyPicture(dir.path() + "/bg.png", backgroundColour, QSize(2400, 1800));
        QImage art(200, 200, QImage::Format_RGB32);
        art.fill(artworkColour);
        const QString artwork = dir.path() + "/art.png";
        QVERIFY(art.save(artwork));

        ViewHarness view(QByteArray("import QtQuick\nimport Zephyrola.Themes\n"
                                    "Item {\n"
                                    "  property alias view: themeView\n"
                                    "  property alias held: held\n"
                                    "  property url heldUrl\n"
                                    "  Image { id: held; visible: false; asynchronous: true;\n"
                                    "          source: ImageSources.cached(parent.heldUrl) }\n"
                                    "  ThemeView { id: themeView; anchors.fill: parent }\n"
                                    "}\n"),
                         QSize(800, 600));
        QVERIFY2(view.ok(), qPrintable(view.error()));
        QVERIFY(view.show());
        // The artwork was drawn before and is still in the picture cache.
        view.root()->setProperty("heldUrl", QUrl::fromLocalFile(artwork));
        QObject *held = view.root()->property("held").value<QObject *>();
        QTRY_COMPARE(held->property("status").toInt(), 1);

        HSTheme theme;
        theme.layers << zephyrola::test::themeLayer(ThemeLayer::Background, background, 512, 384)
                     << zephyrola::test::themeLayer(ThemeLayer::Artwork, artwork, 512, 384);
        XFrameCapture capture(view.window(), 1);
        capture.start();
        QObject *themeView = view.root()->property("view").value<QObject *>();
        themeView->setProperty("theme", QVariant::fromValue(theme));
        const auto near = [](QColor a, QColor b) {
            return qAbs(a.red() - b.red()) < 40 && qAbs(a.green() - b.green()) < 40 &&
                   qAbs(a.blue() - b.blue()) < 40;
        };
        // Until the whole theme is drawn.
        QTRY_VERIFY_WITH_TIMEOUT(
            !capture.frames.isEmpty() &&
                near(capture.frames.last().pixelColor(400, 300), artworkColour) &&
                near(capture.frames.last().pixelColor(40, 40), backgroundColour),
            20000);
        capture.stop();
        for (qsizetype i = 0; i < capture.frames.size(); ++i) {
            const QImage &frame = capture.frames.at(i);
            if (i < 4)
                frame.save(zephyrola::test::screenshotPath(QString("handover-theme-%1").arg(i)));
            // Wherever the artwork is drawn, the background is drawn around it.
            if (near(frame.pixelColor(400, 300), artworkColour))
                QVERIFY2(near(frame.pixelColor(40, 40), backgroundColour),
                         qPrintable(QString("frame %1: artwork over %2")
                                        .arg(i)
                                        .arg(frame.pixelColor(40, 40).name())));
        }
    }
};

ZEPHYROLA_TEST_MAIN(TestHandoverScreen)
#include "tst_handover_screen.moc"
