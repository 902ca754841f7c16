#pragma once

#include "core/EmulatorDiscovery.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTest>

#include <signal.h>

namespace zephyrola::test {

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(bytes) == bytes.size();
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Writes an executable /bin/sh script.
inline bool writeScript(const QString &path, const QString &body)
{
    if (!writeFile(path, ("#!/bin/sh\n" + body).toUtf8()))
        return false;
    return QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner |
                                           QFileDevice::ExeUser);
}

// Quotes a path for a /bin/sh script written by a test.
inline QString shellQuoted(const QString &text)
{
    QString quoted = text;
    quoted.replace('\'', QStringLiteral("'\\''"));
    return '\'' + quoted + '\'';
}

// Runs a real tool to completion (making fixtures), with a time limit; true on exit status 0.
inline bool runTool(const QString &program, const QStringList &arguments, int timeoutMs = 60000)
{
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        return false;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(5000);
        qWarning().noquote() << program << "did not finish";
        return false;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning().noquote() << program << arguments.join(' ') << process.readAll();
        return false;
    }
    return true;
}

// Every run recorded by a stub: one list of arguments per run, in order. A stub appends each
// argument on its own line and closes a run with a line holding only "--end--".
inline QList<QStringList> recordedRuns(const QString &logPath)
{
    QList<QStringList> runs;
    QStringList current;
    const QStringList lines = QString::fromUtf8(readFile(logPath)).split('\n');
    for (const QString &line : lines) {
        if (line == u"--end--") {
            runs << current;
            current.clear();
        } else if (!line.isEmpty() || !current.isEmpty()) {
            current << line;
        }
    }
    return runs;
}

inline bool processExists(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(pid), 0) == 0;
}

// A launch environment that finds emulators only in the test's library at root: no resource
// folder and none of the machine's installed emulators.
inline LaunchEnvironment libraryOnlyLaunchEnvironment(const QString &root)
{
    LaunchEnvironment environment;
    environment.libraryRoot = root;
    environment.resourceFolder.clear();
    environment.systemMAMEExecutables.clear();
    environment.systemAresExecutables.clear();
    return environment;
}

} // namespace zephyrola::test
