/*
 * Caches a case-folded map of each folder's entries, so names can be found on disk in any letter
 * case without listing the folder for every lookup. listing() stats the folder and reuses a cached
 * listing only when the device, inode, modification and change times match and the listing was
 * read well after the last change. Otherwise one thread reads the folder again while others asking
 * for it wait on m_readDone. A listing that may be stale comes with confirmOnDisk set, and the
 * find methods then check their pick with stat. All lookups go through view() and return full
 * paths, or empty for no match.
 */
#include "core/FolderListingCache.h"

#include <QFile>
#include <QMutexLocker>

#include <dirent.h>
#include <sys/stat.h>

namespace zephyrola {

namespace {

// Folders remembered at most; a library has far fewer media folders, so this only bounds memory
// when something walks many unrelated folders.
constexpr qsizetype maxFolders = 1024;

qint64 clockMs(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    // Truncates to whole milliseconds: 5 s and 999999999 ns gives 5999.
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

qint64 toMs(const timespec &time)
{
    return qint64(time.tv_sec) * 1000 + time.tv_nsec / 1000000;
}

bool statPath(const QString &path, struct stat &st)
{
    // stat follows links, and encodeName gives the local 8-bit file name encoding.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0;
}

// Any entry counts, file or folder; a link that leads nowhere does not.
bool entryExists(const QString &path)
{
    struct stat st
    {
    };
    // A dangling link fails stat here.
    return statPath(path, st);
}

bool isFolder(const QString &path)
{
    struct stat st
    {
    };
    return statPath(path, st) && S_ISDIR(st.st_mode);
}

} // namespace

bool FolderListingCache::Stamp::operator==(const Stamp &other) const
{
    return device == other.device && inode == other.inode &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
           changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
}

std::shared_ptr<FolderListingCache::Listing> FolderListingCache::read(const QString &folder,
                                                                      const Stamp &stamp)
{
    auto listing = std::make_shared<Listing>();
    listing->stamp = stamp;
    // The monotonic time paces rereads, while the wall clock below is compared with the folder's
    // modification time.
    listing->readAtMs = clockMs(CLOCK_MONOTONIC);
    // Times with nanoseconds come from a file system that keeps them finely (within a clock tick);
    // whole seconds may be FAT's two-second steps.
    const qint64 settle = stamp.modified.tv_nsec != 0 ? fineSettleMs : settleMs;
    // A listing read soon after the folder changed is cached but unsettled, so a lookup with the
    // same stamp reads the folder again and catches changes that fell within one timestamp.
    listing->settled = clockMs(CLOCK_REALTIME) - toMs(stamp.modified) >= settle;

    const QByteArray encoded = QFile::encodeName(folder);
    DIR *dir = ::opendir(encoded.constData());
    // An unopenable folder gives an empty listing, which is still cached with its stamp.
    if (!dir)
        return listing;
    while (const dirent *entry = ::readdir(dir)) {
        const char *raw = entry->d_name;
        // Skips exactly "." and "..", while other dot names are kept.
        if (raw[0] == '.' && (raw[1] == 0 || (raw[1] == '.' && raw[2] == 0)))
            continue;
        const QString name = QFile::decodeName(raw);
        if (entry->d_type == DT_LNK && !entryExists(folder + u'/' + name))
            continue;
        const QString folded = name.toCaseFolded();
        auto it = listing->byFolded.find(folded);
        // When two names fold alike, such as "Mario.zip" and "mario.zip", the smaller by QString
        // order ("Mario.zip") is kept, whatever order readdir gives.
        if (it == listing->byFolded.end())
            listing->byFolded.insert(folded, name);
        else if (name < it.value())
            it.value() = name;
    }
    ::closedir(dir);
    return listing;
}

std::shared_ptr<const FolderListingCache::Listing>
FolderListingCache::listing(const QString &folder, bool &confirmOnDisk)
{
    confirmOnDisk = false;
    struct stat st
    {
    };
    // A missing path or a non-folder gives null, which callers read as no folder.
    if (!statPath(folder, st) || !S_ISDIR(st.st_mode))
        return nullptr;
    // The stamp is taken before the read, so a change during the read shows as a new stamp next
    // time.
    const Stamp stamp{st.st_dev, st.st_ino, st.st_mtim, st.st_ctim};
    {
        QMutexLocker lock(&m_mutex);
        for (;;) {
            const auto it = m_listings.constFind(folder);
            const std::shared_ptr<const Listing> known =
                it == m_listings.constEnd() ? nullptr : it.value();
            if (known && known->settled && known->stamp == stamp)
                return known;
            const bool beingRead = m_reading.contains(folder);
            // A large folder that is changing right now (a copy in progress) is not read again
            // for every lookup, nor by every thread at once; what is on disk decides until the
            // next read.
            if (known &&
                (beingRead || (known->byFolded.size() >= throttledFrom &&
                               clockMs(CLOCK_MONOTONIC) - known->readAtMs < rereadIntervalMs))) {
                // The old listing is served while another thread reads it, or while a big listing
                // was read within rereadIntervalMs; each hit is then checked on disk.
                confirmOnDisk = true;
                return known;
            }
            // The wait releases and retakes the mutex, and the loop then rechecks, since the wake
            // may be for another folder.
            if (!beingRead)
                break;
            // The first listing of a folder is read by one thread; the others wait for it.
            m_readDone.wait(&m_mutex);
        }
        // Marks the folder, so other threads wait or use the old listing instead of reading it
        // too.
        m_reading.insert(folder);
    }
    // The read runs outside the lock, so other folders are served meanwhile.
    std::shared_ptr<const Listing> fresh = read(folder, stamp);
    QMutexLocker lock(&m_mutex);
    // At the bound, every cached folder is dropped at once; replacing a folder already cached
    // never clears.
    if (m_listings.size() >= maxFolders && !m_listings.contains(folder))
        m_listings.clear();
    m_listings.insert(folder, fresh);
    m_reading.remove(folder);
    ++m_reads;
    m_readDone.wakeAll();
    return fresh;
}

FolderListingCache::View FolderListingCache::view(const QString &folder)
{
    View result;
    // listing() sets confirmOnDisk through the reference.
    result.listing = listing(folder, result.confirmOnDisk);
    result.folder = folder;
    return result;
}

QString FolderListingCache::findIn(const View &view, const QString &name) const
{
    return findFolded(view, name, name.toCaseFolded());
}

QString FolderListingCache::findFolded(const View &view, const QString &name,
                                       const QString &folded) const
{
    const auto it = view.listing->byFolded.constFind(folded);
    const bool listed = it != view.listing->byFolded.constEnd();
    // A trusted listing answers from memory alone.
    if (!view.confirmOnDisk)
        return listed ? view.folder + u'/' + it.value() : QString();
    // The listed spelling is checked first, then the caller's own, so an entry added after the
    // read is still found when spelled exactly.
    if (listed && entryExists(view.folder + u'/' + it.value()))
        return view.folder + u'/' + it.value();
    const QString exact = view.folder + u'/' + name;
    return entryExists(exact) ? exact : QString();
}

QString FolderListingCache::find(const QString &folder, const QString &name)
{
    const View folderView = view(folder);
    if (!folderView.listing)
        return {};
    return findIn(folderView, name);
}

QString FolderListingCache::firstIn(const View &view, const QString &baseName,
                                    const QStringList &extensions) const
{
    // Fold the name once; the extensions asked for are folded on their own.
    const QString foldedBase = baseName.toCaseFolded() + u'.';
    // "Mario" with ["SFC","smc"] tries the keys "mario.sfc", then "mario.smc".
    for (const QString &extension : extensions) {
        // Without confirmation the exact spelling is never tried, so an empty name is passed.
        const QString folded = foldedBase + extension.toCaseFolded();
        const QString found = view.confirmOnDisk
                                  ? findFolded(view, baseName + u'.' + extension, folded)
                                  : findFolded(view, QString(), folded);
        if (!found.isEmpty())
            return found;
    }
    return {};
}

QString FolderListingCache::findFirst(const QString &folder, const QString &baseName,
                                      const QStringList &extensions)
{
    const View folderView = view(folder);
    return folderView.listing ? firstIn(folderView, baseName, extensions) : QString();
}

QString FolderListingCache::findFirstUnder(const QString &root, const QString &relative,
                                           const QString &baseName, const QStringList &extensions)
{
    View folderView = view(root + u'/' + relative);
    // The path as spelled is tried first, and case-insensitive resolution only when that is not a
    // folder.
    if (!folderView.listing) {
        const QString resolved = resolveFolder(root, relative);
        if (resolved.isEmpty())
            return {};
        folderView = view(resolved);
        if (!folderView.listing)
            return {};
    }
    return firstIn(folderView, baseName, extensions);
}

QStringList FolderListingCache::findFirstEachUnder(const QString &root, const QString &relative,
                                                   const QStringList &baseNames,
                                                   const QStringList &extensions)
{
    QStringList found;
    // One slot per base name, empty where nothing matches, so results line up with baseNames by
    // index.
    found.resize(baseNames.size());
    View folderView = view(root + u'/' + relative);
    if (!folderView.listing) {
        const QString resolved = resolveFolder(root, relative);
        if (resolved.isEmpty())
            return found;
        folderView = view(resolved);
        if (!folderView.listing)
            return found;
    }
    for (qsizetype i = 0; i < baseNames.size(); ++i) {
        if (!baseNames.at(i).isEmpty())
            found[i] = firstIn(folderView, baseNames.at(i), extensions);
    }
    return found;
}

QString FolderListingCache::resolveFolder(const QString &root, const QString &relative)
{
    const QString exact = root + u'/' + relative;
    if (isFolder(exact))
        return exact;
    QString current = root;
    // Each part is tried as spelled, then in any case within the folder reached so far: root /l
    // with "Roms/snes" and "/l/ROMS/SNES" on disk gives that path.
    for (const QString &part : relative.split(u'/', Qt::SkipEmptyParts)) {
        const QString spelled = current + u'/' + part;
        if (isFolder(spelled)) {
            current = spelled;
            continue;
        }
        const QString found = find(current, part);
        // A file matching a part ends the walk with empty.
        if (found.isEmpty() || !isFolder(found))
            return {};
        current = found;
    }
    return current;
}

int FolderListingCache::listingReads() const
{
    QMutexLocker lock(&m_mutex);
    return m_reads;
}

void FolderListingCache::clear()
{
    QMutexLocker lock(&m_mutex);
    // Only the listings go; m_reads and folders being read are untouched.
    m_listings.clear();
}

} // namespace zephyrola
