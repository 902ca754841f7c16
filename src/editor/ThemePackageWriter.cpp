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
#include <cerrno>
#include <cstring>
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

// Removes what a save left: its folder (with zip's scratch file and the half-written archive in
// it), or the archive file saves once left on its own.
void removeTemporary(const QFileInfo &entry)
{
    if (entry.isDir()) {
        ThemePackage::makeRemovable(entry.absoluteFilePath());
        QDir(entry.absoluteFilePath()).removeRecursively();
    } else {
        QFile::remove(entry.absoluteFilePath());
    }
}

// The saves' leftovers among the hidden entries of `folder` matching `pattern` whose owner no
// longer runs (links are never taken for one).
void removeDeadOnes(const QString &folder, const QString &pattern)
{
    const QFileInfoList hidden = QDir(folder).entryInfoList(
        {pattern}, QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoSymLinks |
                       QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : hidden) {
        const auto owner = savingOwner(entry.fileName());
        if (owner && !ProcessMark::isRunning(*owner))
            removeTemporary(entry);
    }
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
    removeDeadOnes(info.absolutePath(),
                   QStringLiteral(".") + info.fileName() + kSavingTag + QLatin1Char('*'));
}

void ThemePackageWriter::removeDeadTemporaries(const QString &themesFolder)
{
    removeDeadOnes(themesFolder, QStringLiteral(".*") + kSavingTag + QLatin1Char('*'));
}

QString ThemePackageWriter::temporaryFor(const QString &package)
{
    return AtomicFile::temporaryNameBeside(package,
                                           QStringLiteral("saving-") + ProcessMark::current());
}

QString ThemePackageWriter::replacedFile(const QString &package)
{
    const QFileInfo info(package);
    // The real file in its real folder, whatever links lead there.
    const QString real = info.canonicalFilePath();
    return real.isEmpty() ? info.absoluteFilePath() : real;
}

QString ThemePackageWriter::changedOnDiskProblem()
{
    return QStringLiteral("the package has changed on disk since it was opened");
}

bool ThemePackageWriter::repack(const QString &folder, const QString &package,
                                const ThemePackage::Limits &limits, QString *problem)
{
    return repack(folder, package, limits, Options(), problem, nullptr);
}

bool ThemePackageWriter::repack(const QString &folder, const QString &package,
                                const ThemePackage::Limits &limits, const Options &opts,
                                QString *problem, Known *known)
{
    QStringList files;
    if (!filesToPack(folder, files))
        return fail(problem, QStringLiteral("the theme folder holds a link or a special file"));
    if (files.isEmpty())
        return fail(problem, QStringLiteral("nothing to pack"));
    const QString target = replacedFile(package);
    // A package someone else changed since it was read is theirs now: it is never replaced.
    const auto changedOnDisk = [&] {
        if (!known || known->state.sameAs(target))
            return false;
        known->changedOnDisk = true;
        return true;
    };
    if (changedOnDisk())
        return fail(problem, changedOnDiskProblem());
    if (QFileInfo(package).isSymLink() && !QFileInfo::exists(package))
        return fail(problem, QStringLiteral("the package is a link to nothing"));
    removeStaleTemporaries(target);

    // Everything of this save lies in one private folder beside the package (on its disk, so the
    // archive is renamed into place): zip's scratch file too, so that a save killed at any moment
    // leaves nothing but this folder, which the next save or listing removes.
    const QString work = temporaryFor(target);
    if (::mkdir(QFile::encodeName(work).constData(), 0700) != 0)
        return fail(problem, QStringLiteral("no folder for the save beside the package: ") +
                                 QString::fromLocal8Bit(std::strerror(errno)));
    const QString temp = work + QStringLiteral("/package.zip");
    const auto discard = [&](const QString &why) {
        removeTemporary(QFileInfo(work));
        return fail(problem, why);
    };
    const Run zip =
        runTool(program(opts.zipProgram, "zip"),
                {QStringLiteral("-r"), QStringLiteral("-q"), QStringLiteral("-X"),
                 QStringLiteral("-y"), QStringLiteral("-n"), kStoredSuffixes, QStringLiteral("-b"),
                 work, temp, QStringLiteral("."), QStringLiteral("-x"), QStringLiteral(".*"),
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

    takePermissions(temp, target);
    const PackageState saved = known ? PackageState::of(temp) : PackageState();
    // Asked again at the last moment: packing takes a while, and a sync may land meanwhile.
    if (changedOnDisk())
        return discard(changedOnDiskProblem());
    QString error;
    if (!AtomicFile::replace(temp, target, &error))
        return discard(error);
    removeTemporary(QFileInfo(work));
    if (known)
        known->state = saved;
    return true;
}

} // namespace zephyrola
