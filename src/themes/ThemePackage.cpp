/*
 * Unpacks a zip theme package into an empty folder, entry by entry, with libarchive, enforcing
 * byte, entry, processor-time and clock limits while writing. extract() first checks the
 * destination, which it never empties, then has ZipInspector check the archive with the same caps,
 * opens it and walks the headers. Each entry must be a plain file or folder whose name
 * safeComponents() keeps inside the destination; makeFolders() creates its parents, and its data
 * is copied in 64 KiB blocks. Every refusal or failure after the destination checks goes through
 * stop(), which empties the destination with emptyFolder(); makeRemovable() is the public entry to
 * the permission repair.
 */
#include "themes/ThemePackage.h"

#include "base/RegularFile.h"
#include "themes/ZipInspector.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QList>

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace zephyrola {

namespace {

// Processor time used by the calling thread, in milliseconds.
qint64 threadProcessorMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    // Seconds and nanoseconds of this thread's processor clock become whole milliseconds: 2 s and
    // 345678901 ns give 2345.
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Caps on a name: at most 32 folder levels and 255 bytes per component; kBlock is both the archive
// read size and the copy buffer.
constexpr int kMaxDepth = 32;
constexpr int kMaxComponent = 255;
constexpr qint64 kBlock = 64 * 1024;

struct ArchiveCloser
{
    void operator()(archive *a) const { archive_read_free(a); }
};

// The entry's name as folder components inside the destination, or nothing when it would leave
// it: absolute names, drive letters and ".." are refused; "\" counts as a separator, as on the
// systems where packages are made.
std::optional<QList<QByteArray>> safeComponents(QByteArray name)
{
    // Backslashes are turned into "/" first, so "..\x" is seen as ".." and refused like "../x".
    name.replace('\\', '/');
    if (name.isEmpty() || name.contains('\0') || name.startsWith('/'))
        return std::nullopt;
    QList<QByteArray> components;
    for (const QByteArray &part : name.split('/')) {
        // Empty parts from "//" or a trailing "/" and "." parts are dropped: "a//./b/" gives ["a",
        // "b"], and "./" gives an empty list.
        if (part.isEmpty() || part == ".")
            continue;
        if (part == ".." || part.size() > kMaxComponent)
            return std::nullopt;
        // A drive letter such as "C:" is refused only as the first component.
        if (components.isEmpty() && part.size() == 2 && part[1] == ':')
            return std::nullopt;
        components << part;
    }
    if (components.size() > kMaxDepth)
        return std::nullopt;
    return components;
}

// Creates the folders of `components` below `root`, counting those it makes in `created`; an
// existing folder is fine, anything else in the way (a file of that name) is not.
bool makeFolders(const QByteArray &root, const QList<QByteArray> &components, qsizetype count,
                 int &created)
{
    QByteArray path = root;
    for (qsizetype i = 0; i < count; ++i) {
        path += '/' + components.at(i);
        // Only folders mkdir really makes are counted; an existing one adds nothing.
        if (::mkdir(path.constData(), 0755) == 0) {
            ++created;
            continue;
        }
        struct stat st
        {
        };
        // lstat does not follow links, so a link to a folder standing in the path is refused
        // rather than walked through.
        if (errno != EEXIST || ::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            return false;
    }
    return true;
}

bool writeAll(int fd, const char *data, qint64 size)
{
    // write may take fewer bytes than asked or be interrupted; the loop resumes after the bytes
    // written and retries on EINTR.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

void makeRemovable(const QString &folder, int depth)
{
    // Recursion stops at 64 levels; links to folders are not followed, so a loop cannot recurse
    // forever.
    if (depth > 64)
        return;
    // Owner read, write and search are added to the folder before listing it, since a folder
    // without them cannot be listed or emptied.
    QFile::setPermissions(folder, QFile::permissions(folder) | QFile::ReadOwner |
                                      QFile::WriteOwner | QFile::ExeOwner);
    const QFileInfoList list =
        QDir(folder).entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo &info : list) {
        if (!info.isSymLink())
            makeRemovable(info.absoluteFilePath(), depth + 1);
    }
}

// Gives the owner full access below `folder`, then removes everything in it.
void emptyFolder(const QString &folder)
{
    QDir dir(folder);
    const QFileInfoList list =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &info : list) {
        // Permissions are granted before recursing so the subfolder can be listed, and rmdir
        // follows once it is empty; a link is removed as a link and its target is never touched.
        if (info.isDir() && !info.isSymLink()) {
            QFile::setPermissions(info.absoluteFilePath(), info.permissions() | QFile::ReadOwner |
                                                               QFile::WriteOwner | QFile::ExeOwner);
            emptyFolder(info.absoluteFilePath());
            dir.rmdir(info.fileName());
        } else {
            dir.remove(info.fileName());
        }
    }
}

} // namespace

void ThemePackage::makeRemovable(const QString &folder)
{
    zephyrola::makeRemovable(folder, 0);
}

ThemePackage::Extraction ThemePackage::extract(const QString &package, const QString &destination,
                                               const Limits &limits)
{
    Extraction result;
    // Keeps the counts gathered so far in the result, so a refusal still reports the bytes and
    // entries written before it.
    const auto stop = [&](Extraction::Status status, const QString &why) {
        result.status = status;
        result.problem = why;
        emptyFolder(destination);
        return result;
    };
    const auto refuse = [&](const QString &why) { return stop(Extraction::refused, why); };
    const auto fail = [&](const QString &why) { return stop(Extraction::failed, why); };
    // The work is bounded in this thread's processor time, the wait for the disk by the clock.
    const QDeadlineTimer deadline(limits.timeoutMs);
    const qint64 processorStart = threadProcessorMs();
    // Processor time is checked before the clock, so when both are exceeded the package is
    // refused, not just stopped.
    const auto overTime = [&]() -> std::optional<Extraction::Status> {
        if (threadProcessorMs() - processorStart > limits.processorMs)
            return Extraction::refused;
        if (deadline.hasExpired())
            return Extraction::stopped;
        return std::nullopt;
    };

    // Checks of the destination itself never empty it: it may not be ours.
    const auto decline = [&](const QString &why) {
        result.problem = why;
        return result;
    };
    const QFileInfo destInfo(destination);
    // isSymLink comes first because exists() follows a link; a link even to a real folder is
    // declined.
    if (destInfo.isSymLink() || (destInfo.exists() && !destInfo.isDir()))
        return decline(QStringLiteral("destination is not a folder"));
    if (!QDir().mkpath(destination))
        return decline(QStringLiteral("cannot create the destination"));
    // Only an empty destination is used, so emptying it on refusal can never remove files that
    // were there before.
    if (!QDir(destination)
             .isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        return decline(QStringLiteral("destination is not empty"));

    const ZipInspector inspection =
        ZipInspector::inspect(package, limits.maxUnpackedBytes, limits.maxEntries);
    if (!inspection.ok)
        return refuse(inspection.problem);

    const int fd = RegularFile::openDescriptor(package);
    if (fd < 0)
        return refuse(QStringLiteral("not a readable regular file"));
    std::unique_ptr<archive, ArchiveCloser> reader(archive_read_new());
    // Zip only, read through its central directory as unzip does.
    archive_read_support_format_zip_seekable(reader.get());
    // The reader is freed before the descriptor is closed, the same order closeAll keeps.
    if (archive_read_open_fd(reader.get(), fd, size_t(kBlock)) != ARCHIVE_OK) {
        const QString why = QString::fromUtf8(archive_error_string(reader.get()));
        reader.reset();
        ::close(fd);
        return fail(QStringLiteral("not a zip archive: ") + why);
    }
    // Freed before the descriptor is closed.
    const auto closeAll = [&] {
        reader.reset();
        ::close(fd);
    };

    const QByteArray root = QFile::encodeName(QDir(destination).absolutePath());
    QByteArray buffer(kBlock, Qt::Uninitialized);
    for (;;) {
        archive_entry *entry = nullptr;
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        // Warnings are accepted; only ARCHIVE_FAILED and ARCHIVE_FATAL end the unpacking.
        if (status < ARCHIVE_WARN) {
            const QString why = QString::fromUtf8(archive_error_string(reader.get()));
            closeAll();
            return fail(QStringLiteral("broken archive: ") + why);
        }
        // Every header counts as one entry before its type or name is checked, including names
        // that are later skipped.
        if (++result.entries > limits.maxEntries) {
            closeAll();
            return refuse(QStringLiteral("too many entries"));
        }
        if (const auto over = overTime()) {
            closeAll();
            return stop(*over, QStringLiteral("unpacking took too long"));
        }
        const char *utf8 = archive_entry_pathname_utf8(entry);
        // When libarchive gives no UTF-8 name, the raw name bytes are used instead.
        const QByteArray name(utf8 ? utf8 : archive_entry_pathname(entry));
        if (archive_entry_is_encrypted(entry)) {
            closeAll();
            return refuse(QStringLiteral("encrypted entry ") + QString::fromUtf8(name));
        }
        const auto type = archive_entry_filetype(entry);
        if (archive_entry_hardlink(entry) || archive_entry_symlink(entry) ||
            (type != AE_IFREG && type != AE_IFDIR)) {
            closeAll();
            return refuse(QStringLiteral("not a plain file or folder: ") + QString::fromUtf8(name));
        }
        const auto components = safeComponents(name);
        if (!components) {
            closeAll();
            return refuse(QStringLiteral("unsafe name ") + QString::fromUtf8(name));
        }
        if (components->isEmpty())
            continue;
        // Folders a path runs through count as entries too: they are written all the same.
        const bool folder = type == AE_IFDIR;
        int created = 0;
        // For a file only the parent folders are made: "a/b/c.png" creates "a" and "a/b"; a folder
        // entry creates all of its components.
        if (!makeFolders(root, *components, components->size() - (folder ? 0 : 1), created)) {
            closeAll();
            return refuse(QStringLiteral("cannot create folder for ") + QString::fromUtf8(name));
        }
        // The folder's own component was already counted at its header, so it is subtracted once;
        // "a/b/c.png" in an empty destination adds 1 at the header and 2 here, 3 in all.
        result.entries += qMax(0, created - (folder ? 1 : 0));
        if (result.entries > limits.maxEntries) {
            closeAll();
            return refuse(QStringLiteral("too many entries"));
        }
        if (folder)
            continue;
        // Names already written may come again (unzip overwrites); a folder or anything but a
        // plain file of that name is refused (O_NOFOLLOW, O_EXCL would be too strict).
        const QByteArray path = root + '/' + components->join('/');
        struct stat st
        {
        };
        // An existing regular file of the same name is overwritten through O_TRUNC; a folder, link
        // or other type is refused, and O_NOFOLLOW still refuses a link that appears between lstat
        // and open.
        if (::lstat(path.constData(), &st) == 0 && !S_ISREG(st.st_mode)) {
            closeAll();
            return refuse(QStringLiteral("name taken by a folder: ") + QString::fromUtf8(name));
        }
        const int out =
            ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (out < 0) {
            closeAll();
            return refuse(QStringLiteral("cannot write ") + QString::fromUtf8(name));
        }
        // An entry may not grow past the size it declares: a lie is caught after that many
        // bytes, not at the end of the entry.
        const qint64 declared =
            archive_entry_size_is_set(entry) ? qint64(archive_entry_size(entry)) : -1;
        // A declared size of -1 means none is known, and then only the overall byte cap applies to
        // this entry.
        qint64 entryBytes = 0;
        for (;;) {
            const la_ssize_t n = archive_read_data(reader.get(), buffer.data(), size_t(kBlock));
            if (n == 0)
                break;
            QString why;
            Extraction::Status status = Extraction::refused;
            if (n < 0)
                why = QStringLiteral("broken entry ") + QString::fromUtf8(name) +
                      QStringLiteral(": ") + QString::fromUtf8(archive_error_string(reader.get()));
            else if (declared >= 0 && n > declared - entryBytes)
                why = QStringLiteral("entry larger than it declares: ") + QString::fromUtf8(name);
            else if (n > limits.maxUnpackedBytes - result.bytesWritten)
                why = QStringLiteral("unpacked size over the limit");
            else if (!writeAll(out, buffer.constData(), n))
                why = QStringLiteral("cannot write ") + QString::fromUtf8(name);
            else if (const auto over = overTime()) {
                status = *over;
                why = QStringLiteral("unpacking took too long");
            }
            if (!why.isEmpty()) {
                ::close(out);
                closeAll();
                return stop(status, why);
            }
            result.bytesWritten += n;
            entryBytes += n;
        }
        // close can report write errors that were delayed, and those count as a failure to write.
        if (::close(out) != 0) {
            closeAll();
            return fail(QStringLiteral("cannot write ") + QString::fromUtf8(name));
        }
    }
    // Only here is the status set to extracted; every earlier return carries refused, failed or
    // stopped.
    closeAll();
    result.status = Extraction::extracted;
    return result;
}

} // namespace zephyrola
