/*
 * Manages the on-disk cache of unpacked theme packages. unpack() reuses a folder whose stamp
 * matches the package and skips a package whose refusal record matches. Otherwise it sweeps
 * leftovers of dead runs once, extracts into a staging folder tagged with the process id, and
 * writes the stamp with the byte count. It then renames the staging folder into place, first
 * moving any previous folder aside under a pid-tagged .old- name. Each reuse or unpacking updates
 * an in-memory index of sizes and last uses, which is read lazily from the stamps, and
 * enforceCap() then evicts the least recently used folders whose locks are free.
 */
#include "themes/UnpackedThemeCache.h"

#include "base/Logging.h"
#include "base/RegularFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zephyrola {

namespace {

// What a package is identified by for reuse: its path, exact size and modification time.
QByteArray packageStamp(const QString &zip)
{
    struct stat st
    {
    };
    // A missing or unreadable package yields an empty stamp, which unpack() treats as failure.
    if (::stat(QFile::encodeName(zip).constData(), &st) != 0)
        return {};
    // Every line ends in a newline, so a stamp file with further lines (bytes=...) still starts
    // with the exact stamp; the nanoseconds tell apart two rewrites within one second.
    return QFile::encodeName(zip) + '\n' + QByteArray::number(qint64(st.st_size)) + '\n' +
           QByteArray::number(qint64(st.st_mtim.tv_sec)) + '.' +
           QByteArray::number(qint64(st.st_mtim.tv_nsec)) + '\n';
}

const char *const kStampName = ".zephyrola-package";
const QLatin1String kBytesLine("bytes=");

qint64 folderBytes(const QString &folder, int depth = 0)
{
    qint64 bytes = 0;
    // Nesting is followed at most 64 levels deep; anything deeper is not counted.
    if (depth > 64)
        return bytes;
    const QFileInfoList list = QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden |
                                                          QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &info : list) {
        // Symbolic links are neither followed nor counted, so a link to a large tree elsewhere
        // adds nothing.
        if (info.isDir() && !info.isSymLink())
            bytes += folderBytes(info.absoluteFilePath(), depth + 1);
        else if (!info.isSymLink())
            bytes += info.size();
    }
    return bytes;
}

void removeFolder(const QString &path)
{
    const QFileInfo info(path);
    // A symbolic link is removed as a link, so the folder it points at is left alone.
    if (info.isSymLink() || !info.isDir()) {
        QFile::remove(path);
        return;
    }
    ThemePackage::makeRemovable(path);
    QDir(path).removeRecursively();
}

// The process that made a private folder ".unpack-<pid>-..." or ".old-<pid>-...": 0 when the
// name carries none (an older run's).
qint64 ownerOf(const QString &name)
{
    // Example: ".unpack-4211-ab12Cd" gives 4211, the text between the first two dashes;
    // ".old-abc-x" fails toLongLong, and a name with a single dash has no end, so both give 0.
    const qsizetype start = name.indexOf(QLatin1Char('-')) + 1;
    const qsizetype end = name.indexOf(QLatin1Char('-'), start);
    if (start <= 0 || end <= start)
        return 0;
    bool ok = false;
    const qint64 pid = name.mid(start, end - start).toLongLong(&ok);
    return ok ? pid : 0;
}

bool processAlive(qint64 pid)
{
    // Signal 0 only probes: success, or EPERM for a process owned by someone else, means alive; an
    // id of 0 or less counts as dead.
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

void removeLeftoversIn(const QString &cacheRoot)
{
    const QFileInfoList list = QDir(cacheRoot).entryInfoList(
        {QStringLiteral(".unpack-*"), QStringLiteral(".old-*")},
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    const qint64 self = ::getpid();
    for (const QFileInfo &info : list) {
        const qint64 owner = ownerOf(info.fileName());
        // Folders of this process or of a live one stay; an owner of 0 fails processAlive, so such
        // folders are removed.
        if (owner == self || processAlive(owner))
            continue;
        removeFolder(info.absoluteFilePath());
    }
}

} // namespace

UnpackedThemeCache::UnpackedThemeCache(Options options, EvictionListener evicted)
    : m_options(std::move(options)), m_evicted(std::move(evicted))
{
}

QString UnpackedThemeCache::path(const QString &name) const
{
    return m_options.root + QLatin1Char('/') + name;
}

std::shared_ptr<QMutex> UnpackedThemeCache::folderLock(const QString &name)
{
    QMutexLocker lock(&m_mutex);
    // operator[] creates the entry on first request, so all callers for a name share one mutex;
    // nothing here removes entries.
    auto &m = m_folderLocks[name];
    if (!m)
        m = std::make_shared<QMutex>();
    return m;
}

QString UnpackedThemeCache::refusalRecord(const QString &name) const
{
    return m_options.root + QStringLiteral("/.refused/") + name;
}

QString UnpackedThemeCache::flashFailuresFolder(const QString &name) const
{
    return m_options.root + QStringLiteral("/.swf-failed/") + name;
}

// Reads every unpacked folder's size (recorded at unpacking, else measured) and last use (the
// time of its stamp, renewed at each reuse). Call with the index mutex held.
void UnpackedThemeCache::readIndex()
{
    // The index is built once per cache; after that, recordUse() and remove() keep it current.
    if (m_indexRead)
        return;
    m_indexRead = true;
    m_index.clear();
    const QFileInfoList list =
        QDir(m_options.root).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QFileInfo &info : list) {
        const QString stampPath = info.absoluteFilePath() + QLatin1Char('/') + kStampName;
        FolderUse use;
        const QFileInfo stampInfo(stampPath);
        // The stamp's modification time, refreshed by unpack() on each reuse, is the last use; a
        // folder without a stamp falls back to its own time.
        use.lastUse = (stampInfo.exists() ? stampInfo : info).lastModified().toSecsSinceEpoch();
        use.bytes = -1;
        // The bytes= line written at unpacking saves a full walk; a missing stamp, or one without
        // that line, leaves -1 and the folder is measured instead.
        if (const auto content = RegularFile::read(stampPath, 4096)) {
            for (const QByteArray &line : content->split('\n')) {
                if (line.startsWith("bytes="))
                    use.bytes = line.mid(6).toLongLong();
            }
        }
        if (use.bytes < 0)
            use.bytes = folderBytes(info.absoluteFilePath());
        m_index.insert(info.fileName(), use);
    }
}

