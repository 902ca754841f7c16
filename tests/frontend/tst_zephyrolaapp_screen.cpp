#include "../state/StateFixture.h"
#include "../themes/ViewHarness.h"
#include "FrontEndStandIns.h"
#include "TestMain.h"
#include "XFrameCapture.h"
#include "base/EngineServices.h"
#include "core/FolderListingCache.h"
#include "core/ImageCache.h"
#include "core/LibraryFolders.h"
#include "frontend/ZephyrolaApp.h"
#include "platform/FullScreenWindow.h"

#include <QFile>
#include <QPalette>
#include <QQuickItem>
#include <QScreen>
#include <QSignalSpy>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace zephyrola;
using zephyrola::test::LibraryFixture;
using zephyrola::test::XFrameCapture;

namespace {

// Share of the pixels in a part of the frame (given in fractions of its size) for which `wanted`
// holds.
double share(const QImage &frame, const QRectF &part, const std::function<bool(QColor)> &wanted)
{
    const QRect area(int(part.left() * frame.width()), int(part.top() * frame.height()),
                     int(part.width() * frame.width()), int(part.height() * frame.height()));
    int hits = 0, total = 0;
    for (int y = area.top(); y <= area.bottom(); y += 2) {
        for (int x = area.left(); x <= area.right(); x += 2) {
            ++total;
            if (wanted(frame.pixelColor(x, y)))
                ++hits;
        }
    }
    return total ? double(hits) / total : 0;
}

bool white(QColor c)
{
    return c.red() > 200 && c.green() > 200 && c.blue() > 200;
}

bool lightBlue(QColor c)
{
    return c.blue() > 180 && c.blue() > c.red() + 40;
}

// The empty-library screen: its title in white in the middle and the blue folder button below.
bool emptyLibraryDrawn(const QImage &frame)
{
    return share(frame, {0.38, 0.39, 0.23, 0.07}, white) > 0.05 &&
           share(frame, {0.39, 0.56, 0.15, 0.04}, lightBlue) > 0.3;
}

// The main menu: the arcade's title in the wheel's selected slot at the right (no wheel art in
// this library) and nothing drawn in the middle.
bool mainMenuDrawn(const QImage &frame)
{
    return share(frame, {0.77, 0.47, 0.14, 0.06}, white) > 0.05 &&
           share(frame, {0.38, 0.39, 0.23, 0.07}, white) < 0.01;
}

} // namespace

// Notes the size of every window as it is shown.
class ShowRecorder : public QObject
{
public:
    explicit ShowRecorder(QList<QSize> &sizes) : m_sizes(sizes) {}
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show) {
            if (auto *window = qobject_cast<QWindow *>(watched))
                m_sizes << window->size();
        }
        return false;
    }

private:
    QList<QSize> &m_sizes;
};

class TestZephyrolaApp : public QObject
{
    Q_OBJECT

    struct Run
    {
        LibraryFixture library;
        std::unique_ptr<AppSettings> settings;
        QStringList calls;
        // What the program gives the window's engine.
        ImageCache pictures;
        FolderListingCache listings;
        zephyrola::test::FrontEndStandIns standIns;
        std::unique_ptr<ZephyrolaApp> app;
        AppState *state = nullptr;
        std::function<void()> exit;
        // How often the main window got the keyboard. Other tests on the same X server may take
        // it right back, so the test counts gains rather than asking who has it now.
        int focusGains = 0;
    };

