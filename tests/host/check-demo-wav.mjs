// Checks the demo session's WAV by what it must hold: the bundled loop's four notes (A3, C4, E4, A4,
// one a beat at 100 BPM) previewed as recorded from 0 s, silence once the preview has ended, then from
// beat 8 of the host's 120 BPM transport the loop twice at the host's tempo (a note every half second)
// and a fourth higher. Onsets must be within 15 ms and pitches within 1.5 % (a quarter of a semitone).
//
//   node check-demo-wav.mjs DEMO.wav
import { readFileSync } from 'node:fs';

const notes = [220.0, 261.63, 329.63, 440.0];
const fourth = 2 ** (5 / 12);
const expected = [
  ...notes.map((frequency, i) => ({ time: i * 0.6, frequency, what: `preview note ${i + 1}` })),
  ...[0, 1].flatMap((pass) => notes.map((frequency, i) => ({
    time: 4 + pass * 2 + i * 0.5, frequency: frequency * fourth, what: `in-time pass ${pass + 1} note ${i + 1}`,
  }))),
];
const onsetTolerance = 0.015;
const pitchTolerance = 0.015;

function readFloatWav(path) {
  const bytes = readFileSync(path);
  if (bytes.toString('ascii', 0, 4) !== 'RIFF' || bytes.toString('ascii', 8, 12) !== 'WAVE') throw new Error(`${path} is not a WAV file`);
  let offset = 12, format = null;
  while (offset + 8 <= bytes.length) {
    const id = bytes.toString('ascii', offset, offset + 4);
    const size = bytes.readUInt32LE(offset + 4);
    const body = offset + 8;
    if (id === 'fmt ') {
      format = { tag: bytes.readUInt16LE(body), channels: bytes.readUInt16LE(body + 2), rate: bytes.readUInt32LE(body + 4), bits: bytes.readUInt16LE(body + 14) };
    } else if (id === 'data') {
      if (!format || format.tag !== 3 || format.bits !== 32) throw new Error('expected 32-bit float samples');
      const frames = Math.floor(size / 4 / format.channels);
      const left = new Float32Array(frames);
      for (let i = 0; i < frames; ++i) left[i] = bytes.readFloatLE(body + 4 * i * format.channels);
      return { rate: format.rate, channels: format.channels, left };
    }
    offset = body + size + (size & 1);
  }
  throw new Error('no data chunk');
}

// Energy of 2 ms frames; the onset is where the level first climbs past a quarter of the note's peak
// (a sixteenth of its energy), well above what is left of the note before.
function findOnset(samples, rate, around) {
  const frame = Math.round(0.002 * rate);
  const from = Math.max(0, Math.round((around - 0.1) * rate));
  const to = Math.min(samples.length - frame, Math.round((around + 0.15) * rate));
  const energies = [];
  for (let start = from; start < to; start += frame) {
    let sum = 0;
    for (let i = start; i < start + frame; ++i) sum += samples[i] * samples[i];
    energies.push({ time: start / rate, energy: sum / frame });
  }
  // The peak right after the expected time, not a louder neighbour's tail before it.
  const peak = Math.max(...energies.filter((e) => e.time >= around - 0.03).map((e) => e.energy));
  const first = energies.find((e) => e.time >= around - 0.05 && e.energy >= peak / 16);
  return first ? first.time : NaN;
}

// Fundamental by normalised autocorrelation between 150 and 900 Hz, refined by a parabola.
function findPitch(samples, rate, start) {
  const from = Math.round(start * rate);
  const length = Math.round(0.12 * rate);
  const x = samples.subarray(from, from + length);
  const lags = [];
  for (let lag = Math.floor(rate / 900); lag <= Math.ceil(rate / 150); ++lag) {
    let sum = 0, a = 0, b = 0;
    for (let i = 0; i + lag < x.length; ++i) {
      sum += x[i] * x[i + lag];
      a += x[i] * x[i];
      b += x[i + lag] * x[i + lag];
    }
    lags.push({ lag, value: sum / Math.sqrt(a * b + 1e-20) });
  }
  // The first lag that comes close to the best one: the period, not a multiple of it.
  const best = Math.max(...lags.map((l) => l.value));
  let pick = 0;
  for (let i = 1; i + 1 < lags.length; ++i)
    if (lags[i].value >= 0.9 * best && lags[i].value >= lags[i - 1].value && lags[i].value >= lags[i + 1].value) { pick = i; break; }
  const [y0, y1, y2] = [lags[pick - 1].value, lags[pick].value, lags[pick + 1].value];
  const shift = (y0 - y2) / (2 * (y0 - 2 * y1 + y2));
  return rate / (lags[pick].lag + (Number.isFinite(shift) ? shift : 0));
}

function peakBetween(samples, rate, from, to) {
  let peak = 0;
  for (let i = Math.round(from * rate); i < Math.min(samples.length, Math.round(to * rate)); ++i) peak = Math.max(peak, Math.abs(samples[i]));
  return peak;
}

const path = process.argv[2];
if (!path) throw new Error('usage: node check-demo-wav.mjs DEMO.wav');
const { rate, left } = readFloatWav(path);
const failures = [];
if (Math.abs(left.length / rate - 8) > 0.001) failures.push(`length ${left.length / rate} s, expected 8 s`);

for (const note of expected) {
  const onset = findOnset(left, rate, note.time);
  const pitch = findPitch(left, rate, onset + 0.03);
  const line = `${note.what}: onset ${onset.toFixed(4)} s (expected ${note.time.toFixed(3)}), ${pitch.toFixed(1)} Hz (expected ${note.frequency.toFixed(1)})`;
  console.log(line);
  if (!(Math.abs(onset - note.time) <= onsetTolerance)) failures.push(line);
  else if (!(Math.abs(pitch / note.frequency - 1) <= pitchTolerance)) failures.push(line);
}

const gap = peakBetween(left, rate, 2.5, 3.9);
console.log(`peak between the preview and the in-time passes: ${gap.toFixed(4)}`);
if (gap > 0.01) failures.push(`not silent between 2.5 s and 3.9 s (peak ${gap})`);
const loudest = peakBetween(left, rate, 0, 8);
if (!(loudest > 0.1 && loudest < 1)) failures.push(`peak level ${loudest} outside 0.1 to 1`);

if (failures.length) {
  console.error(`FAIL:\n  ${failures.join('\n  ')}`);
  process.exit(1);
}
console.log('demo WAV ok');
