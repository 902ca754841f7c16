/*
 * Exposes a layer's borders to QML as a variant list.
 */
#include "themes/ThemeLayer.h"

#include "base/VariantList.h"

namespace zephyrola {

QVariantList ThemeLayer::borderList() const
{
    return toVariantList(borders);
}

} // namespace zephyrola
