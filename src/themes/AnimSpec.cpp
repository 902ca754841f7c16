/*
 * Turns a layer's theme attributes into plain values that QML plays. fromAttributes fills five raw
 * fields from lower-cased keywords and C-locale numbers. Every other AnimSpec method works its
 * answer out from those fields again on each call, picking an entry pose, an EntryCurve and a
 * RestMotion by keyword. EntryCurve computes its own progress: the eased shapes invert a cubic
 * bezier's x by bisection, and Spring uses a damped oscillation. Seconds become milliseconds
 * through one clamping rule, so NaN, negative and huge times never overflow an int.
 */
#include "themes/AnimSpec.h"

#include <QVariantList>

#include <algorithm>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace zephyrola {

namespace {

// The locale is made on the first call and kept in a static, so strtod_l always reads a dot as the
// decimal point, whatever locale the user runs.
locale_t cLocale()
{
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return locale;
}

// Seconds to whole milliseconds for a QML animation or timer, held to [0, INT_MAX].
int clampedMs(double seconds)
{
    if (std::isnan(seconds) || seconds <= 0)
        return 0;
    // Rounding up means any positive time lasts at least a millisecond: 0.0001 s gives ceil(0.1) =
    // 1 ms.
    const double ms = std::ceil(seconds * 1000.0);
    // The comparison is made in double before the cast, so +infinity, or 3e6 s (3e9 ms), gives
    // INT_MAX instead of an overflowing conversion.
    return ms >= double(INT_MAX) ? INT_MAX : int(ms);
}

struct Bezier
{
    double x1, y1, x2, y2;
};

std::optional<Bezier> bezierFor(EntryCurve::Shape shape)
{
    switch (shape) {
    case EntryCurve::EaseIn:
        return Bezier{0.42, 0, 1, 1};
    case EntryCurve::EaseOut:
        return Bezier{0, 0, 0.58, 1};
    case EntryCurve::EaseInOut:
        return Bezier{0.42, 0, 0.58, 1};
    case EntryCurve::Linear:
        return Bezier{0, 0, 1, 1};
    case EntryCurve::Spring:
        break;
    }
    return std::nullopt;
}

double cubic(double a, double b, double t)
{
    // One coordinate of a cubic bezier from (0,0) to (1,1) with inner control values a and b.
    const double u = 1 - t;
    return 3 * u * u * t * a + 3 * u * t * t * b + t * t * t;
}

// Forty halvings pin t to within 2^-40 before y is read at that t. Example: EaseInOut is
// symmetric, so at x = 0.5 t settles at 0.5, and y = 0.375 + 0.125 = 0.5.
double bezierY(const Bezier &c, double x)
{
    // x(t) is monotonic for these curves: bisection is exact enough and cannot diverge.
    double lo = 0, hi = 1;
    for (int i = 0; i < 40; ++i) {
        const double mid = (lo + hi) / 2;
        if (cubic(c.x1, c.x2, mid) < x)
            lo = mid;
        else
            hi = mid;
    }
    return cubic(c.y1, c.y2, (lo + hi) / 2);
}

} // namespace

int EntryCurve::durationMs() const
{
    return clampedMs(duration);
}

int EntryCurve::settleMs() const
{
    // Example: a response of 1 s and damping 0.45 give omega ≈ 6.283, and ln 1000 / (0.45 · 6.283)
    // ≈ 2.443 s, so 2444 ms.
    if (shape != Spring)
        return durationMs();
    // The swing's envelope is exp(-zeta * omega * t); it is invisible below 1/1000.
    const double omega = 2 * M_PI / response;
    const double zeta = dampingFraction;
    // The negated tests also catch NaN. An infinite response makes omega 0, so it also falls back
    // to durationMs.
    if (!(omega > 0) || !(zeta > 0))
        return durationMs();
    return clampedMs(std::log(1000.0) / (zeta * omega));
}

