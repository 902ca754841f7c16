#include "themes/ThemeLoader.h"

#include "base/LibraryRoot.h"
#include "base/Logging.h"
#include "base/RegularFile.h"
#include "core/FolderListingCache.h"
#include "themes/SWFExporter.h"
#include "themes/ThemeLayerReader.h"
#include "themes/ThemeLoadRelay.h"
#include "themes/ThemePackage.h"
#include "themes/UnpackedThemeCache.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QHash>
#include <QLoggingCategory>
#include <QMutex>
#include <QPromise>
#include <QSaveFile>
#include <QSet>
#include <QStandardPaths>
#include <QThreadPool>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <memory>
#include <sys/stat.h>

namespace zephyrola {

namespace {

// A built theme as cached; nothing: the system or game has no theme.
using Entry = std::optional<ThemeLayerReader::Layers>;

struct Waiter
{
    quint64 id = 0;
    Entry entry;
};

struct InFlight
{
    QFuture<Entry> future;
    QList<std::shared_ptr<Waiter>> waiters;
};

ThemePackage::Limits unpackLimits(const ThemeLoader::Options &options)
{
    ThemePackage::Limits limits;
    limits.maxUnpackedBytes = options.maxUnpackedBytes;
    limits.maxEntries = options.maxEntries;
    limits.processorMs = options.unpackProcessorMs;
    limits.timeoutMs = options.unpackTimeoutMs;
    return limits;
}

UnpackedThemeCache::Options folderCacheOptions(const ThemeLoader::Options &options)
{
    UnpackedThemeCache::Options cache;
    cache.root = options.cacheRoot;
    cache.maxBytes = options.maxCacheBytes;
    cache.limits = unpackLimits(options);
    cache.beforeSwapIn = options.beforeSwapIn;
    return cache;
}

} // namespace

namespace {

// Hands a build's answer to its waiters: the package folder it used and the entry.
using Finish = std::function<void(const QString &folder, const Entry &entry)>;

// One package whose SWF layers are being exported, one layer per step on an export worker.
struct ExportTask
{
    QString zip;
    QString name;
    quint64 order = 0; // the newest request that waits for it
    bool running = false;
    QSet<QString> tried; // layers exported (or given up) by this task, by record path
    QList<Finish> finishes;
};

} // namespace

// What one loader holds: its options, the cache, the builds under way and its workers.
struct ThemeLoaderState
{
    explicit ThemeLoaderState(ThemeLoader::Options loaderOptions)
        : options(std::move(loaderOptions)),
          folders(folderCacheOptions(options), [this](const QStringList &evicted) {
              QMutexLocker lock(&mutex);
              for (const QString &folder : evicted)
                  forgetFolder(folder);
          })
    {
        pool.setObjectName(QStringLiteral("com.zephyrola.themes"));
        pool.setMaxThreadCount(2);
        exportPool.setObjectName(QStringLiteral("com.zephyrola.themes.swf"));
        // Two for all packages, and a third for the newest request alone (see scheduleExports).
        exportPool.setMaxThreadCount(3);
    }

    // Forgets every cached theme built from `folder`. Call with the mutex held.
    void forgetFolder(const QString &folder)
    {
        for (auto it = keyFolder.begin(); it != keyFolder.end();) {
            if (it.value() == folder) {
                cache.remove(it.key());
                ++generation[it.key()];
                it = keyFolder.erase(it);
            } else {
                ++it;
            }
        }
    }

