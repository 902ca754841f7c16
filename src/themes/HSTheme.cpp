#include "HSTheme.h"

#include <algorithm>

namespace zephyrola {

QVariantList HSTheme::layerList() const
{
    QVariantList list;
    list.reserve(layers.size());
    for (const ThemeLayer &layer : layers)
        list.append(QVariant::fromValue(layer));
    return list;
}

bool HSTheme::hasVideoWindow() const
{
    return std::any_of(layers.cbegin(), layers.cend(),
                       [](const ThemeLayer &layer) { return layer.kind == ThemeLayer::Video; });
}

} // namespace zephyrola
