# Sanitizer builds of the whole tree: -DKORVEX_SANITIZE=address (AddressSanitizer with
# UndefinedBehaviorSanitizer), -DKORVEX_SANITIZE=thread (ThreadSanitizer) or, with clang,
# -DKORVEX_SANITIZE=fuzzer (the libFuzzer targets of tests/fuzz). Every target, JUCE
# included, is compiled and linked with the same flags, so that no uninstrumented copy of a shared
# object or lock slips through. scripts/sanitize.sh builds and runs the tests this way.
include_guard(GLOBAL)

set(KORVEX_SANITIZE "" CACHE STRING "Sanitizer build: empty, address (with undefined), thread or fuzzer")
set_property(CACHE KORVEX_SANITIZE PROPERTY STRINGS "" address thread fuzzer)

if(KORVEX_SANITIZE STREQUAL "address")
    # A finding stops the test at once (undefined behaviour included), so ctest reports it as failed.
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
elseif(KORVEX_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(KORVEX_SANITIZE STREQUAL "fuzzer")
    # clang only: coverage for libFuzzer everywhere, with AddressSanitizer and UndefinedBehaviorSanitizer;
    # the fuzz targets (tests/fuzz) link the fuzzer's driver themselves.
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "KORVEX_SANITIZE=fuzzer needs clang (CC=clang CXX=clang++)")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
elseif(NOT KORVEX_SANITIZE STREQUAL "")
    message(FATAL_ERROR "KORVEX_SANITIZE must be empty, address, thread or fuzzer, not '${KORVEX_SANITIZE}'")
endif()
if(KORVEX_SANITIZE)
    message(STATUS "Korvex: ${KORVEX_SANITIZE} sanitizer build")
endif()