// Keeps the unpacked folders together under the overall cap: the least recently used go first.
// `keep` (just unpacked) and folders a build is using stay.
void UnpackedThemeCache::enforceCap(const QString &keep)
{
    QStringList evicted;
    {
        QMutexLocker indexLock(&m_indexMutex);
        readIndex();
        qint64 total = 0;
        for (const FolderUse &use : std::as_const(m_index))
            total += use.bytes;
        // Nothing is evicted while under the cap, for example 3 GiB indexed against the default 4
        // GiB.
        if (total <= m_options.maxBytes)
            return;
        QStringList names = m_index.keys();
        // Oldest last use comes first, and equal times are ordered by name, so the eviction order
        // is deterministic.
        std::sort(names.begin(), names.end(), [&](const QString &a, const QString &b) {
            const qint64 ua = m_index.value(a).lastUse, ub = m_index.value(b).lastUse;
            return ua != ub ? ua < ub : a < b;
        });
        for (const QString &name : std::as_const(names)) {
            if (total <= m_options.maxBytes)
                break;
            // The folder just unpacked is always spared, even when it alone exceeds the cap.
            if (name == keep)
                continue;
            const auto lock = folderLock(name);
            // A folder whose lock is held elsewhere is passed over rather than waited for, so a
            // folder in use survives and the total may stay above the cap.
            if (!lock->tryLock())
                continue;
            removeFolder(path(name));
            lock->unlock();
            // take() drops the entry and returns it, so the total falls by the size recorded for
            // that folder.
            total -= m_index.take(name).bytes;
            evicted << name;
        }
    }
    if (evicted.isEmpty())
        return;
    qCInfo(lcThemes) << "theme cache over its cap; removed the least recently used" << evicted;
    if (m_evicted)
        m_evicted(evicted);
}

void UnpackedThemeCache::recordUse(const QString &name, qint64 bytes)
{
    QMutexLocker indexLock(&m_indexMutex);
    // Before the first full read nothing is recorded; readIndex() will pick the folder up from its
    // stamp anyway.
    if (!m_indexRead)
        return; // read whole when first needed
    FolderUse &use = m_index[name];
    // Reuse passes -1, which keeps the recorded size; a name not yet in the index then keeps
    // FolderUse's default of 0 bytes.
    if (bytes >= 0)
        use.bytes = bytes;
    use.lastUse = QDateTime::currentSecsSinceEpoch();
}

void UnpackedThemeCache::removeLeftovers()
{
    {
        QMutexLocker lock(&m_mutex);
        // Setting the flag means a later removeLeftoversOnce() does not sweep again.
        m_leftoversRemoved = true;
    }
    removeLeftoversIn(m_options.root);
}

// Once per cache, before the first unpacking.
void UnpackedThemeCache::removeLeftoversOnce()
{
    {
        QMutexLocker lock(&m_mutex);
        // The flag is set under the lock before sweeping, so concurrent callers sweep at most
        // once; the sweep itself runs unlocked.
        if (m_leftoversRemoved)
            return;
        m_leftoversRemoved = true;
    }
    removeLeftoversIn(m_options.root);
}

