#pragma once

#include <QDeadlineTimer>
#include <QProcess>
#include <QString>

#include <initializer_list>

namespace zephyrola::test {

// Starts a session dbus-daemon of the test's own in bus and sets *address to its address; says
// why when it cannot. The machine's own buses are never used.
inline QString startPrivateBus(QProcess &bus, QString *address)
{
    bus.setProgram(QStringLiteral("dbus-daemon"));
    bus.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"),
                      QStringLiteral("--print-address=1")});
    bus.start();
    if (!bus.waitForStarted(10000))
        return QStringLiteral("dbus-daemon did not start: ") + bus.errorString();
    QDeadlineTimer deadline(15000);
    while (!bus.canReadLine() && !deadline.hasExpired())
        bus.waitForReadyRead(200);
    *address = QString::fromUtf8(bus.readLine()).trimmed();
    if (address->isEmpty())
        return QStringLiteral("dbus-daemon printed no address");
    return {};
}

// Ends each process still running: asked first, killed when it does not go.
inline void stopProcesses(std::initializer_list<QProcess *> processes)
{
    for (QProcess *process : processes) {
        if (process->state() == QProcess::NotRunning)
            continue;
        process->terminate();
        if (!process->waitForFinished(5000)) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
}

} // namespace zephyrola::test
