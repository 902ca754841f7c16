#include "themes/ThemeLayer.h"

#include "themes/VariantList.h"

namespace zephyrola {

QVariantList ThemeLayer::borderList() const
{
    return toVariantList(borders);
}

} // namespace zephyrola