    QMutex mutex;
    const ThemeLoader::Options options; // set when the loader is made, never changed
    QHash<QString, Entry> cache;
    QHash<QString, InFlight> inFlight;
    QHash<QString, quint64> generation;
    QHash<QString, QString> keyFolder; // cache key -> the unpacked folder its theme uses
    UnpackedThemeCache folders;
    QThreadPool pool;
    // SWF exports run apart from the theme workers: a slow or hanging export holds up only the
    // theme it belongs to, never the unpacking and reading of others.
    QThreadPool exportPool;
    // Packages waiting for or in the middle of their SWF exports, by folder name (mutex).
    QHash<QString, ExportTask> exports;
    QHash<QString, QString> keyExport; // cache key -> the package folder whose exports it awaits
    int exportsRunning = 0;
    quint64 newestExport = 0; // the order of the newest request that awaits an export
    quint64 requests = 0;     // requests so far, for their order
    ThemeLoadRelay relay;
    std::atomic<quint64> nextRequest{1};
    // Set when the loader goes: builds still to start do nothing.
    std::atomic<bool> closing{false};
};

namespace {

using LoaderState = ThemeLoaderState;

QString folderName(const QString &system, const QString &theme)
{
    QString name = system + QLatin1Char('-') + theme;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    name.replace(QChar(0), QLatin1Char('_'));
    return name;
}

// "<theme>.zip", else "default.zip", in any letter case (the first in sorted order among names that
// differ only in case); never a path outside the folder. Only a regular file (or a link to one)
// counts: a FIFO, device or folder of that name is skipped.
QString findPackage(FolderListingCache &listings, const QString &themesFolder, const QString &theme)
{
    for (const QString &name : {theme + QStringLiteral(".zip"), QStringLiteral("default.zip")}) {
        if (name.contains(QLatin1Char('/')) || name.contains(QChar(0)))
            continue;
        const QString found = listings.find(themesFolder, name);
        if (!found.isEmpty() && RegularFile::exists(found))
            return found;
    }
    return {};
}

// The unpacked folder of a package: one per package, whichever game or system falls back to it.
QString packageFolderName(const QString &system, const QString &zip)
{
    return folderName(system, QFileInfo(zip).completeBaseName());
}

// What an SWF layer is known by: its package's exact size and modification time and its path
// inside the package. The unpacked copy may be removed and unpacked again (with new file times)
// while the layer stays the same.
QByteArray layerStamp(const QString &zip, const QString &unpacked, const QString &swf)
{
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(zip).constData(), &st) != 0)
        return {};
    return QByteArray::number(qint64(st.st_size)) + '\n' +
           QByteArray::number(qint64(st.st_mtim.tv_sec)) + '.' +
           QByteArray::number(qint64(st.st_mtim.tv_nsec)) + '\n' +
           QDir(unpacked).relativeFilePath(swf).toUtf8() + '\n';
}

// One SWF layer to export: the movie, the picture it becomes and where a failure is recorded.
struct FlashJob
{
    QString swf;
    QString png;
    QString record;
    QByteArray stamp;
};

// The SWF layers of `root` (inside `unpacked`, the package `zip` unpacked) still to export: those
// without a picture or clip of their own, leaving out any whose export failed before (as recorded
// in `failures`) while the package is unchanged. Nothing without an exporter.
QList<FlashJob> flashJobs(const QString &root, const QString &unpacked, const QString &zip,
                          const QString &failures, const SWFExporter &exporter)
{
    QList<FlashJob> jobs;
    if (!exporter.locate())
        return jobs;
    for (const char *base : {"background", "artwork1", "artwork2", "artwork3", "artwork4"}) {
        const QString b = QLatin1String(base);
        if (!ThemeLayerReader::findFile(b + QStringLiteral(".png"), root).isEmpty())
            continue;
        bool hasClip = false;
        for (const char *ext : {".mp4", ".mov", ".m4v"})
            hasClip =
                hasClip || !ThemeLayerReader::findFile(b + QLatin1String(ext), root).isEmpty();
        if (hasClip)
            continue;
        const QString swf = ThemeLayerReader::findFile(b + QStringLiteral(".swf"), root);
        if (swf.isEmpty())
            continue;
        FlashJob job;
        job.swf = swf;
        job.png = root + QLatin1Char('/') + b + QStringLiteral(".png");
        job.record = failures + QLatin1Char('/') + b;
        job.stamp = layerStamp(zip, unpacked, swf);
        if (job.stamp.isEmpty())
            continue;
        if (const auto failed = RegularFile::read(job.record, 4096); failed && *failed == job.stamp)
            continue;
        jobs.append(job);
    }
    return jobs;
}

