#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine and runs the whole test suite.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
# Everything: every test binary, the tools the tests drive, the plug-in bundle and the benchmarks.
"$root/scripts/build.sh"
(cd "${KORVEX_BUILD_DIR:-$root/build}" && ctest --output-on-failure -j "$(nproc)")
# Then the sanitizer builds of the tests and a short run of every fuzz target, each in a folder of its
# own inside the build folder (docs/hardening.md).
"$root/scripts/sanitize.sh"
"$root/scripts/fuzz.sh"
