#pragma once

#include <QObject>
#include <QVariantList>
#include <QtQml/qqml.h>

namespace zephyrola {

// The built-in catalogue of systems for the views (a QML singleton): every row in wheel order as
// {key, displayName, runsOnAres}, switched on or off or not.
class SystemCatalogue : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QVariantList systems READ systems CONSTANT)
public:
    using QObject::QObject;

    static QVariantList systems();
};

} // namespace zephyrola
