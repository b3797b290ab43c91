# Uses ccache as compiler launcher when it is installed.
#
# Include this before any target is created (the launcher is copied into each
# target when the target is defined). Turn it off with -DKORVEX_USE_CCACHE=OFF,
# or set CMAKE_CXX_COMPILER_LAUNCHER yourself to take over.
include_guard(GLOBAL)

option(KORVEX_USE_CCACHE "Use ccache as compiler launcher if it is found" ON)

if(KORVEX_USE_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
    find_program(KORVEX_CCACHE_PROGRAM ccache)
    find_program(KORVEX_ENV_PROGRAM env)

    if(KORVEX_CCACHE_PROGRAM AND KORVEX_ENV_PROGRAM)
        # time_macros: juce_core uses __DATE__/__TIME__ (Time::getCompilationDate),
        #   which would otherwise make that unit miss the cache on every build.
        # base_dir: hash paths inside the source tree relatively, so a second
        #   checkout (CI clones elsewhere) still hits the cache.
        # nohashdir: with debug info (the sanitizer and fuzz builds) ccache would
        #   also hash the build folder's absolute path, so no other folder could
        #   reuse those objects; their debug info may then name another folder.
        # maxsize: the release build and the two sanitizer builds together pass ccache's default 5 GB,
        #   and a cache that evicts half of them makes every CI run a cold one.
        # ccache 4.7 on Debian 12 has no "ccache key=value" syntax, hence env.
        set(_korvex_launcher
            "${KORVEX_ENV_PROGRAM}"
            "CCACHE_SLOPPINESS=time_macros"
            "CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}"
            "CCACHE_NOHASHDIR=true"
            "CCACHE_MAXSIZE=24G"
            "${KORVEX_CCACHE_PROGRAM}")
        set(CMAKE_C_COMPILER_LAUNCHER   "${_korvex_launcher}")
        set(CMAKE_CXX_COMPILER_LAUNCHER "${_korvex_launcher}")
        message(STATUS "Korvex: compiling through ${KORVEX_CCACHE_PROGRAM}")
        unset(_korvex_launcher)
    else()
        message(STATUS "Korvex: ccache not found, compiling without it")
    endif()
endif()
