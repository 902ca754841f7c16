// A library loaded at run time whose variables are thread-local: each thread that touches them
// gets its own block of the C library's dynamic thread-local storage (see tst_leakcheckatexit).
#include <cstdlib>

namespace {
thread_local long t_touches = 0;
thread_local void *t_held = nullptr;
} // namespace

// Gives the calling thread its block and a heap block that only that storage holds.
extern "C" __attribute__((visibility("default"))) long zephyrolaTouchThreadLocal()
{
    if (!t_held)
        t_held = std::malloc(100);
    return ++t_touches;
}
