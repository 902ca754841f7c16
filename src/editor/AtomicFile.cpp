/*
 * Writes a file so that readers see either the old contents or the complete new ones. The bytes go
 * to a hidden, randomly named file in the same folder, created exclusively, written fully and
 * flushed to disk. That file is then renamed over the target, and the folder is synced so the
 * rename lasts. On any failure the temporary file is removed and `error` names the failing step
 * with the system's message.
 */
#include "editor/AtomicFile.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace zephyrola {

namespace {

void setError(QString *error, const QString &what)
{
    if (error)
        *error = what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

QString AtomicFile::temporaryNameBeside(const QString &path, const QString &tag)
{
    const QFileInfo info(path);
    // A random 64-bit number in base 36 has at most 13 digits, so padding gives every name the
    // same length.
    const QString random =
        QString::number(QRandomGenerator::system()->generate64(), 36).rightJustified(13, u'0');
    // For "/d/a.txt" and tag "writing" this gives "/d/.a.txt.writing-" plus 13 characters, in the
    // same folder, so the rename never crosses filesystems.
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() + QLatin1Char('.') + tag +
           QLatin1Char('-') + random;
}

bool AtomicFile::sync(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

bool AtomicFile::replace(const QString &from, const QString &to, QString *error)
{
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
        setError(error, QStringLiteral("rename"));
        return false;
    }
    // A failed folder sync is ignored, since the rename has already happened.
    sync(QFileInfo(to).absolutePath());
    return true;
}

bool AtomicFile::write(const QString &path, const QByteArray &bytes, QString *error)
{
    const QString temp = temporaryNameBeside(path, QStringLiteral("writing"));
    const QByteArray tempName = QFile::encodeName(temp);
    const int fd =
        ::open(tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        setError(error, QStringLiteral("create"));
        return false;
    }
    qint64 done = 0;
    bool ok = true;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            setError(error, QStringLiteral("write"));
            ok = false;
            break;
        }
        done += n;
    }
    if (ok && ::fsync(fd) != 0) {
        setError(error, QStringLiteral("fsync"));
        ok = false;
    }
    // close runs even after a failure, but its error is recorded only when nothing failed before
    // it, so the first cause is kept.
    if (::close(fd) != 0 && ok) {
        setError(error, QStringLiteral("close"));
        ok = false;
    }
    if (ok && !replace(temp, path, error))
        ok = false;
    if (!ok)
        ::unlink(tempName.constData());
    return ok;
}

} // namespace zephyrola
