#!/usr/bin/env bash
# Configures (once) and builds the named targets of a sanitizer build with clang, through ccache:
# the one place that says how scripts/sanitize.sh and scripts/fuzz.sh configure their folder.
#
#   scripts/sanitizer-build.sh address|thread target...
# Environment: KORVEX_BUILD_DIR (the sanitizer's own folder), KORVEX_JOBS as for scripts/build.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
sanitizer=$1
shift
dir=${KORVEX_BUILD_DIR:?the sanitizer build folder}
jobs=${KORVEX_JOBS:-$(nproc)}

if [[ ! -f "$dir/build.ninja" ]]; then
    CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DKORVEX_SANITIZE="$sanitizer" -DKORVEX_BUILD_BENCH=OFF
fi
cmake --build "$dir" -j "$jobs" --target "$@"
