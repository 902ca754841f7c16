#include "HomebrewROMs.h"
#include "LaunchTestSupport.h"
#include "TestMain.h"

#include "core/AresLauncher.h"
#include "core/EmulatorDiscovery.h"
#include "core/FolderListingCache.h"
#include "core/LaunchError.h"
#include "core/MAMELauncher.h"

#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QTemporaryDir>
#include <unistd.h>

using namespace zephyrola;
using namespace zephyrola::test;

namespace {

const QString debianAres = QStringLiteral("/usr/bin/ares");
const QString debianMAME = QStringLiteral("/usr/games/mame");
const QString debianMAMEData = QStringLiteral("/usr/share/games/mame");

Game game(const QString &name)
{
    Game g;
    g.name = name;
    g.title = name;
    return g;
}

// Share of the screen that is clearly red.
double redShare(const QImage &image)
{
    if (image.isNull())
        return 0;
    qint64 red = 0;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); y += 4) {
        const QRgb *line = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); x += 4) {
            const QRgb p = line[x];
            if (qRed(p) > 150 && qGreen(p) < 80 && qBlue(p) < 80)
                ++red;
        }
    }
    return double(red) / (double((rgb.width() + 3) / 4) * ((rgb.height() + 3) / 4));
}

// An X server of the test's own, so that no window of another test running at the same time can
// cover the emulator's picture.
class PrivateDisplay
{
public:
    ~PrivateDisplay()
    {
        if (m_server.state() != QProcess::NotRunning) {
            m_server.terminate();
            if (!m_server.waitForFinished(5000)) {
                m_server.kill();
                m_server.waitForFinished(5000);
            }
        }
    }

    // Empty on success, else why no server could be started.
    QString start()
    {
        if (!QFileInfo(xvfb).isExecutable())
            return QStringLiteral("Xvfb is not installed (sudo apt install xvfb)");
        m_server.setProgram(xvfb);
        // -displayfd 1: the server picks a free display and writes its number to stdout.
        m_server.setArguments(
            // Small: MAME draws its shader chains in software here, and every pixel costs time on
            // a busy machine.
            {"-displayfd", "1", "-screen", "0", "640x480x24", "-nolisten", "tcp"});
        m_server.setStandardInputFile(QProcess::nullDevice());
        m_server.setStandardErrorFile(QProcess::nullDevice());
        m_server.setChildProcessModifier([] { ::setsid(); });
        m_server.start();
        if (!m_server.waitForStarted(10000))
            return "Xvfb did not start: " + m_server.errorString();
        QElapsedTimer waited;
        waited.start();
        while (!m_server.canReadLine() && waited.elapsed() < 20000 &&
               m_server.state() == QProcess::Running)
            m_server.waitForReadyRead(500);
        const QByteArray number = m_server.readLine().trimmed();
        if (number.isEmpty())
            return QStringLiteral("Xvfb gave no display number");
        m_name = ':' + QString::fromLatin1(number);
        return {};
    }

    QString name() const { return m_name; }

    // The whole screen, through ffmpeg's X11 capture.
    QImage grab(const QString &file) const
    {
        QFile::remove(file);
        if (!runTool(QStringLiteral("/usr/bin/ffmpeg"),
                     {"-v", "error", "-f", "x11grab", "-video_size", "640x480", "-i", m_name,
                      "-frames:v", "1", "-y", file},
                     30000))
            return {};
        return QImage(file);
    }

private:
    static inline const QString xvfb = QStringLiteral("/usr/bin/Xvfb");
    QProcess m_server;
    QString m_name;
};

} // namespace

