// SWF export: any file gives the picture of its last frame or a reason, never a fault, and the
// picture is the stage's size, within the limits.
#include "FuzzInput.h"
#include "swf/SwfBudget.h"
#include "swf/SwfError.h"
#include "swf/SwfExport.h"
#include "swf/SwfLimits.h"
#include "swf/SwfMovie.h"

#include <new>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace zephyrola;
    const QByteArray input = fuzz::bytes(data, size);
    // Short: an input that only runs into the processor time limit teaches nothing new.
    constexpr int timeLimitMs = 2000;
    try {
        const QImage picture = SwfExport::render(input, timeLimitMs);
        fuzz::require(!picture.isNull(), "a rendered movie has a picture");
        fuzz::require(picture.width() <= SwfLimits::maxStageSide &&
                          picture.height() <= SwfLimits::maxStageSide &&
                          qint64(picture.width()) * picture.height() <= SwfLimits::maxStagePixels,
                      "the picture stays within the stage limits");
        const QSize stage = SwfMovie::read(input, SwfBudget(timeLimitMs)).pixelSize();
        fuzz::require(picture.size() == stage, "the picture is the stage's size");
    } catch (const SwfError &) {
    } catch (const std::bad_alloc &) {
    }
    return 0;
}
