#include "../cloud/SignInFixture.h"
#include "../state/StateFixture.h"
#include "../themes/ViewHarness.h"
#include "FrontEndStandIns.h"
#include "TestMain.h"
#include "base/EngineServices.h"
#include "cloud/ArtSyncManager.h"
#include "core/FolderListingCache.h"
#include "core/ImageCache.h"
#include "core/VideoConversionManager.h"
#include "frontend/ZephyrolaApp.h"
#include "platform/FullScreenWindow.h"

#include <QFontMetricsF>
#include <QQuickItem>
#include <QScreen>

#include <cmath>

using namespace zephyrola;
using zephyrola::test::LibraryFixture;
using zephyrola::test::ViewHarness;

// The settings sheet in the program's own window on a real X server: where it sits, how each
// section looks at the two common window sizes (saved for a person to look at), the cloud services
// asked for only when it first opens, and Full Screen where no window manager runs.
class TestSettingsScreen : public QObject
{
    Q_OBJECT

    // Relative luminance of a colour, as contrast ratios measure it.
    static double luminance(QColor c)
    {
        // Scales a 0–255 channel to 0–1 and undoes the sRGB curve: values up to 0.03928 are
        // divided by 12.92, higher ones are raised to the 2.4 power, so 255 gives exactly 1.
        const auto channel = [](double v) {
            v /= 255.0;
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        // The weights add up to 1, so white has luminance 1 and black 0.
        return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
    }
    // The contrast between a picture's most common colour (the background) and the colour that
    // differs most from it (the text).
    static double textContrast(const QImage &part)
    {
        // Alpha is masked off, so one colour drawn at different alphas is counted once.
        QHash<QRgb, int> counts;
        for (int y = 0; y < part.height(); ++y)
            for (int x = 0; x < part.width(); ++x)
                ++counts[part.pixel(x, y) & 0xffffff];
        // Ties go to whichever colour the hash visits first; on an empty image no colour is
        // counted, background stays black and the result is 1.
        QRgb background = 0;
        int most = -1;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
            if (it.value() > most) {
                most = it.value();
                background = it.key();
            }
        }
        const double lb = luminance(QColor(background));
        // Starting at 1 means a single-colour picture scores 1, the lowest possible ratio; white
        // on black scores (1 + 0.05) / (0 + 0.05) = 21, the highest.
        double best = 1;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
            const double lt = luminance(QColor(it.key()));
            best = std::max(best, (std::max(lb, lt) + 0.05) / (std::min(lb, lt) + 0.05));
        }
        return best;
    }

    // Kept on the heap so the raw pointer the service lambdas capture stays valid while the
    // unique_ptr moves. Members are destroyed in reverse order, so app goes first, before the sync
    // manager, cloud fixture and caches its lambdas reach.
    struct Run
    {
        LibraryFixture library;
        std::unique_ptr<AppSettings> settings;
        // What the program gives the window's engine.
        ImageCache pictures;
        FolderListingCache listings;
        zephyrola::test::FrontEndStandIns standIns;
        // The conversion manager gets its own listing cache, not the listings member given to the
        // engine.
        VideoConversionManager conversion{std::make_shared<FolderListingCache>()};
        std::unique_ptr<zephyrola::test::SignInFixture> cloud;
        std::unique_ptr<ArtSyncManager> sync;
        std::unique_ptr<ZephyrolaApp> app;
        AppState *state = nullptr;
        // Raised by the driveAuth and artSync lambdas on each call, which is how the tests see
        // when the app first asks for either service.
        int cloudRequests = 0;

        // Needs the app to have been started, since it searches under the window's content item.
        QQuickItem *item(const QString &name) const
        {
            return ViewHarness::find(app->window()->contentItem(), name);
        }
    };

    // Order matters: the library is written before settings and state read its root. The token is
    // stored before make() so the fixture starts with a saved sign-in. The sync manager is built
    // only after make(), since it takes the auth object.
    std::unique_ptr<Run> makeRun()
    {
        auto run = std::make_unique<Run>();
        Run *r = run.get();
        // Two MAME titles, so the front end has a list to show behind the sheet.
        r->library.writeTitles("MAME", {"Alpha", "Beta"});
        r->settings = zephyrola::test::makeSettings({"Vectrex", "NeoGeo", "SNES", "SMS"});
        r->state = new AppState(r->settings.get(), r->library.root(),
                                std::make_shared<FolderListingCache>());
        r->conversion.setLibraryRoot(r->library.root());
        r->conversion.setFFmpegCandidates({r->library.path("no-ffmpeg")});
        r->cloud = std::make_unique<zephyrola::test::SignInFixture>();
        r->cloud->storeToken(3600, QStringLiteral("player@example.com"));
        r->cloud->make();
        r->sync = std::make_unique<ArtSyncManager>(r->cloud->auth.get(), r->settings.get(),
                                                   &r->cloud->network, &r->cloud->clock,
                                                   r->library.root());
        ZephyrolaApp::Services services;
        services.videoConversion = &r->conversion;
        // Both lambdas count and return the fixture's objects; the count shows whether the app
        // asks lazily or at start.
        services.driveAuth = [r] {
            ++r->cloudRequests;
            return r->cloud->auth.get();
        };
        services.artSync = [r] {
            ++r->cloudRequests;
            return r->sync.get();
        };
        services.provideToEngine = [r = r](QQmlEngine *engine) {
            provideService(engine, &r->pictures);
            provideService(engine, &r->listings);
            r->standIns.provideTo(engine);
        };
        // Built last, once every service it is handed exists.
        run->app = std::make_unique<ZephyrolaApp>(r->state, services);
        return run;
    }

