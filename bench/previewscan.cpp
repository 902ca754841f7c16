// Time of the batch run's FLV search over a large Media folder, and of building a MAME command
// line (the emulator and ROM lookups a launch makes), in a temporary library.
#include "core/BuiltInSystem.h"
#include "core/EmulatorDiscovery.h"
#include "core/FolderListingCache.h"
#include "core/MAMELauncher.h"
#include "core/VideoConversionManager.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <cstdio>

using namespace zephyrola;

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;
    const QString library = dir.path() + "/Zephyrola";
    // The game count comes from the first argument, 20,000 by default; atoi turns a non-number
    // into 0, and then the loop makes no files.
    const int games = argc > 1 ? atoi(argv[1]) : 20000;

    const QStringList systems = {"MAME", "Nintendo Entertainment System", "Sega Master System",
                                 "Main Menu"};
    QElapsedTimer timer;
    timer.start();
    // Games are dealt round-robin over the four systems, so the first four values of i each make
    // one system's Video and Images/Wheel folders before any file goes into them.
    for (int i = 0; i < games; ++i) {
        const QString system = systems.at(i % systems.size());
        const QString base = library + "/Media/" + system;
        if (i < int(systems.size())) {
            QDir().mkpath(base + "/Video");
            QDir().mkpath(base + "/Images/Wheel");
        }
        const QString name = QStringLiteral("game%1").arg(i);
        // Opening a temporary QFile for writing creates an empty file, and the file closes when
        // the temporary is destroyed; the search only looks at names, so the files carry no
        // content.
        QFile(base + "/Images/Wheel/" + name + ".png").open(QIODevice::WriteOnly);
        // Every tenth game gets an .flv video and the rest .mp4, so 20,000 games give 2,000 FLV
        // files among 40,000 files in all.
        QFile(base + "/Video/" + name + (i % 10 == 0 ? ".flv" : ".mp4")).open(QIODevice::WriteOnly);
    }
    printf("made %d games (%d files) in %lld ms\n", games, games * 2, timer.elapsed());

    const auto listings = std::make_shared<FolderListingCache>();
    VideoConversionManager manager(listings);
    manager.setLibraryRoot(library);
    // The three runs share one listing cache, so the first shows a cold search and the later ones
    // show what the cached listings change.
    for (int run = 0; run < 3; ++run) {
        timer.restart();
        const QStringList found = manager.findFLVFiles();
        printf("findFLVFiles: %lld FLV files of %d in %.1f ms\n", qint64(found.size()), games * 2,
               timer.nsecsElapsed() / 1e6);
    }

    LaunchEnvironment environment;
    environment.libraryRoot = library;
    environment.screenSize = QSizeF(1920, 1080);
    const BuiltInSystem arcade = BuiltInSystem::find("MAME").value();
    Game game;
    game.name = "pacman";
    const int lines = 1000;
    timer.restart();
    // The result is discarded: the loop times a thousand argument builds against the same listing
    // cache and prints the mean per call.
    for (int i = 0; i < lines; ++i)
        mameArguments(environment, arcade, game, ShaderOption::crtGeom, *listings);
    // value_or prints none when findMAMEExecutable finds no executable for this environment.
    printf("mameArguments: %.3f ms each (MAME found: %s)\n", timer.nsecsElapsed() / 1e6 / lines,
           findMAMEExecutable(environment).value_or("none").toUtf8().constData());
    return 0;
}
