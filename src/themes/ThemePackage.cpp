#include "ThemePackage.h"

#include "ThemeLoader.h"
#include "ToolRun.h"
#include "ZipInspector.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace zephyrola {

namespace {

// Everything unzip wrote must be plain files and folders inside the limits. Owner access is
// restored first (an archive may carry folders without any permission), so every folder can be
// checked, read and removed later.
bool checkUnpacked(const QString &folder, const ThemePackage::Limits &limits, int depth,
                   int &entries, qint64 &bytes)
{
    if (depth > 64)
        return false;
    QFile::setPermissions(folder, QFile::permissions(folder) | QFile::ReadOwner |
                                      QFile::WriteOwner | QFile::ExeOwner);
    const QFileInfoList list = QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden |
                                                          QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &info : list) {
        if (info.isSymLink() || (!info.isFile() && !info.isDir()))
            return false;
        if (++entries > limits.maxEntries)
            return false;
        if (info.isDir()) {
            if (!checkUnpacked(info.absoluteFilePath(), limits, depth + 1, entries, bytes))
                return false;
            continue;
        }
        QFile::setPermissions(info.absoluteFilePath(),
                              info.permissions() | QFile::ReadOwner | QFile::WriteOwner);
        bytes += info.size();
        if (bytes > limits.maxUnpackedBytes)
            return false;
    }
    return true;
}

void makeRemovable(const QString &folder, int depth)
{
    if (depth > 64)
        return;
    QFile::setPermissions(folder, QFile::permissions(folder) | QFile::ReadOwner |
                                      QFile::WriteOwner | QFile::ExeOwner);
    const QFileInfoList list =
        QDir(folder).entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo &info : list) {
        if (!info.isSymLink())
            makeRemovable(info.absoluteFilePath(), depth + 1);
    }
}

} // namespace

void ThemePackage::makeRemovable(const QString &folder)
{
    zephyrola::makeRemovable(folder, 0);
}

ThemePackage::Extraction ThemePackage::extract(const QString &package, const QString &destFolder)
{
    const ThemeLoader::Options options = ThemeLoader::options();
    return extract(package, destFolder,
                   {options.maxUnpackedBytes, options.maxEntries, options.unzipTimeoutMs});
}

ThemePackage::Extraction ThemePackage::extract(const QString &package, const QString &destFolder,
                                               const Limits &limits)
{
    Extraction result;
    const ZipInspector inspection =
        ZipInspector::inspect(package, limits.maxUnpackedBytes, limits.maxEntries);
    if (!inspection.ok) {
        result.status = Extraction::refused;
        result.problem = inspection.problem;
        return result;
    }
    QString unzip = QStringLiteral("/usr/bin/unzip");
    if (!QFileInfo(unzip).isExecutable())
        unzip = QStandardPaths::findExecutable(QStringLiteral("unzip"));
    if (unzip.isEmpty()) {
        result.problem = QStringLiteral("unzip not found");
        return result;
    }
    const ToolRun run = ToolRun::run(
        unzip,
        {QStringLiteral("-qq"), QStringLiteral("-o"), package, QStringLiteral("-d"), destFolder},
        limits.timeoutMs, false, limits.maxUnpackedBytes);
    if (!run.succeeded()) {
        result.problem =
            run.timedOut ? QStringLiteral("unzip timed out") : QStringLiteral("unzip failed");
        makeRemovable(destFolder);
        return result;
    }
    int entries = 0;
    qint64 bytes = 0;
    if (!checkUnpacked(destFolder, limits, 0, entries, bytes)) {
        result.problem = QStringLiteral("unpacked content not acceptable");
        makeRemovable(destFolder);
        return result;
    }
    result.status = Extraction::extracted;
    return result;
}

} // namespace zephyrola
