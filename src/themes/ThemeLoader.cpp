#include "ThemeLoader.h"

#include "LibraryRoot.h"
#include "Logging.h"
#include "SWFExporter.h"
#include "ThemeLoadRelay.h"
#include "ThemePackage.h"
#include "ThemeXMLParser.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QHash>
#include <QLoggingCategory>
#include <QMutex>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QUrl>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <sys/stat.h>

namespace zephyrola {

namespace {

// A built theme as cached: every layer, with the video window and its bezel marked, because they
// are shown only while a preview video exists.
struct BuiltTheme
{
    QList<ThemeLayer> layers;
    QList<bool> needsVideo;
};
using Entry = std::optional<BuiltTheme>; // nothing: the system or game has no theme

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

struct LoaderState
{
    QMutex mutex;
    std::optional<ThemeLoader::Options> options;
    QHash<QString, Entry> cache;
    QHash<QString, InFlight> inFlight;
    QHash<QString, quint64> generation;
    QHash<QString, std::shared_ptr<QMutex>> folderLocks;
    QThreadPool pool;
    ThemeLoadRelay relay;
    std::atomic<quint64> nextRequest{1};

    LoaderState()
    {
        pool.setObjectName(QStringLiteral("com.zephyrola.themes"));
        pool.setMaxThreadCount(2);
    }
};

LoaderState &loaderState()
{
    // Never destroyed: workers may still run while the program exits.
    static LoaderState *s = new LoaderState;
    return *s;
}

ThemeLoader::Options currentOptions()
{
    LoaderState &s = loaderState();
    QMutexLocker lock(&s.mutex);
    if (!s.options)
        s.options = ThemeLoader::defaultOptions();
    return *s.options;
}

std::shared_ptr<QMutex> folderLock(const QString &folder)
{
    LoaderState &s = loaderState();
    QMutexLocker lock(&s.mutex);
    auto &m = s.folderLocks[folder];
    if (!m)
        m = std::make_shared<QMutex>();
    return m;
}

QString folderName(const QString &system, const QString &theme)
{
    QString name = system + QLatin1Char('-') + theme;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    name.replace(QChar(0), QLatin1Char('_'));
    return name;
}

// Listings sorted by name, so the same package gives the same theme on every file system.
QFileInfoList sortedEntries(const QString &folder)
{
    return QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QString findFile(const QString &name, const QString &folder)
{
    const QString wanted = name.toLower();
    for (const QFileInfo &info : sortedEntries(folder)) {
        if (info.fileName().toLower() == wanted)
            return info.absoluteFilePath();
    }
    return {};
}

QString themeRoot(const QString &folder)
{
    if (!findFile(QStringLiteral("theme.xml"), folder).isEmpty())
        return folder;
    for (const QFileInfo &info : sortedEntries(folder)) {
        if (info.isDir() &&
            !findFile(QStringLiteral("theme.xml"), info.absoluteFilePath()).isEmpty())
            return info.absoluteFilePath();
    }
    return folder;
}

// "<theme>.zip", else "default.zip", in any letter case; never a path outside the folder.
QString findPackage(const QString &themesFolder, const QString &theme)
{
    for (const QString &name : {theme + QStringLiteral(".zip"), QStringLiteral("default.zip")}) {
        if (name.contains(QLatin1Char('/')) || name.contains(QChar(0)))
            continue;
        const QString exact = themesFolder + QLatin1Char('/') + name;
        if (QFileInfo::exists(exact))
            return exact;
        const QString found = findFile(name, themesFolder);
        if (!found.isEmpty())
            return found;
    }
    return {};
}

// What a package is identified by for reuse: its path, exact size and modification time.
QByteArray packageStamp(const QString &zip)
{
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(zip).constData(), &st) != 0)
        return {};
    return QFile::encodeName(zip) + '\n' + QByteArray::number(qint64(st.st_size)) + '\n' +
           QByteArray::number(qint64(st.st_mtim.tv_sec)) + '.' +
           QByteArray::number(qint64(st.st_mtim.tv_nsec)) + '\n';
}

const char *const kStampName = ".zephyrola-package";

// Private folders left by a run that ended while unpacking or swapping folders.
void removeLeftovers(const QString &cacheRoot)
{
    static std::once_flag once;
    std::call_once(once, [&] {
        const QDateTime dayAgo = QDateTime::currentDateTime().addDays(-1);
        const QFileInfoList list = QDir(cacheRoot).entryInfoList(
            {QStringLiteral(".unpack-*"), QStringLiteral(".old-*")},
            QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
        for (const QFileInfo &info : list) {
            if (info.fileName().startsWith(QLatin1String(".old-")) ||
                info.lastModified() < dayAgo) {
                ThemePackage::makeRemovable(info.absoluteFilePath());
                QDir(info.absoluteFilePath()).removeRecursively();
            }
        }
    });
}

// Unpacks `zip` into its cache folder: reused while the package is exactly the one unpacked there,
// otherwise checked, unpacked into a private folder beside it, checked again and moved into place.
QString extract(const QString &zip, const QString &name, const ThemeLoader::Options &options)
{
    const QString dest = options.cacheRoot + QLatin1Char('/') + name;
    const QByteArray stamp = packageStamp(zip);
    if (stamp.isEmpty())
        return {};
    {
        QFile recorded(dest + QLatin1Char('/') + QLatin1String(kStampName));
        if (QFileInfo(dest).isDir() && recorded.open(QIODevice::ReadOnly) &&
            recorded.readAll() == stamp)
            return dest;
    }

    if (!QDir().mkpath(options.cacheRoot))
        return {};
    removeLeftovers(options.cacheRoot);
    QTemporaryDir staging(options.cacheRoot + QStringLiteral("/.unpack-XXXXXX"));
    if (!staging.isValid())
        return {};
    const ThemePackage::Extraction extraction = ThemePackage::extract(
        zip, staging.path(),
        {options.maxUnpackedBytes, options.maxEntries, options.unzipTimeoutMs});
    if (extraction.status == ThemePackage::Extraction::refused) {
        qCWarning(lcThemes) << "refusing theme package" << zip << extraction.problem;
        return {};
    }
    if (!extraction.ok()) {
        qCWarning(lcThemes) << "could not unpack theme package" << zip << extraction.problem;
        return {};
    }
    {
        QSaveFile recorded(staging.path() + QLatin1Char('/') + QLatin1String(kStampName));
        if (!recorded.open(QIODevice::WriteOnly) || recorded.write(stamp) != stamp.size() ||
            !recorded.commit())
            return {};
    }

    // Swap the fresh folder in; files the package no longer has go with the old one.
    QString old;
    if (QFileInfo::exists(dest) || QFileInfo(dest).isSymLink()) {
        old = options.cacheRoot + QStringLiteral("/.old-") +
              QUuid::createUuid().toString(QUuid::WithoutBraces);
        if (!QDir().rename(dest, old))
            return {};
    }
    if (options.beforeSwapIn)
        options.beforeSwapIn(staging.path());
    if (!QDir().rename(staging.path(), dest)) {
        if (!old.isEmpty())
            QDir().rename(old, dest);
        return {};
    }
    staging.setAutoRemove(false);
    if (!old.isEmpty()) {
        if (QFileInfo(old).isDir() && !QFileInfo(old).isSymLink())
            QDir(old).removeRecursively();
        else
            QFile::remove(old);
    }
    return dest;
}

void convertFlashLayers(const QString &root, const ThemeLoader::Options &options)
{
    const auto exporter = SWFExporter::locate();
    if (!exporter)
        return;
    for (const char *base : {"background", "artwork1", "artwork2", "artwork3", "artwork4"}) {
        const QString b = QLatin1String(base);
        if (!findFile(b + QStringLiteral(".png"), root).isEmpty())
            continue;
        bool hasClip = false;
        for (const char *ext : {".mp4", ".mov", ".m4v"})
            hasClip = hasClip || !findFile(b + QLatin1String(ext), root).isEmpty();
        if (hasClip)
            continue;
        const QString swf = findFile(b + QStringLiteral(".swf"), root);
        if (!swf.isEmpty())
            SWFExporter::convertWith(*exporter, swf,
                                     root + QLatin1Char('/') + b + QStringLiteral(".png"),
                                     options.exporterTimeoutMs);
    }
}

void appendLayer(BuiltTheme &theme, const ThemeLayer &layer, bool needsVideo)
{
    theme.layers.append(layer);
    theme.needsVideo.append(needsVideo);
}

std::optional<ThemeLayer> artworkLayer(int n, const QString &root,
                                       const QHash<QString, Geo> &elements)
{
    const QString base = QStringLiteral("artwork") + QString::number(n);
    const auto it = elements.constFind(base);
    if (it == elements.constEnd())
        return std::nullopt;
    const Geo &g = it.value();
    ThemeLayer layer;
    for (const char *ext : {".mp4", ".mov", ".m4v"}) {
        const QString clip = findFile(base + QLatin1String(ext), root);
        if (!clip.isEmpty()) {
            layer.kind = ThemeLayer::ArtworkVideo;
            layer.file = clip;
            const QSizeF size = ThemeLoader::videoNaturalSize(clip);
            layer.w = size.width();
            layer.h = size.height();
            break;
        }
    }
    if (layer.file.isEmpty()) {
        const QString picture = findFile(base + QStringLiteral(".png"), root);
        if (picture.isEmpty())
            return std::nullopt;
        layer.kind = ThemeLayer::Artwork;
        layer.file = picture;
    }
    layer.x = g.x;
    layer.y = g.y;
    layer.rotation = g.r;
    layer.anim = g.anim;
    return layer;
}

Entry buildTheme(const QString &system, const QString &theme, const ThemeLoader::Options &options)
{
    const QString themesFolder =
        options.libraryRoot + QStringLiteral("/Media/") + system + QStringLiteral("/Themes");
    // The system name is ours (the catalogue or "Main Menu"), but it must still name one folder.
    if (system.isEmpty() || system == u"." || system == u".." || system.contains(QLatin1Char('/')))
        return std::nullopt;
    const QString zip = findPackage(themesFolder, theme);
    if (zip.isEmpty())
        return std::nullopt;

    const QString name = folderName(system, theme);
    const auto lock = folderLock(name);
    QMutexLocker folderLocker(lock.get());
    const QString folder = extract(zip, name, options);
    if (folder.isEmpty())
        return std::nullopt;
    const QString root = themeRoot(folder);
    convertFlashLayers(root, options);

    const QString xmlPath = findFile(QStringLiteral("theme.xml"), root);
    QFile xmlFile(xmlPath);
    if (xmlPath.isEmpty() || !xmlFile.open(QIODevice::ReadOnly))
        return std::nullopt;
    ThemeXMLParser parser;
    if (!parser.parse(xmlFile.readAll()))
        return std::nullopt;
    const QHash<QString, Geo> &elements = parser.elements;

    QList<ThemeLayer> videoLayers;
    bool below = false;
    if (const auto it = elements.constFind(QStringLiteral("video")); it != elements.constEnd()) {
        const Geo &g = it.value();
        below = g.below;
        ThemeLayer window;
        window.kind = ThemeLayer::Video;
        window.x = g.x;
        window.y = g.y;
        window.w = g.w.value_or(360);
        window.h = g.h.value_or(480);
        window.rotation = g.r;
        window.borders = g.borders;
        window.borderRound = g.round;
        window.anim = g.anim;
        videoLayers.append(window);
        const QString bezel = findFile(QStringLiteral("video.png"), root);
        if (!bezel.isEmpty()) {
            ThemeLayer overlay;
            overlay.kind = ThemeLayer::Artwork;
            overlay.file = bezel;
            overlay.x = g.x + g.overlayX;
            overlay.y = g.y + g.overlayY;
            overlay.rotation = g.r;
            overlay.anim = g.anim;
            videoLayers.append(overlay);
        }
    }

    BuiltTheme built;
    const QString background = findFile(QStringLiteral("background.png"), root);
    if (!background.isEmpty()) {
        ThemeLayer layer;
        layer.kind = ThemeLayer::Background;
        layer.file = background;
        layer.x = 512;
        layer.y = 384;
        layer.w = 1024;
        layer.h = 768;
        appendLayer(built, layer, false);
    }
    const auto appendVideo = [&] {
        for (const ThemeLayer &layer : std::as_const(videoLayers))
            appendLayer(built, layer, true);
    };
    const auto appendArtwork = [&](int n) {
        if (const auto layer = artworkLayer(n, root, elements))
            appendLayer(built, *layer, false);
    };
    if (below)
        appendVideo();
    appendArtwork(1);
    appendArtwork(2);
    if (!below)
        appendVideo();
    appendArtwork(3);
    appendArtwork(4);
    if (built.layers.isEmpty())
        return std::nullopt;
    return built;
}

// The theme as shown with or without a preview video.
std::optional<HSTheme> present(const Entry &entry, const QString &video)
{
    if (!entry)
        return std::nullopt;
    // A "file:" URL is accepted as well as a plain path.
    const QString path =
        video.startsWith(QLatin1String("file:")) ? QUrl(video).toLocalFile() : video;
    const bool hasVideo = !path.isEmpty() && QFileInfo(path).isFile();
    HSTheme theme;
    for (qsizetype i = 0; i < entry->layers.size(); ++i) {
        if (hasVideo || !entry->needsVideo.at(i))
            theme.layers.append(entry->layers.at(i));
    }
    if (theme.layers.isEmpty())
        return std::nullopt;
    return theme;
}

QString cacheKey(const QString &system, const QString &theme)
{
    return system + QLatin1Char('/') + theme;
}

// The running build of `key`, started when there is none. Call with the state's mutex held.
QFuture<Entry> startOrJoin(LoaderState &s, const QString &key, const QString &system,
                           const QString &theme)
{
    if (const auto it = s.inFlight.constFind(key); it != s.inFlight.constEnd())
        return it->future;
    if (!s.options)
        s.options = ThemeLoader::defaultOptions();
    const ThemeLoader::Options options = *s.options;
    const quint64 generation = s.generation.value(key);
    QFuture<Entry> future =
        QtConcurrent::run(&s.pool, [&s, key, system, theme, options, generation] {
            Entry entry = buildTheme(system, theme, options);
            QList<std::shared_ptr<Waiter>> waiters;
            {
                QMutexLocker lock(&s.mutex);
                // An invalidation while building means the package changed: do not keep this
                // answer.
                if (s.generation.value(key) == generation)
                    s.cache.insert(key, entry);
                waiters = s.inFlight.take(key).waiters;
            }
            for (const auto &waiter : std::as_const(waiters)) {
                waiter->entry = entry;
                emit s.relay.ready(waiter->id);
            }
            return entry;
        });
    s.inFlight[key].future = future;
    return future;
}

} // namespace

ThemeLoader::Options ThemeLoader::defaultOptions()
{
    Options options;
    options.libraryRoot = defaultLibraryRoot();
    options.cacheRoot = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
                        QStringLiteral("/ZephyrolaThemes");
    return options;
}

void ThemeLoader::setOptions(const Options &options)
{
    LoaderState &s = loaderState();
    QMutexLocker lock(&s.mutex);
    s.options = options;
}

ThemeLoader::Options ThemeLoader::options()
{
    return currentOptions();
}

QString ThemeLoader::cacheFolder(const QString &system, const QString &theme)
{
    return currentOptions().cacheRoot + QLatin1Char('/') + folderName(system, theme);
}

std::optional<HSTheme> ThemeLoader::load(const QString &system, const QString &theme,
                                         const QString &video)
{
    LoaderState &s = loaderState();
    const QString key = cacheKey(system, theme);
    QFuture<Entry> future;
    {
        QMutexLocker lock(&s.mutex);
        if (const auto it = s.cache.constFind(key); it != s.cache.constEnd())
            return present(it.value(), video);
        future = startOrJoin(s, key, system, theme);
    }
    return present(future.result(), video);
}

std::optional<std::optional<HSTheme>>
ThemeLoader::cached(const QString &system, const QString &theme, const QString &video)
{
    LoaderState &s = loaderState();
    QMutexLocker lock(&s.mutex);
    const auto it = s.cache.constFind(cacheKey(system, theme));
    if (it == s.cache.constEnd())
        return std::nullopt;
    return present(it.value(), video);
}

void ThemeLoader::loadAsync(const QString &system, const QString &theme, const QString &video,
                            QObject *context, std::function<void(std::optional<HSTheme>)> done)
{
    if (!context || !done)
        return;
    LoaderState &s = loaderState();
    auto waiter = std::make_shared<Waiter>();
    waiter->id = s.nextRequest.fetch_add(1);
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(
        &s.relay, &ThemeLoadRelay::ready, context,
        [waiter, connection, video, done = std::move(done)](quint64 id) {
            if (id != waiter->id)
                return;
            QObject::disconnect(*connection);
            done(present(waiter->entry, video));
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
    LoaderState &s = loaderState();
    const QString key = cacheKey(system, name);
    QString cacheRoot;
    {
        QMutexLocker lock(&s.mutex);
        s.cache.remove(key);
        ++s.generation[key];
        if (!s.options)
            s.options = defaultOptions();
        cacheRoot = s.options->cacheRoot;
    }
    const QString folder = folderName(system, name);
    const auto lock = folderLock(folder);
    QMutexLocker folderLocker(lock.get());
    const QString path = cacheRoot + QLatin1Char('/') + folder;
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isDir())
        QFile::remove(path);
    else
        QDir(path).removeRecursively();
}

void ThemeLoader::clearMemoryCache()
{
    LoaderState &s = loaderState();
    QMutexLocker lock(&s.mutex);
    for (auto it = s.cache.cbegin(); it != s.cache.cend(); ++it)
        ++s.generation[it.key()];
    s.cache.clear();
}

} // namespace zephyrola
