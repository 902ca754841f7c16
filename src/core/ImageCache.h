#pragma once

#include <QAtomicInteger>
#include <QCache>
#include <QHash>
#include <QImage>
#include <QList>
#include <QSet>
#include <QThreadPool>
#include <QUrl>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace zephyrola {

// Cache of decoded images keyed by file URL (compared as URLs, not as resolved
// files), each kept as drawnImage() keeps it. Bounded in bytes: an entry costs its size in memory
// and the least recently used entries go first. Safe from any thread. Failed loads are not
// remembered.
//
// Prefetch decodes on its own pool ("com.zephyrola.imagecache"). A URL already cached or on its way
// is never queued again, a synchronous request for a URL being decoded waits for that decode, and a
// queued prefetch whose URL is no longer in the latest prefetch list (the selection has moved far
// away) is dropped before it decodes. prefetch() never waits for a lock the decoding threads take:
// it hands the list to a dispatch thread of the cache, which queues the decodes; lists that arrive
// faster than they are dispatched are replaced by the newest.
class ImageCache
{
public:
    // What the screen needs at once with room to spare: the wheel art the state prefetches around
    // the selection (33 pictures, large art of 800 x 400 included), the shown theme's pictures and
    // those of the last few themes. Pictures of themes left further back are decoded again when
    // they come back, rather than kept for a return that browsing rarely makes.
    static constexpr qint64 defaultMaxBytes = qint64(48) * 1024 * 1024;
    // Within that cap, the pictures outside the latest prefetch list (a theme's pictures,
    // backgrounds, wheel art the selection has moved away from) are kept to this many bytes, the
    // least recently used going first: the shown theme's pictures (a 1024 x 768 background and a
    // few artworks). The views hold the pictures they show either way; what is cached beyond them
    // is memory kept for a return, and a theme left behind is decoded again, off the GUI thread,
    // when the selection comes back to it.
    static constexpr qint64 defaultOtherMaxBytes = qint64(6) * 1024 * 1024;
    // Preference holding the cap in megabytes; the program reads it when it makes its cache.
    static inline const QString maxMegabytesKey = QStringLiteral("zephyrola.imageCacheMegabytes");

    explicit ImageCache(qint64 maxBytes = defaultMaxBytes);
    ~ImageCache();
    ImageCache(const ImageCache &) = delete;
    ImageCache &operator=(const ImageCache &) = delete;

    // The format decoded pictures are kept in: the one Qt Quick uploads without converting
    // (premultiplied with an alpha channel, else 32-bit RGB).
    static QImage::Format drawnFormat(const QImage &image);
    // `image` in its drawn format; a picture with an alpha channel whose pixels are all opaque is
    // kept as 32-bit RGB, so Qt Quick draws it as an opaque texture (in its opaque pass, without
    // blending, hiding what lies under it) instead of blending every pixel.
    static QImage drawnImage(QImage image);

    // The cached image, else the file decoded now and cached; a null image when the URL is empty,
    // not a local file, or the file cannot be decoded.
    QImage image(const QUrl &url);

    // Starts background decodes of the URLs not yet cached or on their way; returns at once. The
    // list replaces the previous one as the set of images still wanted.
    void prefetch(const QList<QUrl> &urls);

    // The cached image or a null one; never decodes.
    QImage cachedImage(const QUrl &url) const;
    // The pixel size of the picture at `url`: the cached image's, else the size its file header
    // gives (remembered per URL, so a URL that names a new version of a file must differ);
    // invalid when the file is missing or unreadable. Never decodes.
    QSize imageSize(const QUrl &url);
    bool contains(const QUrl &url) const;

    // Forgets the image and header size of `url` (a picture that will not be asked for again).
    void remove(const QUrl &url);

    qint64 maxBytes() const;
    void setMaxBytes(qint64 bytes);
    qint64 totalBytes() const;
    // The bound on pictures outside the latest prefetch list; the one picture used last is kept
    // even when it alone is larger (the total cap still holds).
    qint64 otherMaxBytes() const;
    void setOtherMaxBytes(qint64 bytes);
    // Bytes of the cached pictures that are not in the latest prefetch list.
    qint64 otherBytes() const;
    int count() const;
    void clear();

    // Files decoded so far (successful or not), by any path.
    int decodeCount() const { return m_decodeCount.loadRelaxed(); }
    // Waits until every list handed to prefetch() so far has been dispatched (its decodes queued,
    // its superseded entries marked unwanted); false when that did not happen in time.
    bool waitForHandOver(int msecs = 30000);
    // Waits for handed-over, queued and running prefetches; false when they did not finish in time.
    bool waitForPrefetch(int msecs = 30000);
    QThreadPool *pool() { return &m_pool; }

private:
    enum class LoadState
    {
        queued,
        loading
    };

    QImage decode(const QUrl &url);
    void store(const QUrl &url, const QImage &image);
    // Called with the mutex held.
    void touch(const QUrl &url, qint64 cost = -1);
    void trimOthers();
    void runPrefetch(const QUrl &url);
    void dispatch(const QList<QUrl> &urls);
    void dispatchLoop();

    mutable std::mutex m_mutex;
    std::condition_variable m_loaded;
    QCache<QUrl, QImage> m_cache;
    // When each cached picture was last used, and its cost, for the bound on the pictures outside
    // the prefetch list (QCache does not tell its order). Entries QCache has dropped are swept.
    struct Use
    {
        quint64 at = 0;
        qint64 cost = 0;
    };
    QHash<QUrl, Use> m_uses;
    quint64 m_clock = 0;
    qint64 m_otherMaxBytes = defaultOtherMaxBytes;
    // Header sizes read so far; only sizes, so a cap on the count is enough.
    QHash<QUrl, QSize> m_headerSizes;
    QHash<QUrl, LoadState> m_inFlight;
    QSet<QUrl> m_wanted;
    QAtomicInteger<int> m_decodeCount = 0;
    QThreadPool m_pool;

    // The newest list not yet dispatched, or null; `m_handOver` counts lists handed over, and the
    // dispatch thread sleeps on it.
    std::atomic<QList<QUrl> *> m_pending = nullptr;
    std::atomic<int> m_handOver = 0;
    std::atomic<bool> m_dispatching = false;
    std::atomic<bool> m_stopping = false;
    std::once_flag m_dispatcherStarted;
    std::thread m_dispatcher;
};

} // namespace zephyrola