QString UnpackedThemeCache::unpack(const QString &zip, const QString &name)
{
    const QString &cacheRoot = m_options.root;
    const QString dest = path(name);
    const QByteArray stamp = packageStamp(zip);
    if (stamp.isEmpty())
        return {};
    const QString stampPath = dest + QLatin1Char('/') + QLatin1String(kStampName);
    const QFileInfo destInfo(dest);
    // Only a real directory is reused, never a link to one.
    if (destInfo.isDir() && !destInfo.isSymLink()) {
        const auto recorded = RegularFile::read(stampPath, 4096);
        // startsWith is used because the stamp file adds a bytes= line after the package stamp;
        // any change of path, size or time fails the match and leads to a fresh unpacking.
        if (recorded && recorded->startsWith(stamp)) {
            // The stamp's time is the folder's last use, for the overall cap.
            ::utimensat(AT_FDCWD, QFile::encodeName(stampPath).constData(), nullptr, 0);
            recordUse(name, -1);
            return dest;
        }
    }
    const QString refusal = refusalRecord(name);
    // The match needs exact equality because the refusal record holds only the stamp, so a changed
    // package is tried again.
    if (const auto refused = RegularFile::read(refusal, 4096); refused && *refused == stamp) {
        qCWarning(lcThemes) << "skipping theme package refused earlier" << zip;
        return {};
    }

    if (!QDir().mkpath(cacheRoot))
        return {};
    removeLeftoversOnce();
    // The owner's process id in the name tells a later run whether the folder is a leftover.
    QTemporaryDir staging(cacheRoot + QStringLiteral("/.unpack-") + QString::number(::getpid()) +
                          QStringLiteral("-XXXXXX"));
    // QTemporaryDir fills in the XXXXXX and removes the folder on destruction, so each early
    // return below also discards the staging folder.
    if (!staging.isValid())
        return {};
    const ThemePackage::Extraction result =
        ThemePackage::extract(zip, staging.path(), m_options.limits);
    if (result.status == ThemePackage::Extraction::stopped) {
        // The disk or the machine was slow, not the package at fault: tried again next time.
        qCWarning(lcThemes) << "theme package not unpacked this time" << zip << result.problem;
        return {};
    }
    // Any failure other than stopped is blamed on the package; its stamp is saved so that the same
    // file is refused without being extracted again.
    if (!result.ok()) {
        qCWarning(lcThemes) << "refusing theme package" << zip << result.problem
                            << "bytes written:" << result.bytesWritten;
        QDir().mkpath(QFileInfo(refusal).absolutePath());
        QSaveFile record(refusal);
        // If the write falls short, commit is skipped and QSaveFile discards the partial file,
        // leaving no record, so the package is simply retried.
        if (record.open(QIODevice::WriteOnly) && record.write(stamp) == stamp.size())
            record.commit();
        return {};
    }
    {
        // The content is the package stamp followed by, for example, "bytes=52428800\n" for a 50
        // MiB extraction; readIndex() reads that line back.
        const QByteArray content =
            stamp + kBytesLine.latin1() + QByteArray::number(result.bytesWritten) + '\n';
        QSaveFile recorded(staging.path() + QLatin1Char('/') + QLatin1String(kStampName));
        if (!recorded.open(QIODevice::WriteOnly) || recorded.write(content) != content.size() ||
            !recorded.commit())
            return {};
    }

    // Swap the fresh folder in; files the package no longer has go with the old one.
    QString old;
    if (QFileInfo::exists(dest) || QFileInfo(dest).isSymLink()) {
        old = cacheRoot + QStringLiteral("/.old-") + QString::number(::getpid()) +
              QLatin1Char('-') + QUuid::createUuid().toString(QUuid::WithoutBraces);
        // If dest cannot be moved aside the unpacking is abandoned, and the staging folder goes
        // away with staging.
        if (!QDir().rename(dest, old))
            return {};
    }
    if (m_options.beforeSwapIn)
        m_options.beforeSwapIn(staging.path());
    // On failure the old folder is moved back, so the previous contents remain in place.
    if (!QDir().rename(staging.path(), dest)) {
        if (!old.isEmpty())
            QDir().rename(old, dest);
        return {};
    }
    // The folder has been renamed to dest, so auto-removal is switched off to keep the destructor
    // from acting on it.
    staging.setAutoRemove(false);
    if (!old.isEmpty())
        removeFolder(old);
    // A successful unpacking clears any earlier refusal of this name.
    QFile::remove(refusal);
    recordUse(name, result.bytesWritten);
    // Eviction comes last, once the new folder is recorded, and spares `name` itself.
    enforceCap(name);
    return dest;
}

void UnpackedThemeCache::remove(const QString &name)
{
    removeFolder(path(name));
    QFile::remove(refusalRecord(name));
    removeFolder(flashFailuresFolder(name));
    QMutexLocker indexLock(&m_indexMutex);
    // The index entry is dropped only if the index has been read; otherwise readIndex() will
    // simply not find the folder.
    if (m_indexRead)
        m_index.remove(name);
}

} // namespace zephyrola
