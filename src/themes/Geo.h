#pragma once

#include "themes/AnimSpec.h"
#include "themes/VideoBorder.h"

#include <QList>

#include <optional>

namespace zephyrola {

// One parsed theme XML element. Geometry is always finite and of sane size: values that are not
// numbers, infinite or beyond ThemeXMLParser::maxMagnitude take their defaults.
struct Geo
{
    double x = 0;
    double y = 0;
    std::optional<double> w;
    std::optional<double> h;
    double r = 0;
    bool below = false;
    QList<VideoBorder> borders; // 0 to 3
    bool round = false;
    double overlayX = 0;
    double overlayY = 0;
    AnimSpec anim;
};

} // namespace zephyrola
