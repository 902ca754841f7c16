#pragma once

#include "themes/ThemeLayer.h"

#include <QList>
#include <QMetaType>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace zephyrola {

// A loaded theme: its layers in drawing order, the first drawn lowest. A theme from ThemeLoader
// never has an empty list; a default-constructed value (no layers) stands for "no theme".
struct HSTheme
{
    Q_GADGET
    QML_VALUE_TYPE(hsTheme)
    Q_PROPERTY(QVariantList layers READ layerList CONSTANT)
    Q_PROPERTY(int count READ count CONSTANT)
    Q_PROPERTY(bool isEmpty READ isEmpty CONSTANT)
public:
    QList<ThemeLayer> layers;

    int count() const { return int(layers.size()); }
    bool isEmpty() const { return layers.isEmpty(); }
    // Each layer wrapped for QML (a ThemeLayer value per entry).
    QVariantList layerList() const;
    Q_INVOKABLE zephyrola::ThemeLayer layer(int index) const { return layers.value(index); }
    // True when there is a Video layer (the window for the preview video).
    bool hasVideoWindow() const;

    bool operator==(const HSTheme &) const = default;
};

} // namespace zephyrola

Q_DECLARE_METATYPE(zephyrola::HSTheme)