private slots:
    void sectionsAtBothSizes_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("1920x1080") << QSize(1920, 1080);
        QTest::newRow("1280x800") << QSize(1280, 800);
    }
    void sectionsAtBothSizes()
    {
        QFETCH(QSize, size);
        auto run = makeRun();
        // The window exists only after start() succeeds.
        QVERIFY(run->app->start());
        QQuickView *window = run->app->window();
        window->resize(size);
        QTRY_COMPARE(window->rootObject()->property("screenName").toString(), QString("frontEnd"));
        QTRY_VERIFY(window->isExposed());
        // The stored token signs in on its own, within 20 seconds. A count of 0 then shows that
        // starting the front end asked for neither cloud service.
        QTRY_VERIFY_WITH_TIMEOUT(run->cloud->auth->isSignedIn(), 20000);
        QCOMPARE(run->cloudRequests, 0);

        run->app->openSettings();
        QQuickItem *view = nullptr;
        QTRY_VERIFY((view = run->item("settingsView")) && view->isVisible());
        // Opening the sheet asks once for each of the two services.
        QCOMPARE(run->cloudRequests, 2);
        // 600 by 560, in the middle of the window.
        QTRY_COMPARE(ViewHarness::sceneRect(view).size(), QSizeF(600, 560));
        // At 1280x800, for example, the centre must be (640, 400).
        QTRY_COMPARE(ViewHarness::sceneRect(view).center(),
                     QPointF(size.width() / 2.0, size.height() / 2.0));
        QCOMPARE(run->item("accountLabel")->property("text").toString(),
                 QString("player@example.com"));

        QQuickItem *scroller = run->item("settingsScroll");
        QVERIFY(scroller);
        // The furthest the scroller can move. Being positive at both sizes means the sheet
        // scrolls, and it keeps std::clamp's bounds in order.
        const double most = scroller->property("contentHeight").toDouble() - scroller->height();
        QVERIFY(most > 0);
        for (const QString &name :
             QStringList{"displaySection", "controllerSection", "themesSection", "systemsSection",
                         "librarySection", "previewSection", "cloudSection"}) {
            QQuickItem *section = run->item(name);
            QVERIFY2(section, qPrintable(name));
            // The section's top in content coordinates, 12 above it for a margin, clamped to
            // 0..most. A section at 30 scrolls to 18; one near the end stops at most.
            const double y = std::clamp(
                section->mapRectToItem(scroller->property("contentItem").value<QQuickItem *>(),
                                       section->boundingRect())
                        .top() -
                    12,
                0.0, most);
            // Writes contentY directly, so the new position holds at once.
            scroller->setProperty("contentY", y);
            // The section's title is in view after scrolling.
            QQuickItem *title = run->item(name + "Title");
            const QRectF inView = title->mapRectToItem(scroller, title->boundingRect());
            QVERIFY2(inView.top() >= 0 && inView.bottom() <= scroller->height(), qPrintable(name));
            QImage frame;
            // Retried until the grab returns a picture.
            QTRY_VERIFY(!(frame = window->grabWindow()).isNull());
            // More than 8 distinct colours, by the helper's count, rules out a blank or half-drawn
            // frame.
            QVERIFY(zephyrola::test::distinctColours(frame) > 8);
            // Named like settings-1280x800-displaySection, one file per size and section.
            frame.save(zephyrola::test::screenshotPath(
                QString("settings-%1x%2-%3").arg(size.width()).arg(size.height()).arg(name)));
        }
    }

    // Done's white text stands out from its blue (contrast of at least 4.5:1, as the X server
    // draws it), and the shader picker shows its longest label whole, closed and in its list.
    void doneReadsAndShaderLabelsShowWhole()
    {
        auto run = makeRun();
        QVERIFY(run->app->start());
        QQuickView *window = run->app->window();
        QTRY_VERIFY(window->isExposed());
        run->app->openSettings();
        QQuickItem *done = nullptr;
        QTRY_VERIFY((done = run->item("doneButton")) && done->isVisible());
        // Fully open: no fade over the dimmed front end changes its colours any more.
        QObject *sheet = window->rootObject()->property("settingsSheet").value<QObject *>();
        QVERIFY(sheet);
        QTRY_VERIFY(sheet->property("opened").toBool());
        // The middle of the button: its text on its background.
        const QRectF button = ViewHarness::sceneRect(done);
        // Drops 10% of the width and 30% of the height from each side: a 200 by 40 button leaves a
        // 160 by 16 area, away from its edges and corners.
        const QRect middle = button
                                 .adjusted(button.width() * 0.1, button.height() * 0.3,
                                           -button.width() * 0.1, -button.height() * 0.3)
                                 .toRect();
        QImage frame;
        QTRY_VERIFY(!(frame = window->grabWindow()).isNull());
        // Converted to RGB32 so every pixel is read as plain RGB before counting.
        const double ratio = textContrast(frame.copy(middle).convertToFormat(QImage::Format_RGB32));
        QVERIFY2(ratio >= 4.5, qPrintable(QString::number(ratio)));
        // Saves the button with 20 pixels of its surroundings on each side.
        frame.copy(button.toRect().adjusted(-20, -20, 20, 20))
            .save(zephyrola::test::screenshotPath("settings-done-button"));

        // The longest label, chosen, fits the closed picker.
        const QString longest = "CRT-Geom Deluxe (heavy)";
        // Only the setting is changed; QTRY waits for the picker's binding to show the new label.
        run->settings->setShaderRawValue("crtGeomDeluxe");
        QQuickItem *picker = run->item("shaderPicker");
        QVERIFY(picker);
        QTRY_COMPARE(picker->property("displayText").toString(), longest);
        const QFont font = picker->property("font").value<QFont>();
        // The half-point allowance absorbs rounding between measured and laid-out widths.
        QVERIFY(QFontMetricsF(font).horizontalAdvance(longest) <=
                picker->property("availableWidth").toDouble() + 0.5);
        // Open, every label of the list fits its row.
        QQuickItem *scroller = run->item("settingsScroll");
        // The scroll is reset to the top before clicking the picker's centre, mapped to scene
        // coordinates.
        scroller->setProperty("contentY", 0);
        QTest::mouseClick(
            window, Qt::LeftButton, Qt::NoModifier,
            picker->mapToScene(QPointF(picker->width() / 2, picker->height() / 2)).toPoint());
        QObject *popup = picker->property("popup").value<QObject *>();
        QTRY_VERIFY(popup->property("opened").toBool());
        QList<QQuickItem *> rows;
        // Held in a std::function so the lambda can call itself. It keeps items that have an
        // availableWidth property and one of the three labels as text.
        const std::function<void(QQuickItem *)> collect = [&](QQuickItem *item) {
            if (item->property("availableWidth").isValid() &&
                QStringList{"Off (sharp)", "CRT-Geom (light)", longest}.contains(
                    item->property("text").toString()))
                rows << item;
            for (QQuickItem *child : item->childItems())
                collect(child);
        };
        collect(popup->property("contentItem").value<QQuickItem *>());
        // Exactly three, so each of the three labels is found on exactly one such item.
        QCOMPARE(rows.size(), 3);
        for (QQuickItem *row : rows) {
            const QString text = row->property("text").toString();
            const QFont rowFont = row->property("font").value<QFont>();
            // On failure the message gives the label, its measured width and the room it had.
            QVERIFY2(QFontMetricsF(rowFont).horizontalAdvance(text) <=
                         row->property("availableWidth").toDouble() + 0.5,
                     qPrintable(QString("%1: %2 wide in %3")
                                    .arg(text)
                                    .arg(QFontMetricsF(rowFont).horizontalAdvance(text))
                                    .arg(row->property("availableWidth").toDouble())));
        }
        QTRY_VERIFY(!(frame = window->grabWindow()).isNull());
        frame.save(zephyrola::test::screenshotPath("settings-shader-list"));
    }

    // On this X server no window manager runs: the switch still fills the screen, and gives the
    // window back as it was.
    void fullScreenWithoutWindowManager()
    {
        auto run = makeRun();
        QVERIFY(run->app->start());
        QQuickView *window = run->app->window();
        QTRY_VERIFY(window->isExposed());
        run->app->openSettings();
        QQuickItem *control = nullptr;
        QTRY_VERIFY((control = run->item("fullScreenSwitch")) && control->isVisible());
        // The test makes sense only when no window manager is running, so this is checked before
        // the click.
        QVERIFY(!FullScreenWindow::windowManagerPresent());
        const QPointF middle =
            control->mapToScene(QPointF(control->width() / 2, control->height() / 2));
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, middle.toPoint());
        // The setting changes at once on the click; the window change follows and is waited for.
        QVERIFY(run->settings->fullScreen());
        QTRY_COMPARE(window->visibility(), QWindow::FullScreen);
        // Full screen is judged by the geometry matching the screen's, not only by the visibility
        // flag.
        QTRY_COMPARE(window->geometry(), window->screen()->geometry());
        // The sheet stays open, in the middle of the screen.
        QQuickItem *view = run->item("settingsView");
        QTRY_COMPARE(ViewHarness::sceneRect(view).center(),
                     QPointF(window->width() / 2.0, window->height() / 2.0));
        QImage frame = window->grabWindow();
        frame.save(zephyrola::test::screenshotPath("settings-fullscreen"));

        const QPointF again =
            control->mapToScene(QPointF(control->width() / 2, control->height() / 2));
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, again.toPoint());
        QVERIFY(!run->settings->fullScreen());
        QTRY_COMPARE(window->visibility(), QWindow::Windowed);
        // 1280 by 800 is the size the window had before, since this test never resizes it.
        QTRY_COMPARE(window->size(), QSize(1280, 800));
    }
};

ZEPHYROLA_TEST_MAIN(TestSettingsScreen)
#include "tst_settings_screen.moc"