// Exports one layer. One that fails on its own account (a bad file, or its processor time or
// memory ran out) is recorded so that it is not tried again, in this run or a later one, until
// its package changes; one cut off by the wall-clock guard (a machine too busy, an exporter that
// hangs) is tried again next time.
void exportFlashLayer(const FlashJob &job, const ThemeLoader::Options &options)
{
    const auto exporter = options.exporter->locate();
    if (!exporter)
        return;
    const SWFExporter::Outcome outcome =
        SWFExporter::run(*exporter, job.swf, job.png, options.exporterWallGuardMs,
                         options.exporterAddressSpace, options.exporterCpuSeconds);
    if (outcome == SWFExporter::Outcome::converted) {
        QFile::remove(job.record);
    } else if (outcome == SWFExporter::Outcome::timedOut) {
        qCWarning(lcThemes) << "SWF layer still running at its wall-clock guard" << job.swf
                            << "- tried again next time";
    } else if (SWFExporter::movieFailed(outcome)) {
        qCWarning(lcThemes) << "SWF layer"
                            << (outcome == SWFExporter::Outcome::outOfProcessorTime
                                    ? "ran out of processor time"
                                    : "failed")
                            << job.swf << "- not tried again until its package changes";
        QDir().mkpath(QFileInfo(job.record).absolutePath());
        QSaveFile record(job.record);
        if (record.open(QIODevice::WriteOnly) && record.write(job.stamp) == job.stamp.size())
            record.commit();
    }
}

// Logs the failure being handled (call inside a catch block): a theme that fails to build is shown
// as none, and the log says why.
void logBuildFailure(const QString &what)
{
    try {
        throw;
    } catch (const std::exception &failure) {
        qCWarning(lcThemes).noquote() << what << "failed:" << failure.what();
    } catch (...) {
        qCWarning(lcThemes).noquote() << what << "failed: unknown error";
    }
}

// A package found for a request and the name of its unpacked folder.
struct PackageRef
{
    QString zip;
    QString name;
};

std::optional<PackageRef> packageOf(const QString &system, const QString &theme,
                                    const ThemeLoader::Options &options)
{
    // The system name is ours (the catalogue or "Main Menu"), but it must still name one folder.
    if (system.isEmpty() || system == u"." || system == u".." || system.contains(QLatin1Char('/')))
        return std::nullopt;
    const QString themesFolder = options.listings->resolveFolder(
        options.libraryRoot, QStringLiteral("Media/") + system + QStringLiteral("/Themes"));
    if (themesFolder.isEmpty())
        return std::nullopt;
    const QString zip = findPackage(*options.listings, themesFolder, theme);
    if (zip.isEmpty())
        return std::nullopt;
    return PackageRef{zip, packageFolderName(system, zip)};
}

// The theme root inside the package's unpacked folder (unpacked when needed), or empty. Call with
// the folder's lock held.
QString unpackedRoot(LoaderState &s, const PackageRef &package)
{
    const QString folder = s.folders.unpack(package.zip, package.name);
    return folder.isEmpty() ? QString() : ThemeLayerReader::themeRoot(folder);
}

QString cacheKey(const QString &system, const QString &theme)
{
    return system + QLatin1Char('/') + theme;
}

QList<FlashJob> flashJobsOf(LoaderState &s, const QString &root, const PackageRef &package)
{
    return flashJobs(root, s.folders.path(package.name), package.zip,
                     s.folders.flashFailuresFolder(package.name), *s.options.exporter);
}

void runExportStep(LoaderState &s, const QString &name);

