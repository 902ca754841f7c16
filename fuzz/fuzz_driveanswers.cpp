// Drive's answers: any body gives a folder listing or a refusal, and an error for any status,
// never a fault.
#include "FuzzInput.h"
#include "cloud/DriveRequests.h"
#include "cloud/FileList.h"

#include <QJsonObject>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace zephyrola;
    const QByteArray body = fuzz::bytes(data, size);
    if (const auto list = FileList::fromJson(body)) {
        for (const DriveItem &item : list->files) {
            if (const auto bytes = item.byteCount())
                fuzz::require(*bytes >= 0, "a byte count is never negative");
        }
    }
    // The status rides in the first bytes, so each status sees every body.
    const int status = size >= 2 ? 100 + (data[0] << 8 | data[1]) % 500 : 200;
    const auto error = DriveRequests::apiError(body, status);
    if (status != 200)
        fuzz::require(error.has_value(), "every status but 200 is an error");
    if (error)
        error->statusText();
    DriveRequests::isRateLimited(HttpAnswer{status, {}, body, {}, 0, {}});
    return 0;
}
