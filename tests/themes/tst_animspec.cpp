/*
 * Tests AnimSpec, the animation attributes of a theme layer, through Qt Test data-driven slots.
 * Each `_data` slot lists rows of inputs and expected results. Its partner slot fetches one row at
 * a time, builds an AnimSpec, mostly through the local anim helper, and compares what one method
 * returns. The rows fix the number syntax, how attributes are read, the entry pose and curve of
 * each animation type, how durations and delays become ints, the rest-motion kinds and values,
 * static detection and equality.
 */
#include "TestMain.h"
#include "themes/AnimSpec.h"

#include <QLocale>

#include <climits>
#include <clocale>
#include <cmath>
#include <limits>

using namespace zephyrola;

namespace {

using Attributes = QHash<QString, QString>;

// Sets the fields directly instead of going through fromAttributes, with its lower-casing and
// fallbacks, so rows can feed raw values such as NaN time, a negative delay or "grow  x". The
// defaults match what fromAttributes gives for absent attributes.
AnimSpec anim(const QString &type, const QString &start = QStringLiteral("none"),
              const QString &rest = QStringLiteral("none"), double time = 1.0, double delay = 0.0)
{
    AnimSpec s;
    s.type = type;
    s.start = start;
    s.rest = rest;
    s.time = time;
    s.delay = delay;
    return s;
}

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

} // namespace

