#include "editor/ThemePackageWriter.h"

#include "base/ChildProcess.h"
#include "editor/AtomicFile.h"
#include "editor/ProcessMark.h"
#include "themes/ZipInspector.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace zephyrola {

namespace {

QString program(const QString &chosen, const char *name)
{
    if (!chosen.isEmpty())
        return chosen;
    const QString standard = QStringLiteral("/usr/bin/") + QLatin1String(name);
    if (QFileInfo(standard).isExecutable())
        return standard;
    return QStandardPaths::findExecutable(QLatin1String(name));
}

struct Run
{
    bool ok = false;
    QByteArray output;
};

Run runTool(const QString &programPath, const QStringList &arguments, const QString &folder,
            int timeoutMs, bool captureOutput)
{
    Run run;
    if (programPath.isEmpty())
        return run;
    QProcess process;
    process.setProgram(programPath);
    process.setArguments(arguments);
    if (!folder.isEmpty())
        process.setWorkingDirectory(folder);
    process.setStandardErrorFile(QProcess::nullDevice());
    if (!captureOutput)
        process.setStandardOutputFile(QProcess::nullDevice());
    // zip and unzip end with the program: a killed front end leaves no packing behind.
    ChildProcess::Options childOptions;
    childOptions.endWithParent = true;
    ChildProcess::configure(process, childOptions);
    const ChildProcess::Outcome outcome = ChildProcess::run(process, timeoutMs);
    if (outcome != ChildProcess::Outcome::finished)
        return run;
    if (captureOutput)
        run.output = process.readAllStandardOutput();
    run.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return run;
}

bool collect(const QString &root, const QString &prefix, int depth, QStringList &files)
{
    if (depth > 64)
        return false;
    const QFileInfoList list =
        QDir(root + prefix)
            .entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &info : list) {
        const QString relative = prefix.isEmpty() ? info.fileName() : prefix + info.fileName();
        if (depth == 0 &&
            (relative.startsWith(u'.') || relative.startsWith(QLatin1String("__MACOSX"))))
            continue;
        if (info.isSymLink() || (!info.isFile() && !info.isDir()))
            return false;
        if (info.isDir()) {
            if (!collect(root, relative + u'/', depth + 1, files))
                return false;
            continue;
        }
        files.append(relative);
    }
    return true;
}

// Pictures and clips are compressed already: zip stores them as they are instead of spending
// most of a save trying to deflate them.
const QString kStoredSuffixes = QStringLiteral(
    ".png:.PNG:.jpg:.JPG:.jpeg:.JPEG:.gif:.GIF:.swf:.SWF:.mp4:.MP4:.m4v:.M4V:.mov:.MOV:.flv:.FLV");

const QString kSavingTag = QStringLiteral(".saving-");

// The owner mark in the name of a save's temporary (".<package>.saving-<mark>-<random>"); empty
// for a name that is not one, or one written before temporaries carried their owner.
std::optional<QString> savingOwner(const QString &fileName)
{
    const qsizetype tag = fileName.indexOf(kSavingTag);
    if (!fileName.startsWith(u'.') || tag < 0 ||
        !fileName.left(tag).endsWith(QLatin1String(".zip"), Qt::CaseInsensitive))
        return std::nullopt;
    const QString rest = fileName.mid(tag + kSavingTag.size());
    const qsizetype dash = rest.lastIndexOf(u'-');
    return dash < 0 ? QString() : rest.left(dash);
}

// The umask of this process, read without changing it (umask() would, for every thread).
mode_t currentUmask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return mode_t(mask & 0777);
            }
        }
    }
    return 022;
}

// The new archive gets the permissions of the package it replaces and, where the user may set
// it, its group (zip makes its archive readable by the owner only). A new package gets the usual
// permissions of a new file.
void takePermissions(const QString &archive, const QString &package)
{
    const QByteArray path = QFile::encodeName(archive);
    struct stat old
    {
    };
    if (::stat(QFile::encodeName(package).constData(), &old) != 0) {
        ::chmod(path.constData(), 0666 & ~currentUmask());
        return;
    }
    // Not a member of that group: the archive keeps ours.
    [[maybe_unused]] const int ignored = ::chown(path.constData(), uid_t(-1), old.st_gid);
    ::chmod(path.constData(), old.st_mode & 0777);
}

bool fail(QString *problem, const QString &why)
{
    if (problem)
        *problem = why;
    return false;
}

} // namespace

