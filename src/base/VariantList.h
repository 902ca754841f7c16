#pragma once

#include <QList>
#include <QVariant>

namespace zephyrola {

// A list of gadgets as QML reads it: each value wrapped in a QVariant, in order.
template <typename T> QVariantList toVariantList(const QList<T> &values)
{
    QVariantList list;
    list.reserve(values.size());
    for (const T &value : values)
        list.append(QVariant::fromValue(value));
    return list;
}

} // namespace zephyrola
