#!/usr/bin/env bash
# The demo session end to end in korvex-host, as scripts/demo.sh runs it: the WAV holds the loop at the
# expected times and pitches, the page calls and the screenshot are written; then the harness's own
# promises: --dist, a page script's result and failure, and a NaN in the output failing the run.
#
#   KORVEX_HOST=.../korvex-host KORVEX_BUNDLE=.../Korvex.vst3 demo-session-test.sh
set -euo pipefail
host=${KORVEX_HOST:?set KORVEX_HOST to the korvex-host binary}
bundle=${KORVEX_BUNDLE:?set KORVEX_BUNDLE to the built Korvex.vst3}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# The plug-in's log and browser profile stay in the throw-away folder.
mkdir -p "$work/home" "$work/tmp" && chmod 700 "$work/tmp"
export HOME=$work/home TMPDIR=$work/tmp

# The demo sequence.
"$host" --bundle "$bundle" --seconds 8 --playing --out "$work/demo.wav" --screenshot "$work/demo.png" \
    --events "$work/events.jsonl" > "$work/summary.txt" || { cat "$work/summary.txt"; fail "the demo session failed"; }
cat "$work/summary.txt"
grep -q "result:      ok" "$work/summary.txt" || fail "no ok in the summary"
grep -q "host tempo:  120.00 BPM, playing" "$work/summary.txt" || fail "summary tempo"
node "$here/check-demo-wav.mjs" "$work/demo.wav" || fail "the demo WAV"
[[ "$(head -c 8 "$work/demo.png" | od -An -tx1 | tr -d ' \n')" == "89504e470d0a1a0a" ]] || fail "the screenshot is not a PNG"
node -e '
const lines = require("fs").readFileSync(process.argv[1], "utf8").trim().split("\n").map((l) => JSON.parse(l));
const queued = lines.filter((l) => l.function === "__receiveQueuedEvents__");
if (queued.length < 5) throw new Error("only " + queued.length + " __receiveQueuedEvents__ calls");
const last = queued[queued.length - 1].arguments;
if (last.hostBpm !== 120 || last.hostPlaying !== true) throw new Error("host values " + JSON.stringify(last));
const events = queued.flatMap((l) => l.arguments.events);
for (const type of ["kxsample", "kxsampleseq"])
  if (!events.some((e) => e.type === type && e.event.source === "demo-loop")) throw new Error("no " + type + " event of the loop");
const beats = events.filter((e) => e.type === "kxsampleseq").map((e) => e.event.positionBeats);
if (!beats.some((b) => b >= 8)) throw new Error("the in-time node never reported beat 8 or later: " + beats);
if (!lines.every((l, i) => i === 0 || l.time >= lines[i - 1].time)) throw new Error("page call times go backwards");' "$work/events.jsonl" \
    || fail "the page calls"

# --dist runs another front end from a copy of the bundle; the page script's value is printed.
mkdir -p "$work/dist"
cat > "$work/dist/index.html" <<'HTML'
<!doctype html><title>other</title>
<script>globalThis.runDemoSequence = async (host) => ({ front: 'other', sampleRate: host.sampleRate }); window.__notifyReady__();</script>
HTML
"$host" --bundle "$bundle" --seconds 0.5 --sample-rate 44100 --dist "$work/dist" > "$work/out.txt" 2>&1 || { cat "$work/out.txt"; fail "--dist"; }
grep -q 'page script finished: {"front":"other","sampleRate":44100' "$work/out.txt" || { cat "$work/out.txt"; fail "--dist did not run the other front end"; }
[[ -f "$bundle/Contents/dist/index.html" ]] && ! grep -q "other" "$bundle/Contents/dist/index.html" || fail "--dist changed the bundle"

# A page script that throws fails the run.
echo 'await host.until(0.1); throw new Error("deliberate");' > "$work/throws.js"
if "$host" --bundle "$bundle" --seconds 0.5 --page-script "$work/throws.js" > "$work/out.txt" 2>&1; then
    cat "$work/out.txt"; fail "a failing page script did not fail the run"
fi
grep -q "page script failed: Error: deliberate" "$work/out.txt" || { cat "$work/out.txt"; fail "the failure's reason"; }

# Output that holds NaN fails the run: the square root of -1 on one channel.
cat > "$work/nan.js" <<'JS'
await window.__applyInstructions__(JSON.stringify([[0, 1, "root"], [0, 2, "sqrt"], [0, 3, "const"], [3, 3, "value", -1],
  [3, 1, "channel", 0], [2, 2, 3, 0], [2, 1, 2, 0], [4, [1]], [5]]), true, false);
JS
if "$host" --bundle "$bundle" --seconds 0.5 --page-script "$work/nan.js" --out "$work/nan.wav" > "$work/out.txt" 2>&1; then
    cat "$work/out.txt"; fail "NaN output did not fail the run"
fi
grep -q "NaN or infinite" "$work/out.txt" || { cat "$work/out.txt"; fail "the NaN failure's reason"; }
echo "demo session ok"
