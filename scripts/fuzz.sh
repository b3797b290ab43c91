#!/usr/bin/env bash
# Builds the libFuzzer targets with Debian's clang in the build folder's fuzz/ and runs each one for a
# bounded time from its committed seed corpus (tests/fuzz/corpus/<name>). New inputs go to a scratch
# corpus in the build folder, never into the committed one; a finding leaves its input in
# fuzz/artifacts/ and fails the script.
#
#   scripts/fuzz.sh [name...]     default: every target (instructions wav mp3 ogg ... editor_binding)
# Environment: KORVEX_FUZZ_SECONDS (default 20) per target, KORVEX_FUZZ_SEED (default 1), KORVEX_BUILD_DIR,
#              KORVEX_JOBS.
# To reproduce a finding: build/fuzz/tests/fuzz/korvex_fuzz_<name> build/fuzz/artifacts/<name>/<file>
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${KORVEX_BUILD_DIR:-$root/build}/fuzz
jobs=${KORVEX_JOBS:-$(nproc)}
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
if [[ ! -f "$dir/build.ninja" ]]; then
    CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DKORVEX_SANITIZE=fuzzer -DKORVEX_BUILD_TESTS=OFF -DKORVEX_BUILD_BENCH=OFF
fi
cmake --build "$dir" -j "$jobs" --target "${names[@]/#/korvex_fuzz_}"
echo "fuzz: build took $((SECONDS - started)) s"

failed=()
for name in "${names[@]}"; do
    scratch=$dir/corpus/$name artifacts=$dir/artifacts/$name
    mkdir -p "$scratch" "$artifacts"
    echo "fuzz: $name for $seconds s"
    # -timeout: one input running longer than 10 s is a hang; -rss_limit_mb: a file claiming a huge
    # length must not make the decoder reserve it.
    if ! ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        "$dir/tests/fuzz/korvex_fuzz_$name" "$scratch" "$root/tests/fuzz/corpus/$name" \
            -max_total_time="$seconds" -seed="$seed" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
            -artifact_prefix="$artifacts/" -print_final_stats=1 >"$dir/$name.log" 2>&1; then
        tail -n 60 "$dir/$name.log"
        failed+=("$name")
    else
        grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|Done)' "$dir/$name.log" || true
    fi
done
if [[ ${#failed[@]} -gt 0 ]]; then
    echo "fuzz: findings in ${failed[*]} (inputs in $dir/artifacts)" >&2
    exit 1
fi
