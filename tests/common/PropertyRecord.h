#pragma once

#include "TestMain.h"

#include <QList>
#include <QObject>
#include <QQmlProperty>
#include <QTest>

#include <algorithm>
#include <functional>

namespace zephyrola::test {

// Records a number each time a property of a view changes, as the change is made, so every value an
// animation sets is seen however late the event loop runs: the property's own value, or what `look`
// gives at that moment (a drawn angle, another property). A test that uses it includes
// "moc_PropertyRecord.cpp".
class PropertyRecord : public QObject
{
    Q_OBJECT
public:
    PropertyRecord(QObject *object, const QString &property, std::function<double()> look = {})
        : m_property(object, property), m_look(std::move(look))
    {
        m_property.connectNotifySignal(this, SLOT(record()));
        record();
    }

    QList<double> values;
    double low = 1e300, high = -1e300;

    // For a back-and-forth motion: waits, as long as a stalled machine may hold a test up, until
    // the values have gone below `below` and above `above` and the motion has swung through both
    // its ends (after its highest value and after its lowest it has come back by more than
    // `margin`). The values recorded by then hold each end whole, however far a stalled machine
    // made the animation skip, so bounds checked on them cover the whole swing.
    void waitForSwing(double below, double above, double margin)
    {
        (void)QTest::qWaitFor(
            [&] { return low < below && high > above && swungThroughBothEnds(margin); },
            kStalledMachineMs);
    }

public slots:
    void record()
    {
        const double value = m_look ? m_look() : m_property.read().toDouble();
        values << value;
        low = qMin(low, value);
        high = qMax(high, value);
    }

private:
    bool swungThroughBothEnds(double margin) const
    {
        if (values.isEmpty())
            return false;
        const auto top = std::max_element(values.begin(), values.end());
        const auto bottom = std::min_element(values.begin(), values.end());
        return std::any_of(top + 1, values.end(), [&](double v) { return v < *top - margin; }) &&
               std::any_of(bottom + 1, values.end(),
                           [&](double v) { return v > *bottom + margin; });
    }

    QQmlProperty m_property;
    std::function<double()> m_look;
};

} // namespace zephyrola::test
