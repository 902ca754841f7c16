#pragma once

#include <QHash>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWaitCondition>

#include <ctime>
#include <memory>
#include <sys/types.h>

namespace zephyrola {

// Finds library files whatever the letter case of their names: media packs are made on file
// systems that ignore case, so "a.png" must answer a lookup of "A.png". Each folder's listing is
// read once and kept until the folder's modification time (or identity) changes, so a lookup
// costs one stat of its folder and a hash lookup, however many files the folder holds.
//
// Among names that differ only in case, the first in code-point order (the sorted listing) wins.
// Folder paths are taken as spelled when that folder exists, else each missing part is matched in
// any case. Thread-safe; listings are shared read-only between threads.
class FolderListingCache
{
public:
    // The full path of the entry of `folder` named `name` in any letter case (file or folder; a
    // link that leads nowhere does not count); empty when there is none.
    QString find(const QString &folder, const QString &name);

    // The first of `baseName` + "." + each extension, in the extensions' order, that `folder`
    // holds in any letter case; empty when none.
    QString findFirst(const QString &folder, const QString &baseName,
                      const QStringList &extensions);

    // findFirst() in the folder `relative` under `root`, found as resolveFolder() finds it.
    QString findFirstUnder(const QString &root, const QString &relative, const QString &baseName,
                           const QStringList &extensions);

    // findFirstUnder() for each of `baseNames` in order, the folder looked at once; an empty base
    // name finds nothing.
    QStringList findFirstEachUnder(const QString &root, const QString &relative,
                                   const QStringList &baseNames, const QStringList &extensions);

    // `root` + "/" + `relative` with each folder name of `relative` matched in any case where the
    // spelling given does not exist; empty when no such folder exists. `root` is taken as given.
    QString resolveFolder(const QString &root, const QString &relative);

    // How many folder listings have been read from disk so far (a measure for tests and benches).
    int listingReads() const;

    void clear();

    // A listing read sooner than this after the folder's modification time may miss a change made
    // in the same clock tick, so it is read again: some file systems keep times to two seconds,
    // the others to a kernel clock tick (a few milliseconds).
    static constexpr qint64 settleMs = 2100;
    static constexpr qint64 fineSettleMs = 100;
    // While a folder of at least `throttledFrom` entries is changing, its listing is read again at
    // most this often; in between, hits are confirmed on disk and a miss falls back to the exact
    // spelling. Smaller folders are read again at every change: that costs less than a lookup.
    static constexpr qint64 rereadIntervalMs = 50;
    static constexpr qsizetype throttledFrom = 256;

private:
    struct Stamp
    {
        dev_t device = 0;
        ino_t inode = 0;
        timespec modified{};
        timespec changed{};
        bool operator==(const Stamp &other) const;
    };
    struct Listing
    {
        // Case-folded name -> the name on disk that comes first in code-point order.
        QHash<QString, QString> byFolded;
        Stamp stamp;
        qint64 readAtMs = 0; // monotonic
        bool settled = false;
    };
    struct View
    {
        std::shared_ptr<const Listing> listing;
        QString folder; // as found on disk
        bool confirmOnDisk = false;
    };

    View view(const QString &folder);
    std::shared_ptr<const Listing> listing(const QString &folder, bool &confirmOnDisk);
    QString findIn(const View &view, const QString &name) const;
    // `name`, the spelling asked for, is needed only while the folder is changing.
    QString findFolded(const View &view, const QString &name, const QString &folded) const;
    QString firstIn(const View &view, const QString &baseName, const QStringList &extensions) const;
    static std::shared_ptr<Listing> read(const QString &folder, const Stamp &stamp);

    mutable QMutex m_mutex;
    QHash<QString, std::shared_ptr<const Listing>> m_listings;
    QSet<QString> m_reading; // folders whose listing a thread is reading now
    QWaitCondition m_readDone;
    int m_reads = 0;
};

} // namespace zephyrola
