#include "../themes/ViewHarness.h"
#include "TestMain.h"
#include "core/LibraryFolders.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScreen>
#include <QSettings>

using namespace zephyrola;

namespace {

// The X display the program under test runs on; outside programs talk to it.
QString g_display;

// Runs a short outside program (xdotool, ffmpeg, zip) with an argument list and a time limit.
QString run(const QString &program, const QStringList &arguments, int timeoutMs = 10000)
{
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    if (!g_display.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", g_display);
        p.setProcessEnvironment(env);
    }
    p.start(program, arguments);
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(1000);
        return QString();
    }
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

bool writeFile(const QString &path, const QByteArray &bytes, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(bytes);
    f.close();
    if (executable)
        f.setPermissions(f.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser);
    return true;
}

bool writeImage(const QString &path, QSize size, QColor colour)
{
    QDir().mkpath(QFileInfo(path).path());
    QImage image(size, QImage::Format_ARGB32);
    image.fill(colour);
    return image.save(path);
}

// The whole screen of the display, through ffmpeg's X11 grabber.
QImage grabScreen()
{
    const QString file = QDir::tempPath() + "/zephyrola-e2e-grab.png";
    QFile::remove(file);
    run("ffmpeg",
        {"-v", "error", "-y", "-f", "x11grab", "-video_size", "1920x1080", "-i", g_display,
         "-frames:v", "1", file},
        20000);
    return QImage(file).convertToFormat(QImage::Format_RGB32);
}

// Share of pixels that differ clearly between two pictures of the same size, inside `area`.
double changedShare(const QImage &a, const QImage &b, const QRect &area)
{
    if (a.size() != b.size())
        return 1;
    int changed = 0, total = 0;
    for (int y = area.top(); y < area.bottom(); y += 4) {
        for (int x = area.left(); x < area.right(); x += 4) {
            const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
            ++total;
            if (qAbs(p.red() - q.red()) + qAbs(p.green() - q.green()) + qAbs(p.blue() - q.blue()) >
                48)
                ++changed;
        }
    }
    return total ? double(changed) / total : 0;
}

// Share of pixels inside `area` (every second one each way) for which `wanted` holds.
double share(const QImage &image, const QRect &area, const std::function<bool(QColor)> &wanted)
{
    int hits = 0, total = 0;
    for (int y = area.top(); y < area.bottom(); y += 2) {
        for (int x = area.left(); x < area.right(); x += 2) {
            ++total;
            if (x < image.width() && y < image.height() && wanted(image.pixelColor(x, y)))
                ++hits;
        }
    }
    return total ? double(hits) / total : 0;
}

std::function<bool(QColor)> near(QColor colour)
{
    return [colour](QColor c) {
        return qAbs(c.red() - colour.red()) + qAbs(c.green() - colour.green()) +
                   qAbs(c.blue() - colour.blue()) <
               60;
    };
}

// Where the window (1280 × 800) shows things: the selected wheel slot, the middle of the alphabet
// menu's panel, the exit prompt's question and marks, and the background left of the wheel.
const QRect selectedSlot(1000, 375, 150, 50);
const QRect menuPanel(430, 350, 420, 100);
const QRect promptArea(400, 370, 480, 140);
const QRect backgroundArea(0, 0, 900, 600);
// Left of the wheel, down to the foot of the 1280 x 800 window: the test pattern's moving gradient
// runs along the bottom of the picture, under the information panel.
const QRect previewMotionArea(0, 0, 900, 790);

const QColor arcadeArt(220, 40, 40);
const QColor amidarArt(40, 200, 40);
const QColor crushArt(40, 40, 220);

bool slotShows(const QImage &shot, QColor art)
{
    return share(shot, selectedSlot, near(art)) > 0.6;
}

// The marked letter's orange tile.
bool menuShown(const QImage &shot)
{
    return share(shot, menuPanel, [](QColor c) {
               return c.red() > 200 && c.green() > 40 && c.green() < 180 && c.blue() < 90;
           }) > 0.01;
}

// The question in white with the yellow mark, and no wheel.
bool promptShown(const QImage &shot)
{
    const double yellow = share(shot, promptArea, [](QColor c) {
        return c.red() > 200 && c.green() > 200 && c.blue() < 90;
    });
    const double white = share(shot, promptArea, [](QColor c) {
        return c.red() > 220 && c.green() > 220 && c.blue() > 220;
    });
    return yellow > 0.001 && white > 0.01 && !slotShows(shot, arcadeArt);
}

} // namespace

