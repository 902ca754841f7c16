#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>

namespace zephyrola {

// Called once when a launched emulator has ended, however it ended (a crash counts), on the thread
// that launched it (the GUI thread), with the ended process (an EmulatorProcess). The process is
// deleted later, after the handler returns; do not keep it.
using ExitHandler = std::function<void(QProcess *process)>;

// How an emulator's end tells a failed run from a played game.
enum class FailureReport
{
    // The emulator's exit says it: a crash or a status other than 0 is a failure however long the
    // run took (MAME exits 0 when the player quits and 1 to 9 when it cannot run the machine, for
    // instance 2 after "Required files are missing", which on a busy machine may take seconds).
    exitStatus,
    // The exit says nothing certain after a game ran (ares keeps running when it cannot load a
    // game and has no documented exit status): only a crash or an error status within
    // EmulatorProcess::earlyExitMs of the start is a failed launch.
    earlyExit
};

// A started emulator. Its error output is passed on to ours as it comes and its last line is kept,
// so that an emulator that gives up (MAME without the game's ROM files prints "Fatal error:
// Required files are missing, the machine cannot be run." and exits 2) can be told to the user in
// its own words.
class EmulatorProcess : public QProcess
{
    Q_OBJECT

public:
    // With FailureReport::earlyExit, an exit with an error status (or a crash) within this long of
    // the start is a failed launch; later, the game ran and how it ended is the emulator's
    // business.
    static constexpr qint64 earlyExitMs = 5000;

    explicit EmulatorProcess(FailureReport report = FailureReport::earlyExit,
                             QObject *parent = nullptr);

    // The message for the user when the run ended as a failed launch, else empty.
    QString launchFailureMessage() const;

    // The message of ended, when it is an EmulatorProcess that failed to launch; else empty.
    static QString launchFailureMessage(const QProcess *ended);

private:
    // Logs a run that crashed or ended with a status other than 0, with its last error line.
    void logFailedRun() const;
    void passOnErrorOutput();
    void takeLines(bool atEnd);
    void keepLine(const QString &line);

    const FailureReport m_report;
    QElapsedTimer m_clock;
    qint64 m_runMs = -1;
    QByteArray m_partialLine;
    QString m_lastErrorLine;
    // The last line that opens an emulator's own report of why it stopped ("Fatal error: ...",
    // "Unknown system '...'"): what follows it may be a list, such as MAME's suggestions of
    // machine names, whose last line says nothing.
    QString m_reportLine;
};

// Starts an emulator as a child process: arguments as a list (no shell), stdin on the null device,
// stdout inherited and stderr passed on to ours, its own session, the given working folder (none:
// inherit). The process object lives until the child ends and then deletes itself. When the child
// cannot be started, throws LaunchError::launchFailed with the platform's description and starts
// nothing.
//
// A game process (asGame true) is remembered while it runs: see runningGame(). `report` says how
// its end tells a failed launch (see FailureReport).
QProcess *startEmulatorProcess(const QString &program, const QStringList &arguments,
                               const QString &workingFolder, ExitHandler onExit, bool asGame,
                               FailureReport report);

// The game started by launchAres() or launchMAME() while it is still running, else nullptr. While
// one runs, those launchers start nothing and return this process, so key repeats can never start
// a second game.
QProcess *runningGame();

} // namespace zephyrola