double EntryCurve::progress(double seconds) const
{
    if (std::isnan(seconds) || seconds <= 0)
        return 0;
    if (shape == Spring) {
        // An infinite response never moves (0). A zero, negative or NaN response counts as already
        // settled (1).
        if (std::isinf(response) || !(response > 0))
            return std::isinf(response) ? 0 : 1;
        const double omega = 2 * M_PI / response;
        // Keeping zeta below 1 keeps the square root real and omegaD above zero, so the
        // underdamped formula below never divides by zero. settleMs uses the unclamped value.
        const double zeta = std::clamp(dampingFraction, 0.0, 0.999);
        const double omegaD = omega * std::sqrt(1 - zeta * zeta);
        const double envelope = std::exp(-zeta * omega * seconds);
        return 1 - envelope * (std::cos(omegaD * seconds) +
                               zeta * omega / omegaD * std::sin(omegaD * seconds));
    }
    if (std::isinf(duration))
        return 0;
    const double x = seconds / duration;
    // A zero duration makes x infinite and lands here too, so bezierY only ever sees x strictly
    // between 0 and 1.
    if (x >= 1)
        return 1;
    if (shape == Linear)
        return x;
    return bezierY(*bezierFor(shape), x);
}

QVariantList EntryCurve::bezierCurve() const
{
    const auto c = bezierFor(shape);
    if (!c)
        return {};
    return {c->x1, c->y1, c->x2, c->y2, 1.0, 1.0};
}

std::optional<double> AnimSpec::number(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    // strtod would skip leading whitespace, so blank-led text is refused here. Trailing text is
    // refused by the end check below.
    const QChar first = text.front();
    if (first == u' ' || first == u'\t' || first == u'\n' || first == u'\v' || first == u'\f' ||
        first == u'\r' || first == QChar(0))
        return std::nullopt;
    const QByteArray bytes = text.toUtf8();
    char *end = nullptr;
    const double value = strtod_l(bytes.constData(), &end, cLocale());
    // Nothing read, or anything left over, gives nothing: "1.5s" stops at 's' and is rejected. A
    // NUL byte inside the text also stops strtod short of the full size.
    if (end == bytes.constData() || end != bytes.constData() + bytes.size())
        return std::nullopt;
    return value;
}

std::optional<double> AnimSpec::number(const QString &name,
                                       const QHash<QString, QString> &attributes)
{
    const auto it = attributes.constFind(name);
    if (it == attributes.constEnd())
        return std::nullopt;
    return number(it.value());
}

AnimSpec AnimSpec::fromAttributes(const QHash<QString, QString> &attributes)
{
    AnimSpec spec;
    // A missing attribute reads as "none". A present but empty one stays empty, and isStatic then
    // does not count it as "none".
    const auto keyword = [&](const char *name) {
        return attributes.value(QLatin1String(name), QStringLiteral("none")).toLower();
    };
    spec.type = keyword("type");
    spec.start = keyword("start");
    spec.rest = keyword("rest");
    // Absent or unreadable numbers take 1 s and 0 s. "inf" and "nan" pass through unchanged.
    spec.time = number(QStringLiteral("time"), attributes).value_or(1.0);
    spec.delay = number(QStringLiteral("delay"), attributes).value_or(0.0);
    return spec;
}

int AnimSpec::restKind() const
{
    if (rest.isEmpty() || rest == u"none")
        return 0;
    static const struct
    {
        const char *word;
        int kind;
    } order[] = {{"spin", 4},  {"heartbeat", 5}, {"pulse", 5}, {"squeeze", 6}, {"horizontal", 2},
                 {"hover", 1}, {"vertical", 1},  {"wave", 1},  {"sway", 3}};
    // Words are tested in table order and as substrings, not in the order they appear in rest:
    // "hover spin" gives 4, "horizontal hover" gives 2, and "spinning" counts as spin.
    for (const auto &entry : order) {
        if (rest.contains(QLatin1String(entry.word)))
            return entry.kind;
    }
    return 0;
}

bool AnimSpec::isStatic() const
{
    return type == u"none" && start == u"none" && restKind() == 0;
}