// Starts export steps on free workers, the newest request's package first. Each package runs
// one layer at a time, so no package holds more than one worker; two workers serve every package,
// and a third only the newest request (the theme being shown), so it never waits behind exports
// of other packages that hang. Call with the state's mutex held.
void scheduleExports(LoaderState &s)
{
    while (!s.closing.load()) {
        ExportTask *next = nullptr;
        for (ExportTask &task : s.exports) {
            if (!task.running && (!next || task.order > next->order))
                next = &task;
        }
        if (!next)
            return;
        const bool newest = next->order == s.newestExport;
        if (s.exportsRunning >= 2 && !(newest && s.exportsRunning < 3))
            return;
        next->running = true;
        ++s.exportsRunning;
        s.exportPool.start([&s, name = next->name] { runExportStep(s, name); });
    }
}

// Adds `finish` to the exports of `package`, started when there are none yet.
void enqueueExport(LoaderState &s, const QString &key, const PackageRef &package, quint64 order,
                   Finish finish)
{
    QMutexLocker lock(&s.mutex);
    ExportTask &task = s.exports[package.name];
    task.zip = package.zip;
    task.name = package.name;
    task.order = std::max(task.order, order);
    task.finishes.append(std::move(finish));
    s.keyExport.insert(key, package.name);
    s.newestExport = std::max(s.newestExport, order);
    scheduleExports(s);
}

// One step of a package's exports: its next layer, or, when none is left, reading its theme for
// every request waiting on it. The folder's lock is held within the step, never between steps.
void runExportStep(LoaderState &s, const QString &name)
{
    PackageRef package;
    QSet<QString> tried;
    {
        QMutexLocker lock(&s.mutex);
        const ExportTask &task = s.exports[name];
        package = PackageRef{task.zip, task.name};
        tried = task.tried;
    }
    bool done = true;
    Entry entry;
    QString exported;
    try {
        const auto lock = s.folders.folderLock(package.name);
        QMutexLocker folderLocker(lock.get());
        // Unpacked again if the package changed while the export waited for its turn.
        const QString root = s.closing.load() ? QString() : unpackedRoot(s, package);
        if (!root.isEmpty()) {
            QList<FlashJob> jobs = flashJobsOf(s, root, package);
            jobs.removeIf([&](const FlashJob &job) { return tried.contains(job.record); });
            if (!jobs.isEmpty()) {
                exportFlashLayer(jobs.first(), s.options);
                exported = jobs.first().record;
                done = jobs.size() == 1;
            }
            if (done)
                entry = ThemeLayerReader::read(root, s.options.maxThemeXmlBytes);
        }
    } catch (...) {
        logBuildFailure(QStringLiteral("Exporting the SWF layers of theme package ") + name);
        done = true;
        entry = std::nullopt;
    }
    QList<Finish> finishes;
    {
        QMutexLocker lock(&s.mutex);
        --s.exportsRunning;
        ExportTask &task = s.exports[name];
        task.running = false;
        task.tried.insert(exported);
        if (done || s.closing.load()) {
            finishes = task.finishes;
            s.exports.remove(name);
            for (auto it = s.keyExport.begin(); it != s.keyExport.end();)
                it = it.value() == name ? s.keyExport.erase(it) : std::next(it);
        }
        scheduleExports(s);
    }
    if (s.closing.load() && !done)
        return;
    for (const Finish &finish : std::as_const(finishes))
        finish(package.name, entry);
}

