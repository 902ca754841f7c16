/*
 * Test helpers that build and inspect theme packages on disk: solid-colour images in memory, byte
 * writes and reads, SHA-256 hashes and runs of outside programs. The package builders write their
 * files into a sibling ".src" folder, zip that folder with the system zip through runProgram, then
 * delete it. The readers list and extract packages with unzip. Each builder first clears any old
 * zip and source folder, so a repeated call starts fresh.
 */
#pragma once

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

namespace zephyrola::test {

// Fills the whole ARGB32 image with one colour, then encodes it in the given format into memory
// through a QBuffer.
inline QByteArray imageBytes(int width, int height, const char *format = "PNG",
                             QColor colour = Qt::red)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

inline bool writeBytes(const QString &path, const QByteArray &bytes)
{
    // Parent folders are made first, so a relative name with subfolders can be written.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // True only when the open succeeds and every byte is written; a short write counts as a
    // failure.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

inline QByteArray readBytes(const QString &path)
{
    QFile file(path);
    // A missing or unreadable file gives empty bytes, so fileHash then hashes the empty input
    // instead of failing.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline QByteArray fileHash(const QString &path)
{
    return QCryptographicHash::hash(readBytes(path), QCryptographicHash::Sha256).toHex();
}

// Runs a real program and gives its standard output, or nothing when it did not exit with 0.
inline std::optional<QByteArray> runProgram(const QString &program, const QStringList &arguments,
                                            const QString &folder = QString())
{
    QProcess process;
    if (!folder.isEmpty())
        process.setWorkingDirectory(folder);
    process.start(program, arguments);
    // A wait longer than 60000 ms, a crash or a non-zero exit code each give nullopt.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return std::nullopt;
    return process.readAllStandardOutput();
}

// Writes `files` (relative path -> bytes) into a fresh folder and zips it with the real zip into
// `zipPath`.
inline bool makePackage(const QString &zipPath, const QMap<QString, QByteArray> &files)
{
    const QString source = zipPath + QStringLiteral(".src");
    // Leftovers from an earlier run would otherwise end up in the package.
    QDir(source).removeRecursively();
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        if (!writeBytes(source + QLatin1Char('/') + it.key(), it.value()))
            return false;
    }
    QDir().mkpath(QFileInfo(zipPath).absolutePath());
    // zip adds to an archive that already exists, so the old one is removed for the package to
    // hold only these files.
    QFile::remove(zipPath);
    // Zipping "." from inside the source folder keeps the stored names relative; -X leaves out
    // extra file attributes.
    const bool ok = runProgram(QStringLiteral("zip"),
                               {QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("-X"),
                                zipPath, QStringLiteral(".")},
                               source)
                        .has_value();
    // The source folder goes whether or not zip succeeded.
    QDir(source).removeRecursively();
    return ok;
}

// A package whose only file is a theme XML `bytes` long at `xmlName`: `head`, then `unit` over and
// over, then `tail`. Written piece by piece, so the test itself stays small in memory.
inline bool makeLargeXmlPackage(const QString &zipPath, const QString &xmlName, qint64 bytes,
                                const QByteArray &head, const QByteArray &unit,
                                const QByteArray &tail = QByteArray())
{
    const QString source = zipPath + QStringLiteral(".src");
    QDir(source).removeRecursively();
    const QString xml = source + QLatin1Char('/') + xmlName;
    QDir().mkpath(QFileInfo(xml).absolutePath());
    QFile file(xml);
    if (!file.open(QIODevice::WriteOnly) || file.write(head) != head.size())
        return false;
    QByteArray block;
    while (block.size() < 1024 * 1024)
        block += unit;
    // Example: bytes 10485760 with an 8-byte head and an 8-byte tail leaves 10485744 body bytes,
    // written block by block. The last piece may cut a unit short. When head and tail already
    // reach bytes, no body is written.
    qint64 left = bytes - head.size() - tail.size();
    while (left > 0) {
        const qint64 n = qMin<qint64>(left, block.size());
        if (file.write(block.constData(), n) != n)
            return false;
        left -= n;
    }
    if (file.write(tail) != tail.size())
        return false;
    // Closing flushes the file before zip reads it.
    file.close();
    QDir().mkpath(QFileInfo(zipPath).absolutePath());
    QFile::remove(zipPath);
    const bool ok = runProgram(QStringLiteral("zip"),
                               {QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("-X"),
                                zipPath, QStringLiteral(".")},
                               source)
                        .has_value();
    QDir(source).removeRecursively();
    return ok;
}

// The stored names of a package's files, sorted (folders left out).
inline QStringList packageListing(const QString &zipPath)
{
    // -Z1 prints one stored name per line.
    const auto output = runProgram(QStringLiteral("unzip"), {QStringLiteral("-Z1"), zipPath});
    if (!output)
        return {QStringLiteral("<unreadable>")};
    QStringList names;
    for (const QByteArray &line : output->split('\n')) {
        if (!line.isEmpty() && !line.endsWith('/'))
            names << QString::fromUtf8(line);
    }
    names.sort();
    return names;
}

inline QByteArray packageFile(const QString &zipPath, const QString &name)
{
    // -p sends the named file's bytes to standard output; any failure gives empty bytes.
    return runProgram(QStringLiteral("unzip"), {QStringLiteral("-p"), zipPath, name})
        .value_or(QByteArray());
}

// An executable shell script standing in for an outside program.
inline QString writeScript(const QString &path, const QByteArray &body)
{
    writeBytes(path, "#!/bin/sh\n" + body);
    // The result of the write is not checked; only owner execute is added to the current
    // permissions.
    QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner);
    return path;
}

inline QString themesFolder(const QString &system)
{
    return QDir::homePath() + QStringLiteral("/Zephyrola/Media/") + system +
           QStringLiteral("/Themes");
}

} // namespace zephyrola::test