EntryPose AnimSpec::entryTransform(double width, double height) const
{
    EntryPose pose;
    // A canvas size that is not a finite number gives no offset rather than a NaN position.
    const double w = std::isfinite(width) ? width : 0;
    const double h = std::isfinite(height) ? height : 0;
    if (start == u"left")
        pose.offsetX = -w;
    else if (start == u"right")
        pose.offsetX = w;
    else if (start == u"top")
        pose.offsetY = -h;
    else if (start == u"bottom")
        pose.offsetY = h;

    if (type == u"fade") {
        pose.opacity = 0;
    } else if (type == u"grow" || type == u"zoom out" || type == u"zoom") {
        pose.scaleX = pose.scaleY = 0.02;
    } else if (type == u"grow x") {
        pose.scaleX = 0.02;
    } else if (type == u"grow y") {
        pose.scaleY = 0.02;
    } else if (type == u"spin") {
        pose.rotation = -270;
    }
    return pose;
}

EntryCurve AnimSpec::entryAnimation() const
{
    EntryCurve curve;
    // std::max with NaN first would keep the NaN: a NaN time counts as the minimum.
    curve.duration = std::isnan(time) ? 0.05 : std::max(time, 0.05);
    if (type == u"fade") {
        curve.shape = EntryCurve::EaseIn;
    } else if (type == u"elastic" || type == u"elastic bounce" || type == u"bounce") {
        curve.shape = EntryCurve::Spring;
        // The spring's undamped swing takes the whole clamped duration, so the time it visibly
        // runs comes from settleMs, not durationMs.
        curve.response = curve.duration;
        curve.dampingFraction = type == u"bounce" ? 0.55 : 0.45;
    } else if (type == u"none" || type.isEmpty()) {
        curve.shape = EntryCurve::Linear;
    } else {
        curve.shape = EntryCurve::EaseOut;
    }
    return curve;
}

int AnimSpec::entryDelayMs() const
{
    return clampedMs(delay);
}

bool AnimSpec::entryArrives() const
{
    const auto fits = [](double seconds) {
        // A NaN fits because clampedMs turns it into 0; infinity does not. Example: a delay of 3e6
        // s is 3e9 ms, past INT_MAX, so the layer does not arrive.
        return std::isnan(seconds) || seconds * 1000.0 < double(INT_MAX);
    };
    return fits(delay) && fits(entryAnimation().duration);
}

int AnimSpec::restWaitMs() const
{
    if (restKind() == 0)
        return -1;
    // This uses the raw time, not the clamped duration: a delay of 0.5 s and a time of 1 s give a
    // 1.55 s wait. A NaN in either field, or +inf plus −inf, gives NaN and so -1.
    const double wait = delay + time + 0.05;
    if (std::isnan(wait))
        return -1;
    if (wait <= 0)
        return 0;
    const double ms = std::ceil(wait * 1000.0);
    if (!(ms < double(INT_MAX)))
        return -1;
    return int(ms);
}

RestMotion AnimSpec::restMotion(double unit) const
{
    RestMotion motion;
    motion.kind = restKind();
    if (motion.kind == 0)
        return motion;
    // A non-finite unit zeroes the hover offsets, but the rotation, scale and period are
    // unaffected.
    const double u = std::isfinite(unit) ? unit : 0;
    motion.periodMs = 1600;
    motion.reverses = true;
    motion.shape = EntryCurve::EaseInOut;
    switch (motion.kind) {
    case 1:
        motion.offsetY = 8 * u;
        break;
    case 2:
        motion.offsetX = 8 * u;
        break;
    case 3:
        motion.rotation = 3;
        break;
    case 4:
        motion.rotation = 360;
        motion.periodMs = 6000;
        motion.reverses = false;
        motion.shape = EntryCurve::Linear;
        break;
    case 5:
        motion.scaleX = motion.scaleY = 1.06;
        break;
    case 6:
        motion.scaleX = 1.06;
        motion.scaleY = 0.94;
        break;
    }
    return motion;
}

bool AnimSpec::operator==(const AnimSpec &other) const
{
    return type == other.type && time == other.time && delay == other.delay &&
           start == other.start && rest == other.rest;
}

} // namespace zephyrola