    // The program on a library of its own; every start-up step records itself in `calls`.
    std::unique_ptr<Run> makeRun(bool fullScreen, bool allSystemsOff = false)
    {
        auto run = std::make_unique<Run>();
        run->library.writeTitles("MAME", {"Alpha", "Beta"});
        QSet<QString> disabled{"Vectrex", "NeoGeo", "NES", "SNES", "SMS"};
        if (allSystemsOff)
            disabled << "MAME";
        run->settings = zephyrola::test::makeSettings(disabled);
        run->settings->setFullScreen(fullScreen);
        run->state = new AppState(run->settings.get(), run->library.root(),
                                  std::make_shared<FolderListingCache>());
        Run *r = run.get();
        r->state->setLauncher(
            [r](const BuiltInSystem &, const Game &, std::function<void()> onExit) {
                r->exit = onExit;
                return QString();
            });
        connect(r->state, &AppState::systemsChanged, this,
                [r] { r->calls << QString("systems loaded (%1)").arg(r->state->systemCount()); });
        ZephyrolaApp::Services services;
        services.seedMAMEConfigDefaults = [r] {
            r->calls << QString("seed MAME defaults, read-me %1")
                            .arg(QFile::exists(r->library.root() + "/READ ME FIRST.txt"));
        };
        services.convertAllPreviews = [r] {
            r->calls << QString("convert previews, systems %1").arg(r->state->systemCount());
        };
        services.provideToEngine = [r = run.get()](QQmlEngine *engine) {
            provideService(engine, &r->pictures);
            provideService(engine, &r->listings);
            r->standIns.provideTo(engine);
        };
        run->app = std::make_unique<ZephyrolaApp>(run->state, services);
        connect(qApp, &QGuiApplication::focusWindowChanged, run->app.get(), [r](QWindow *focused) {
            if (focused && focused == r->app->window())
                ++r->focusGains;
        });
        return run;
    }

private slots:
    void startUpOrder()
    {
        auto run = makeRun(false);
        QVERIFY(run->app->start());
        QCOMPARE(run->state->systemCount(), 0);
        QTRY_COMPARE(run->state->systemCount(), 1);
        QCOMPARE(run->calls, (QStringList{"seed MAME defaults, read-me 1",
                                          "convert previews, systems 0", "systems loaded (1)"}));
        for (const char *folder : {"Roms", "Media", "Databases", "Bezels", "Emulators"})
            QVERIFY(QFileInfo(run->library.root() + "/" + QString(folder)).isDir());
        QCOMPARE(QFileInfo(run->library.root() + "/READ ME FIRST.txt").size(),
                 qint64(libraryReadMeText().size()));
        QQuickView *window = run->app->window();
        QCOMPARE(window->minimumSize(), QSize(960, 600));
        QTRY_VERIFY(window->isExposed());
        QTRY_VERIFY(run->focusGains > 0);
        QCOMPARE(window->visibility(), QWindow::Windowed);
        // Dark whatever the desktop prefers.
        QVERIFY(QGuiApplication::palette().color(QPalette::Window).lightness() < 60);
        QVERIFY(QGuiApplication::palette().color(QPalette::WindowText).lightness() > 200);
        // The front end replaced the empty-library screen once the systems were there.
        QTRY_COMPARE(window->rootObject()->property("screenName").toString(), QString("frontEnd"));
        QImage frame;
        QTRY_VERIFY_WITH_TIMEOUT(mainMenuDrawn(frame = window->grabWindow()), 20000);
        frame.save(zephyrola::test::screenshotPath("app-main-menu"));
        // The start-up ran once only.
        run->app->onLaunch();
        QCOMPARE(run->calls.size(), 3);
    }

    void fullScreenPreference()
    {
        auto run = makeRun(true);
        QVERIFY(run->app->start());
        QQuickView *window = run->app->window();
        QTRY_COMPARE(window->visibility(), QWindow::FullScreen);
        // This X server has no window manager: the window covers the screen all the same.
        QVERIFY(!FullScreenWindow::windowManagerPresent());
        const QRect screen = window->screen()->geometry();
        QTRY_COMPARE(window->geometry(), screen);
        QTRY_VERIFY(window->isExposed());
        QCOMPARE(window->grabWindow().size(), screen.size() * window->devicePixelRatio());
        QSignalSpy changes(window, &QWindow::visibilityChanged);
        run->app->setFullScreen(true);
        QTest::qWait(200);
        QCOMPARE(changes.count(), 0);
        run->app->setFullScreen(false);
        QTRY_COMPARE(window->visibility(), QWindow::Windowed);
        QTRY_COMPARE(window->size(), QSize(1280, 800));
        QVERIFY(!(window->flags() & Qt::FramelessWindowHint));
    }

    // With full screen on, the window is mapped at the screen's size: its first frame already
    // covers the screen, and no frame of the start is drawn smaller.
    void fullScreenFromTheFirstFrame()
    {
        auto run = makeRun(true);
        // The size the window has when it is shown (mapped).
        QList<QSize> mapped;
        ShowRecorder recorder(mapped);
        qApp->installEventFilter(&recorder);
        QVERIFY(run->app->start());
        qApp->removeEventFilter(&recorder);
        QQuickView *window = run->app->window();
        QCOMPARE(mapped.size(), 1);
        QCOMPARE(mapped.first(), window->screen()->geometry().size());
        // The size each frame is made for (read as the frame is prepared, on this thread), and
        // the first frame as the X server shows it.
        QList<QSize> drawn;
        QImage shot;
        const QMetaObject::Connection sizes =
            connect(window, &QQuickWindow::afterAnimating, this, [&] { drawn << window->size(); });
        const QMetaObject::Connection first = connect(
            window, &QQuickWindow::frameSwapped, this,
            [&] {
                if (shot.isNull())
                    shot = XFrameCapture::grab(window);
            },
            Qt::QueuedConnection);
        QTRY_VERIFY_WITH_TIMEOUT(!drawn.isEmpty() && !shot.isNull(), 20000);
        // Nothing of this test is reached once it ends (the queued reading included).
        disconnect(sizes);
        disconnect(first);
        QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
        const QSize screen = window->screen()->geometry().size();
        QCOMPARE(drawn.first(), screen);
        for (const QSize &size : drawn)
            QCOMPARE(size, screen);
        QCOMPARE(shot.size(), screen * window->devicePixelRatio());
        shot.save(zephyrola::test::screenshotPath("app-full-screen-first-frame"));
        QTRY_COMPARE(window->visibility(), QWindow::FullScreen);
    }

