/*
 * Runs emulators as child processes and turns how they end into a log line and a message for the
 * user. EmulatorProcess copies each chunk of the child's error output to our own stderr and splits
 * it into lines, keeping the last non-empty line and the last one opening a "Fatal error" or
 * "Unknown system" report. Its constructor's finished handler flushes the remaining output and
 * records the run time before the exit handler that startEmulatorProcess connects later. A
 * function-local QPointer remembers the current game process and is cleared when that process
 * finishes.
 */
#include "core/EmulatorProcess.h"

#include "base/ChildProcess.h"
#include "base/Logging.h"
#include "base/TextDecoding.h"
#include "core/LaunchError.h"

#include <QPointer>

#include <memory>
#include <unistd.h>

namespace zephyrola {

namespace {

// Both are milliseconds: the wait for the child to start, and the wait passed to killGroup.
constexpr int startTimeoutMs = 10000;
constexpr int killTimeoutMs = 5000;
// A line longer than this is cut to its end: only the last line is wanted, and an emulator that
// writes without line ends must not grow the buffer without bound.
constexpr qsizetype maxLineBytes = 4096;

QPointer<QProcess> &gameSlot()
{
    // A QPointer reads as null once the process object has been deleted, instead of dangling.
    static QPointer<QProcess> game;
    return game;
}

} // namespace

EmulatorProcess::EmulatorProcess(FailureReport report, QObject *parent)
    : QProcess(parent), m_report(report)
{
    setProcessChannelMode(QProcess::ForwardedOutputChannel);
    // The clock starts only once the child has started; until finished, m_runMs stays -1 and
    // launchFailureMessage returns empty.
    connect(this, &QProcess::started, this, [this] { m_clock.start(); });
    connect(this, &QProcess::readyReadStandardError, this, &EmulatorProcess::passOnErrorOutput);
    // Connected before any handler a caller adds, so those see the whole output and the run time.
    connect(this, &QProcess::finished, this, [this] {
        passOnErrorOutput();
        takeLines(true);
        // A finished signal without a prior start counts as a 0 ms run.
        m_runMs = m_clock.isValid() ? m_clock.elapsed() : 0;
        logFailedRun();
    });
}

void EmulatorProcess::logFailedRun() const
{
    // The exit code means nothing after a crash, so the crash is checked first; a normal exit with
    // status 0 logs nothing.
    const bool crashed = exitStatus() == QProcess::CrashExit;
    if (!crashed && exitCode() == 0)
        return;
    QString line =
        QStringLiteral("emulator %1 %2 after %3 ms")
            .arg(program(), crashed ? QStringLiteral("crashed")
                                    : QStringLiteral("exited with status %1").arg(exitCode()))
            .arg(m_runMs);
    if (!m_reportLine.isEmpty())
        line += QStringLiteral(": ") + m_reportLine;
    else if (!m_lastErrorLine.isEmpty())
        line += QStringLiteral(": ") + m_lastErrorLine;
    qCWarning(lcLaunch).noquote() << line;
}

void EmulatorProcess::passOnErrorOutput()
{
    const QByteArray bytes = readAllStandardError();
    if (bytes.isEmpty())
        return;
    // write may take only part of the buffer, so the loop resumes where it stopped; an error or a
    // zero write ends it, so forwarding can never loop forever.
    for (qsizetype written = 0; written < bytes.size();) {
        const ssize_t n =
            ::write(STDERR_FILENO, bytes.constData() + written, size_t(bytes.size() - written));
        if (n <= 0)
            break;
        written += n;
    }
    // Bytes are forwarded before splitting, so our stderr shows the raw output even when a line is
    // later cut to its tail.
    m_partialLine += bytes;
    takeLines(false);
}

void EmulatorProcess::keepLine(const QString &line)
{
    if (line.isEmpty())
        return;
    m_lastErrorLine = line;
    // Every non-empty line replaces m_lastErrorLine; only these two prefixes set m_reportLine.
    if (line.startsWith(u"Fatal error") || line.startsWith(u"Unknown system"))
        m_reportLine = line;
}

void EmulatorProcess::takeLines(bool atEnd)
{
    qsizetype start = 0;
    // Both "\n" and "\r" end a line: "a\r\nb" gives "a", then an empty line that keepLine drops,
    // and "b" stays pending.
    for (qsizetype i = 0; i < m_partialLine.size(); ++i) {
        const char c = m_partialLine.at(i);
        if (c != '\n' && c != '\r')
            continue;
        keepLine(decodeText(m_partialLine.mid(start, i - start)).trimmed());
        start = i + 1;
    }
    // Only complete lines are removed; the tail after the last line end waits for the next chunk.
    m_partialLine.remove(0, start);
    if (atEnd) {
        // At the end, an unterminated tail is a line of its own.
        keepLine(decodeText(m_partialLine).trimmed());
        m_partialLine.clear();
    } else if (m_partialLine.size() > maxLineBytes) {
        // The rightmost bytes are kept, because the end of a line is what matters if it later
        // ends.
        m_partialLine = m_partialLine.right(maxLineBytes);
    }
}

QString EmulatorProcess::launchFailureMessage() const
{
    if (m_runMs < 0)
        return {};
    // With earlyExit, an ares run exiting with status 1 after 8000 ms gives no message, while the
    // same exit after 3000 ms does.
    if (m_report == FailureReport::earlyExit && m_runMs > earlyExitMs)
        return {};
    const bool failed = exitStatus() == QProcess::CrashExit || exitCode() != 0;
    if (!failed)
        return {};
    const QString reason =
        !m_reportLine.isEmpty()      ? m_reportLine
        : !m_lastErrorLine.isEmpty() ? m_lastErrorLine
        : exitStatus() == QProcess::CrashExit
            ? QStringLiteral("The emulator quit unexpectedly.")
            : QStringLiteral("The emulator exited with status %1.").arg(exitCode());
    return LaunchError::launchFailed(reason).message();
}

QString EmulatorProcess::launchFailureMessage(const QProcess *ended)
{
    // A plain QProcess or a null pointer gives an empty message.
    const auto *emulator = qobject_cast<const EmulatorProcess *>(ended);
    return emulator ? emulator->launchFailureMessage() : QString();
}

QProcess *startEmulatorProcess(const QString &program, const QStringList &arguments,
                               const QString &workingFolder, ExitHandler onExit, bool asGame,
                               FailureReport report)
{
    // The unique_ptr owns the object until the start succeeds, so when a failed start throws, the
    // object is deleted.
    auto process = std::make_unique<EmulatorProcess>(report);
    process->setProgram(program);
    process->setArguments(arguments);
    if (!workingFolder.isEmpty())
        process->setWorkingDirectory(workingFolder);
    // Its own session: a prompt on our terminal can never stop the emulator or us.
    ChildProcess::configure(*process);

    EmulatorProcess *raw = process.get();
    // finished() comes once per run, for a normal exit and for a crash alike.
    QObject::connect(raw, &QProcess::finished, raw,
                     [raw, onExit = std::move(onExit)](int, QProcess::ExitStatus) {
                         // The slot is cleared only when it still points to this run, so a later
                         // game is never forgotten.
                         if (gameSlot() == raw)
                             gameSlot().clear();
                         if (onExit)
                             onExit(raw);
                         // deleteLater runs after onExit returns, so the handler always gets a
                         // live object.
                         raw->deleteLater();
                     });

    process->start();
    if (!process->waitForStarted(startTimeoutMs)) {
        const QString description = process->errorString();
        // waitForStarted can time out while the child is still starting, so the child is killed
        // before the object goes.
        if (process->state() != QProcess::NotRunning)
            ChildProcess::killGroup(*process, killTimeoutMs);
        // The exit handler belongs to a started process only.
        QObject::disconnect(raw, &QProcess::finished, raw, nullptr);
        qCWarning(lcLaunch).noquote()
            << QStringLiteral("emulator %1 did not start: %2").arg(program, description);
        throw LaunchError::launchFailed(description);
    }
    // Only a successful start is remembered, so a failed launch never becomes the running game.
    if (asGame)
        gameSlot() = raw;
    return process.release();
}

QProcess *runningGame()
{
    QProcess *game = gameSlot().data();
    // Covers an ended process whose slot has not been cleared yet.
    if (game && game->state() == QProcess::NotRunning)
        return nullptr;
    return game;
}

} // namespace zephyrola
