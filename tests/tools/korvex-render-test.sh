#!/usr/bin/env bash
# End-to-end checks of korvex-render: options, batches, resources, timed batches, events, failures.
set -euo pipefail
render=${KORVEX_RENDER:?set KORVEX_RENDER to the korvex-render binary}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# A 1 kHz sine on channel 0 at 8 kHz: 8 samples a period.
cat > "$work/sine.json" <<'JSON'
[[0, 1, "root"], [0, 2, "sin"], [0, 3, "mul"], [0, 4, "phasor"], [0, 5, "const"], [0, 6, "const"],
 [3, 5, "value", 1000], [3, 6, "value", 6.283185307179586], [3, 1, "channel", 0], [3, 1, "fadeInMs", 0],
 [2, 4, 5, 0], [2, 3, 4, 0], [2, 3, 6, 0], [2, 2, 3, 0], [2, 1, 2, 0], [4, [1]], [5]]
JSON
"$render" --sample-rate 8000 --block-size 3 --frames 16 --out "$work/sine.f32" "$work/sine.json"
node -e '
const b = require("fs").readFileSync(process.argv[1]);
const f = new Float32Array(b.buffer, b.byteOffset, b.length / 4);
if (f.length !== 32) throw new Error("expected 2 x 16 samples, got " + f.length);
for (let i = 0; i < 16; ++i) {
  const want = Math.sin(2 * Math.PI * i / 8);
  if (Math.abs(f[i] - want) > 1e-4) throw new Error("channel 0 sample " + i + ": " + f[i] + " != " + want);
  if (f[16 + i] !== 0) throw new Error("channel 1 is not silent");
}' "$work/sine.f32" || fail "sine render"

# WAV output: 32-bit float header and length.
"$render" --sample-rate 8000 --channels 1 --frames 100 --out "$work/sine.wav" "$work/sine.json"
node -e '
const b = require("fs").readFileSync(process.argv[1]);
if (b.toString("ascii", 0, 4) !== "RIFF" || b.toString("ascii", 8, 12) !== "WAVE") throw new Error("not WAV");
if (b.readUInt16LE(20) !== 3 || b.readUInt16LE(22) !== 1 || b.readUInt32LE(24) !== 8000 || b.readUInt16LE(34) !== 32) throw new Error("bad fmt");
if (b.length !== 44 + 12 + 400) throw new Error("bad length " + b.length);' "$work/sine.wav" || fail "wav output"

# A resource played back through a timed batch, and events as the page receives them.
node -e '
const n = 8, h = Buffer.alloc(44 + 2 * n);
h.write("RIFF", 0); h.writeUInt32LE(36 + 2 * n, 4); h.write("WAVE", 8); h.write("fmt ", 12);
h.writeUInt32LE(16, 16); h.writeUInt16LE(1, 20); h.writeUInt16LE(1, 22); h.writeUInt32LE(8000, 24);
h.writeUInt32LE(16000, 28); h.writeUInt16LE(2, 32); h.writeUInt16LE(16, 34); h.write("data", 36); h.writeUInt32LE(2 * n, 40);
for (let i = 0; i < n; ++i) h.writeInt16LE(i * 4096, 44 + 2 * i);
require("fs").writeFileSync(process.argv[1], h);' "$work/ramp.wav"
cat > "$work/meter.json" <<'JSON'
[[0, 10, "root"], [0, 11, "meter"], [0, 12, "const"], [3, 12, "value", 0.5], [3, 11, "name", "m"],
 [3, 10, "channel", 1], [2, 10, 11, 0], [2, 11, 12, 0], [4, [10]], [5]]
JSON
"$render" --sample-rate 8000 --block-size 4 --frames 12 --resource ramp=$work/ramp.wav --at 4 "$work/meter.json" \
  --events "$work/events.jsonl" --playing --bpm 90 --out "$work/meter.f32"
[ "$(wc -l < "$work/events.jsonl")" = 3 ] || fail "one events line per block"
sed -n 1p "$work/events.jsonl" | grep -qx '{"events": \[\], "hostBpm": 90.0, "hostPlaying": true}' || fail "first block events: $(sed -n 1p "$work/events.jsonl")"
sed -n 2p "$work/events.jsonl" | grep -qF '{"event": {"max": 0.5, "min": 0.5, "source": "m"}, "type": "meter"}' || fail "meter event"

# A resource at another rate is converted to the render rate: a 64-frame ramp (i / 64) at 16 kHz becomes
# 32 frames (j / 32) at 8 kHz, so a table read at its midpoint gives 15.5 / 32, not 31.5 / 64.
node -e '
const n = 64, h = Buffer.alloc(44 + 4 * n);
h.write("RIFF", 0); h.writeUInt32LE(36 + 4 * n, 4); h.write("WAVE", 8); h.write("fmt ", 12);
h.writeUInt32LE(16, 16); h.writeUInt16LE(3, 20); h.writeUInt16LE(1, 22); h.writeUInt32LE(16000, 24);
h.writeUInt32LE(64000, 28); h.writeUInt16LE(4, 32); h.writeUInt16LE(32, 34); h.write("data", 36); h.writeUInt32LE(4 * n, 40);
for (let i = 0; i < n; ++i) h.writeFloatLE(i / 64, 44 + 4 * i);
require("fs").writeFileSync(process.argv[1], h);' "$work/ramp16k.wav"
cat > "$work/table.json" <<'JSON'
[[0, 20, "root"], [0, 21, "table"], [0, 22, "const"], [3, 22, "value", 0.5], [3, 21, "path", "ramp16k"],
 [3, 20, "channel", 0], [3, 20, "fadeInMs", 0], [2, 21, 22, 0], [2, 20, 21, 0], [4, [20]], [5]]
