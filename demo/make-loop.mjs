// Writes the demo loop, demo/dist/assets/loop.wav: one bar of four plucked notes (A3, C4, E4, A4), one
// a beat at 100 BPM, 2.4 s of 16-bit mono at 22050 Hz. Every note starts with a 2 ms rise and has
// decayed to about 3 % by the next one, so that onsets and pitches are easy to find in what the plug-in
// renders from it.
//
//   node demo/make-loop.mjs [OUT.wav]
import { writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const loop = {
  sampleRate: 22050,
  bpm: 100,
  beats: 4,
  notes: [220.0, 261.63, 329.63, 440.0],  // Hz, one a beat
};

const out = process.argv[2] ?? fileURLToPath(new URL('./dist/assets/loop.wav', import.meta.url));
const beatSeconds = 60 / loop.bpm;
const frames = Math.round(loop.beats * beatSeconds * loop.sampleRate);
const harmonics = [1.0, 0.5, 0.25, 0.125];
const peak = 0.5;
const norm = peak / harmonics.reduce((a, b) => a + b, 0);

const samples = new Int16Array(frames);
for (let i = 0; i < frames; ++i) {
  const seconds = i / loop.sampleRate;
  const beat = Math.min(Math.floor(seconds / beatSeconds), loop.beats - 1);
  const t = seconds - beat * beatSeconds;
  const envelope = Math.min(1, t / 0.002) * Math.exp(-t / 0.17);
  let value = 0;
  harmonics.forEach((gain, h) => {
    value += gain * Math.sin(2 * Math.PI * loop.notes[beat] * (h + 1) * t);
  });
  samples[i] = Math.round(32767 * norm * envelope * value);
}

const data = Buffer.from(samples.buffer);
const header = Buffer.alloc(44);
header.write('RIFF', 0);
header.writeUInt32LE(36 + data.length, 4);
header.write('WAVE', 8);
header.write('fmt ', 12);
header.writeUInt32LE(16, 16);
header.writeUInt16LE(1, 20);                       // PCM
header.writeUInt16LE(1, 22);                       // mono
header.writeUInt32LE(loop.sampleRate, 24);
header.writeUInt32LE(loop.sampleRate * 2, 28);
header.writeUInt16LE(2, 32);
header.writeUInt16LE(16, 34);
header.write('data', 36);
header.writeUInt32LE(data.length, 40);
writeFileSync(out, Buffer.concat([header, data]));
console.log(`wrote ${out}: ${frames} frames, ${(frames / loop.sampleRate).toFixed(2)} s`);
