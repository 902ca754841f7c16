#include "core/ImageCache.h"

#include "base/RegularFile.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QImageReader>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <climits>
#include <pthread.h>

namespace zephyrola {

namespace {

// A decode in another thread is waited for at most this long before decoding here as well.
constexpr int kWaitForOtherDecodeMs = 10000;
// Header sizes remembered before the list starts afresh.
constexpr qsizetype kMaxHeaderSizes = 4096;

} // namespace

QImage::Format ImageCache::drawnFormat(const QImage &image)
{
    return image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
}

ImageCache::ImageCache(qint64 maxBytes)
{
    m_cache.setMaxCost(qMax<qint64>(maxBytes, 1));
    m_pool.setObjectName(QStringLiteral("com.zephyrola.imagecache"));
    m_pool.setMaxThreadCount(qBound(2, QThread::idealThreadCount() / 2, 4));
}

ImageCache::~ImageCache()
{
    m_stopping.store(true);
    m_handOver.fetch_add(1);
    m_handOver.notify_one();
    if (m_dispatcher.joinable())
        m_dispatcher.join();
    delete m_pending.exchange(nullptr);
    m_pool.clear();
    m_pool.waitForDone();
}

QImage ImageCache::decode(const QUrl &url)
{
    m_decodeCount.fetchAndAddRelaxed(1);
    // Only a regular file, opened without blocking: a FIFO named like a picture would hang the
    // decoding thread.
    QFile file;
    if (!RegularFile::open(file, url.toLocalFile()))
        return {};
    QImageReader reader(&file);
    reader.setDecideFormatFromContent(true);
    // Kept in the pixel format the scene graph draws from, so a view showing the picture shares
    // these pixels instead of holding a converted copy of its own for as long as it shows it.
    return drawnImage(reader.read());
}

QImage ImageCache::drawnImage(QImage image)
{
    if (image.isNull())
        return image;
    const QImage::Format drawn = drawnFormat(image);
    if (image.format() != drawn)
        image.convertTo(drawn);
    if (drawn != QImage::Format_ARGB32_Premultiplied)
        return image;
    for (int y = 0; y < image.height(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        QRgb all = 0xff000000;
        for (int x = 0; x < image.width(); ++x)
            all &= row[x];
        if (qAlpha(all) != 255)
            return image;
    }
    // Premultiplied pixels of alpha 255 are their own colours, each with the 0xff top byte that
    // 32-bit RGB keeps: the same bytes, read without an alpha channel.
    image.reinterpretAsFormat(QImage::Format_RGB32);
    return image;
}

void ImageCache::store(const QUrl &url, const QImage &image)
{
    // Called with the mutex held. An image larger than the whole cap is not kept.
    const qsizetype cost = qMax<qsizetype>(image.sizeInBytes(), 1);
    if (m_cache.insert(url, new QImage(image), cost)) {
        touch(url, cost);
        trimOthers();
    }
}

void ImageCache::touch(const QUrl &url, qint64 cost)
{
    Use &use = m_uses[url];
    use.at = ++m_clock;
    if (cost >= 0)
        use.cost = cost;
}

void ImageCache::trimOthers()
{
    qint64 others = 0;
    QList<std::pair<quint64, QUrl>> order;
    for (auto it = m_uses.begin(); it != m_uses.end();) {
        if (!m_cache.contains(it.key())) {
            it = m_uses.erase(it);
            continue;
        }
        if (!m_wanted.contains(it.key())) {
            others += it->cost;
            order.append({it->at, it.key()});
        }
        ++it;
    }
    if (others <= m_otherMaxBytes)
        return;
    std::sort(order.begin(), order.end());
    // Oldest first; the picture used last stays.
    for (qsizetype i = 0; i + 1 < order.size() && others > m_otherMaxBytes; ++i) {
        const QUrl &url = order.at(i).second;
        others -= m_uses.value(url).cost;
        m_cache.remove(url);
        m_uses.remove(url);
    }
}

QImage ImageCache::image(const QUrl &url)
{
    if (url.isEmpty() || !url.isLocalFile())
        return {};
    std::unique_lock lock(m_mutex);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitForOtherDecodeMs);
    bool claimed = true;
    for (;;) {
        if (const QImage *cached = m_cache.object(url)) {
            touch(url);
            return *cached;
        }
        const auto it = m_inFlight.constFind(url);
        if (it == m_inFlight.constEnd() || *it == LoadState::queued)
            break;
        // Another thread is decoding this file: wait for it rather than decode it twice.
        if (m_loaded.wait_until(lock, deadline) == std::cv_status::timeout) {
            claimed = false;
            break;
        }
    }
    if (claimed)
        m_inFlight.insert(url, LoadState::loading);
    lock.unlock();
    const QImage image = decode(url);
    lock.lock();
    if (!image.isNull())
        store(url, image);
    if (claimed) {
        m_inFlight.remove(url);
        m_loaded.notify_all();
    }
    return image;
}

void ImageCache::prefetch(const QList<QUrl> &urls)
{
    if (urls.isEmpty())
        return;
    // Called on the GUI thread at every step of the wheel: only atomics here, so a decoding thread
    // that holds the cache's lock (or waits for a processor) cannot hold up the step.
    std::call_once(m_dispatcherStarted, [this] {
        m_dispatcher = std::thread([this] { dispatchLoop(); });
        ::pthread_setname_np(m_dispatcher.native_handle(), "imagecache-send");
    });
    delete m_pending.exchange(new QList<QUrl>(urls));
    m_handOver.fetch_add(1);
    m_handOver.notify_one();
}

void ImageCache::dispatchLoop()
{
    for (;;) {
        const int seen = m_handOver.load();
        if (m_stopping.load())
            return;
        // Marked busy before the list is taken, so waitForPrefetch() never sees neither.
        m_dispatching.store(true);
        if (QList<QUrl> *urls = m_pending.exchange(nullptr)) {
            dispatch(*urls);
            delete urls;
        }
        m_dispatching.store(false);
        m_handOver.wait(seen);
    }
}

void ImageCache::dispatch(const QList<QUrl> &urls)
{
    QList<QUrl> queue;
    {
        std::unique_lock lock(m_mutex);
        m_wanted = QSet<QUrl>(urls.begin(), urls.end());
        for (const QUrl &url : urls) {
            if (url.isEmpty() || !url.isLocalFile())
                continue;
            // object() also marks a cached image as recently used, keeping the window around the
            // selection cached while prefetches fill the cap.
            if (m_cache.object(url)) {
                touch(url);
                continue;
            }
            if (m_inFlight.contains(url))
                continue;
            m_inFlight.insert(url, LoadState::queued);
            queue.append(url);
        }
        // Pictures the selection has moved away from now count as others.
        trimOthers();
    }
    for (const QUrl &url : std::as_const(queue))
        m_pool.start([this, url] { runPrefetch(url); });
}

void ImageCache::runPrefetch(const QUrl &url)
{
    std::unique_lock lock(m_mutex);
    const auto it = m_inFlight.find(url);
    // Taken over by a synchronous request meanwhile.
    if (it == m_inFlight.end() || *it != LoadState::queued)
        return;
    // The selection has moved away from this image, or it arrived by another path.
    if (!m_wanted.contains(url) || m_cache.contains(url)) {
        m_inFlight.erase(it);
        m_loaded.notify_all();
        return;
    }
    *it = LoadState::loading;
    lock.unlock();
    const QImage image = decode(url);
    lock.lock();
    if (!image.isNull())
        store(url, image);
    m_inFlight.remove(url);
    m_loaded.notify_all();
}

QImage ImageCache::cachedImage(const QUrl &url) const
{
    std::unique_lock lock(m_mutex);
    // QCache::object() is not const; a read here need not refresh the entry's recency.
    if (const QImage *cached = const_cast<QCache<QUrl, QImage> &>(m_cache).object(url))
        return *cached;
    return {};
}

QSize ImageCache::imageSize(const QUrl &url)
{
    if (url.isEmpty() || !url.isLocalFile())
        return {};
    {
        std::unique_lock lock(m_mutex);
        if (const QImage *cached = m_cache.object(url))
            return cached->size();
        const auto it = m_headerSizes.constFind(url);
        if (it != m_headerSizes.constEnd())
            return it.value();
    }
    // Read outside the lock: a slow disk must not hold up the decoding threads.
    QSize size;
    QFile file;
    if (RegularFile::open(file, url.toLocalFile())) {
        QImageReader reader(&file);
        reader.setDecideFormatFromContent(true);
        size = reader.size();
    }
    // Like failed decodes, unreadable headers are not remembered.
    if (!size.isValid())
        return size;
    std::unique_lock lock(m_mutex);
    if (m_headerSizes.size() >= kMaxHeaderSizes)
        m_headerSizes.clear();
    m_headerSizes.insert(url, size);
    return size;
}

void ImageCache::remove(const QUrl &url)
{
    std::unique_lock lock(m_mutex);
    m_cache.remove(url);
    m_uses.remove(url);
    m_headerSizes.remove(url);
}

bool ImageCache::contains(const QUrl &url) const
{
    std::unique_lock lock(m_mutex);
    return m_cache.contains(url);
}

qint64 ImageCache::maxBytes() const
{
    std::unique_lock lock(m_mutex);
    return m_cache.maxCost();
}

void ImageCache::setMaxBytes(qint64 bytes)
{
    std::unique_lock lock(m_mutex);
    m_cache.setMaxCost(qMax<qint64>(bytes, 1));
}

qint64 ImageCache::otherMaxBytes() const
{
    std::unique_lock lock(m_mutex);
    return m_otherMaxBytes;
}

void ImageCache::setOtherMaxBytes(qint64 bytes)
{
    std::unique_lock lock(m_mutex);
    m_otherMaxBytes = qMax<qint64>(bytes, 0);
    trimOthers();
}

qint64 ImageCache::otherBytes() const
{
    std::unique_lock lock(m_mutex);
    qint64 others = 0;
    for (auto it = m_uses.cbegin(); it != m_uses.cend(); ++it) {
        if (m_cache.contains(it.key()) && !m_wanted.contains(it.key()))
            others += it->cost;
    }
    return others;
}

qint64 ImageCache::totalBytes() const
{
    std::unique_lock lock(m_mutex);
    return m_cache.totalCost();
}

int ImageCache::count() const
{
    std::unique_lock lock(m_mutex);
    return int(m_cache.count());
}

void ImageCache::clear()
{
    std::unique_lock lock(m_mutex);
    m_cache.clear();
    m_uses.clear();
    m_headerSizes.clear();
}

bool ImageCache::waitForHandOver(int msecs)
{
    const QDeadlineTimer deadline(msecs);
    // A list still pending or being dispatched has decodes yet to queue. The dispatch thread marks
    // itself busy before it takes the list, so there is no moment when both read as idle.
    while (m_pending.load() || m_dispatching.load()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(1);
    }
    return true;
}

bool ImageCache::waitForPrefetch(int msecs)
{
    const QDeadlineTimer deadline(msecs);
    if (!waitForHandOver(msecs))
        return false;
    return m_pool.waitForDone(int(qMin<qint64>(deadline.remainingTime(), INT_MAX)));
}

} // namespace zephyrola
