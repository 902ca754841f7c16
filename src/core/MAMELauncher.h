#pragma once

#include "core/BuiltInSystem.h"
#include "core/EmulatorProcess.h"
#include "core/Game.h"
#include "core/ShaderOption.h"

#include <QProcess>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <optional>

class QScreen;

namespace zephyrola {

class FolderListingCache;
struct LaunchEnvironment;

// <library>/Emulators/MAME: MAME's working folder, holding its cfg, nvram and sta folders.
QString mameWorkingFolder(const LaunchEnvironment &environment);

// Starts the game in MAME (arcade sets, Neo-Geo, Vectrex) in its working folder with the given
// shader, MAME and the game's files found where `environment` says through `listings`, and returns
// the running process (which deletes itself after it ends; do not keep it). onExit is called once
// when MAME ends, on this (the GUI) thread. Throws LaunchError, in this order: missingEmulator,
// romNotFound (a game name that could leave the ROM folder or read as an option), missingBIOS (a
// console whose <machine>.zip is neither in its ROM folder nor in MAME's roms folder),
// launchFailed; nothing runs then. While a game started by a launcher still runs, starts nothing
// and returns that game's process.
QProcess *launchMAME(const LaunchEnvironment &environment, const BuiltInSystem &system,
                     const Game &game, ShaderOption shader, FolderListingCache &listings,
                     ExitHandler onExit);

// MAME's whole argument list for the game; creates the working folder and the bezel folder of the
// main screen's class on the way.
QStringList mameArguments(const LaunchEnvironment &environment, const BuiltInSystem &system,
                          const Game &game, ShaderOption shader, FolderListingCache &listings);

// "-bgfx_screen_chains" value for a shader: "default", "crt-geom" or "crt-geom-deluxe".
QString bgfxScreenChain(ShaderOption shader);

// Whether the ROM file may be handed to MAME as a cartridge: always for machines other than
// "vectrex" and for a file that cannot be opened; else only for a raw Vectrex image, which begins
// with the bytes "g" and space.
bool isVectrexCartridge(const QString &romPath, const QString &machine);

// "21-9" from a width/height ratio of 2.0, "16-9" from 1.7, else "16-10"; "16-9" without a screen
// or for a frame without height.
QString screenAspectClass(std::optional<QSizeF> frame);
QString screenAspectClass(const QScreen *screen);
// The main screen's full frame (the launch environment's size when one is set), or none.
std::optional<QSizeF> mainScreenFrame(const LaunchEnvironment &environment);

// <library>/Bezels/<class>;<library>/Bezels, creating the class folder.
QString bezelArtPath(const LaunchEnvironment &environment, std::optional<QSizeF> frame,
                     FolderListingCache &listings);

// Copies each *.cfg file of MAME's cfg_defaults folder into the working folder's cfg folder unless
// a file of that name is already there. Never fails; does nothing without MAME or defaults.
void seedMAMEConfigDefaults(const LaunchEnvironment &environment);

} // namespace zephyrola
