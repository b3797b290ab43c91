#!/usr/bin/env bash
# Builds the test suite with sanitizers and runs it, each sanitizer in a folder of its own inside the
# build folder (sanitize-address/, sanitize-thread/), with clang through ccache like every build.
#
#   scripts/sanitize.sh [--build-only|--tests-only] [address|external|thread]...     default: all three
#
# address: AddressSanitizer with UndefinedBehaviorSanitizer (and LeakSanitizer) over every test binary
#          that runs without a browser: the runtime, the system's nodes, audio decoding, the time-stretch
#          processor, the processor (runtime hand-over, event pump, workers adding resources while the
#          message thread rebuilds and prunes), audio loading on the editor's pool, the web UI's contract,
#          support and host integration; a finding fails its test. The same build holds the fuzz targets
#          (scripts/fuzz.sh): when address runs with external, or before scripts/fuzz.sh, one build
#          makes them all, so the two cores stay busy to the end.
# external: the same build (the same folder) over the binaries that drive a real Chromium or gnome-keyring
#          (the tests labelled "external"): the browser layer, the editor's page and service bindings
#          with a browser, the credential store and the media protocol. Only this process is
#          instrumented; the browser and the keyring are the system's.
# thread:  ThreadSanitizer over the same binaries as address: properties, resources and events crossing
#          to a render thread for every node type, the processor's hand-over, event pump and workers,
#          audio loading on its pool, the decoders side by side, the logger's threads.
# Tests that replace the global allocator or interpose the lock functions (the audio thread's proof)
# are built without that probe here and left out; see tests/CMakeLists.txt.
# Environment: KORVEX_BUILD_DIR (default build), KORVEX_JOBS as for scripts/build.sh; KORVEX_STAGE_TIMES,
# a file each stage's build and test times are appended to (scripts/test.sh prints it at the end).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_root=${KORVEX_BUILD_DIR:-$root/build}
jobs=${KORVEX_JOBS:-$(nproc)}
source "$root/scripts/lib/stage-times.sh"

address_targets=(korvex_elem_tests korvex_engine_tests korvex_audio_tests korvex_stretch_tests
                 korvex_plugin_tests korvex_support_tests korvex_webui_tests korvex_webui_contract_tests
                 korvex_loading_tests korvex_studioone_tests)
external_targets=(korvex_webview_tests korvex_webui_browser_tests korvex_service_binding_tests
                  korvex_keyring_tests korvex_vst3_tests)

# --build-only and --tests-only split a stage so that scripts/test.sh can build in the background
# while the suite runs.
do_build=1 do_tests=1
case ${1:-} in
    --build-only) do_tests=0; shift ;;
    --tests-only) do_build=0; shift ;;
esac
kinds=("$@")
[[ ${#kinds[@]} -gt 0 ]] || kinds=(address external thread)
for kind in "${kinds[@]}"; do
    [[ $kind =~ ^(address|external|thread)$ ]] ||
        { echo "usage: $0 [--build-only|--tests-only] [address|external|thread]..." >&2; exit 2; }
done
wants() { [[ " ${kinds[*]} " == *" $1 "* ]]; }

build() {
    [[ $do_build == 1 ]] || return 0
    local sanitizer=$1
    shift
    local started=$SECONDS
    KORVEX_BUILD_DIR=$build_root/sanitize-$sanitizer KORVEX_JOBS=$jobs "$root/scripts/sanitizer-build.sh" "$sanitizer" "$@"
    stage_time "$sanitizer build" $((SECONDS - started))
}

run_tests() {
    [[ $do_tests == 1 ]] || return 0
    local kind=$1 sanitizer=${1/external/address}
    local dir=$build_root/sanitize-$sanitizer
    local started=$SECONDS
    # Only the named binaries are built here: leave out the tests of the others (registered as
    # <binary>_NOT_BUILT) and the script-driven tests, which are all named korvex_*.
    local skip='_NOT_BUILT$|^korvex_'
    local selection=(-LE external -E "$skip")
    # The browser's binaries are whole-binary tests named korvex_*; one at a time, as in the normal run.
    [[ $kind == external ]] && selection=(-L external -E _NOT_BUILT$ -j 1)
    local options=(ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1
                   UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1)
    [[ $kind == thread ]] && options=(TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/sanitize/tsan.supp)
    env "${options[@]}" ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" --timeout 600 "${selection[@]}"
    stage_time "$kind tests" $((SECONDS - started))
}

# The address folder's targets in one build: the external stage's binaries and the fuzz targets with
# it when they are wanted too (KORVEX_WITH_FUZZ=1 from scripts/test.sh).
address_build=()
wants address && address_build+=("${address_targets[@]}")
wants external && address_build+=("${external_targets[@]}")
[[ ${KORVEX_WITH_FUZZ:-0} == 1 && ${#address_build[@]} -gt 0 ]] && address_build+=(korvex_fuzzers)
[[ ${#address_build[@]} -gt 0 ]] && build address "${address_build[@]}"
wants address && run_tests address
wants external && run_tests external
if wants thread; then
    build thread "${address_targets[@]}"
    run_tests thread
fi
