#pragma once

#include <QList>
#include <QObject>
#include <QQmlProperty>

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

public slots:
    void record()
    {
        const double value = m_look ? m_look() : m_property.read().toDouble();
        values << value;
        low = qMin(low, value);
        high = qMax(high, value);
    }

private:
    QQmlProperty m_property;
    std::function<double()> m_look;
};

} // namespace zephyrola::test
