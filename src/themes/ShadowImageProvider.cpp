/*
 * Turns a cached picture into a soft black shadow of its alpha silhouette for Qt Quick.
 * requestImage splits the id into a radius and a percent-encoded picture URL, fetches the picture
 * from the cache and hands it to shadowOf. That fits it into the box, copies its alpha into an int
 * plane padded by margin on every side, blurs the plane with three rounds of boxPass per axis and
 * writes it back as black pixels.
 */
#include "themes/ShadowImageProvider.h"

#include "core/ImageCache.h"

#include <QUrl>

#include <cmath>
#include <vector>

namespace zephyrola {

namespace {

// One horizontal or vertical running-average pass over an 8-bit alpha plane.
void boxPass(std::vector<int> &plane, int width, int height, int half, bool horizontal)
{
    // Each line runs along the blur axis: a row when horizontal, a column otherwise.
    const int length = horizontal ? width : height;
    const int lines = horizontal ? height : width;
    std::vector<int> line(length);
    const int span = 2 * half + 1;
    for (int l = 0; l < lines; ++l) {
        auto at = [&](int i) -> int & {
            return horizontal ? plane[l * width + i] : plane[i * width + l];
        };
        // Copying the line first keeps the running sum reading unblurred values while the plane is
        // overwritten in place.
        for (int i = 0; i < length; ++i)
            line[i] = at(i);
        int sum = 0;
        for (int i = -half; i <= half; ++i)
            sum += (i >= 0 && i < length) ? line[i] : 0;
        for (int i = 0; i < length; ++i) {
            at(i) = sum / span;
            const int out = i - half, in = i + half + 1;
            if (out >= 0)
                sum -= line[out];
            if (in < length)
                sum += line[in];
        }
    }
}

} // namespace

ShadowImageProvider::ShadowImageProvider(ImageCache *cache)
    : QQuickImageProvider(QQuickImageProvider::Image), m_cache(cache)
{
}

int ShadowImageProvider::margin(double radius)
{
    // Twice the radius rounded up, so radius 3.2 gives 7; a zero or negative radius gives no
    // margin.
    return radius > 0 ? int(std::ceil(2 * radius)) : 0;
}

QImage ShadowImageProvider::shadowOf(const QImage &picture, QSize box, double radius)
{
    if (picture.isNull() || box.width() <= 0 || box.height() <= 0)
        return {};
    // ARGB32 lets each row be read as QRgb with unpremultiplied alpha; the fitted picture is then
    // centred in the box, inside the margin.
    const QImage fitted = picture.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                              .convertToFormat(QImage::Format_ARGB32);
    const int pad = margin(radius);
    const int width = box.width() + 2 * pad, height = box.height() + 2 * pad;
    std::vector<int> alpha(size_t(width) * height, 0);
    const int left = pad + (box.width() - fitted.width()) / 2,
              top = pad + (box.height() - fitted.height()) / 2;
    for (int y = 0; y < fitted.height(); ++y) {
        const QRgb *row = reinterpret_cast<const QRgb *>(fitted.constScanLine(y));
        for (int x = 0; x < fitted.width(); ++x)
            alpha[size_t(top + y) * width + left + x] = qAlpha(row[x]);
    }
    // Three box blurs approximate a Gaussian whose deviation is half the radius.
    const double sigma = radius / 2;
    // The box half-width that makes three passes match sigma: radius 8 gives sigma 4 and
    // (sqrt(65)-1)/2 of about 3.53, so half 4; radius 1 rounds to 0 and skips the blur.
    const int half = int(std::lround((std::sqrt(4 * sigma * sigma + 1) - 1) / 2));
    if (half > 0) {
        for (int pass = 0; pass < 3; ++pass) {
            boxPass(alpha, width, height, half, true);
            boxPass(alpha, width, height, half, false);
        }
    }
    // The colour channels are zero, so every pixel stays a valid premultiplied value whatever its
    // alpha.
    QImage shadow(width, height, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < height; ++y) {
        QRgb *row = reinterpret_cast<QRgb *>(shadow.scanLine(y));
        for (int x = 0; x < width; ++x)
            row[x] = qRgba(0, 0, 0, alpha[size_t(y) * width + x]);
    }
    return shadow;
}

QImage ShadowImageProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    const int slash = id.indexOf('/');
    bool ok = false;
    // An id with no slash, a leading slash or an unparsable radius leaves ok false and gives an
    // empty image, as does a radius outside 0 to 100.
    const double radius = slash > 0 ? id.left(slash).toDouble(&ok) : 0;
    QImage result;
    if (ok && radius >= 0 && radius <= 100) {
        const QUrl url(QUrl::fromPercentEncoding(id.mid(slash + 1).toUtf8()));
        const QImage picture = m_cache ? m_cache->image(url) : QImage();
        // A missing request size, or one with a zero side, falls back to the picture's own size.
        const QSize box =
            requestedSize.isValid() && !requestedSize.isEmpty() ? requestedSize : picture.size();
        result = shadowOf(picture, box, radius);
    }
    // The reported size includes the blur margin on both axes.
    if (size)
        *size = result.size();
    return result;
}

} // namespace zephyrola
