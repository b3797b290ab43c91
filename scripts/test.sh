#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine and runs the whole test suite.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
# Everything: every test binary, the tools the tests drive, the plug-in bundle and the benchmarks.
"$root/scripts/build.sh"
cd "${KORVEX_BUILD_DIR:-$root/build}"
ctest --output-on-failure -j "$(nproc)"
