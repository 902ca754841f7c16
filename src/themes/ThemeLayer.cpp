#include "ThemeLayer.h"

namespace zephyrola {

QVariantList ThemeLayer::borderList() const
{
    QVariantList list;
    list.reserve(borders.size());
    for (const VideoBorder &border : borders)
        list.append(QVariant::fromValue(border));
    return list;
}

} // namespace zephyrola
