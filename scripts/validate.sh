#!/usr/bin/env bash
# The standard checks a plug-in engineer runs on a VST3 bundle, on the built one:
#   - Steinberg's VST3 validator in extensive mode, in the build that also tests classes of category
#     "Media Content Provider" as audio modules (the stock one skips our audio component): no failed
#     test, no class it could not create, and at least one test run;
#   - pluginval at strictness level 10, with its editor tests on a virtual display (Xvfb).
# Both tools are the prebuilt ones in ../shared/tools beside the checkout (../shared/tools/README.md says
# how they were built). Where that folder is absent the checks are skipped, saying so, and the script
# succeeds.
#
#   scripts/validate.sh [bundle]   default: the Release bundle in build/
# Environment: KORVEX_BUILD_DIR (default build), KORVEX_BUILD_TYPE (default Release).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${KORVEX_BUILD_DIR:-$root/build}
bundle=${1:-$build_dir/plugin/Korvex_artefacts/${KORVEX_BUILD_TYPE:-Release}/VST3/Korvex.vst3}
tools=$(cd "$root/.." && pwd)/shared/tools

if [[ ! -d "$tools" ]]; then
    echo "validate.sh: SKIPPED: no $tools folder, so neither the VST3 validator nor pluginval runs on the bundle"
    exit 0
fi
if [[ ! -d "$bundle" ]]; then
    echo "validate.sh: no bundle at $bundle (build the target Korvex_VST3 first)" >&2
    exit 1
fi

# The plug-in logs into the user's temporary folder: keep that out of the machine's.
work=$(mktemp -d "${TMPDIR:-/tmp}/korvex-validate-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/tmp"
status=0

echo "== VST3 validator (extensive) on $bundle"
validator_log=$work/validator.log
validator_status=0
TMPDIR=$work/tmp "$tools/vst3-validator-mcp" -e "$bundle" >"$validator_log" 2>&1 || validator_status=$?
result=$(grep -E '^Result: [0-9]+ tests passed, [0-9]+ tests failed' "$validator_log" | tail -n 1 || true)
passed=$(sed -E 's/^Result: ([0-9]+) tests passed.*/\1/' <<<"$result")
failed=$(sed -E 's/.*, ([0-9]+) tests failed.*/\1/' <<<"$result")
# The validator reports a class it cannot create without counting it as a failed test.
problems=$(grep -E 'Failed creating|Failed\]|ERROR:' "$validator_log" || true)
if [[ $validator_status -ne 0 || -z "$result" || "$failed" != 0 || "$passed" == 0 || -n "$problems" ]]; then
    cat "$validator_log"
    echo "validate.sh: VST3 validator FAILED (exit status $validator_status; ${result:-no result line})"
    [[ -z "$problems" ]] || printf '%s\n' "$problems"
    status=1
else
    echo "validate.sh: VST3 validator passed: $result"
fi

echo "== pluginval (strictness 10, editor tests on Xvfb) on $bundle"
pluginval_log=$work/pluginval.log
pluginval_status=0
TMPDIR=$work/tmp xvfb-run -a -s "-screen 0 1280x1024x24" \
    "$tools/pluginval" --strictness-level 10 --validate "$bundle" >"$pluginval_log" 2>&1 || pluginval_status=$?
if [[ $pluginval_status -ne 0 ]]; then
    cat "$pluginval_log"
    echo "validate.sh: pluginval FAILED (exit status $pluginval_status)"
    status=1
else
    echo "validate.sh: pluginval passed ($(grep -c '^Starting test' "$pluginval_log" || true) test groups)"
fi
exit "$status"