JSON
"$render" --sample-rate 8000 --channels 1 --frames 4 --resource ramp16k=$work/ramp16k.wav --out "$work/table.f32" "$work/table.json"
node -e '
const b = require("fs").readFileSync(process.argv[1]);
const f = new Float32Array(b.buffer, b.byteOffset, b.length / 4);
for (let i = 0; i < 4; ++i)
  if (Math.abs(f[i] - 15.5 / 32) > 1e-4) throw new Error("sample " + i + ": " + f[i] + " != " + 15.5 / 32);' "$work/table.f32" || fail "resource converted to the render rate"

# Failures: a bad batch stops the render unless told to go on; bad options and files are refused.
echo '[[0, 1, "nope"]]' > "$work/bad.json"
if "$render" --frames 10 --out "$work/x.wav" "$work/bad.json" 2> "$work/err"; then fail "bad batch accepted"; fi
grep -q "return code 1: Node type not recognized" "$work/err" || fail "bad batch message: $(cat "$work/err")"
echo '[[0, 1' > "$work/broken.json"
if "$render" --keep-going --frames 10 --out "$work/x.wav" "$work/broken.json" "$work/sine.json" 2> "$work/err"; then fail "keep-going hides failure"; fi
grep -q "Parse error:" "$work/err" || fail "parse error message"
[ -s "$work/x.wav" ] || fail "keep-going still renders"
for args in "--frames 10" "--out $work/x.mp3" "--out $work/x.wav --block-size 0" "--out $work/x.wav --channels 3" \
            "--out $work/x.wav --bogus" "--out $work/x.wav $work/missing.json" "--out $work/x.wav --resource k=$work/sine.json"; do
  if "$render" $args 2> "$work/err"; then fail "accepted: $args"; fi
  [ -s "$work/err" ] || fail "no message for: $args"
done
# Every batch the real JavaScript client sent in the conformance recording renders (resources written
# out as WAV files first); the scenario with a type this runtime lacks fails with its return code.
node - "$work" "$(dirname "$0")/../conformance/batches.json" <<'JS'
const fs = require("fs"), path = require("path");
const [work, file] = process.argv.slice(2);
const recording = JSON.parse(fs.readFileSync(file, "utf8"));
const wav = (channels, rate) => {
  const n = channels[0].length, c = channels.length, b = Buffer.alloc(44 + 4 * n * c);
  b.write("RIFF", 0); b.writeUInt32LE(36 + 4 * n * c, 4); b.write("WAVE", 8); b.write("fmt ", 12);
  b.writeUInt32LE(16, 16); b.writeUInt16LE(3, 20); b.writeUInt16LE(c, 22); b.writeUInt32LE(rate, 24);
  b.writeUInt32LE(rate * 4 * c, 28); b.writeUInt16LE(4 * c, 32); b.writeUInt16LE(32, 34); b.write("data", 36); b.writeUInt32LE(4 * n * c, 40);
  for (let i = 0; i < n; ++i) for (let k = 0; k < c; ++k) b.writeFloatLE(channels[k][i], 44 + 4 * (i * c + k));
  return b;
};
const lines = [];
for (const scenario of recording.scenarios) {
  const dir = path.join(work, "conformance", scenario.name);
  fs.mkdirSync(dir, { recursive: true });
  const args = ["--sample-rate", String(recording.sampleRate), "--block-size", String(recording.blockSize), "--frames", "4800"];
  for (const [key, channels] of Object.entries(scenario.resources)) {
    const f = path.join(dir, key + ".wav");
    fs.writeFileSync(f, wav(Array.isArray(channels[0]) ? channels : [channels], recording.sampleRate));
    args.push("--resource", key + "=" + f);
  }
  scenario.batches.forEach((batch, i) => {
    const f = path.join(dir, i + ".json");
    fs.writeFileSync(f, JSON.stringify(batch));
    if (i === 0) args.push(f); else args.push("--at", String(2400 * i), f);
  });
  args.push("--out", path.join(dir, "out.f32"));
  lines.push(scenario.name + "\t" + args.join(" "));
}
fs.writeFileSync(path.join(work, "conformance.tsv"), lines.join("\n") + "\n");
JS
while IFS=$'\t' read -r name args; do
  if [ "$name" = missing-type ]; then
    if "$render" $args 2> "$work/err"; then fail "conformance $name rendered"; fi
    grep -q "return code 1: Node type not recognized" "$work/err" || fail "conformance $name: $(cat "$work/err")"
  else
    "$render" $args 2> "$work/err" || fail "conformance $name: $(cat "$work/err")"
    node -e '
const b = require("fs").readFileSync(process.argv[1]);
const f = new Float32Array(b.buffer, b.byteOffset, b.length / 4);
if (!f.every(Number.isFinite)) throw new Error("non-finite output");
if (!f.some(v => v !== 0)) throw new Error("silent");' "$work/conformance/$name/out.f32" || fail "conformance $name output"
  fi
done < "$work/conformance.tsv"
echo "korvex-render: all checks passed"
