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

// A started emulator. Its error output is passed on to ours as it comes and its last line is kept,
// so that an emulator that gives up at once (MAME without the game's ROM files prints "Required
// files are missing" and exits 1) can be told to the user in its own words.
class EmulatorProcess : public QProcess
{
    Q_OBJECT

public:
    // An exit with an error status (or a crash) within this long of the start is a failed launch;
    // later, the game ran and how it ended is the emulator's business.
    static constexpr qint64 earlyExitMs = 5000;

    explicit EmulatorProcess(QObject *parent = nullptr);

    // The message for the user when the run ended as a failed launch, else empty.
    QString launchFailureMessage() const;

    // The message of ended, when it is an EmulatorProcess that failed to launch; else empty.
    static QString launchFailureMessage(const QProcess *ended);

private:
    // Logs a run that crashed or ended with a status other than 0, with its last error line.
    void logFailedRun() const;
    void passOnErrorOutput();
    void takeLines(bool atEnd);

    QElapsedTimer m_clock;
    qint64 m_runMs = -1;
    QByteArray m_partialLine;
    QString m_lastErrorLine;
};

// Starts an emulator as a child process: arguments as a list (no shell), stdin on the null device,
// stdout inherited and stderr passed on to ours, its own session, the given working folder (none:
// inherit). The process object lives until the child ends and then deletes itself. When the child
// cannot be started, throws LaunchError::launchFailed with the platform's description and starts
// nothing.
//
// A game process (asGame true) is remembered while it runs: see runningGame().
QProcess *startEmulatorProcess(const QString &program, const QStringList &arguments,
                               const QString &workingFolder, ExitHandler onExit, bool asGame);

// The game started by launchAres() or launchMAME() while it is still running, else nullptr. While
// one runs, those launchers start nothing and return this process, so key repeats can never start
// a second game.
QProcess *runningGame();

} // namespace zephyrola
