// Linked into the fuzz targets of the checked build: the sanitizers' options when a target is run
// by hand, as the test suite sets them (cmake/Sanitizers.cmake). The first report that is not
// suppressed ends the run, undefined behaviour included, and the libraries' own reports stay
// silent. Options in the environment (ASAN_OPTIONS, UBSAN_OPTIONS, LSAN_OPTIONS) still come after
// these and win.
#ifndef ZEPHYROLA_SANITIZER_FOLDER
#error "ZEPHYROLA_SANITIZER_FOLDER names the folder of the suppression files"
#endif

#define ZEPHYROLA_EXPORTED extern "C" __attribute__((visibility("default"), used))

ZEPHYROLA_EXPORTED const char *__asan_default_options()
{
    return "halt_on_error=1:detect_leaks=1:intercept_tls_get_addr=0:"
           "suppressions=" ZEPHYROLA_SANITIZER_FOLDER "/asan.supp";
}

ZEPHYROLA_EXPORTED const char *__lsan_default_options()
{
    return "print_suppressions=0:suppressions=" ZEPHYROLA_SANITIZER_FOLDER "/lsan.supp";
}

ZEPHYROLA_EXPORTED const char *__ubsan_default_options()
{
    return "halt_on_error=1:print_stacktrace=1:suppressions=" ZEPHYROLA_SANITIZER_FOLDER
           "/ubsan.supp";
}
