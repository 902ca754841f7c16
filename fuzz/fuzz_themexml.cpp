// Theme XML as the engine reads it: any bytes give layers or a refusal, never a fault, and every
// layer read has finite geometry of sane size.
#include "FuzzInput.h"
#include "themes/ThemeXMLParser.h"

#include <cmath>

namespace {

bool sane(double value)
{
    return std::isfinite(value) && std::fabs(value) <= zephyrola::ThemeXMLParser::maxMagnitude;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace zephyrola;
    ThemeXMLParser parser;
    if (!parser.parse(fuzz::bytes(data, size)))
        return 0;
    for (const Geo &geo : std::as_const(parser.elements)) {
        fuzz::require(sane(geo.x) && sane(geo.y) && sane(geo.r), "position and turn are sane");
        fuzz::require(!geo.w || sane(*geo.w), "width is sane");
        fuzz::require(!geo.h || sane(*geo.h), "height is sane");
        fuzz::require(geo.borders.size() <= 3, "at most three borders");
    }
    return 0;
}
