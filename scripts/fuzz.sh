#!/usr/bin/env bash
# Builds the libFuzzer targets in the clang address build (the build folder's sanitize-address/, shared
# with scripts/sanitize.sh) and runs each one for a bounded time from its committed seed corpus
# (tests/fuzz/corpus/<name>), as many at once as there are processors (each fuzzer runs on one). New
# inputs go to a scratch corpus in the build folder, never into the committed one; a finding leaves its
# input in fuzz/artifacts/ and fails the script.
#
#   scripts/fuzz.sh [name...]     default: every target (instructions wav mp3 ogg ... editor_binding)
# Environment: KORVEX_FUZZ_SECONDS (default 20) per target, KORVEX_FUZZ_SEED (default 1), KORVEX_BUILD_DIR,
#              KORVEX_JOBS, KORVEX_STAGE_TIMES as for scripts/sanitize.sh.
# To reproduce a finding: build/sanitize-address/tests/fuzz/korvex_fuzz_<name> build/fuzz/artifacts/<name>/<file>
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_root=${KORVEX_BUILD_DIR:-$root/build}
dir=$build_root/fuzz
jobs=${KORVEX_JOBS:-$(nproc)}
source "$root/scripts/lib/stage-times.sh"
seconds=${KORVEX_FUZZ_SECONDS:-20}
# A fixed seed walks the same mutations on every run, so a finding is reproducible rather than luck;
# set KORVEX_FUZZ_SEED=0 for a random one when fuzzing longer by hand.
seed=${KORVEX_FUZZ_SEED:-1}

names=("$@")
if [[ ${#names[@]} -eq 0 ]]; then
    for corpus in "$root"/tests/fuzz/corpus/*/; do
        names+=("$(basename "$corpus")")
    done
fi

started=$SECONDS
KORVEX_BUILD_DIR=$build_root/sanitize-address KORVEX_JOBS=$jobs \
    "$root/scripts/sanitizer-build.sh" address "${names[@]/#/korvex_fuzz_}"
stage_time "fuzz build" $((SECONDS - started))

started=$SECONDS
fuzz_one() {
    local name=$1
    local scratch=$dir/corpus/$name artifacts=$dir/artifacts/$name
    mkdir -p "$scratch" "$artifacts"
    # -timeout: one input running longer than 10 s is a hang; -rss_limit_mb: a file claiming a huge
    # length must not make the decoder reserve it.
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        "$build_root/sanitize-address/tests/fuzz/korvex_fuzz_$name" "$scratch" "$root/tests/fuzz/corpus/$name" \
            -max_total_time="$seconds" -seed="$seed" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
            -artifact_prefix="$artifacts/" -print_final_stats=1 >"$dir/$name.log" 2>&1
}

mkdir -p "$dir"
failed=()
declare -A running=()
# Reports one finished fuzzer (in the order they were started, so the output reads the same each run).
collect() {
    local name=$1
    if wait "${running[$name]}"; then
        echo "fuzz: $name for $seconds s"
        grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|Done)' "$dir/$name.log" || true
    else
        echo "fuzz: $name for $seconds s: FAILED"
        tail -n 60 "$dir/$name.log"
        failed+=("$name")
    fi
    unset "running[$name]"
}
order=()
for name in "${names[@]}"; do
    if [[ ${#running[@]} -ge $jobs ]]; then
        collect "${order[0]}"
        order=("${order[@]:1}")
    fi
    fuzz_one "$name" &
    running[$name]=$!
    order+=("$name")
done
for name in "${order[@]}"; do
    collect "$name"
done
stage_time "fuzz runs" $((SECONDS - started))
if [[ ${#failed[@]} -gt 0 ]]; then
    echo "fuzz: findings in ${failed[*]} (inputs in $dir/artifacts)" >&2
    exit 1
fi
