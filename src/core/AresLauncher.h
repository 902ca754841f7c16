#pragma once

#include "core/BuiltInSystem.h"
#include "core/EmulatorProcess.h"
#include "core/Game.h"
#include "core/ShaderOption.h"

#include <QProcess>
#include <QString>
#include <QStringList>

namespace zephyrola {

class FolderListingCache;
struct LaunchEnvironment;

// "--system", the ares system name, "--fullscreen", the two shader arguments ("--setting",
// "Video/Shader=None" for off; "--shader" with "crt/crt-geom" or "crt/crt-geom-deluxe"), then the
// ROM's absolute path as one argument.
QStringList aresArguments(const QString &aresSystem, ShaderOption shader, const QString &romPath);

// Starts the game in ares with the given shader, ares and the ROM found where `environment` says
// through `listings`, and returns the running process (which deletes itself after it ends; do not
// keep it). onExit is called once when ares ends, on this (the GUI) thread. Throws LaunchError, in
// this order: missingEmulator, romNotFound, launchFailed; nothing runs then. While a game started
// by a launcher still runs, starts nothing and returns that game's process (onExit then belongs to
// no process and is never called).
QProcess *launchAres(const LaunchEnvironment &environment, const BuiltInSystem &system,
                     const QString &aresSystem, const Game &game, ShaderOption shader,
                     FolderListingCache &listings, ExitHandler onExit);

// Starts the ares `environment` finds on its own, without arguments, and returns the running
// process (which deletes itself after it ends; do not keep it). onExit, when given, is called once
// when ares ends, on this (the GUI) thread. Throws missingEmulator or launchFailed.
QProcess *openAres(const LaunchEnvironment &environment, ExitHandler onExit = {});

} // namespace zephyrola