// Builds `key` in steps: unpacking and reading on the theme workers; a theme with SWF layers to
// export goes on to the export workers, newest request first, and is read there once they are
// done. The folder's lock is held within each step, never across the wait for an export worker.
void build(LoaderState &s, const QString &key, const QString &system, const QString &theme,
           quint64 order, const ThemeLoader::Options &options,
           const std::shared_ptr<QPromise<Entry>> &promise)
{
    const quint64 generation = [&] {
        QMutexLocker lock(&s.mutex);
        return s.generation.value(key);
    }();
    const auto finish = [&s, key, generation, promise](const QString &folder, const Entry &entry) {
        QList<std::shared_ptr<Waiter>> waiters;
        {
            QMutexLocker lock(&s.mutex);
            // An invalidation while building means the package changed: do not keep this answer.
            if (s.generation.value(key) == generation) {
                s.cache.insert(key, entry);
                if (!folder.isEmpty())
                    s.keyFolder.insert(key, folder);
            }
            waiters = s.inFlight.take(key).waiters;
        }
        promise->addResult(entry);
        promise->finish();
        for (const auto &waiter : std::as_const(waiters)) {
            waiter->entry = entry;
            emit s.relay.ready(waiter->id);
        }
    };

    if (s.closing.load())
        return finish(QString(), std::nullopt);
    const auto package = packageOf(system, theme, options);
    if (!package)
        return finish(QString(), std::nullopt);
    {
        // A package already exporting holds its folder between steps: wait with it, not on a
        // theme worker.
        QMutexLocker lock(&s.mutex);
        if (s.exports.contains(package->name)) {
            lock.unlock();
            return enqueueExport(s, key, *package, order, finish);
        }
    }
    {
        const auto lock = s.folders.folderLock(package->name);
        QMutexLocker folderLocker(lock.get());
        const QString root = unpackedRoot(s, *package);
        if (root.isEmpty())
            return finish(package->name, std::nullopt);
        if (flashJobsOf(s, root, *package).isEmpty()) {
            const Entry entry = ThemeLayerReader::read(root, options.maxThemeXmlBytes);
            folderLocker.unlock();
            return finish(package->name, entry);
        }
    }
    enqueueExport(s, key, *package, order, finish);
}

// The running build of `key`, started when there is none. Call with the state's mutex held.
QFuture<Entry> startOrJoin(LoaderState &s, const QString &key, const QString &system,
                           const QString &theme)
{
    const quint64 order = ++s.requests;
    if (const auto it = s.inFlight.constFind(key); it != s.inFlight.constEnd()) {
        // Asked again: its exports, if it waits for any, come first now.
        if (const auto task = s.exports.find(s.keyExport.value(key)); task != s.exports.end()) {
            task->order = order;
            s.newestExport = order;
            scheduleExports(s);
        }
        return it->future;
    }
    const ThemeLoader::Options options = s.options;
    auto promise = std::make_shared<QPromise<Entry>>();
    promise->start();
    QFuture<Entry> future = promise->future();
    s.inFlight[key].future = future;
    s.pool.start([&s, key, system, theme, order, options, promise] {
        try {
            build(s, key, system, theme, order, options, promise);
        } catch (...) {
            // Out of memory or the like: every waiter still gets an answer.
            logBuildFailure(QStringLiteral("Building theme \"%1\" of %2").arg(theme, system));
            if (!promise->future().isFinished()) {
                QList<std::shared_ptr<Waiter>> waiters;
                {
                    QMutexLocker lock(&s.mutex);
                    waiters = s.inFlight.take(key).waiters;
                }
                promise->addResult(Entry());
                promise->finish();
                for (const auto &waiter : std::as_const(waiters))
                    emit s.relay.ready(waiter->id);
            }
        }
    });
    return future;
}

} // namespace

ThemeLoader::Options ThemeLoader::defaultOptions()
{
    Options options;
    options.libraryRoot = defaultLibraryRoot();
    options.cacheRoot = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
                        QStringLiteral("/ZephyrolaThemes");
    options.listings = std::make_shared<FolderListingCache>();
    return options;
}

ThemeLoader::ThemeLoader(Options options)
{
    if (!options.listings)
        options.listings = std::make_shared<FolderListingCache>();
    if (!options.exporter) {
        options.exporter = std::make_shared<SWFExporter>(QProcessEnvironment::systemEnvironment(),
                                                         options.libraryRoot);
    }
    m_state = std::make_unique<ThemeLoaderState>(std::move(options));
}

