# Sanitizer builds of the whole tree: -DKORVEX_SANITIZE=address (AddressSanitizer with
# UndefinedBehaviorSanitizer) or -DKORVEX_SANITIZE=thread (ThreadSanitizer). Every target, JUCE
# included, is compiled and linked with the same flags, so that no uninstrumented copy of a shared
# object or lock slips through. scripts/sanitize.sh builds and runs the tests this way.
#
# With clang (CC=clang CXX=clang++, as scripts/sanitize.sh configures it) the address build also
# carries libFuzzer's coverage everywhere and defines the fuzz targets of tests/fuzz
# (KORVEX_FUZZ_TARGETS): one build of JUCE and the libraries serves both the sanitized tests and the
# fuzzers. The tests link without the fuzzer's driver; the sanitizer runtime answers the coverage hooks.
#
# Sanitizer builds compile at -O1 with line tables only: a finding's stack still names file and line,
# and the build is much cheaper than -O2 with full debug info (docs/hardening.md has the figures).
include_guard(GLOBAL)

set(KORVEX_SANITIZE "" CACHE STRING "Sanitizer build: empty, address (with undefined) or thread")
set_property(CACHE KORVEX_SANITIZE PROPERTY STRINGS "" address thread)
set(KORVEX_FUZZ_TARGETS OFF)

if(KORVEX_SANITIZE STREQUAL "address")
    # A finding stops the test at once (undefined behaviour included), so ctest reports it as failed.
    set(_korvex_sanitizers address,undefined)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        set(_korvex_sanitizers fuzzer-no-link,${_korvex_sanitizers})
        set(KORVEX_FUZZ_TARGETS ON)
    endif()
    add_compile_options(-fsanitize=${_korvex_sanitizers} -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
    unset(_korvex_sanitizers)
elseif(KORVEX_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(NOT KORVEX_SANITIZE STREQUAL "")
    message(FATAL_ERROR "KORVEX_SANITIZE must be empty, address or thread, not '${KORVEX_SANITIZE}'")
endif()

if(KORVEX_SANITIZE)
    # After the build type's own -O and -g, so these win.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        add_compile_options(-O1 -gline-tables-only)
    else()
        add_compile_options(-O1 -g1)
    endif()
    if(KORVEX_FUZZ_TARGETS)
        message(STATUS "Korvex: ${KORVEX_SANITIZE} sanitizer build with ${CMAKE_CXX_COMPILER_ID}, fuzz targets included")
    else()
        message(STATUS "Korvex: ${KORVEX_SANITIZE} sanitizer build with ${CMAKE_CXX_COMPILER_ID}")
    endif()
endif()
