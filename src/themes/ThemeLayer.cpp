#include "ThemeLayer.h"

#include "VariantList.h"

namespace zephyrola {

QVariantList ThemeLayer::borderList() const
{
    return toVariantList(borders);
}

} // namespace zephyrola
