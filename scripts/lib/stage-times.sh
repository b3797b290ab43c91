# Sourced by the test scripts: records how long each stage of a run took, so scripts/test.sh can print
# them together at the end. Without KORVEX_STAGE_TIMES a stage's time is only printed.
stage_time() {
    local name=$1 seconds=$2
    printf 'stage: %s took %d s\n' "$name" "$seconds"
    [[ -z ${KORVEX_STAGE_TIMES:-} ]] || printf '%s\t%d\n' "$name" "$seconds" >>"$KORVEX_STAGE_TIMES"
}