    // Until the systems are read nothing is claimed: the first frame of a start with a library is
    // never the empty-library screen.
    void firstFrameIsNotTheEmptyLibrary()
    {
        auto run = makeRun(false);
        QVERIFY(run->app->start());
        QQuickView *window = run->app->window();
        QStringList drawn;
        connect(window, &QQuickWindow::afterAnimating, this,
                [&] { drawn << window->rootObject()->property("screenName").toString(); });
        QTRY_COMPARE(run->state->systemCount(), 1);
        QTRY_VERIFY(drawn.contains("frontEnd"));
        QVERIFY2(!drawn.contains("empty"), qPrintable(drawn.join(' ')));
        drawn.removeAll("frontEnd");
        QCOMPARE(drawn.count("loading"), drawn.size());
    }

    // Around a game the window hides and comes back, focused and in full screen when it was.
    void hiddenWhileAGameRuns_data()
    {
        QTest::addColumn<bool>("fullScreen");
        QTest::newRow("windowed") << false;
        QTest::newRow("full screen") << true;
    }
    void hiddenWhileAGameRuns()
    {
        QFETCH(bool, fullScreen);
        auto run = makeRun(fullScreen);
        QVERIFY(run->app->start());
        QQuickView *window = run->app->window();
        QTRY_COMPARE(run->state->systemCount(), 1);
        QTRY_VERIFY(run->focusGains > 0);
        const auto expected = fullScreen ? QWindow::FullScreen : QWindow::Windowed;
        QTRY_COMPARE(window->visibility(), expected);
        run->state->enterSelectedSystem();
        run->state->launchSelectedGame();
        QVERIFY(run->state->gameRunning());
        QTRY_VERIFY(!window->isVisible());
        const int gainsBefore = run->focusGains;
        run->exit();
        QTRY_VERIFY(window->isVisible());
        QTRY_COMPARE(window->visibility(), expected);
        // Back from the game, the window has the keyboard again (with no window manager, hiding
        // may leave the focus where it was, so no new gain is reported then).
        QTRY_VERIFY(run->focusGains > gainsBefore ||
                    QGuiApplication::focusWindow() == static_cast<QWindow *>(window));
        QVERIFY(!run->state->gameRunning());
        QVERIFY(run->state->inGameList());
    }

    // With every system switched off the window shows the empty-library screen, dark.
    void emptyLibraryScreen()
    {
        auto run = makeRun(false, true);
        QVERIFY(run->app->start());
        QQuickView *window = run->app->window();
        QTRY_VERIFY(window->isExposed());
        QTRY_COMPARE(run->calls.size(), 3);
        QCOMPARE(run->state->systemCount(), 0);
        QCOMPARE(window->rootObject()->property("screenName").toString(), QString("empty"));
        QImage frame;
        QTRY_VERIFY_WITH_TIMEOUT(emptyLibraryDrawn(frame = window->grabWindow()), 20000);
        frame.save(zephyrola::test::screenshotPath("app-empty-library"));
        QCOMPARE(QColor(frame.pixel(5, 5)), QColor(Qt::black));
        QVERIFY(!mainMenuDrawn(frame));
    }

    void settingsCommand()
    {
        auto run = makeRun(false);
        QVERIFY(run->app->start());
        QTRY_VERIFY(run->app->window()->isExposed());
        run->app->openSettings();
        QVERIFY(run->state->showSettings());
    }
};

namespace {

// An X server of the test's own, so that windows of tests running beside it cannot take the
// keyboard from the window under test. Falls back to the display it was given when Xvfb cannot be
// started.
class PrivateXServer
{
public:
    PrivateXServer()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24",
                   "-nolisten", "tcp", static_cast<char *>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        if (m_pid < 0) {
            close(fds[0]);
            return;
        }
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (!number.empty())
            qputenv("DISPLAY", QByteArray(":") + QByteArray::fromStdString(number));
    }
    ~PrivateXServer()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }

private:
    pid_t m_pid = -1;
};

} // namespace

int main(int argc, char **argv)
{
    zephyrola::test::TestHome testHome;
    PrivateXServer xserver;
    QGuiApplication app(argc, argv);
    app.setOrganizationName("zephyrola");
    app.setApplicationName("Zephyrola");
    TestZephyrolaApp tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}
#include "tst_zephyrolaapp_screen.moc"
