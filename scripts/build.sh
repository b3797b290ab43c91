#!/usr/bin/env bash
# Configures (once) and builds the named targets in build/, through ccache when it is installed.
#
#   scripts/build.sh [target...]     default: every target
# Environment: KORVEX_BUILD_DIR (default build), KORVEX_BUILD_TYPE (default Release),
#              KORVEX_JOBS (default: number of processors).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${KORVEX_BUILD_DIR:-$root/build}
build_type=${KORVEX_BUILD_TYPE:-Release}
jobs=${KORVEX_JOBS:-$(nproc)}

if [[ ! -f "$build_dir/build.ninja" ]]; then
    cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" ${KORVEX_CMAKE_ARGS:-}
fi
if [[ $# -eq 0 ]]; then
    cmake --build "$build_dir" -j "$jobs"
else
    cmake --build "$build_dir" -j "$jobs" --target "$@"
fi
