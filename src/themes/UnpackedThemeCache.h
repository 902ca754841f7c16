#pragma once

#include "themes/ThemePackage.h"

#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace zephyrola {

// The folder of unpacked theme packages on disk: one folder "<root>/<name>" per package, reused
// while the package keeps its path, size and time (recorded in a stamp file inside the folder,
// whose time is the folder's last use). A refused package is recorded under "<root>/.refused" and
// not tried again until its size or time changes. All folders together stay under an overall cap,
// the least recently used removed first; private folders of a killed run are removed before the
// first unpacking.
//
// Whoever reads a folder holds its lock (folderLock()) meanwhile: unpacking, removing and
// eviction of that folder wait for it, or pass it over. All functions may be called from any
// thread.
class UnpackedThemeCache
{
public:
    struct Options
    {
        QString root;
        qint64 maxBytes = 4LL * 1024 * 1024 * 1024; // all unpacked folders together
        ThemePackage::Limits limits;                // one package
        // Called with the freshly unpacked folder after the previous folder has been moved aside
        // and before the new one takes its place.
        std::function<void(const QString &unpacked)> beforeSwapIn;
    };
    // Called with the names of the folders removed to keep under the cap, outside the cache's
    // locks, so that whatever was built from them is forgotten.
    using EvictionListener = std::function<void(const QStringList &names)>;

    UnpackedThemeCache(Options options, EvictionListener evicted);
    UnpackedThemeCache(const UnpackedThemeCache &) = delete;
    UnpackedThemeCache &operator=(const UnpackedThemeCache &) = delete;

    const Options &options() const { return m_options; }
    // "<root>/<name>".
    QString path(const QString &name) const;
    // The lock of the folder `name`, the same object for every caller.
    std::shared_ptr<QMutex> folderLock(const QString &name);

    // The folder `name` holding `zip` unpacked, or empty: reused while it holds exactly this
    // package; a package refused before is not tried again until its size or time changes;
    // otherwise unpacked safely into a private folder beside it and moved into place, after which
    // older folders may be evicted. Call with the folder's lock held.
    QString unpack(const QString &zip, const QString &name);
    // Deletes the folder `name`, any record of a refusal of its package and its SWF failure
    // records (after the package was rewritten). Call with the folder's lock held.
    void remove(const QString &name);
    // Where the SWF layers of the folder `name` whose export failed are recorded.
    QString flashFailuresFolder(const QString &name) const;
    // Removes private unpacking folders left by a run that was killed. Folders of a running
    // process stay.
    void removeLeftovers();

private:
    // What the cache knows of one unpacked folder, for the overall cap.
    struct FolderUse
    {
        qint64 bytes = 0;
        qint64 lastUse = 0; // seconds since the epoch
    };

    QString refusalRecord(const QString &name) const;
    void removeLeftoversOnce();
    void readIndex();
    void recordUse(const QString &name, qint64 bytes);
    void enforceCap(const QString &keep);

    const Options m_options;
    const EvictionListener m_evicted;

    QMutex m_mutex; // guards the two below
    QHash<QString, std::shared_ptr<QMutex>> m_folderLocks;
    bool m_leftoversRemoved = false;

    QMutex m_indexMutex; // guards the two below
    bool m_indexRead = false;
    QHash<QString, FolderUse> m_index;
};

} // namespace zephyrola
