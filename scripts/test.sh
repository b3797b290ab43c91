#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine and runs the whole test suite, then prints how long each stage took.
#
# The suite leaves much of the machine idle (it waits on browsers, keyrings and real-time clocks), so the
# sanitizer builds run beside it in the background at the lowest priority: they take only what the tests
# leave, and the tests keep the timing they have when run alone. Each sanitizer's tests start as soon as
# its build is done. docs/hardening.md has the stages and their times.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${KORVEX_BUILD_DIR:-$root/build}
source "$root/scripts/lib/stage-times.sh"

export KORVEX_STAGE_TIMES
KORVEX_STAGE_TIMES=$(mktemp)
run_started=$SECONDS
background=
root_prepare=
print_stage_times() {
    local status=$?
    [[ -z $background ]] || kill -- -"$background" 2>/dev/null || true
    [[ -z $root_prepare ]] || kill -- -"$root_prepare" 2>/dev/null || true
    echo "Stage times (s; the sanitizer builds ran in the background):"
    awk -F '\t' '{ printf "  %-28s %6d\n", $1, $2 }' "$KORVEX_STAGE_TIMES"
    printf '  %-28s %6d\n' "whole run" $((SECONDS - run_started))
    rm -f "$KORVEX_STAGE_TIMES"
    return $status
}
trap print_stage_times EXIT

timed() {
    local name=$1 started=$SECONDS
    shift
    "$@"
    stage_time "$name" $((SECONDS - started))
}

timed packages "$root/scripts/install-deps.sh"
# Everything: every test binary, the tools the tests drive, the plug-in bundle and the benchmarks.
timed "release build" "$root/scripts/build.sh"

# The sanitizer builds (docs/hardening.md): the clang address build with the external binaries and the
# fuzz targets, then the thread build. A marker file says when the address build is done.
mkdir -p "$build_dir"
background_log=$build_dir/sanitizer-builds.log
address_built=$build_dir/.address-built
rm -f "$address_built"
set -m  # the background builds get a process group of their own, so one kill stops all of them
(
    KORVEX_WITH_FUZZ=1 nice -n 19 "$root/scripts/sanitize.sh" --build-only address external
    touch "$address_built"
    nice -n 19 "$root/scripts/sanitize.sh" --build-only thread
) >"$background_log" 2>&1 &
background=$!
set +m
echo "test: sanitizer builds started in the background (log: $background_log)"

# The Debian 13 root that the package check loads the module in (scripts/check-package-roots.sh): made,
# or found in its cache, in the background while the suite runs, since it mostly waits on the network.
set -m
nice -n 19 "$root/scripts/check-package-roots.sh" --prepare >"$build_dir/package-root.log" 2>&1 &
root_prepare=$!
set +m

timed suite bash -c "cd '$build_dir' && ctest --output-on-failure -j '$(nproc)'"
# The standard VST3 checks on the built bundle (skipped, saying so, without ../shared/tools).
timed validators "$root/scripts/validate.sh"
# The release package (its module linked from the release build's objects above), checked as another
# distribution meets it: the libraries and glibc versions it needs, and loading it in this root and in a
# Debian 13 root (docs/package-libraries.md).
timed package "$root/scripts/package.sh"
timed "package check" "$root/scripts/check-package.sh"
package_roots() {
    if ! wait "$root_prepare"; then
        root_prepare=
        echo "test: making the Debian 13 root failed; its log:" >&2
        cat "$build_dir/package-root.log" >&2
        return 1
    fi
    root_prepare=
    cat "$build_dir/package-root.log"
    "$root/scripts/check-package-roots.sh"
}
timed "package roots" package_roots

# Waits for the background builds to reach a point; fails with their log if they stopped short of it.
wait_for_background() {
    local what=$1 started=$SECONDS
    shift
    while ! "$@"; do
        if ! kill -0 "$background" 2>/dev/null; then
            "$@" && break
            if ! wait "$background"; then
                echo "test: the sanitizer builds failed before $what; their log:" >&2
                tail -n 80 "$background_log" >&2
                background=
                exit 1
            fi
        fi
        sleep 2
    done
    stage_time "waiting for $what" $((SECONDS - started))
}

wait_for_background "the address build" test -f "$address_built"
"$root/scripts/sanitize.sh" --tests-only address external
"$root/scripts/fuzz.sh"
wait_for_background "the thread build" bash -c "! kill -0 $background 2>/dev/null"
wait "$background" || { echo "test: the thread build failed; its log:" >&2; tail -n 80 "$background_log" >&2; exit 1; }
background=
"$root/scripts/sanitize.sh" --tests-only thread
