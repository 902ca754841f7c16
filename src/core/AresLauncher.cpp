/*
 * Builds ares command lines and starts ares as a child process, either for one game or with no
 * arguments. launchAres checks for a game already running, then for the ares executable, then for
 * the ROM, and only after these are settled hands the arguments to startEmulatorProcess. openAres
 * skips the game and ROM steps. Each missing piece is logged under lcLaunch and thrown as a
 * LaunchError before any process starts.
 */
#include "core/AresLauncher.h"

#include "base/Logging.h"
#include "core/EmulatorDiscovery.h"
#include "core/LaunchError.h"

namespace zephyrola {

QStringList aresArguments(const QString &aresSystem, ShaderOption shader, const QString &romPath)
{
    // For example, the NES with the shader off gives "--system Famicom --fullscreen --setting
    // Video/Shader=None" followed by the ROM path.
    QStringList arguments = {QStringLiteral("--system"), aresSystem,
                             QStringLiteral("--fullscreen")};
    switch (shader) {
    case ShaderOption::off:
        arguments << QStringLiteral("--setting") << QStringLiteral("Video/Shader=None");
        break;
    case ShaderOption::crtGeom:
        arguments << QStringLiteral("--shader") << QStringLiteral("crt/crt-geom");
        break;
    case ShaderOption::crtGeomDeluxe:
        arguments << QStringLiteral("--shader") << QStringLiteral("crt/crt-geom-deluxe");
        break;
    }
    // The ROM comes last and as a single element, so spaces in its path do not split it.
    arguments << romPath;
    return arguments;
}

QProcess *launchAres(const LaunchEnvironment &environment, const BuiltInSystem &system,
                     const QString &aresSystem, const Game &game, ShaderOption shader,
                     FolderListingCache &listings, ExitHandler onExit)
{
    // Returns the running game's process; the onExit handed in here is then dropped.
    if (QProcess *running = runningGame())
        return running;
    const std::optional<QString> ares = findAresExecutable(environment);
    if (!ares) {
        qCWarning(lcLaunch) << "ares not started for" << game.name << "- ares not found";
        throw LaunchError::missingEmulator(LaunchError::aresPayload);
    }
    const std::optional<QString> rom = findROM(environment, system, game, listings);
    if (!rom) {
        qCWarning(lcLaunch) << "ares not started for" << game.name << "- no ROM in"
                            << romFolderPath(environment, system, listings);
        throw LaunchError::romNotFound(game.name);
    }
    const QStringList arguments = aresArguments(aresSystem, shader, *rom);
    return startEmulatorProcess(*ares, arguments, QString(), std::move(onExit), true,
                                FailureReport::earlyExit);
}

QProcess *openAres(const LaunchEnvironment &environment, ExitHandler onExit)
{
    const std::optional<QString> ares = findAresExecutable(environment);
    if (!ares) {
        qCWarning(lcLaunch) << "ares not opened - ares not found";
        throw LaunchError::missingEmulator(LaunchError::aresPayload);
    }
    // There is no runningGame() check here, so ares can be opened even while a launched game still
    // runs.
    return startEmulatorProcess(*ares, {}, QString(), std::move(onExit), false,
                                FailureReport::earlyExit);
}

} // namespace zephyrola