class TestAnimSpec : public QObject
{
    Q_OBJECT
private slots:
    // The rows fix a strict syntax. The whole text must be a number in C form with a point
    // decimal, an optional sign and exponent, and hex floats allowed. Surrounding whitespace, a
    // comma decimal, units, words and non-Latin digits make the number absent.
    void numberRule_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("present");
        QTest::addColumn<double>("value");
        QTest::newRow("integer") << "12" << true << 12.0;
        QTest::newRow("decimal") << "1.5" << true << 1.5;
        QTest::newRow("leading point") << ".5" << true << 0.5;
        QTest::newRow("plus sign") << "+3" << true << 3.0;
        QTest::newRow("minus sign") << "-2.25" << true << -2.25;
        QTest::newRow("exponent") << "1e2" << true << 100.0;
        QTest::newRow("hex float") << "0x10" << true << 16.0;
        QTest::newRow("hex float with exponent") << "0x1p3" << true << 8.0;
        QTest::newRow("empty") << "" << false << 0.0;
        QTest::newRow("leading space") << " 12" << false << 0.0;
        QTest::newRow("leading tab") << "\t12" << false << 0.0;
        QTest::newRow("leading line feed") << "\n12" << false << 0.0;
        QTest::newRow("trailing space") << "12 " << false << 0.0;
        QTest::newRow("comma decimal") << "1,5" << false << 0.0;
        QTest::newRow("unit suffix") << "12px" << false << 0.0;
        QTest::newRow("word") << "abc" << false << 0.0;
        // The literal is split so that "\0" is not read together with "3" as the octal escape
        // "\03". The explicit length 4 keeps the NUL inside the string, so the text is 1, 2, NUL,
        // 3, and it must not parse as 12.
        QTest::newRow("inner NUL") << QString::fromLatin1("12\0"
                                                          "3",
                                                          4)
                                   << false << 0.0;
        QTest::newRow("non-latin digit") << QString::fromUtf8("\u0661") << false << 0.0;
    }
    void numberRule()
    {
        QFETCH(QString, text);
        QFETCH(bool, present);
        QFETCH(double, value);
        const auto result = AnimSpec::number(text);
        QCOMPARE(result.has_value(), present);
        // The value column is read only when present is true.
        if (present)
            QCOMPARE(*result, value);
    }

    void numberRuleSpecialValues_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("expected"); // 1 +kInf, -1 -kInf, 0 NaN
        QTest::newRow("inf") << "inf" << 1;
        QTest::newRow("INFINITY") << "INFINITY" << 1;
        QTest::newRow("-Inf") << "-Inf" << -1;
        QTest::newRow("nan") << "nan" << 0;
        QTest::newRow("NaN") << "NaN" << 0;
        // 1e999 is beyond the double range. It reads as +infinity rather than as an absent number.
        QTest::newRow("overflow") << "1e999" << 1;
    }
    void numberRuleSpecialValues()
    {
        QFETCH(QString, text);
        QFETCH(int, expected);
        const auto result = AnimSpec::number(text);
        QVERIFY(result.has_value());
        // NaN never compares equal, even to itself, so it is checked with isnan. The other rows
        // multiply 1 or -1 by infinity to get the expected signed infinity.
        if (expected == 0)
            QVERIFY(std::isnan(*result));
        else
            QCOMPARE(*result, expected * kInf);
    }

    // A desktop in a comma-decimal locale must still read "1.5" as one and a half.
    void numberRuleIgnoresUserLocale()
    {
        // setlocale may overwrite the string it returns on a later call, so the current name is
        // copied before the locale changes.
        const QByteArray before = std::setlocale(LC_ALL, nullptr);
        // First tries the whole C locale, then only the numeric part. If neither is installed, the
        // check still runs against Qt's default locale.
        const bool german = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr ||
                            std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        const auto value = AnimSpec::number(QStringLiteral("1.5"));
        const auto comma = AnimSpec::number(QStringLiteral("1,5"));
        // Both locales are restored before the QCOMPAREs. A failing QCOMPARE returns from the slot
        // and would otherwise leave German number formatting for later tests.
        std::setlocale(LC_ALL, before.constData());
        QLocale::setDefault(QLocale::c());
        if (!german)
            qInfo("de_DE.UTF-8 is not installed; checked with Qt's default locale only");
        QCOMPARE(value, std::optional<double>(1.5));
        QCOMPARE(comma, std::nullopt);
    }

    void fromAttributes_data()
    {
        QTest::addColumn<Attributes>("attributes");
        QTest::addColumn<QString>("type");
        QTest::addColumn<double>("time");
        QTest::addColumn<double>("delay");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("rest");
        // With no attributes the defaults are type, start and rest "none", time 1 second and delay
        // 0.
        QTest::newRow("all absent") << Attributes{} << "none" << 1.0 << 0.0 << "none"
                                    << "none";
        QTest::newRow("values lower-cased")
            << Attributes{{"type", "Zoom Out"}, {"start", "LEFT"}, {"rest", "Hover"}} << "zoom out"
            << 1.0 << 0.0 << "left"
            << "hover";
        QTest::newRow("numbers read")
            << Attributes{{"time", "0.5"}, {"delay", "2"}} << "none" << 0.5 << 2.0 << "none"
            << "none";
        // " 0.5" and "soon" fail the number rule and fall back to the defaults without any error.
        QTest::newRow("unreadable numbers fall back")
            << Attributes{{"time", " 0.5"}, {"delay", "soon"}} << "none" << 1.0 << 0.0 << "none"
            << "none";
        // Attribute names match case-sensitively, so "Type" and "TIME" are ignored.
        QTest::newRow("names are exact")
            << Attributes{{"Type", "fade"}, {"TIME", "3"}} << "none" << 1.0 << 0.0 << "none"
            << "none";
        // A present but empty text stays empty and is not replaced by "none". isStatic then treats
        // an empty type as not "none".
        QTest::newRow("empty texts stay empty")
            << Attributes{{"type", ""}, {"start", ""}, {"rest", ""}} << "" << 1.0 << 0.0 << ""
            << "";
    }
    void fromAttributes()
    {
        QFETCH(Attributes, attributes);
        const AnimSpec s = AnimSpec::fromAttributes(attributes);
        QTEST(s.type, "type");
        QTEST(s.time, "time");
        QTEST(s.delay, "delay");
        QTEST(s.start, "start");
        QTEST(s.rest, "rest");
    }

    // The start offset is one whole canvas away: left is -800, right +800, top -600, bottom +600.
    // Center and none give 0. The type sets opacity 0 for fade and scale 0.02 for grow, zoom and
    // zoom out. Grow x and grow y scale one axis only, and spin starts at -270 degrees. Elastic,
    // bounce and unknown types keep only the start offset.
    void entryPose_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("start");
        QTest::addColumn<double>("offsetX");
        QTest::addColumn<double>("offsetY");
        QTest::addColumn<double>("scaleX");
        QTest::addColumn<double>("scaleY");
        QTest::addColumn<double>("opacity");
        QTest::addColumn<double>("rotation");
        // Canvas 800 x 600.
        QTest::newRow("none from none") << "none"
                                        << "none" << 0.0 << 0.0 << 1.0 << 1.0 << 1.0 << 0.0;
        QTest::newRow("none from left") << "none"
                                        << "left" << -800.0 << 0.0 << 1.0 << 1.0 << 1.0 << 0.0;
        QTest::newRow("none from right") << "none"
                                         << "right" << 800.0 << 0.0 << 1.0 << 1.0 << 1.0 << 0.0;
        QTest::newRow("none from top") << "none"
                                       << "top" << 0.0 << -600.0 << 1.0 << 1.0 << 1.0 << 0.0;
        QTest::newRow("none from bottom") << "none"
                                          << "bottom" << 0.0 << 600.0 << 1.0 << 1.0 << 1.0 << 0.0;
        QTest::newRow("none from center") << "none"
                                          << "center" << 0.0 << 0.0 << 1.0 << 1.0 << 1.0 << 0.0;
        QTest::newRow("fade") << "fade"
                              << "none" << 0.0 << 0.0 << 1.0 << 1.0 << 0.0 << 0.0;
        QTest::newRow("fade from top") << "fade"
                                       << "top" << 0.0 << -600.0 << 1.0 << 1.0 << 0.0 << 0.0;
        QTest::newRow("grow") << "grow"
                              << "none" << 0.0 << 0.0 << 0.02 << 0.02 << 1.0 << 0.0;
        QTest::newRow("zoom") << "zoom"
                              << "none" << 0.0 << 0.0 << 0.02 << 0.02 << 1.0 << 0.0;
        QTest::newRow("zoom out") << "zoom out"
                                  << "none" << 0.0 << 0.0 << 0.02 << 0.02 << 1.0 << 0.0;
        QTest::newRow("grow x") << "grow x"
                                << "none" << 0.0 << 0.0 << 0.02 << 1.0 << 1.0 << 0.0;
        QTest::newRow("grow y from right") << "grow y"
                                           << "right" << 800.0 << 0.0 << 1.0 << 0.02 << 1.0 << 0.0;
        QTest::newRow("spin") << "spin"
                              << "none" << 0.0 << 0.0 << 1.0 << 1.0 << 1.0 << -270.0;
        QTest::newRow("elastic") << "elastic"
                                 << "left" << -800.0 << 0.0 << 1.0 << 1.0 << 1.0 << 0.0;
        QTest::newRow("bounce") << "bounce"
                                << "none" << 0.0 << 0.0 << 1.0 << 1.0 << 1.0 << 0.0;
        QTest::newRow("unknown type") << "chase"
                                      << "bottom" << 0.0 << 600.0 << 1.0 << 1.0 << 1.0 << 0.0;
        // Two spaces make this neither "grow x" nor "grow": the type must match exactly, word
        // splitting is not enough.
        QTest::newRow("grow x is not grow") << "grow  x"
                                            << "none" << 0.0 << 0.0 << 1.0 << 1.0 << 1.0 << 0.0;
    }
    void entryPose()
    {
        QFETCH(QString, type);
        QFETCH(QString, start);
        const EntryPose pose = anim(type, start).entryTransform(800, 600);
        QTEST(pose.offsetX, "offsetX");
        QTEST(pose.offsetY, "offsetY");
        QTEST(pose.scaleX, "scaleX");
        QTEST(pose.scaleY, "scaleY");
        QTEST(pose.opacity, "opacity");
        QTEST(pose.rotation, "rotation");
    }

    // An infinite width and a NaN height must still give finite offsets.
    void entryPoseWithoutFiniteCanvas()
    {
        const EntryPose pose = anim("none", "left").entryTransform(kInf, kNaN);
        QVERIFY(std::isfinite(pose.offsetX));
        QVERIFY(std::isfinite(pose.offsetY));
    }

    // Fade eases in. Grow, spin and unknown types ease out, and none or an empty type is linear.
    // Any type naming elastic or bounce springs, with damping 0.45 or 0.55. The duration is the
    // time, but a zero, negative or NaN time becomes the 0.05 second minimum.
    void entryCurve_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<double>("time");
        QTest::addColumn<int>("shape");
        QTest::addColumn<double>("duration");
        QTest::addColumn<double>("damping");
        QTest::newRow("fade eases in") << "fade" << 2.0 << int(EntryCurve::EaseIn) << 2.0 << 0.0;
        QTest::newRow("grow eases out") << "grow" << 1.0 << int(EntryCurve::EaseOut) << 1.0 << 0.0;
        QTest::newRow("spin eases out") << "spin" << 0.5 << int(EntryCurve::EaseOut) << 0.5 << 0.0;
        QTest::newRow("none is linear") << "none" << 1.0 << int(EntryCurve::Linear) << 1.0 << 0.0;
        QTest::newRow("empty is linear") << "" << 1.0 << int(EntryCurve::Linear) << 1.0 << 0.0;
        QTest::newRow("unknown eases out")
            << "ease" << 1.0 << int(EntryCurve::EaseOut) << 1.0 << 0.0;
        QTest::newRow("elastic springs")
            << "elastic" << 0.8 << int(EntryCurve::Spring) << 0.8 << 0.45;
        QTest::newRow("elastic bounce springs")
            << "elastic bounce" << 0.8 << int(EntryCurve::Spring) << 0.8 << 0.45;
        QTest::newRow("bounce springs")
            << "bounce" << 0.8 << int(EntryCurve::Spring) << 0.8 << 0.55;
        QTest::newRow("zero time") << "grow" << 0.0 << int(EntryCurve::EaseOut) << 0.05 << 0.0;
        QTest::newRow("negative time") << "grow" << -3.0 << int(EntryCurve::EaseOut) << 0.05 << 0.0;
        QTest::newRow("NaN time") << "fade" << kNaN << int(EntryCurve::EaseIn) << 0.05 << 0.0;
    }
    void entryCurve()
    {
        QFETCH(QString, type);
        QFETCH(double, time);
        QFETCH(double, duration);
        const EntryCurve curve = anim(type, "none", "none", time).entryAnimation();
        QTEST(int(curve.shape), "shape");
        QCOMPARE(curve.duration, duration);
        // Only springs carry a response, equal to the duration, and a damping fraction. Other rows
        // leave the damping column unread.
        if (curve.shape == EntryCurve::Spring) {
            QCOMPARE(curve.response, duration);
            QTEST(curve.dampingFraction, "damping");
        }
    }

    void curveProgress_data()
    {
        QTest::addColumn<int>("shape");
        QTest::newRow("linear") << int(EntryCurve::Linear);
        QTest::newRow("ease in") << int(EntryCurve::EaseIn);
        QTest::newRow("ease out") << int(EntryCurve::EaseOut);
        QTest::newRow("ease in out") << int(EntryCurve::EaseInOut);
        QTest::newRow("spring") << int(EntryCurve::Spring);
    }
    // Every curve field is set so that any shape can be evaluated. progress takes seconds and
    // settleMs gives milliseconds, hence the division by 1000. At the settle time progress must be
    // within 0.002 of 1.
    void curveProgress()
    {
        QFETCH(int, shape);
        EntryCurve curve;
        curve.shape = EntryCurve::Shape(shape);
        curve.duration = 1.0;
        curve.response = 1.0;
        curve.dampingFraction = 0.45;
        QCOMPARE(curve.progress(0), 0.0);
        QVERIFY(qAbs(curve.progress(curve.settleMs() / 1000.0) - 1.0) < 0.002);
        const double half = curve.progress(0.5);
        switch (curve.shape) {
        case EntryCurve::Linear:
            QCOMPARE(half, 0.5);
            break;
        case EntryCurve::EaseIn:
            QVERIFY(half < 0.4); // slow start
            // The ease-in curve is given as six numbers, one cubic segment written as two control
            // points and an end point.
            QCOMPARE(curve.bezierCurve().size(), 6);
            break;
        case EntryCurve::EaseOut:
            QVERIFY(half > 0.6); // fast start
            break;
        case EntryCurve::EaseInOut:
            QVERIFY(qAbs(half - 0.5) < 1e-6); // symmetric
            QVERIFY(curve.progress(0.25) < 0.25);
            break;
        case EntryCurve::Spring: {
            double peak = 0;
            // Scans 0 to 2 seconds in 10 ms steps for the highest progress. With damping 0.45 the
            // spring passes 1.05. It has no Bezier form and takes longer than its 1 second
            // response to settle.
            for (int ms = 0; ms <= 2000; ms += 10)
                peak = qMax(peak, curve.progress(ms / 1000.0));
            QVERIFY(peak > 1.05); // an underdamped spring overshoots
            QVERIFY(curve.bezierCurve().isEmpty());
            QVERIFY(curve.settleMs() > 1000);
            break;
        }
        }
    }

    // Seconds become int milliseconds: time 0.75 gives 750. A negative or NaN delay becomes 0. An
    // infinite time, or a delay too large for an int, is held at INT_MAX, and entryArrives then
    // reports false. One hour gives 3,600,000 ms, well below INT_MAX.
    void durationsForQml_data()
    {
        QTest::addColumn<double>("time");
        QTest::addColumn<double>("delay");
        QTest::addColumn<int>("durationMs");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<bool>("arrives");
        QTest::newRow("plain") << 0.75 << 0.25 << 750 << 250 << true;
        QTest::newRow("negative delay starts at once") << 1.0 << -2.0 << 1000 << 0 << true;
        QTest::newRow("NaN delay starts at once") << 1.0 << kNaN << 1000 << 0 << true;
        QTest::newRow("infinite time never arrives") << kInf << 0.0 << INT_MAX << 0 << false;
        QTest::newRow("huge delay held at the limit") << 1.0 << 1e300 << 1000 << INT_MAX << false;
        QTest::newRow("infinite delay") << 1.0 << kInf << 1000 << INT_MAX << false;
        QTest::newRow("long but countable") << 3600.0 << 60.0 << 3600000 << 60000 << true;
    }
    void durationsForQml()
    {
        QFETCH(double, time);
        QFETCH(double, delay);
        const AnimSpec s = anim("grow", "none", "none", time, delay);
        QTEST(s.entryAnimation().durationMs(), "durationMs");
        QTEST(s.entryDelayMs(), "delayMs");
        QTEST(s.entryArrives(), "arrives");
    }

    // Kinds are compared as ints. A rest word is found anywhere in the text, so "slowspinning" is
    // spin (4). When several words appear, spin wins over heartbeat and pulse, and "horizontal"
    // wins over hover. Vertical and wave count as hover, and unknown words give 0.
    void restKind_data()
    {
        QTest::addColumn<QString>("rest");
        QTest::addColumn<int>("kind");
        QTest::newRow("none") << "none" << 0;
        QTest::newRow("empty") << "" << 0;
        QTest::newRow("hover") << "hover" << 1;
        QTest::newRow("vertical") << "vertical" << 1;
        QTest::newRow("wave") << "wave" << 1;
        QTest::newRow("hover horizontal") << "hover horizontal" << 2;
        QTest::newRow("hover vertical") << "hover vertical" << 1;
        QTest::newRow("sway") << "sway" << 3;
        QTest::newRow("spin") << "spin" << 4;
        QTest::newRow("heartbeat") << "heartbeat" << 5;
        QTest::newRow("pulse") << "pulse" << 5;
        QTest::newRow("squeeze") << "squeeze" << 6;
        QTest::newRow("spin beats pulse") << "heartbeat pulse spin" << 4;
        QTest::newRow("substring") << "slowspinning" << 4;
        QTest::newRow("unknown") << "jiggle" << 0;
    }
    void restKind()
    {
        QFETCH(QString, rest);
        QTEST(anim("none", "none", rest).restKind(), "kind");
    }

    // Rest motion at a unit of 1.5 points. Hover moves 12 points up and down and horizontal moves
    // 12 points sideways, which is 8 theme units each. Sway tilts 3 degrees, pulse scales to 1.06,
    // and squeeze goes to 1.06 wide and 0.94 tall. All of these go back and forth every 1600 ms.
    // Spin turns 360 degrees in 6000 ms without reversing. None has period 0.
    void restMotion_data()
    {
        QTest::addColumn<QString>("rest");
        QTest::addColumn<double>("offsetX");
        QTest::addColumn<double>("offsetY");
        QTest::addColumn<double>("scaleX");
        QTest::addColumn<double>("scaleY");
        QTest::addColumn<double>("rotation");
        QTest::addColumn<int>("periodMs");
        QTest::addColumn<bool>("reverses");
        // unit = 1.5 points per theme unit
        QTest::newRow("hover") << "hover" << 0.0 << 12.0 << 1.0 << 1.0 << 0.0 << 1600 << true;
        QTest::newRow("horizontal")
            << "horizontal" << 12.0 << 0.0 << 1.0 << 1.0 << 0.0 << 1600 << true;
        QTest::newRow("sway") << "sway" << 0.0 << 0.0 << 1.0 << 1.0 << 3.0 << 1600 << true;
        QTest::newRow("spin") << "spin" << 0.0 << 0.0 << 1.0 << 1.0 << 360.0 << 6000 << false;
        QTest::newRow("pulse") << "pulse" << 0.0 << 0.0 << 1.06 << 1.06 << 0.0 << 1600 << true;
        QTest::newRow("squeeze") << "squeeze" << 0.0 << 0.0 << 1.06 << 0.94 << 0.0 << 1600 << true;
        QTest::newRow("none") << "none" << 0.0 << 0.0 << 1.0 << 1.0 << 0.0 << 0 << false;
    }
    void restMotion()
    {
        QFETCH(QString, rest);
        const RestMotion m = anim("none", "none", rest).restMotion(1.5);
        QTEST(m.offsetX, "offsetX");
        QTEST(m.offsetY, "offsetY");
        QTEST(m.scaleX, "scaleX");
        QTEST(m.scaleY, "scaleY");
        QTEST(m.rotation, "rotation");
        QTEST(m.periodMs, "periodMs");
        QTEST(m.reverses, "reverses");
    }

    // The wait is delay plus time in milliseconds, plus 50: 0.5 + 1.0 seconds gives 1500 + 50 =
    // 1550. Time 0 gives 50, because the raw time is used and not the 0.05 second entry minimum.
    // -1 means rest motion never starts: there is none, the sum is infinite or NaN, or 1e12
    // seconds is too long for a timer. A negative sum is clamped to 0.
    void restWait_data()
    {
        QTest::addColumn<QString>("rest");
        QTest::addColumn<double>("time");
        QTest::addColumn<double>("delay");
        QTest::addColumn<int>("waitMs");
        QTest::newRow("no rest motion") << "none" << 1.0 << 0.0 << -1;
        QTest::newRow("delay plus time plus a bit") << "hover" << 1.0 << 0.5 << 1550;
        QTest::newRow("raw time, not the entry minimum") << "hover" << 0.0 << 0.0 << 50;
        QTest::newRow("negative sum starts at once") << "hover" << -5.0 << 0.0 << 0;
        QTest::newRow("infinite time never rests") << "sway" << kInf << 0.0 << -1;
        QTest::newRow("NaN delay never rests") << "sway" << 1.0 << kNaN << -1;
        QTest::newRow("too long for a timer never rests") << "spin" << 1e12 << 0.0 << -1;
    }
    void restWait()
    {
        QFETCH(QString, rest);
        QFETCH(double, time);
        QFETCH(double, delay);
        QTEST(anim("none", "none", rest, time, delay).restWaitMs(), "waitMs");
    }

    // A spec is static only when type and start are "none" and the rest text names no known kind.
    // "jiggle" has kind 0, so it is still static. An empty type is not "none", so it is not
    // static.
    void isStatic_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("rest");
        QTest::addColumn<bool>("isStatic");
        QTest::newRow("all none") << "none"
                                  << "none"
                                  << "none" << true;
        QTest::newRow("type") << "fade"
                              << "none"
                              << "none" << false;
        QTest::newRow("start") << "none"
                               << "left"
                               << "none" << false;
        QTest::newRow("rest") << "none"
                              << "none"
                              << "hover" << false;
        QTest::newRow("unknown rest is still static") << "none"
                                                      << "none"
                                                      << "jiggle" << true;
        QTest::newRow("empty type is not none") << ""
                                                << "none"
                                                << "none" << false;
    }
    void isStatic()
    {
        QFETCH(QString, type);
        QFETCH(QString, start);
        QFETCH(QString, rest);
        QTEST(anim(type, start, rest).isStatic(), "isStatic");
    }

    // With a NaN time two specs built alike compare unequal, because NaN is never equal to itself.
    void equality_data()
    {
        QTest::addColumn<double>("time");
        QTest::addColumn<bool>("equal");
        QTest::newRow("same") << 1.0 << true;
        QTest::newRow("NaN never equal") << kNaN << false;
    }
    void equality()
    {
        QFETCH(double, time);
        const AnimSpec a = anim("fade", "left", "hover", time);
        const AnimSpec b = anim("fade", "left", "hover", time);
        QTEST(a == b, "equal");
        // A different start alone is enough to make two specs unequal.
        QVERIFY(!(a == anim("fade", "right", "hover", time)));
    }
};

ZEPHYROLA_TEST_MAIN(TestAnimSpec)
#include "tst_animspec.moc"
