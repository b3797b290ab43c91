#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine and runs the whole test suite.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" korvex_elem_tests korvex_plugin_tests korvex-render korvex_render_bench Korvex_VST3
cd "${KORVEX_BUILD_DIR:-$root/build}"
ctest --output-on-failure -j "$(nproc)"
