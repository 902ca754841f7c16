#pragma once

#include <QHash>
#include <QMetaType>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace zephyrola {

// Where a layer starts its entry animation, relative to its settled place. QML applies, about the
// layer's centre: scale, then rotation, then the offset, then the opacity.
struct EntryPose
{
    Q_GADGET
    QML_VALUE_TYPE(entryPose)
    Q_PROPERTY(double offsetX MEMBER offsetX CONSTANT)
    Q_PROPERTY(double offsetY MEMBER offsetY CONSTANT)
    Q_PROPERTY(double scaleX MEMBER scaleX CONSTANT)
    Q_PROPERTY(double scaleY MEMBER scaleY CONSTANT)
    Q_PROPERTY(double opacity MEMBER opacity CONSTANT)
    Q_PROPERTY(double rotation MEMBER rotation CONSTANT)
public:
    double offsetX = 0; // screen points (a multiple of the canvas width)
    double offsetY = 0; // screen points (a multiple of the canvas height)
    double scaleX = 1;
    double scaleY = 1;
    double opacity = 1;
    double rotation = 0; // degrees, clockwise
    bool operator==(const EntryPose &) const = default;
};

// The timing curve of the entry move (the delay is separate: AnimSpec::entryDelayMs).
struct EntryCurve
{
    Q_GADGET
    QML_VALUE_TYPE(entryCurve)
    Q_PROPERTY(Shape shape MEMBER shape CONSTANT)
    Q_PROPERTY(double duration MEMBER duration CONSTANT)
    Q_PROPERTY(int durationMs READ durationMs CONSTANT)
    Q_PROPERTY(double response MEMBER response CONSTANT)
    Q_PROPERTY(double dampingFraction MEMBER dampingFraction CONSTANT)
    Q_PROPERTY(int settleMs READ settleMs CONSTANT)
public:
    enum Shape
    {
        Linear,
        EaseIn,
        EaseOut,
        EaseInOut,
        Spring
    };
    Q_ENUM(Shape)

    Shape shape = Linear;
    double duration = 1.0;      // seconds, at least 0.05 (may be +infinity for a never-ending move)
    double response = 0;        // Spring only: seconds of one undamped swing
    double dampingFraction = 0; // Spring only: 0.45 or 0.55

    // Duration as whole milliseconds for a QML animation; an infinite or huge duration is held at
    // the largest int, so the layer simply never arrives.
    int durationMs() const;
    // How long the move takes until it looks settled: durationMs() for the eased curves, the time
    // until a spring's swing has died below 1/1000 for Spring.
    int settleMs() const;
    // Progress at `seconds` after the start: 0 at the start, 1 when settled; a spring overshoots
    // past 1 before it settles. QML can drive a linear 0..settleMs number through this.
    Q_INVOKABLE double progress(double seconds) const;
    // The cubic-bezier control points of the eased shapes, for QML's Easing.Bezier
    // ([x1, y1, x2, y2, 1, 1]); empty for Spring.
    Q_INVOKABLE QVariantList bezierCurve() const;

    bool operator==(const EntryCurve &) const = default;
};

// The rest motion of a layer once it is in place: it swings between the settled pose and this
// pose forever (reversing), or, for a spin, turns a full circle every period without reversing.
struct RestMotion
{
    Q_GADGET
    QML_VALUE_TYPE(restMotion)
    Q_PROPERTY(int kind MEMBER kind CONSTANT)
    Q_PROPERTY(double offsetX MEMBER offsetX CONSTANT)
    Q_PROPERTY(double offsetY MEMBER offsetY CONSTANT)
    Q_PROPERTY(double scaleX MEMBER scaleX CONSTANT)
    Q_PROPERTY(double scaleY MEMBER scaleY CONSTANT)
    Q_PROPERTY(double rotation MEMBER rotation CONSTANT)
    Q_PROPERTY(int periodMs MEMBER periodMs CONSTANT)
    Q_PROPERTY(bool reverses MEMBER reverses CONSTANT)
    Q_PROPERTY(EntryCurve::Shape shape MEMBER shape CONSTANT)
public:
    int kind =
        0; // 0 none, 1 vertical hover, 2 horizontal hover, 3 sway, 4 spin, 5 pulse, 6 squeeze
    double offsetX = 0; // screen points
    double offsetY = 0; // screen points
    double scaleX = 1;
    double scaleY = 1;
    double rotation = 0; // degrees added to the layer's own rotation
    int periodMs = 0;    // one leg: 1600 for the swinging kinds, 6000 for a full spin
    bool reverses = false;
    EntryCurve::Shape shape =
        EntryCurve::Linear; // EaseInOut for the swinging kinds, Linear for spin
    bool operator==(const RestMotion &) const = default;
};

