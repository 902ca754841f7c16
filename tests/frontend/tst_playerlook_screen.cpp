#include "../state/StateFixture.h"
#include "../themes/ThemeFixtures.h"
#include "../themes/ViewHarness.h"
#include "FrontEndStandIns.h"
#include "TestMain.h"
#include "XFrameCapture.h"
#include "core/FolderListingCache.h"

#include <QPainter>
#include <QQuickItemGrabResult>
#include <QSignalSpy>

#include <algorithm>
#include <cmath>

using namespace zephyrola;
using zephyrola::test::FrontEndHarness;
using zephyrola::test::LibraryFixture;
using zephyrola::test::ViewHarness;
using zephyrola::test::XFrameCapture;

namespace {

// Relative luminance of an sRGB colour, as the accessibility guidelines define it.
double luminance(QRgb pixel)
{
    const auto linear = [](int channel) {
        const double c = channel / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(qRed(pixel)) + 0.7152 * linear(qGreen(pixel)) +
           0.0722 * linear(qBlue(pixel));
}

// The contrast ratio between two luminances (1 to 21).
double contrast(double a, double b)
{
    return (qMax(a, b) + 0.05) / (qMin(a, b) + 0.05);
}

} // namespace

// How the front end's texts look over a bright background: soft shadows, heavy rounded type, the
// information line keeping year and genre; and a vignette without bands. Screenshots for a person
// to look at go to build/screenshots.
class TestPlayerLook : public QObject
{
    Q_OBJECT

    static void writeBrightPicture(const LibraryFixture &library, const QString &relative)
    {
        QImage image(1920, 1080, QImage::Format_RGB32);
        QPainter p(&image);
        QLinearGradient sky(0, 0, 1920, 1080);
        sky.setColorAt(0, QColor(255, 250, 220));
        sky.setColorAt(1, QColor(200, 235, 255));
        p.fillRect(image.rect(), sky);
        p.setPen(QPen(QColor(255, 255, 255), 40));
        for (int x = -1080; x < 1920; x += 160)
            p.drawLine(x, 1080, x + 1080, 0);
        p.end();
        const QString file = library.path(relative);
        QDir().mkpath(QFileInfo(file).absolutePath());
        image.save(file);
    }

private slots:
    void infoPanelOverABrightBackground_data()
    {
        QTest::addColumn<QString>("manufacturer");
        QTest::addColumn<bool>("manufacturerElided");
        QTest::newRow("long manufacturer")
            << "Nihon Bussan / AV Japan / Irem Corporation licensed to Williams Electronics "
               "Incorporated of Chicago"
            << true;
        QTest::newRow("short manufacturer") << "Konami" << false;
    }
    void infoPanelOverABrightBackground()
    {
        QFETCH(QString, manufacturer);
        QFETCH(bool, manufacturerElided);
        LibraryFixture library;
        library.write("Databases/MAME/MAME.xml",
                      QStringLiteral("<menu><game name=\"g0\"><description>Moon Patrol "
                                     "Championship Edition</description><manufacturer>%1"
                                     "</manufacturer><year>1982</year><genre>Shooter / "
                                     "Driving</genre></game>"
                                     "<game name=\"g1\"><description>Galaxian</description></game>"
                                     "<game name=\"g2\"><description>Xevious</description></game>"
                                     "</menu>")
                          .arg(manufacturer.toHtmlEscaped())
                          .toUtf8());
        writeBrightPicture(library, "Media/MAME/Images/Backgrounds/g0.png");
        auto settings = zephyrola::test::makeSettings({"Vectrex", "NeoGeo", "NES", "SNES", "SMS"});
        AppState state(settings.get(), library.root(), std::make_shared<FolderListingCache>());
        state.reloadSystems();
        state.enterSelectedSystem();
        state.refreshMedia();
        FrontEndHarness view("RootView", {{"appState", QVariant::fromValue(&state)}},
                             QSize(1280, 720));
        QVERIFY2(view.ok(), qPrintable(view.error()));
        QVERIFY(view.show());
        QTest::qWait(800);
        const QImage frame = view.window()->grabWindow();
        QVERIFY(frame.save(zephyrola::test::screenshotPath(
            QString("player-info-%1").arg(manufacturerElided ? "long" : "short"))));

        QQuickItem *maker = view.item("gameManufacturer");
        QQuickItem *rest = view.item("gameYearGenre");
        QVERIFY(maker && rest);
        QTRY_VERIFY(maker->isVisible() && rest->isVisible());
        QCOMPARE(rest->property("text").toString(),
                 QString::fromUtf8("  •  1982  •  Shooter / Driving"));
        // Year and genre are always whole; only the manufacturer gives way.
        QCOMPARE(rest->property("truncated").toBool(), false);
        QCOMPARE(maker->property("truncated").toBool(), manufacturerElided);
        const QRectF panel = ViewHarness::sceneRect(view.item("infoPanel"));
        QVERIFY(ViewHarness::sceneRect(rest).right() <= panel.right() + 0.5);
        QCOMPARE(view.item("gameMetadata")->property("text").toString(),
                 manufacturer + QString::fromUtf8("  •  1982  •  Shooter / Driving"));

        // Heavy texts in the heaviest rounded face there is.
        for (const char *name : {"gameTitle"}) {
            const QFont font = view.item(name)->property("font").value<QFont>();
            QCOMPARE(QFontInfo(font).family(), QString("Comfortaa"));
            QCOMPARE(QFontInfo(font).weight(), int(QFont::Bold));
        }
    }

