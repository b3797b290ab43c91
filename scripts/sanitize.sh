#!/usr/bin/env bash
# Builds the test suite with sanitizers and runs it, each build in a folder of its own inside the build
# folder (sanitize-address/, sanitize-thread/), through ccache like every build.
#
#   scripts/sanitize.sh [address|external|thread]...     default: all three
#
# address: AddressSanitizer with UndefinedBehaviorSanitizer (and LeakSanitizer) over every test binary
#          that runs without a browser: the runtime, the system's nodes, audio decoding, the time-stretch
#          processor, the processor (runtime hand-over, event pump, workers adding resources while the
#          message thread rebuilds and prunes), audio loading on the editor's pool, the web UI's contract,
#          support and host integration; a finding fails its test.
# external: the same build (the same folder) over the binaries that drive a real Chromium or gnome-keyring
#          (the tests labelled "external"): the browser layer, the editor's page and service bindings
#          with a browser, the credential store and the media protocol. Only this process is
#          instrumented; the browser and the keyring are the system's.
# thread:  ThreadSanitizer over the same binaries as address: properties, resources and events crossing
#          to a render thread for every node type, the processor's hand-over, event pump and workers,
#          audio loading on its pool, the decoders side by side, the logger's threads.
# Tests that replace the global allocator or interpose the lock functions (the audio thread's proof)
# are built without that probe here and left out; see tests/CMakeLists.txt.
# Environment: KORVEX_BUILD_DIR (default build), KORVEX_JOBS as for scripts/build.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_root=${KORVEX_BUILD_DIR:-$root/build}
jobs=${KORVEX_JOBS:-$(nproc)}

address_targets=(korvex_elem_tests korvex_engine_tests korvex_audio_tests korvex_stretch_tests
                 korvex_plugin_tests korvex_support_tests korvex_webui_tests korvex_webui_contract_tests
                 korvex_loading_tests korvex_studioone_tests)
external_targets=(korvex_webview_tests korvex_webui_browser_tests korvex_service_binding_tests
                  korvex_keyring_tests korvex_vst3_tests)

run() {
    local kind=$1 sanitizer=${1/external/address}
    local dir=$build_root/sanitize-$sanitizer
    shift
    local started=$SECONDS
    KORVEX_BUILD_DIR=$dir KORVEX_BUILD_TYPE=RelWithDebInfo KORVEX_JOBS=$jobs \
        KORVEX_CMAKE_ARGS="-DKORVEX_SANITIZE=$sanitizer -DKORVEX_BUILD_BENCH=OFF" \
        "$root/scripts/build.sh" "$@"
    echo "sanitize: $kind build took $((SECONDS - started)) s"
    started=$SECONDS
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
    echo "sanitize: $kind tests took $((SECONDS - started)) s"
}

kinds=("$@")
[[ ${#kinds[@]} -gt 0 ]] || kinds=(address external thread)
for kind in "${kinds[@]}"; do
    case $kind in
        address) run address "${address_targets[@]}" ;;
        external) run external "${external_targets[@]}" ;;
        thread) run thread "${address_targets[@]}" ;;
        *) echo "usage: $0 [address|external|thread]..." >&2; exit 2 ;;
    esac
done