// A layer's entry and rest animation as read from its theme XML element. Values are plain data;
// ThemeAnimated in QML plays them. Keywords are lower-cased; unknown ones fall back to no pose, an
// ease-out curve and no rest motion.
struct AnimSpec
{
    Q_GADGET
    QML_VALUE_TYPE(animSpec)
    Q_PROPERTY(QString type MEMBER type CONSTANT)
    Q_PROPERTY(double time MEMBER time CONSTANT)
    Q_PROPERTY(double delay MEMBER delay CONSTANT)
    Q_PROPERTY(QString start MEMBER start CONSTANT)
    Q_PROPERTY(QString rest MEMBER rest CONSTANT)
    Q_PROPERTY(int restKind READ restKind CONSTANT)
    Q_PROPERTY(bool isStatic READ isStatic CONSTANT)
    Q_PROPERTY(EntryCurve entryCurve READ entryAnimation CONSTANT)
    Q_PROPERTY(int entryDelayMs READ entryDelayMs CONSTANT)
    Q_PROPERTY(bool entryArrives READ entryArrives CONSTANT)
    Q_PROPERTY(int restWaitMs READ restWaitMs CONSTANT)
public:
    QString type = QStringLiteral("none");  // entry kind: fade, grow, zoom, spin, bounce, ...
    double time = 1.0;                      // entry duration, seconds (raw, may be odd)
    double delay = 0.0;                     // wait before the entry, seconds (raw, may be odd)
    QString start = QStringLiteral("none"); // side the layer enters from: left, right, top, bottom
    QString rest = QStringLiteral("none");  // rest motion keywords: hover, sway, spin, pulse, ...

    // Reads "type", "time", "delay", "start" and "rest" by exact name (callers lower-case names).
    static AnimSpec fromAttributes(const QHash<QString, QString> &attributes);
    // The theme XML number rule: the whole text must be one C-locale strtod number with nothing
    // before or after it; absent, empty or blank-led text gives nothing. inf and nan are numbers.
    static std::optional<double> number(const QString &name,
                                        const QHash<QString, QString> &attributes);
    static std::optional<double> number(const QString &text);

    // 0 when no rest motion, else 1..6 (see RestMotion::kind); decided by the first keyword found.
    int restKind() const;
    // Nothing to play: no entry kind, no start side, no rest motion.
    bool isStatic() const;
    // The entry pose for a canvas of `width` x `height` screen points.
    Q_INVOKABLE zephyrola::EntryPose entryTransform(double width, double height) const;
    // The entry curve and its duration (at least 0.05 s).
    EntryCurve entryAnimation() const;
    // Delay before the entry move in milliseconds: 0 for a negative or NaN delay, the largest int
    // for an infinite or huge one.
    int entryDelayMs() const;
    // False when the delay or the duration is infinite or too long for a QML animation: the layer
    // then stays in its entry pose instead of arriving after the held-down limit.
    bool entryArrives() const;
    // Milliseconds from the start of the entry until the rest motion begins (delay + time + 0.05 s,
    // not below 0), or -1 when there is no rest motion or the wait is not a finite time that fits
    // a QML timer: then the rest motion never starts (never early).
    int restWaitMs() const;
    // The rest pose of restKind(); `unit` is screen points per theme unit (hover amplitude 8
    // units).
    Q_INVOKABLE zephyrola::RestMotion restMotion(double unit) const;

    // Field-wise; NaN never equals anything.
    bool operator==(const AnimSpec &other) const;
};

} // namespace zephyrola

Q_DECLARE_METATYPE(zephyrola::EntryPose)
Q_DECLARE_METATYPE(zephyrola::EntryCurve)
Q_DECLARE_METATYPE(zephyrola::RestMotion)
Q_DECLARE_METATYPE(zephyrola::AnimSpec)