// The whole program as a user meets it: the real executable on the X server, a small library in
// a home of its own, real key presses, a stand-in emulator that MAME's discovery finds in the
// library's Emulators folder.
class TestEndToEnd : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home{QDir::tempPath() + "/zephyrola-e2e-XXXXXX"};
    QString m_library;
    QProcess m_xserver;
    QProcess m_app;
    QString m_windowId;
    QImage m_previous;

    QString lib(const QString &relative) const { return m_library + "/" + relative; }

    QImage screenshot(const QString &name)
    {
        QTest::qWait(600);
        const QImage image = grabScreen();
        image.save(zephyrola::test::screenshotPath("e2e-" + name));
        return image;
    }

    // Whether the program's window is mapped. The X server is asked about that window alone: a
    // search walks every window and ends in an X error, finding nothing, when one of them goes
    // during the walk (the media backend's small offscreen windows come and go as videos do).
    bool windowVisible()
    {
        return run("xwininfo", {"-id", m_windowId}).contains("Map State: IsViewable");
    }

    void key(const QString &name)
    {
        run("xdotool", {"key", "--delay", "60", name});
        QTest::qWait(250);
    }

    // Lets the stand-in emulator's current run end.
    void releaseEmulator() const { QVERIFY(writeFile(m_home.path() + "/release", "")); }

    QString stubLog() const
    {
        QFile f(m_home.path() + "/emulator-runs.txt");
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // Gives the window the keyboard and waits until the X server says it has it.
    void focusWindow()
    {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < zephyrola::test::kStalledMachineMs) {
            run("xdotool", {"windowfocus", "--sync", m_windowId});
            if (run("xdotool", {"getwindowfocus"}) == m_windowId)
                return;
            QTest::qWait(100);
        }
        QFAIL("the window did not get the keyboard");
    }

    // Takes screenshots until `ready` holds for one (or the time is up) and keeps the last one.
    QImage screenshotWhen(const QString &name, const std::function<bool(const QImage &)> &ready,
                          int timeoutMs = zephyrola::test::kStalledMachineMs)
    {
        QElapsedTimer waited;
        waited.start();
        QImage image;
        do {
            QTest::qWait(200);
            image = grabScreen();
        } while (!ready(image) && waited.elapsed() < timeoutMs);
        image.save(zephyrola::test::screenshotPath("e2e-" + name));
        return image;
    }

