#include "../state/StateFixture.h"
#include "../themes/ViewHarness.h"
#include "FrontEndStandIns.h"
#include "TestMain.h"
#include "core/FolderListingCache.h"

#include <QPainter>

using namespace zephyrola;
using zephyrola::test::FrontEndHarness;
using zephyrola::test::LibraryFixture;
using zephyrola::test::ViewHarness;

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