bool ThemePackageWriter::filesToPack(const QString &folder, QStringList &files)
{
    files.clear();
    QString root = folder;
    if (!root.endsWith(u'/'))
        root += u'/';
    if (!collect(root, QString(), 0, files))
        return false;
    std::sort(files.begin(), files.end());
    return true;
}

void ThemePackageWriter::removeStaleTemporaries(const QString &package)
{
    const QFileInfo info(package);
    const QString pattern = QStringLiteral(".") + info.fileName() + QStringLiteral(".saving-*");
    const QFileInfoList stale =
        QDir(info.absolutePath())
            .entryInfoList({pattern}, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QFileInfo &entry : stale) {
        const auto owner = savingOwner(entry.fileName());
        if (owner && !ProcessMark::isRunning(*owner))
            QFile::remove(entry.absoluteFilePath());
    }
}

void ThemePackageWriter::removeDeadTemporaries(const QString &themesFolder)
{
    const QFileInfoList hidden =
        QDir(themesFolder)
            .entryInfoList({QStringLiteral(".*") + kSavingTag + QLatin1Char('*')},
                           QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QFileInfo &entry : hidden) {
        const auto owner = savingOwner(entry.fileName());
        if (owner && !ProcessMark::isRunning(*owner))
            QFile::remove(entry.absoluteFilePath());
    }
}

QString ThemePackageWriter::temporaryFor(const QString &package)
{
    return AtomicFile::temporaryNameBeside(package,
                                           QStringLiteral("saving-") + ProcessMark::current());
}

bool ThemePackageWriter::repack(const QString &folder, const QString &package,
                                const ThemePackage::Limits &limits, QString *problem)
{
    return repack(folder, package, limits, Options(), problem);
}

bool ThemePackageWriter::repack(const QString &folder, const QString &package,
                                const ThemePackage::Limits &limits, const Options &opts,
                                QString *problem)
{
    QStringList files;
    if (!filesToPack(folder, files))
        return fail(problem, QStringLiteral("the theme folder holds a link or a special file"));
    if (files.isEmpty())
        return fail(problem, QStringLiteral("nothing to pack"));
    removeStaleTemporaries(package);

    const QString temp = temporaryFor(package);
    const auto discard = [&](const QString &why) {
        QFile::remove(temp);
        return fail(problem, why);
    };
    // zip keeps its own scratch file in the temporary folder, so an interrupted run leaves
    // nothing but our temporary beside the package.
    const QString scratch = QDir::tempPath();
    const Run zip =
        runTool(program(opts.zipProgram, "zip"),
                {QStringLiteral("-r"), QStringLiteral("-q"), QStringLiteral("-X"),
                 QStringLiteral("-y"), QStringLiteral("-n"), kStoredSuffixes, QStringLiteral("-b"),
                 scratch, temp, QStringLiteral("."), QStringLiteral("-x"), QStringLiteral(".*"),
                 QStringLiteral("-x"), QStringLiteral("__MACOSX*")},
                folder, opts.timeoutMs, false);
    if (!zip.ok)
        return discard(QStringLiteral("zip failed"));
    const QFileInfo written(temp);
    if (!written.isFile() || written.isSymLink())
        return discard(QStringLiteral("zip wrote no archive"));
    if (!AtomicFile::sync(temp))
        return discard(QStringLiteral("the archive could not be flushed"));

    const ZipInspector inspection =
        ZipInspector::inspect(temp, limits.maxUnpackedBytes, limits.maxEntries);
    if (!inspection.ok)
        return discard(QStringLiteral("the new archive is not acceptable: ") + inspection.problem);
    const QString unzip = program(opts.unzipProgram, "unzip");
    if (!runTool(unzip, {QStringLiteral("-tqq"), temp}, QString(), opts.timeoutMs, false).ok)
        return discard(QStringLiteral("the new archive does not test intact"));
    const Run listing =
        runTool(unzip, {QStringLiteral("-Z1"), temp}, QString(), opts.timeoutMs, true);
    if (!listing.ok)
        return discard(QStringLiteral("the new archive cannot be listed"));
    QStringList stored;
    for (const QByteArray &line : listing.output.split('\n')) {
        if (!line.isEmpty() && !line.endsWith('/'))
            stored.append(QFile::decodeName(line));
    }
    std::sort(stored.begin(), stored.end());
    if (stored != files)
        return discard(QStringLiteral("the new archive does not hold the theme's files"));

    takePermissions(temp, package);
    QString error;
    if (!AtomicFile::replace(temp, package, &error))
        return discard(error);
    return true;
}

} // namespace zephyrola
