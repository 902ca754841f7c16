// Clip sizes: any file gives a size without a fault, finite, positive and of sane size.
#include "FuzzInput.h"
#include "themes/ThemeLayerReader.h"
#include "themes/ThemeXMLParser.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace zephyrola;
    const QSizeF natural = ThemeLayerReader::videoNaturalSize(fuzz::asFile(data, size));
    for (const double side : {natural.width(), natural.height()})
        fuzz::require(std::isfinite(side) && side >= 0 && side <= ThemeXMLParser::maxMagnitude,
                      "a clip's size is finite and sane");
    return 0;
}