// Starts Debian's real ares and MAME through the launchers on an X server of the test's own.
class RealEmulatorsTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // The preferred shader and the folder listings the launches are given.
    ShaderOption m_shader = ShaderOption::crtGeom;
    FolderListingCache m_listings;
    PrivateDisplay m_display;
    // Finds the library's emulators and Debian's MAME.
    LaunchEnvironment m_environment;

    QString library() const { return QDir::homePath() + "/Zephyrola"; }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const QString why = m_display.start();
        if (!why.isEmpty())
            QSKIP(qPrintable("No X display could be started for the real emulators: " + why));
        // The emulators inherit our environment: they draw on the private display.
        qputenv("DISPLAY", m_display.name().toLatin1());
        qunsetenv("XAUTHORITY");
        qunsetenv("WAYLAND_DISPLAY");
        // Mesa would otherwise keep its shader cache in the real home folder.
        qputenv("MESA_SHADER_CACHE_DISABLE", "true");
        m_shader = ShaderOption::crtGeom;
    }

    void init()
    {
        m_environment = LaunchEnvironment();
        m_environment.libraryRoot = library();
        m_environment.resourceFolder.clear();
        m_environment.systemMAMEExecutables = {debianMAME};
        m_environment.systemAresExecutables = {};
        m_environment.systemMAMEDataFolder = debianMAMEData;
    }

    void cleanup()
    {
        // A failed check leaves the emulator running: end it so the next case can launch.
        if (QProcess *game = runningGame())
            game->kill();
        QTRY_VERIFY_WITH_TIMEOUT(!runningGame(), 30000);
    }

    void aresStartsTheGame_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<int>("shader");
        QTest::newRow("NES") << "NES"
                             << "nes" << int(ShaderOption::crtGeom);
        QTest::newRow("SNES") << "SNES"
                              << "sfc" << int(ShaderOption::off);
        QTest::newRow("Master System") << "SMS"
                                       << "sms" << int(ShaderOption::crtGeomDeluxe);
    }
    void aresStartsTheGame()
    {
        QFETCH(QString, key);
        QFETCH(QString, extension);
        QFETCH(int, shader);
        if (!QFileInfo(debianAres).isExecutable())
            QSKIP("ares is not installed (sudo apt install ares)");

        // ares keeps its settings beside its executable when a settings file is there, so a copy
        // of Debian's ares in the library's Emulators folder runs with settings of the test's
        // own: no sound output (ares waits forever for a PulseAudio server that is not there) and
        // its game folders inside the test's home.
        const QString aresFolder = library() + "/Emulators/ares";
        const QString ares = aresFolder + "/ares";
        if (!QFileInfo::exists(ares)) {
            QDir().mkpath(aresFolder);
            QVERIFY(QFile::copy(debianAres, ares));
            QVERIFY(QFile::setPermissions(ares, QFile::permissions(ares) | QFile::ExeOwner));
        }
        QVERIFY(QDir().mkpath(QDir::homePath() + "/ares"));
        QVERIFY(writeFile(aresFolder + "/settings.bml",
                          "Audio\n  Driver: None\nPaths\n  Home: " + QDir::homePath().toUtf8() +
                              "/ares/\n"));
        QCOMPARE(findAresExecutable(m_environment).value_or(QString()), ares);

        const BuiltInSystem system = BuiltInSystem::find(key).value();
        QByteArray rom;
        if (key == u"NES")
            rom = homebrew::nes();
        else if (key == u"SNES")
            rom = homebrew::snes();
        else
            rom = homebrew::sms();
        const QString romPath =
            romFolderPath(m_environment, system, m_listings) + "/Red Screen." + extension;
        QVERIFY(writeFile(romPath, rom));
        m_shader = ShaderOption(shader);

        int calls = 0;
        QPointer<QProcess> process =
            launchAres(m_environment, system, system.driver.system(), game("Red Screen"), m_shader,
                       m_listings, [&](QProcess *) { ++calls; });
        QVERIFY(process);
        QCOMPARE(process->arguments().last(), romPath);

        // The game paints the whole picture red once ares runs it.
        double share = 0;
        QImage shot;
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 300000 && share < 0.05) {
            QTest::qWait(500);
            QVERIFY2(process && process->state() == QProcess::Running, "ares ended early");
            shot = m_display.grab(m_dir.path() + "/shot.png");
            share = redShare(shot);
        }
        QDir().mkpath(buildFolder() + "/screenshots");
        shot.save(buildFolder() + QStringLiteral("/screenshots/ares-%1.png").arg(key));
        QVERIFY2(share >= 0.05, qPrintable(QStringLiteral("red share %1").arg(share)));
        QCOMPARE(calls, 0);

        // Ending ares brings the exit call, once.
        process->terminate();
        QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 20000);
        QTest::qWait(200);
        QCOMPARE(calls, 1);
        QVERIFY(!runningGame());
    }

    // MAME runs the exact argument list built for it: a machine that needs no ROM file, for a
    // few seconds, with its output read for complaints about the options.
    void mameAcceptsTheArguments_data()
    {
        QTest::addColumn<int>("shader");
        QTest::newRow("off") << int(ShaderOption::off);
        QTest::newRow("crt-geom") << int(ShaderOption::crtGeom);
        QTest::newRow("crt-geom-deluxe") << int(ShaderOption::crtGeomDeluxe);
    }
    void mameAcceptsTheArguments()
    {
        QFETCH(int, shader);
        if (!QFileInfo(debianMAME).isExecutable())
            QSKIP("MAME is not installed (sudo apt install mame)");
        m_shader = ShaderOption(shader);
        Game pong = game("pong");
        const BuiltInSystem arcade = BuiltInSystem::find("MAME").value();
        const QStringList arguments =
            mameArguments(m_environment, arcade, pong, m_shader, m_listings);
        QCOMPARE(arguments.value(arguments.indexOf("-bgfx_path") + 1), debianMAMEData + "/bgfx");
        const QString chain = arguments.value(arguments.indexOf("-bgfx_screen_chains") + 1);
        QVERIFY(QFileInfo::exists(debianMAMEData + "/bgfx/chains/" + chain + ".json"));

        QDir(mameWorkingFolder(m_environment) + "/cfg").removeRecursively();
        QDir(mameWorkingFolder(m_environment) + "/sta").removeRecursively();
        QProcess mame;
        mame.setWorkingDirectory(mameWorkingFolder(m_environment));
        mame.setStandardInputFile(QProcess::nullDevice());
        mame.setProcessChannelMode(QProcess::MergedChannels);
        // Two emulated seconds; on a loaded machine compiling the shader chain with software
        // OpenGL can take minutes, hence the generous wait (the test's limits are raised to match).
        mame.start(debianMAME, arguments + QStringList{"-seconds_to_run", "2", "-sound", "none"});
        QVERIFY(mame.waitForFinished(600000));
        const QString output = QString::fromLocal8Bit(mame.readAll());
        QCOMPARE(mame.exitStatus(), QProcess::NormalExit);
        // The machine ran to the end of its time.
        QVERIFY2(output.contains("Average speed"), qPrintable(output));
        // On Xvfb's software OpenGL, MAME sometimes meets an X error while it tears its window
        // down after the run; that exit status says nothing about the command line.
        QVERIFY2(mame.exitCode() == 0 || output.contains("X Error of failed request"),
                 qPrintable(output));
        // What MAME says about an option it does not know, a value it does not take, or a
        // missing bgfx folder.
        for (const QString &complaint :
             {QStringLiteral("unknown option"), QStringLiteral("not supported for option"),
              QStringLiteral("Unable to find")}) {
            QVERIFY2(!output.contains(complaint), qPrintable(output));
        }
        QVERIFY(QFileInfo::exists(mameWorkingFolder(m_environment) + "/cfg/pong.cfg"));
        QVERIFY(QFileInfo::exists(mameWorkingFolder(m_environment) + "/sta/pong/auto.sta"));
    }

    // The launch itself: MAME started by launchMAME in its working folder comes back through the
    // exit call. MAME reads its own mame.ini in the (test's) home, which limits the run.
    void mameLaunchComesBack()
    {
        if (!QFileInfo(debianMAME).isExecutable())
            QSKIP("MAME is not installed (sudo apt install mame)");
        QVERIFY(writeFile(QDir::homePath() + "/.mame/mame.ini", "seconds_to_run 3\nsound none\n"));
        QDir(mameWorkingFolder(m_environment)).removeRecursively();
        const BuiltInSystem arcade = BuiltInSystem::find("MAME").value();
        m_shader = ShaderOption::off;
        int calls = 0;
        QProcess::ExitStatus exitStatus = QProcess::CrashExit;
        QPointer<QProcess> process = launchMAME(m_environment, arcade, game("pong"), m_shader,
                                                m_listings, [&](QProcess *ended) {
                                                    ++calls;
                                                    exitStatus = ended->exitStatus();
                                                });
        QVERIFY(process);
        QCOMPARE(process->workingDirectory(), mameWorkingFolder(m_environment));
        QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 300000);
        QTest::qWait(200);
        QCOMPARE(calls, 1);
        QCOMPARE(exitStatus, QProcess::NormalExit);
        QTRY_VERIFY(process.isNull());
        // MAME kept its configuration and the automatic save state where the command line said.
        QVERIFY(QFileInfo::exists(mameWorkingFolder(m_environment) + "/cfg/pong.cfg"));
        QVERIFY(QFileInfo::exists(mameWorkingFolder(m_environment) + "/sta/pong/auto.sta"));
        QFile::remove(QDir::homePath() + "/.mame/mame.ini");
    }

    // The Vectrex needs its system BIOS, which Debian's MAME package does not carry.
    void vectrexWithoutBIOS()
    {
        if (!QFileInfo(debianMAME).isExecutable())
            QSKIP("MAME is not installed (sudo apt install mame)");
        if (QFileInfo::exists(debianMAMEData + "/roms/vectrex.zip"))
            QSKIP("this machine has the Vectrex BIOS installed");
        const BuiltInSystem vectrex = BuiltInSystem::find("Vectrex").value();
        try {
            launchMAME(m_environment, vectrex, game("Mine Storm"), m_shader, m_listings,
                       [](QProcess *) {});
            QFAIL("no error thrown");
        } catch (const LaunchError &error) {
            QCOMPARE(error.kind(), LaunchError::Kind::missingBIOS);
            QCOMPARE(error.payload().at(2), library() + "/Roms/GCE Vectrex");
        }
        QVERIFY(!runningGame());
    }
};

ZEPHYROLA_TEST_MAIN(RealEmulatorsTest)
#include "tst_realemulators.moc"