ThemeLoader::~ThemeLoader()
{
    LoaderState &s = *m_state;
    s.closing.store(true);
    s.pool.clear();
    s.pool.waitForDone();
    // A build that was running may just have handed its exports on; the steps still waiting are
    // dropped (scheduling stops once closing), the running ones end their layer.
    s.exportPool.clear();
    s.exportPool.waitForDone();
}

const ThemeLoader::Options &ThemeLoader::options() const
{
    return m_state->options;
}

ThemePackage::Limits ThemeLoader::packageLimits() const
{
    return unpackLimits(options());
}

QString ThemeLoader::cacheFolder(const QString &system, const QString &theme) const
{
    const Options &options = m_state->options;
    const QString zip = findPackage(*options.listings,
                                    options.libraryRoot + QStringLiteral("/Media/") + system +
                                        QStringLiteral("/Themes"),
                                    theme);
    return options.cacheRoot + QLatin1Char('/') +
           (zip.isEmpty() ? folderName(system, theme) : packageFolderName(system, zip));
}

void ThemeLoader::removeLeftovers()
{
    m_state->folders.removeLeftovers();
}

std::optional<HSTheme> ThemeLoader::load(const QString &system, const QString &theme,
                                         const QString &video)
{
    LoaderState &s = *m_state;
    const QString key = cacheKey(system, theme);
    QFuture<Entry> future;
    {
        QMutexLocker lock(&s.mutex);
        if (const auto it = s.cache.constFind(key); it != s.cache.constEnd())
            return ThemeLayerReader::present(it.value(), video);
        future = startOrJoin(s, key, system, theme);
    }
    return ThemeLayerReader::present(future.result(), video);
}

std::optional<std::optional<HSTheme>>
ThemeLoader::cached(const QString &system, const QString &theme, const QString &video) const
{
    LoaderState &s = *m_state;
    QMutexLocker lock(&s.mutex);
    const auto it = s.cache.constFind(cacheKey(system, theme));
    if (it == s.cache.constEnd())
        return std::nullopt;
    return ThemeLayerReader::present(it.value(), video);
}

void ThemeLoader::loadAsync(const QString &system, const QString &theme, const QString &video,
                            QObject *context, std::function<void(std::optional<HSTheme>)> done)
{
    if (!context || !done)
        return;
    LoaderState &s = *m_state;
    auto waiter = std::make_shared<Waiter>();
    waiter->id = s.nextRequest.fetch_add(1);
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(
        &s.relay, &ThemeLoadRelay::ready, context,
        [waiter, connection, video, done = std::move(done)](quint64 id) {
            if (id != waiter->id)
                return;
            QObject::disconnect(*connection);
            done(ThemeLayerReader::present(waiter->entry, video));
        },
        Qt::QueuedConnection);

    const QString key = cacheKey(system, theme);
    QMutexLocker lock(&s.mutex);
    if (const auto it = s.cache.constFind(key); it != s.cache.constEnd()) {
        waiter->entry = it.value();
        lock.unlock();
        emit s.relay.ready(waiter->id);
        return;
    }
    startOrJoin(s, key, system, theme);
    s.inFlight[key].waiters.append(waiter);
}

void ThemeLoader::invalidateCache(const QString &system, const QString &name)
{
    LoaderState &s = *m_state;
    const QString key = cacheKey(system, name);
    const QString path = cacheFolder(system, name);
    const QString folder = QFileInfo(path).fileName();
    {
        QMutexLocker lock(&s.mutex);
        s.cache.remove(key);
        ++s.generation[key];
        s.keyFolder.remove(key);
        // Every game that fell back to the same package shares its folder.
        s.forgetFolder(folder);
    }
    const auto lock = s.folders.folderLock(folder);
    QMutexLocker folderLocker(lock.get());
    s.folders.remove(folder);
}

void ThemeLoader::clearMemoryCache()
{
    LoaderState &s = *m_state;
    QMutexLocker lock(&s.mutex);
    for (auto it = s.cache.cbegin(); it != s.cache.cend(); ++it)
        ++s.generation[it.key()];
    s.cache.clear();
}

} // namespace zephyrola