    // The panel's texts over a white theme picture (the white controller art of real themes, a
    // bright preview): the letters stand out from what is right around them at a contrast of at
    // least 4.5 to 1, measured on the frame the X server shows, and they keep their place and size.
    void textsReadableOverWhite_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("inGameList");
        QTest::addColumn<int>("pixelSize");
        QTest::newRow("hint, white at 60 %") << "gameHint" << true << 16;
        QTest::newRow("game title") << "gameTitle" << true << 34;
        QTest::newRow("year and genre") << "gameYearGenre" << true << 20;
        QTest::newRow("system count, white at 60 %") << "systemCount" << false << 17;
    }
    void textsReadableOverWhite()
    {
        QFETCH(QString, text);
        QFETCH(bool, inGameList);
        QFETCH(int, pixelSize);
        LibraryFixture library;
        library.write("Databases/MAME/MAME.xml",
                      "<?xml version=\"1.0\"?>\r\n<menu>\r\n"
                      "\t<game name=\"g0\">\r\n\t\t<description>Moon Patrol</description>\r\n"
                      "\t\t<manufacturer>Irem</manufacturer>\r\n\t\t<year>1982</year>\r\n"
                      "\t\t<genre>Shooter</genre>\r\n\t</game>\r\n"
                      "\t<game name=\"g1\">\r\n\t\t<description>Xevious</description>\r\n"
                      "\t</game>\r\n</menu>\r\n");
        QImage white(1024, 768, QImage::Format_RGB32);
        white.fill(Qt::white);
        const QString picture = library.path("white.png");
        QVERIFY(white.save(picture));
        HSTheme theme;
        theme.layers << zephyrola::test::themeLayer(ThemeLayer::Background, picture, 512, 384);

        auto settings = zephyrola::test::makeSettings({"Vectrex", "NeoGeo", "NES", "SNES", "SMS"});
        AppState state(settings.get(), library.root(), std::make_shared<FolderListingCache>());
        // Every selection has the white theme.
        AppState::ThemeSource themes;
        themes.cached = [theme](const QString &, const QString &, const QString &) {
            return std::optional<AppState::ThemeResult>(theme);
        };
        themes.loadAsync = [theme](const QString &, const QString &, const QString &, QObject *,
                                   std::function<void(AppState::ThemeResult)> done) {
            done(theme);
        };
        state.setThemeSource(themes);
        state.reloadSystems();
        if (inGameList)
            state.enterSelectedSystem();
        state.refreshMedia();
        QVERIFY(state.hasTheme());
        FrontEndHarness view("RootView", {{"appState", QVariant::fromValue(&state)}},
                             QSize(1920, 1080));
        QVERIFY2(view.ok(), qPrintable(view.error()));
        QVERIFY(view.show());
        QQuickItem *item = view.item(text);
        QVERIFY(item);
        QTRY_VERIFY(item->isVisible() && item->width() > 0);

        // Place and size as laid out: at the panel's left edge, 410 + 40 from the window's (the
        // gaps beside the panel and the wheel), the last line 40 above the bottom; the font and
        // the padding unchanged.
        const QRectF panel = ViewHarness::sceneRect(view.item("infoPanel"));
        QCOMPARE(panel.left(), 450.0);
        QCOMPARE(panel.width(), 460.0);
        QCOMPARE(panel.bottom(), 1040.0);
        const QRectF rect = ViewHarness::sceneRect(item);
        QCOMPARE(item->property("font").value<QFont>().pixelSize(), pixelSize);
        if (text == "gameTitle")
            QCOMPARE(rect, QRectF(450, rect.top(), 460, item->property("implicitHeight").toReal()));
        if (text == "gameHint" || text == "systemCount")
            QCOMPARE(rect, QRectF(450, 1040 - item->property("implicitHeight").toReal(),
                                  item->property("implicitWidth").toReal(),
                                  item->property("implicitHeight").toReal()));
        // Nothing is padded around the letters but the hint's gap above it; nothing scales them.
        QCOMPARE(item->property("topPadding").toReal(), text == "gameHint" ? 6.0 : 0.0);
        for (const char *side : {"leftPadding", "rightPadding", "bottomPadding"})
            QCOMPARE(item->property(side).toReal(), 0.0);
        QCOMPARE(rect.size(), item->size());

        // Where the letters are: the text drawn alone, its alpha.
        const QSharedPointer<QQuickItemGrabResult> grab = item->grabToImage();
        QVERIFY(grab);
        QSignalSpy ready(grab.data(), &QQuickItemGrabResult::ready);
        QVERIFY(ready.wait(20000));
        const QImage glyphs = grab->image().convertToFormat(QImage::Format_ARGB32);
        int strongest = 0;
        for (int y = 0; y < glyphs.height(); ++y)
            for (int x = 0; x < glyphs.width(); ++x)
                strongest = qMax(strongest, qAlpha(glyphs.pixel(x, y)));
        QVERIFY(strongest > 0);
        const auto ink = [&](int x, int y) {
            if (x < 0 || y < 0 || x >= glyphs.width() || y >= glyphs.height())
                return 0.0;
            return qAlpha(glyphs.pixel(x, y)) / double(strongest);
        };

        // The frame the X server shows once the white theme is drawn: white away from the texts,
        // above the panel and beside the measured line.
        const QPoint origin = rect.topLeft().toPoint();
        QImage frame;
        QTRY_VERIFY_WITH_TIMEOUT(
            (frame = XFrameCapture::grab(view.window()), !frame.isNull()) &&
                qGray(frame.pixel(200, 200)) >= 250 && qGray(frame.pixel(1000, 300)) >= 250 &&
                qGray(frame.pixel(int(rect.right()) + 60, int(rect.center().y()))) >= 250,
            20000);
        QVERIFY(frame.save(zephyrola::test::screenshotPath("player-white-" + text)));

        // The letters' colour against what is right around the glyphs (two to three pixels out,
        // clear of the letters' soft edges): for each, the brightest quarter of its pixels (inside
        // the letters those fully covered, the rest blending with the edge; around them the
        // lightest ground).
        QList<double> letters, around;
        for (int y = -4; y < glyphs.height() + 4; ++y) {
            for (int x = -4; x < glyphs.width() + 4; ++x) {
                const QRgb pixel = frame.pixel(origin.x() + x, origin.y() + y);
                if (ink(x, y) >= 0.8) {
                    letters << luminance(pixel);
                    continue;
                }
                double nearInk = 0, reachInk = 0;
                for (int dy = -3; dy <= 3; ++dy) {
                    for (int dx = -3; dx <= 3; ++dx) {
                        const double value = ink(x + dx, y + dy);
                        reachInk = qMax(reachInk, value);
                        if (qAbs(dx) <= 1 && qAbs(dy) <= 1)
                            nearInk = qMax(nearInk, value);
                    }
                }
                if (nearInk < 0.02 && reachInk >= 0.5)
                    around << luminance(pixel);
            }
        }
        QVERIFY(letters.size() > 20 && around.size() > 20);
        const auto upperQuartile = [](QList<double> values) {
            std::sort(values.begin(), values.end());
            return values.at(values.size() * 3 / 4);
        };
        const double textLuminance = upperQuartile(letters);
        const double aroundLuminance = upperQuartile(around);
        const double ratio = contrast(textLuminance, aroundLuminance);
        QVERIFY2(textLuminance > aroundLuminance && ratio >= 4.5,
                 qPrintable(QString("contrast %1 (letters %2, around them %3)")
                                .arg(ratio, 0, 'f', 2)
                                .arg(textLuminance, 0, 'f', 3)
                                .arg(aroundLuminance, 0, 'f', 3)));
    }

