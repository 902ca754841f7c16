/*
 * Gives QML the theme's layers as a variant list, and reports whether any layer is a Video layer.
 */
#include "themes/HSTheme.h"

#include "base/VariantList.h"

#include <algorithm>

namespace zephyrola {

QVariantList HSTheme::layerList() const
{
    return toVariantList(layers);
}

bool HSTheme::hasVideoWindow() const
{
    return std::any_of(layers.cbegin(), layers.cend(),
                       [](const ThemeLayer &layer) { return layer.kind == ThemeLayer::Video; });
}

} // namespace zephyrola
