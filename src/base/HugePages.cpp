#include "base/HugePages.h"

#include <cstdint>

#include <sys/mman.h>

namespace zephyrola {

void adviseHugePages(void *block, size_t bytes)
{
    constexpr uintptr_t kHugePage = 2 * 1024 * 1024;
    if (bytes < 2 * kHugePage)
        return;
    // Only stretches wholly inside the block: the memory around it is not ours to change.
    const uintptr_t begin = (uintptr_t(block) + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t end = (uintptr_t(block) + bytes) & ~(kHugePage - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
}

} // namespace zephyrola
