#include "editor/WorkFolder.h"

#include "editor/AtomicFile.h"
#include "editor/ProcessMark.h"
#include "themes/ThemePackage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zephyrola {

namespace {

const QString kOwnerSuffix = QStringLiteral(".owner");

bool fail(QString *problem, const QString &why)
{
    if (problem)
        *problem = why;
    return false;
}

QString named(const QString &root)
{
    return QStringLiteral("the editor's work folder ") + root;
}

// The folder at `root` itself (never through a link), or -1.
int openFolder(const QString &root)
{
    return ::open(QFile::encodeName(root).constData(),
                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

} // namespace

bool WorkFolder::makePrivateRoot(const QString &root, QString *problem)
{
    QDir().mkpath(QFileInfo(root).absolutePath());
    const QByteArray path = QFile::encodeName(root);
    // A second round after a folder open to others was taken away, a third when another process
    // of this user made the fresh one meanwhile.
    bool replaced = false;
    for (int round = 0; round < 3; ++round) {
        if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
            return fail(problem, named(root) + QStringLiteral(" cannot be made: ") +
                                     QString::fromLocal8Bit(std::strerror(errno)));
        const int fd = openFolder(root);
        if (fd < 0) {
            if (errno == ENOENT)
                continue;
            return fail(problem, named(root) + QStringLiteral(" is not a folder"));
        }
        struct stat info
        {
        };
        if (::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode)) {
            ::close(fd);
            return fail(problem, named(root) + QStringLiteral(" is not a folder"));
        }
        if (info.st_uid != ::geteuid()) {
            ::close(fd);
            return fail(problem, named(root) + QStringLiteral(" belongs to another user"));
        }
        if ((info.st_mode & 077) == 0) {
            // Ours and closed to others; a umask may have left us without every right.
            const bool usable = (info.st_mode & 0700) == 0700 || ::fchmod(fd, 0700) == 0;
            ::close(fd);
            if (!usable)
                return fail(problem, named(root) + QStringLiteral(" cannot be used"));
            return true;
        }
        ::close(fd);
        if (replaced)
            return fail(problem,
                        named(root) + QStringLiteral(" is open to other users and cannot be "
                                                     "replaced"));
        // Ours but open to others: what is in it may have been read or put there by them. It
        // holds nothing of the user's (unpacked copies only), so a fresh folder takes its place.
        ThemePackage::makeRemovable(root);
        QDir(root).removeRecursively();
        replaced = true;
    }
    return fail(problem, named(root) + QStringLiteral(" cannot be made"));
}

std::shared_ptr<WorkFolder> WorkFolder::create(const QString &root, QString *problem)
{
    if (!makePrivateRoot(root, problem))
        return nullptr;
    const QString path =
        root + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // The mark comes first: a sweep never sees this folder without its owner.
    if (!AtomicFile::write(path + kOwnerSuffix, ProcessMark::current().toUtf8())) {
        fail(problem, named(root) + QStringLiteral(" is not writable"));
        return nullptr;
    }
    if (!QDir().mkdir(path)) {
        QFile::remove(path + kOwnerSuffix);
        fail(problem, named(root) + QStringLiteral(" is not writable"));
        return nullptr;
    }
    return std::shared_ptr<WorkFolder>(new WorkFolder(path));
}

WorkFolder::~WorkFolder()
{
    remove(m_path);
}

void WorkFolder::remove(const QString &folder)
{
    // Unpacked folders may hold folders without write access: made removable first.
    ThemePackage::makeRemovable(folder);
    // Another sweep may be removing the same folder: each entry the other took first fails here,
    // and a removal that failed anywhere leaves the folder itself. Going again takes what is left.
    for (int pass = 0; pass < 5; ++pass) {
        if (QDir(folder).removeRecursively())
            break;
    }
    QFile::remove(folder + kOwnerSuffix);
}

void WorkFolder::removeAbandoned(const QString &root)
{
    // Nothing to sweep where there is no root; one open to others is replaced whole, and one
    // that is not this user's is left alone.
    struct stat info
    {
    };
    if (::lstat(QFile::encodeName(root).constData(), &info) != 0 || !makePrivateRoot(root))
        return;
    const QDir dir(root);
    const auto ownerRuns = [&](const QString &name) {
        QFile mark(dir.filePath(name + kOwnerSuffix));
        return mark.open(QIODevice::ReadOnly) &&
               ProcessMark::isRunning(QString::fromUtf8(mark.read(64)));
    };
    const QFileInfoList folders =
        dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo &folder : folders) {
        if (!ownerRuns(folder.fileName()))
            remove(folder.absoluteFilePath());
    }
    const QFileInfoList marks = dir.entryInfoList({QLatin1Char('*') + kOwnerSuffix},
                                                  QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo &mark : marks) {
        const QString name = mark.fileName().chopped(kOwnerSuffix.size());
        if (!QFileInfo(dir.filePath(name)).isDir() && !ownerRuns(name))
            QFile::remove(mark.absoluteFilePath());
    }
}

} // namespace zephyrola
