// Zip inspection: any file is judged without a fault, and what is let through stays within the
// limits asked for.
#include "FuzzInput.h"
#include "themes/ZipInspector.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace zephyrola;
    constexpr qint64 maxBytes = 1 << 20;
    constexpr int maxEntries = 64;
    const ZipInspector result =
        ZipInspector::inspect(fuzz::asFile(data, size), maxBytes, maxEntries);
    if (result.ok) {
        fuzz::require(result.entries <= maxEntries, "at most the entries allowed");
        fuzz::require(result.unpackedBytes >= 0 && result.unpackedBytes <= maxBytes,
                      "at most the bytes allowed");
    } else {
        fuzz::require(!result.problem.isEmpty(), "a refusal says why");
    }
    return 0;
}
