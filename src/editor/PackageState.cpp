/*
 * Records a package file's size and SHA-256 digest through one helper, readState, which opens
 * without blocking, refuses anything but a regular file and streams the bytes in 1 MiB blocks. of
 * and digestOf hash the whole file; sameAs reads again and compares, and skips hashing when the
 * size already differs from the recorded one.
 */
#include "editor/PackageState.h"

#include <QCryptographicHash>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zephyrola {

namespace {

// Reads the plain file at `path` (through links; a FIFO or device is refused without blocking):
// its size, and its digest when `withDigest`.
PackageState readState(const QString &path, bool withDigest, qint64 expectedBytes = -1)
{
    PackageState state;
    // O_NONBLOCK keeps open from waiting on a FIFO with no writer; the fstat check then refuses
    // it.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return state;
    struct stat info
    {
    };
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return state;
    }
    state.exists = true;
    state.bytes = qint64(info.st_size);
    // A size other than expectedBytes already proves a change, so the content is not hashed and
    // the digest stays empty.
    if (withDigest && (expectedBytes < 0 || expectedBytes == state.bytes)) {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        QByteArray block(1024 * 1024, Qt::Uninitialized);
        bool ok = true;
        for (;;) {
            const ssize_t n = ::read(fd, block.data(), size_t(block.size()));
            // A read interrupted by a signal is retried rather than taken as an error or the end
            // of the file.
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                ok = false;
            if (n <= 0)
                break;
            hash.addData(QByteArrayView(block.constData(), n));
        }
        // After a read error the partial hash is dropped and the digest stays empty, which sameAs
        // never accepts.
        if (ok)
            state.digest = hash.result();
    }
    ::close(fd);
    return state;
}

} // namespace

QByteArray PackageState::digestOf(const QString &path)
{
    return readState(path, true).digest;
}

PackageState PackageState::of(const QString &path)
{
    return readState(path, true);
}

bool PackageState::sameAs(const QString &path) const
{
    // Without a recorded digest there is nothing to compare, so a state taken from an unreadable
    // file never matches.
    if (!exists || digest.isEmpty())
        return false;
    const PackageState now = readState(path, true, bytes);
    return now.exists && now.bytes == bytes && now.digest == digest;
}

} // namespace zephyrola