    // The vignette over the dark gradient is dithered: no flat bands tens of pixels wide.
    void vignetteWithoutBands()
    {
        ViewHarness view("BackgroundView", {}, QSize(1920, 1080));
        QVERIFY2(view.ok(), qPrintable(view.error()));
        QVERIFY(view.show());
        QTest::qWait(300);
        const QImage frame = view.window()->grabWindow().convertToFormat(QImage::Format_RGB32);
        QVERIFY(frame.save(zephyrola::test::screenshotPath("player-vignette")));
        // Along the middle row from the centre outwards, where the vignette darkens the gradient.
        const int y = frame.height() / 2;
        int longest = 0, run = 0;
        QRgb previous = 0;
        for (int x = frame.width() / 2 + 200; x < frame.width(); ++x) {
            const QRgb pixel = frame.pixel(x, y);
            run = (x > frame.width() / 2 + 200 && pixel == previous) ? run + 1 : 1;
            longest = std::max(longest, run);
            previous = pixel;
        }
        QVERIFY2(longest < 24, qPrintable(QString::number(longest)));
        // Dark all the same: the gradient's grey at the top, black below.
        QVERIFY(qGray(frame.pixel(frame.width() / 2, 5)) <= 18);
        QVERIFY(qGray(frame.pixel(5, frame.height() - 5)) <= 3);
    }
};

ZEPHYROLA_TEST_MAIN(TestPlayerLook)
#include "tst_playerlook_screen.moc"
