# The checked build (-DZEPHYROLA_SANITIZE=ON, Clang only): AddressSanitizer and
# UndefinedBehaviorSanitizer over every target, any report ending the program with a failing
# status (halt_on_error in the options below), and coverage counters for the fuzz targets in
# fuzz/. Code can tell this build by ZEPHYROLA_SANITIZED (figures such as resident memory mean
# nothing under it).
# Reports that come from libraries are silenced by cmake/sanitizer/suppressions.txt; every test
# runs with ZEPHYROLA_SANITIZER_ENVIRONMENT, which applies it.
option(ZEPHYROLA_SANITIZE "Build with AddressSanitizer, UndefinedBehaviorSanitizer and the fuzz targets" OFF)

set(ZEPHYROLA_SANITIZER_ENVIRONMENT "")
if(ZEPHYROLA_SANITIZE)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ZEPHYROLA_SANITIZE needs Clang (configure with CXX=clang++)")
  endif()
  # Undefined behaviour is reported by the recoverable handlers, which honour the suppressions
  # (a check built not to recover ends the program even when its report is suppressed); the
  # options' halt_on_error=1 still ends the program at the first report that is not suppressed.
  set(_checks -fsanitize=address,undefined -fno-omit-frame-pointer)
  add_compile_options(${_checks} -fsanitize=fuzzer-no-link)
  add_link_options(${_checks})
  add_compile_definitions(ZEPHYROLA_SANITIZED=1)
  # Quicker to build and to run than the default -O2 -g, and still names file and line.
  set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O1 -gline-tables-only -DNDEBUG")

  # One file holds every suppression; each sanitizer gets the lines of its own kinds (they refuse a
  # file with kinds they do not know).
  set(_supp ${CMAKE_SOURCE_DIR}/cmake/sanitizer/suppressions.txt)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_supp})
  file(STRINGS ${_supp} _lines)
  set(_asan "")
  set(_lsan "")
  set(_ubsan "")
  foreach(_line IN LISTS _lines)
    if(_line MATCHES "^(interceptor_name|interceptor_via_fun|interceptor_via_lib|odr_violation):")
      string(APPEND _asan "${_line}\n")
    elseif(_line MATCHES "^leak:")
      string(APPEND _lsan "${_line}\n")
    elseif(_line MATCHES "^[a-z_-]+:")
      string(APPEND _ubsan "${_line}\n")
    endif()
  endforeach()
  set(_dir ${CMAKE_BINARY_DIR}/sanitizer)
  # Also compiled into the fuzz targets as their default options (fuzz/SanitizerOptions.cpp).
  set(ZEPHYROLA_SANITIZER_FOLDER ${_dir})
  file(WRITE ${_dir}/asan.supp "${_asan}")
  file(WRITE ${_dir}/lsan.supp "${_lsan}")
  file(WRITE ${_dir}/ubsan.supp "${_ubsan}")

  find_program(ZEPHYROLA_SYMBOLIZER NAMES llvm-symbolizer llvm-symbolizer-14 REQUIRED)
  # The first report ends the program with a failing status; leaks are looked for at exit, and
  # only the libraries' own are suppressed. The symbolizer names the frames suppressions match.
  # intercept_tls_get_addr=0: this Clang's reader of dynamic thread-local storage takes a block
  # that starts 16 bytes into a page for an old C library's header and scans wild memory, so a
  # program with many threads ended in a fatal error of the leak check by chance
  # (tests/base/tst_leakcheckatexit.cpp); those blocks are found through the C library's own table.
  set(ZEPHYROLA_SANITIZER_ENVIRONMENT
      "ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:intercept_tls_get_addr=0:suppressions=${_dir}/asan.supp"
      "LSAN_OPTIONS=suppressions=${_dir}/lsan.supp:print_suppressions=0"
      "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:suppressions=${_dir}/ubsan.supp"
      "ASAN_SYMBOLIZER_PATH=${ZEPHYROLA_SYMBOLIZER}")
  # Leaks are looked for in every test. The quick unwinder stops at the first frame of a library
  # built without frame pointers (Qt, GLib, GStreamer, Mesa), so a leak's stack names the function
  # that allocated it and, when that is ours, our callers: the suppressions name the libraries' own
  # allocating functions, and LeakSanitizer then also drops what only a suppressed block holds.
  # (The full unwinder, fast_unwind_on_malloc=0, names every frame but makes the scene tests about
  # three times slower.)

  # Screen tests close Mesa's OpenGL driver with the X display before the leak check; this library,
  # preloaded into them, keeps every library loaded to the end (cmake/sanitizer/keep_loaded.cpp).
  # It is built without the checks, as it is also loaded into the tools the tests run.
  add_library(zephyrola_keep_loaded SHARED ${CMAKE_SOURCE_DIR}/cmake/sanitizer/keep_loaded.cpp)
  set_target_properties(zephyrola_keep_loaded PROPERTIES COMPILE_OPTIONS "" LINK_OPTIONS "")
  set(ZEPHYROLA_SANITIZER_SCREEN_ENVIRONMENT "LD_PRELOAD=$<TARGET_FILE:zephyrola_keep_loaded>")
endif()
