#include "base/RegularFile.h"

#include "base/HugePages.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zephyrola::RegularFile {

bool exists(const QString &path)
{
    struct stat st
    {
    };
    return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &st) == 0 &&
           S_ISREG(st.st_mode);
}

int openDescriptor(const QString &path)
{
    if (path.isEmpty())
        return -1;
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer for ever.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    // Reads of a regular file never block anyway; clear the flag so nothing downstream sees it.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

bool open(QFile &file, const QString &path)
{
    const int fd = openDescriptor(path);
    if (fd < 0)
        return false;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

std::optional<QByteArray> read(const QString &path, qint64 maxBytes, QString *problem)
{
    const auto fail = [problem](const char *why) -> std::optional<QByteArray> {
        if (problem)
            *problem = QString::fromLatin1(why);
        return std::nullopt;
    };
    QFile file;
    if (!open(file, path))
        return fail("not a readable regular file");
    if (file.size() > maxBytes)
        return fail("larger than the limit");
    // A buffer of the file's size (one of the limit would be fresh memory every time, faulted in
    // page by page); a file that grows meanwhile is read on, never past the limit.
    const qint64 expected = file.size();
    QByteArray bytes(expected + 1, Qt::Uninitialized);
    adviseHugePages(bytes.data(), size_t(bytes.size()));
    const qint64 got = file.read(bytes.data(), bytes.size());
    bytes.truncate(std::max<qint64>(got, 0));
    if (bytes.size() > expected)
        bytes += file.read(maxBytes + 1 - bytes.size());
    if (bytes.size() > maxBytes)
        return fail("larger than the limit");
    if (file.error() != QFileDevice::NoError)
        return fail("read error");
    return bytes;
}

} // namespace zephyrola::RegularFile
