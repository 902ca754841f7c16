#include "EmulatorProcess.h"

#include "ChildProcess.h"
#include "LaunchError.h"

#include <QPointer>

#include <memory>

namespace zephyrola {

namespace {

constexpr int startTimeoutMs = 10000;
constexpr int killTimeoutMs = 5000;

QPointer<QProcess> &gameSlot()
{
    static QPointer<QProcess> game;
    return game;
}

} // namespace

QProcess *startEmulatorProcess(const QString &program, const QStringList &arguments,
                               const QString &workingFolder, ExitHandler onExit, bool asGame)
{
    auto process = std::make_unique<QProcess>();
    process->setProgram(program);
    process->setArguments(arguments);
    if (!workingFolder.isEmpty())
        process->setWorkingDirectory(workingFolder);
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    // Its own session: a prompt on our terminal can never stop the emulator or us.
    ChildProcess::configure(*process);

    QProcess *raw = process.get();
    // finished() comes once per run, for a normal exit and for a crash alike.
    QObject::connect(raw, &QProcess::finished, raw,
                     [raw, onExit = std::move(onExit)](int, QProcess::ExitStatus) {
                         if (gameSlot() == raw)
                             gameSlot().clear();
                         if (onExit)
                             onExit(raw);
                         raw->deleteLater();
                     });

    process->start();
    if (!process->waitForStarted(startTimeoutMs)) {
        const QString description = process->errorString();
        if (process->state() != QProcess::NotRunning)
            ChildProcess::killGroup(*process, killTimeoutMs);
        // The exit handler belongs to a started process only.
        QObject::disconnect(raw, &QProcess::finished, nullptr, nullptr);
        throw LaunchError::launchFailed(description);
    }
    if (asGame)
        gameSlot() = raw;
    return process.release();
}

QProcess *runningGame()
{
    QProcess *game = gameSlot().data();
    if (game && game->state() == QProcess::NotRunning)
        return nullptr;
    return game;
}

} // namespace zephyrola