private slots:
    void initTestCase()
    {
        if (run("xdotool", {"version"}).isEmpty())
            QSKIP("xdotool is not installed");
        // An X server of its own, so windows of other tests can neither take the keyboard nor
        // cover the screenshots.
        m_xserver.setStandardInputFile(QProcess::nullDevice());
        m_xserver.start("Xvfb",
                        {"-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"});
        if (!m_xserver.waitForStarted(10000))
            QSKIP("Xvfb is not installed");
        QElapsedTimer started;
        started.start();
        QByteArray number;
        while (!number.contains('\n') && started.elapsed() < zephyrola::test::kStalledMachineMs) {
            m_xserver.waitForReadyRead(500);
            number += m_xserver.readAllStandardOutput();
        }
        QVERIFY2(number.contains('\n'), "Xvfb did not report its display");
        g_display = ":" + QString::fromLatin1(number.trimmed());
        QVERIFY(m_home.isValid());
        m_library = m_home.path() + "/Zephyrola";

        // Two systems: the arcade and the NES; the others switched off. Games without wheel art
        // are listed too.
        const QString config = m_home.path() + "/.config";
        {
            QSettings settings(config + "/zephyrola/Zephyrola.conf", QSettings::IniFormat);
            settings.setValue("zephyrola.disabledSystems",
                              QStringList{"NeoGeo", "SMS", "SNES", "Vectrex"});
            settings.setValue("zephyrola.showArtlessGames", true);
        }

        // A game list in letter groups A, A, B, C, D; Bosconian has no ROM.
        QVERIFY(writeFile(lib("Databases/MAME/MAME.xml"),
                          "<menu>"
                          "<game name=\"amidar\"><description>Amidar</description>"
                          "<manufacturer>Konami</manufacturer><year>1981</year></game>"
                          "<game name=\"asteroid\"><description>Asteroids</description></game>"
                          "<game name=\"bosco\"><description>Bosconian</description></game>"
                          "<game name=\"crush\"><description>Crush Roller</description></game>"
                          "<game name=\"digdug\"><description>Dig Dug</description></game>"
                          "</menu>"));
        QVERIFY(
            writeFile(lib("Databases/Nintendo Entertainment System/"
                          "Nintendo Entertainment System.xml"),
                      "<menu><game name=\"nova\"><description>Nova</description></game></menu>"));
        for (const char *rom : {"amidar", "asteroid", "crush", "digdug"})
            QVERIFY(writeFile(lib(QString("Roms/MAME/%1.zip").arg(rom)), "PK"));

        // Wheel art, a theme for Amidar and a preview for Crush Roller.
        QVERIFY(writeImage(lib("Media/Main Menu/Images/Wheel/MAME.png"), {400, 160},
                           QColor(220, 40, 40)));
        QVERIFY(
            writeImage(lib("Media/MAME/Images/Wheel/amidar.png"), {400, 160}, QColor(40, 200, 40)));
        QVERIFY(
            writeImage(lib("Media/MAME/Images/Wheel/crush.png"), {400, 160}, QColor(40, 40, 220)));
        const QString staging = m_home.path() + "/theme";
        QVERIFY(writeFile(staging + "/Theme.xml",
                          "<Theme><video x=\"512\" y=\"384\" w=\"320\" h=\"240\"/></Theme>\n"));
        QVERIFY(writeImage(staging + "/Background.png", {1024, 768}, QColor(90, 30, 120)));
        QDir().mkpath(lib("Media/MAME/Themes"));
        QProcess zip;
        zip.setWorkingDirectory(staging);
        zip.setStandardInputFile(QProcess::nullDevice());
        zip.start("zip",
                  {"-q", lib("Media/MAME/Themes/amidar.zip"), "Theme.xml", "Background.png"});
        QVERIFY(zip.waitForFinished(30000) && zip.exitCode() == 0);
        QDir().mkpath(lib("Media/MAME/Video"));
        QVERIFY(zephyrola::test::makeClip(lib("Media/MAME/Video/crush.mp4"), "320x240", 1.0));

        // The stand-in for MAME: records its arguments and runs until the test lets it end (or
        // two minutes have passed), so the test sees the window hidden however slow the machine.
        QVERIFY(writeFile(lib("Emulators/mame/mame"),
                          QString("#!/bin/sh\n"
                                  "printf '%s\\n' \"$*\" >> '%1/emulator-runs.txt'\n"
                                  "i=0\n"
                                  "while [ ! -e '%1/release' ] && [ $i -lt 1200 ]; do\n"
                                  "  sleep 0.1; i=$((i + 1))\n"
                                  "done\n"
                                  "rm -f '%1/release'\n")
                              .arg(m_home.path())
                              .toUtf8(),
                          true));

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", m_home.path());
        env.insert("XDG_CONFIG_HOME", config);
        env.insert("XDG_CACHE_HOME", m_home.path() + "/.cache");
        env.insert("XDG_DATA_HOME", m_home.path() + "/.local/share");
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("DISPLAY", g_display);
        env.remove("QT_QUICK_BACKEND");
        m_app.setProcessEnvironment(env);
        m_app.setStandardInputFile(QProcess::nullDevice());
        m_app.setProcessChannelMode(QProcess::ForwardedChannels);
        m_app.start(zephyrola::test::buildFolder() + "/src/app/zephyrola", {});
        QVERIFY2(m_app.waitForStarted(10000), qPrintable(m_app.errorString()));

        QElapsedTimer waited;
        waited.start();
        while (m_windowId.isEmpty() && waited.elapsed() < 60000) {
            QTest::qWait(200);
            m_windowId = run("xdotool", {"search", "--onlyvisible", "--name", "^Zephyrola$"})
                             .section('\n', 0, 0);
        }
        QVERIFY2(!m_windowId.isEmpty(), "the main window did not appear");
        run("xdotool", {"windowsize", m_windowId, "1280", "800"});
        focusWindow();
    }

    void cleanupTestCase()
    {
        for (QProcess *process : {&m_app, &m_xserver}) {
            if (process->state() == QProcess::NotRunning)
                continue;
            process->terminate();
            if (!process->waitForFinished(5000)) {
                process->kill();
                process->waitForFinished(2000);
            }
        }
        g_display.clear();
    }

    void startsWithTheLibraryFolders()
    {
        for (const char *folder : {"Roms", "Media", "Databases", "Bezels", "Emulators"})
            QTRY_VERIFY2_WITH_TIMEOUT(QFileInfo(lib(folder)).isDir(), folder,
                                      zephyrola::test::kStalledMachineMs);
        QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(lib("READ ME FIRST.txt")).size(),
                                  qint64(libraryReadMeText().size()),
                                  zephyrola::test::kStalledMachineMs);
        // The main menu with the arcade's wheel art in the selected slot.
        m_previous = screenshotWhen("1-main-menu",
                                    [](const QImage &shot) { return slotShows(shot, arcadeArt); });
        QVERIFY(slotShows(m_previous, arcadeArt));
        QVERIFY(windowVisible());
    }

    // The NES game has no ROM: its launch ends in the alert, and nothing starts.
    void missingRomShowsTheAlert()
    {
        key("Down");
        const auto differsFrom = [](const QImage &before) {
            return [before](const QImage &shot) {
                return changedShare(before, shot, QRect(0, 0, 1280, 800)) > 0.003;
            };
        };
        // The NES has no wheel art: the arcade's leaves the selected slot.
        const QImage nes = screenshotWhen("2-second-system", [](const QImage &shot) {
            return share(shot, selectedSlot, near(arcadeArt)) < 0.05;
        });
        QVERIFY(share(nes, selectedSlot, near(arcadeArt)) < 0.05);
        QVERIFY(differsFrom(m_previous)(nes));
        key("Return");
        const QImage list = screenshotWhen("3-nes-game-list", differsFrom(nes));
        QVERIFY(differsFrom(nes)(list));
        key("Return");
        const QRect centre(640 - 150, 400 - 40, 300, 80);
        const QImage alert = screenshotWhen("4-couldnt-launch-alert", [&](const QImage &shot) {
            return changedShare(list, shot, centre) > 0.2;
        });
        QVERIFY(changedShare(list, alert, centre) > 0.2);
        QVERIFY(windowVisible());
        key("Return");
        const QImage closed = screenshotWhen("5-alert-closed", [&](const QImage &shot) {
            return changedShare(list, shot, centre) < 0.05;
        });
        QVERIFY(changedShare(list, closed, centre) < 0.05);
        QVERIFY2(stubLog().isEmpty(), qPrintable(stubLog()));
        // The keyboard is back on the front end: Escape leaves the list, Up selects the arcade.
        key("Escape");
        key("Up");
        m_previous = screenshotWhen("6-main-menu-arcade",
                                    [](const QImage &shot) { return slotShows(shot, arcadeArt); });
        QVERIFY(slotShows(m_previous, arcadeArt));
    }

    // Into the arcade list with its theme, two letter jumps to Crush Roller, then the game: the
    // window hides while the stand-in emulator runs and comes back when it ends.
    void launchesTheEmulatorAndComesBack()
    {
        key("Return");
        const auto isThemed = [](const QImage &shot) {
            const QColor c = shot.pixelColor(40, 400);
            return c.red() > 60 && c.blue() > 90 && slotShows(shot, amidarArt);
        };
        const QImage amidar = screenshotWhen("7-game-list-amidar-theme", isThemed);
        const QColor themed = amidar.pixelColor(40, 400);
        QVERIFY2(themed.red() > 60 && themed.blue() > 90, qPrintable(themed.name()));
        QVERIFY(slotShows(amidar, amidarArt));
        key("Right");
        // Bosconian has no art: neither Amidar's nor Crush Roller's is in the selected slot.
        const QImage bosconian = screenshotWhen("8-bosconian", [](const QImage &shot) {
            return share(shot, selectedSlot, near(amidarArt)) < 0.05 &&
                   share(shot, selectedSlot, near(crushArt)) < 0.05;
        });
        QVERIFY(share(bosconian, selectedSlot, near(amidarArt)) < 0.05);
        key("Right");
        // Crush Roller's art in the slot, its preview (a test pattern) playing behind: many
        // colours, and pictures that change while the wheel stands still.
        const QImage crush = screenshotWhen("9-crush-roller-preview", [](const QImage &shot) {
            return slotShows(shot, crushArt) &&
                   zephyrola::test::distinctColours(shot.copy(backgroundArea)) > 6;
        });
        QVERIFY(slotShows(crush, crushArt));
        QVERIFY(zephyrola::test::distinctColours(crush.copy(backgroundArea)) > 6);
        const QImage later =
            screenshotWhen("9b-crush-roller-preview-later", [&](const QImage &shot) {
                return changedShare(crush, shot, previewMotionArea) > 0.001;
            });
        QVERIFY(changedShare(crush, later, previewMotionArea) > 0.001);
        key("Return");
        QTRY_VERIFY_WITH_TIMEOUT(stubLog().contains("crush"), zephyrola::test::kStalledMachineMs);
        QVERIFY2(!stubLog().contains("amidar") && !stubLog().contains("bosco"),
                 qPrintable(stubLog()));
        QTRY_VERIFY_WITH_TIMEOUT(!windowVisible(), zephyrola::test::kStalledMachineMs);
        // Keys while the emulator runs do nothing to the front end.
        key("Return");
        releaseEmulator();
        QTRY_VERIFY_WITH_TIMEOUT(windowVisible(), zephyrola::test::kStalledMachineMs);
        QCOMPARE(stubLog().count('\n'), 1);
        const QImage back = screenshotWhen(
            "10-back-from-the-game", [](const QImage &shot) { return slotShows(shot, crushArt); });
        QVERIFY(slotShows(back, crushArt));
        // Focus is back on the same game: Return starts it again.
        focusWindow();
        key("Return");
        QTRY_VERIFY_WITH_TIMEOUT(stubLog().count('\n') == 2, zephyrola::test::kStalledMachineMs);
        QVERIFY(stubLog().section('\n', 1, 1).contains("crush"));
        QTRY_VERIFY_WITH_TIMEOUT(!windowVisible(), zephyrola::test::kStalledMachineMs);
        releaseEmulator();
        QTRY_VERIFY_WITH_TIMEOUT(windowVisible(), zephyrola::test::kStalledMachineMs);
        const QImage again = screenshotWhen(
            "10b-back-again", [](const QImage &shot) { return slotShows(shot, crushArt); });
        QVERIFY(slotShows(again, crushArt));
    }

    // Holding Left jumps a letter group at once and opens the alphabet menu with the keyboard's own
    // auto-repeat; Escape closes it again. The key is held until the menu shows.
    void heldLeftOpensTheAlphabetMenu()
    {
        focusWindow();
        run("xdotool", {"keydown", "Left"});
        const QImage menu = screenshotWhen("11-alphabet-menu", menuShown);
        run("xdotool", {"keyup", "Left"});
        QVERIFY(menuShown(menu));
        key("Escape");
        const QImage closed = screenshotWhen("12-alphabet-menu-closed",
                                             [](const QImage &shot) { return !menuShown(shot); });
        QVERIFY(!menuShown(closed));
        QVERIFY(changedShare(menu, closed, menuPanel) > 0.1);
        QVERIFY(windowVisible());
    }

    void quitsThroughTheExitPrompt()
    {
        focusWindow();
        key("Escape");
        const QImage mainMenu = screenshotWhen(
            "13-main-menu-again", [](const QImage &shot) { return slotShows(shot, arcadeArt); });
        QVERIFY(slotShows(mainMenu, arcadeArt));
        QVERIFY(!promptShown(mainMenu));
        key("Escape");
        const QImage prompt = screenshotWhen("14-exit-prompt", promptShown);
        QVERIFY(promptShown(prompt));
        QVERIFY(m_app.state() == QProcess::Running);
        key("Return");
        // The program may already have ended while the key was being sent.
        const bool ended = m_app.state() == QProcess::NotRunning ||
                           m_app.waitForFinished(zephyrola::test::kStalledMachineMs);
        if (!ended)
            screenshot("15-still-running");
        QVERIFY(ended);
        QCOMPARE(m_app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_app.exitCode(), 0);
    }
};

ZEPHYROLA_TEST_MAIN(TestEndToEnd)
#include "tst_endtoend_screen.moc"
