/*
 * Helpers for tests that touch the file system: they make PNG bytes in memory, write files with
 * their folders, run external programs such as zip, and list a folder tree so that two listings
 * can show whether anything changed.
 */
#pragma once

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace zephyrola::test {

inline QByteArray pngBytes(int width = 10, int height = 10)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    // Creates any missing parent folders first. The write counts as done only when every byte was
    // written.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Runs a real program in `folder` and reports whether it exited with 0.
inline bool runIn(const QString &folder, const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    // Error output passes through to the test log, and normal output is thrown away.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    // Gives up after 60 seconds. A timeout, a crash or a non-zero exit code all return false.
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// Zips everything in `source` with the real zip into `zipPath` (replacing it).
inline bool zipFolder(const QString &source, const QString &zipPath)
{
    QDir().mkpath(QFileInfo(zipPath).absolutePath());
    // Removes the old archive because zip adds to an existing one instead of replacing it. Run
    // inside `source`, "." stores relative paths.
    QFile::remove(zipPath);
    return runIn(source, QStringLiteral("zip"),
                 {QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("-X"), zipPath,
                  QStringLiteral(".")});
}

// Path, size and modification time of every file and folder below `root`, except under `skip`.
inline QStringList snapshot(const QString &root, const QString &skip)
{
    QStringList lines;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // This is a plain prefix match, so skip "/a/b" also skips a sibling "/a/bc".
        if (path.startsWith(skip))
            continue;
        const QFileInfo info = it.fileInfo();
        lines << path + QLatin1Char(' ') + QString::number(info.size()) + QLatin1Char(' ') +
                     QString::number(info.lastModified().toMSecsSinceEpoch());
    }
    // Sorted so that two snapshots compare equal whatever order the iterator walked in.
    lines.sort();
    return lines;
}

} // namespace zephyrola::test
