/*
 * Turns a game and its system into a MAME command line and starts it. launchMAME checks, in turn,
 * for a game already running, a MAME executable, a plain game name and, for consoles, the
 * machine's BIOS zip. It then asks mameArguments for the arguments and hands them to
 * startEmulatorProcess. mameArguments gathers ROM and artwork search paths, the bezel folder
 * matching the main screen's aspect class, and the shader chain. seedMAMEConfigDefaults runs apart
 * from launching: it copies default setting files into the working folder's cfg folder and leaves
 * existing ones alone.
 */
#include "core/MAMELauncher.h"

#include "base/Logging.h"
#include "base/RegularFile.h"
#include "core/EmulatorDiscovery.h"
#include "core/FolderListingCache.h"
#include "core/LaunchError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSaveFile>
#include <QScreen>

namespace zephyrola {

namespace {

// The machine whose cartridges isVectrexCartridge inspects; any other machine passes unchecked.
const QString vectrexMachine = QStringLiteral("vectrex");

// MAME's setting files are a few KB.
constexpr qint64 kMaxSettingFileBytes = 1024 * 1024;

// Counts a dangling symbolic link as present, because QFileInfo::exists follows links and reports
// false for one.
bool entryExists(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

} // namespace

QString mameWorkingFolder(const LaunchEnvironment &environment)
{
    return libraryRootPath(environment) + "/Emulators/MAME";
}

QProcess *launchMAME(const LaunchEnvironment &environment, const BuiltInSystem &system,
                     const Game &game, ShaderOption shader, FolderListingCache &listings,
                     ExitHandler onExit)
{
    // A game already running is returned before any check, so a second launch neither throws nor
    // starts a second process.
    if (QProcess *running = runningGame())
        return running;
    const std::optional<QString> mame = findMAMEExecutable(environment);
    if (!mame) {
        qCWarning(lcLaunch) << "MAME not started for" << game.name << "- MAME not found";
        throw LaunchError::missingEmulator(LaunchError::mamePayload);
    }
    // The name becomes MAME's first argument: one that reads as an option never gets there.
    if (!isSafeGameName(game.name)) {
        qCWarning(lcLaunch) << "MAME not started for" << game.name
                            << "- the name is no plain ROM name";
        throw LaunchError::romNotFound(game.name);
    }

    if (system.driver.isMameConsole()) {
        // Machine "vectrex" gives "vectrex.zip"; the launch stops only when neither the system's
        // ROM folder listing nor MAME's own roms folder has that file.
        const QString bios = system.driver.machine() + ".zip";
        const QString romFolder = romFolderPath(environment, system, listings);
        if (listings.find(romFolder, bios).isEmpty() &&
            !entryExists(mameDataFolder(environment, *mame) + "/roms/" + bios)) {
            qCWarning(lcLaunch) << "MAME not started for" << game.name << "- BIOS" << bios
                                << "is in neither" << romFolder << "nor"
                                << mameDataFolder(environment, *mame) + "/roms";
            throw LaunchError::missingBIOS(system.displayName, bios, romFolder);
        }
    }

    const QStringList arguments = mameArguments(environment, system, game, shader, listings);
    return startEmulatorProcess(*mame, arguments, mameWorkingFolder(environment), std::move(onExit),
                                true, FailureReport::exitStatus);
}

QStringList mameArguments(const LaunchEnvironment &environment, const BuiltInSystem &system,
                          const Game &game, ShaderOption shader, FolderListingCache &listings)
{
    const QString work = mameWorkingFolder(environment);
    // The working folder is made here as well, so the cfg, nvram and sta paths below have an
    // existing parent even when the arguments are built without launching.
    QDir().mkpath(work);

    QStringList arguments;
    if (system.driver.isMameConsole()) {
        const QString machine = system.driver.machine();
        arguments << machine;
        // A found ROM goes in as "-cart <path>", unless it is a vectrex file that fails the header
        // test, in which case only the machine is named. With no ROM file, a plain game name
        // follows the machine.
        if (const std::optional<QString> rom = findROM(environment, system, game, listings)) {
            if (isVectrexCartridge(*rom, machine))
                arguments << QStringLiteral("-cart") << *rom;
        } else if (isSafeGameName(game.name)) {
            arguments << game.name;
        }
    } else if (system.driver.isMameArcade()) {
        // Arcade sets pass only the set name; an unsafe name leaves MAME with no game argument.
        if (isSafeGameName(game.name))
            arguments << game.name;
    }

    const std::optional<QString> mame = findMAMEExecutable(environment);
    // Without MAME the data folder stays empty and every data-folder path below is left out.
    const QString data = mame ? mameDataFolder(environment, *mame) : QString();

    // In each ';'-joined list the user's folders come first, ahead of MAME's own roms and artwork
    // folders.
    QStringList romPaths = {romFolderPath(environment, system, listings)};
    QStringList artPaths = {bezelArtPath(environment, mainScreenFrame(environment), listings)};
    if (mame) {
        romPaths << data + "/roms";
        artPaths << data + "/artwork";
    }
    arguments << QStringLiteral("-rompath") << romPaths.join(';') << QStringLiteral("-artpath")
              << artPaths.join(';') << QStringLiteral("-cfg_directory") << work + "/cfg"
              << QStringLiteral("-nvram_directory") << work + "/nvram"
              << QStringLiteral("-state_directory") << work + "/sta" << QStringLiteral("-video")
              << QStringLiteral("bgfx") << QStringLiteral("-autosave")
              << QStringLiteral("-skip_gameinfo") << QStringLiteral("-nowindow");
    if (mame) {
        arguments << QStringLiteral("-hashpath") << data + "/hash" << QStringLiteral("-pluginspath")
                  << data + "/plugins" << QStringLiteral("-samplepath") << data + "/samples"
                  << QStringLiteral("-languagepath") << data + "/language"
                  << QStringLiteral("-ctrlrpath") << data + "/ctrlr" << QStringLiteral("-bgfx_path")
                  << data + "/bgfx";
    }
    arguments << QStringLiteral("-bgfx_screen_chains") << bgfxScreenChain(shader);
    // Debian's MAME 0.251 knows no "sdlgame" provider (it warns and falls back to "auto"); "auto"
    // picks the SDL joystick there and the SDL game-controller provider on newer MAME.
    arguments << QStringLiteral("-joystickprovider") << QStringLiteral("auto");
    return arguments;
}

QString bgfxScreenChain(ShaderOption shader)
{
    switch (shader) {
    case ShaderOption::off:
        return QStringLiteral("default");
    case ShaderOption::crtGeom:
        return QStringLiteral("crt-geom");
    case ShaderOption::crtGeomDeluxe:
        return QStringLiteral("crt-geom-deluxe");
    }
    // Reached only for a value outside the three cases; it falls back to the plain chain.
    return QStringLiteral("default");
}

bool isVectrexCartridge(const QString &romPath, const QString &machine)
{
    if (machine != vectrexMachine)
        return true;
    QFile file(romPath);
    if (!file.open(QIODevice::ReadOnly))
        return true;
    char bytes[2];
    const qint64 read = file.read(bytes, 2);
    file.close();
    // A file shorter than two bytes fails: a one-byte file gives read == 1 and is not passed as a
    // cartridge.
    return read == 2 && bytes[0] == 'g' && bytes[1] == ' ';
}

QString screenAspectClass(std::optional<QSizeF> frame)
{
    // A missing frame, or one of zero or negative height, takes 16-9 before the division.
    if (!frame || frame->height() <= 0)
        return QStringLiteral("16-9");
    // 1920x1080 gives 1.78, so 16-9; 2560x1080 gives 2.37, so 21-9; 1920x1200 gives 1.6, so 16-10.
    const double ratio = frame->width() / frame->height();
    if (ratio >= 2.0)
        return QStringLiteral("21-9");
    if (ratio >= 1.7)
        return QStringLiteral("16-9");
    return QStringLiteral("16-10");
}

QString screenAspectClass(const QScreen *screen)
{
    if (!screen)
        return screenAspectClass(std::nullopt);
    return screenAspectClass(QSizeF(screen->geometry().size()));
}

std::optional<QSizeF> mainScreenFrame(const LaunchEnvironment &environment)
{
    if (environment.screenSize)
        return environment.screenSize;
    // A screen can be asked for only inside a GUI application; a plain QCoreApplication, or no
    // application at all, yields no frame.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return std::nullopt;
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        return QSizeF(screen->geometry().size());
    return std::nullopt;
}

QString bezelArtPath(const LaunchEnvironment &environment, std::optional<QSizeF> frame,
                     FolderListingCache &listings)
{
    // The user's bezel folder in whatever letter case it was copied with.
    const QString root = libraryRootPath(environment);
    // When resolveFolder returns an empty string, the canonical "Bezels" spelling under the root
    // is used.
    const QString existing = listings.resolveFolder(root, QStringLiteral("Bezels"));
    const QString bezels = existing.isEmpty() ? root + "/Bezels" : existing;
    const QString classFolder = bezels + '/' + screenAspectClass(frame);
    QDir().mkpath(classFolder);
    // A 16-9 screen gives "<root>/Bezels/16-9;<root>/Bezels", which lists the class-specific
    // folder before the shared one.
    return classFolder + ';' + bezels;
}

void seedMAMEConfigDefaults(const LaunchEnvironment &environment)
{
    const std::optional<QString> mame = findMAMEExecutable(environment);
    if (!mame)
        return;
    const QDir defaults(mameDataFolder(environment, *mame) + "/cfg_defaults");
    if (!defaults.exists() || !defaults.isReadable())
        return;
    const QStringList entries = defaults.entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    const QString target = mameWorkingFolder(environment) + "/cfg";
    QDir().mkpath(target);
    for (const QString &entry : entries) {
        if (QFileInfo(entry).suffix() != u"cfg")
            continue;
        const QString destination = target + '/' + entry;
        // An existing entry, even a dangling link, keeps the user's settings, so seeding can run
        // again on every call without harm.
        if (entryExists(destination))
            continue;
        // A setting file is small and regular; anything else is not copied.
        const std::optional<QByteArray> bytes =
            RegularFile::read(defaults.filePath(entry), kMaxSettingFileBytes);
        QSaveFile copy(destination);
        // A file that is too large, not regular or unreadable gives no bytes; any failing step is
        // logged and the loop goes on to the next file, leaving nothing half written.
        if (!bytes || !copy.open(QIODevice::WriteOnly) || copy.write(*bytes) != bytes->size() ||
            !copy.commit())
            qCWarning(lcLaunch) << "MAME default setting" << defaults.filePath(entry)
                                << "not copied to" << target;
    }
}

} // namespace zephyrola
