#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>

namespace zephyrola {

// Called once when a launched emulator has ended, however it ended (a crash counts), on the thread
// that launched it (the GUI thread), with the ended process. The process is deleted later, after
// the handler returns; do not keep it.
using ExitHandler = std::function<void(QProcess *process)>;

// Starts an emulator as a child process: arguments as a list (no shell), stdin on the null device,
// stdout and stderr inherited, its own session, the given working folder (none: inherit). The
// process object lives until the child ends and then deletes itself. When the child cannot be
// started, throws LaunchError::launchFailed with the platform's description and starts nothing.
//
// A game process (asGame true) is remembered while it runs: see runningGame().
QProcess *startEmulatorProcess(const QString &program, const QStringList &arguments,
                               const QString &workingFolder, ExitHandler onExit, bool asGame);

// The game started by launchAres() or launchMAME() while it is still running, else nullptr. While
// one runs, those launchers start nothing and return this process, so key repeats can never start
// a second game.
QProcess *runningGame();

} // namespace zephyrola
