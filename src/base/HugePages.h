#pragma once

#include <cstddef>

namespace zephyrola {

// Asks the system to back the whole 2 MB stretches of a large block, freshly allocated and not yet
// written, with huge pages. Filling tens of megabytes then takes a few dozen page faults instead of
// thousands, and on a virtual machine each fault can cost tens of microseconds. Blocks of a few
// megabytes or less are left as they are; where the system has no huge pages this does nothing.
void adviseHugePages(void *block, size_t bytes);

} // namespace zephyrola
