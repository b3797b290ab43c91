// Builds representative graphs with the real JavaScript client and records the exact instruction
// batches its renderer sends. The C++ conformance tests (tests/elem/ConformanceTest.cpp) apply these
// batches and check the audio against analytic expectations.
//
//   node generate-batches.mjs batches.json           write the batches
//   node generate-batches.mjs --check batches.json   exit 1 if the file differs from a fresh run
//
// Every scenario renders at 48 kHz in blocks of 128 samples. Scenario names are the keys the C++
// tests look up, so renaming one here means renaming its check there.

import { Renderer, el } from '@elemaudio/core';
import { readFileSync, writeFileSync } from 'node:fs';

const sampleRate = 48000;
const blockSize = 128;
const noFadeIn = { rootFadeInMs: 0, rootFadeOutMs: 20 };

// A renderer that records every batch instead of sending it to an engine.
function recordingRenderer() {
  const batches = [];
  const renderer = new Renderer(async (batch) => {
    batches.push(batch);
    return 0;
  });
  return { renderer, batches };
}

// A unit impulse at sample 0: 1 - z(1).
const impulse = () => el.sub(1, el.z(1));
// The sample index: a counter over a constant high gate.
const sampleIndex = () => el.counter(1);

const ramp = (length, sign) => Array.from({ length }, (_, i) => sign * (i + 1));

const scenarios = [
  {
    name: 'oscillators',
    build: async (r) => {
      await r.renderWithOptions(noFadeIn, el.cycle(440), el.blepsaw(480), el.train(375), el.noise({ seed: 1 }));
    },
  },
  {
    name: 'math',
    build: async (r) => {
      await r.renderWithOptions(
        noFadeIn,
        el.add(el.mul(2, 3), el.sqrt(16), el.div(1, 0)),
        el.pow(-2, 0.5),
        el.mod(-5, 3),
        el.and(el.le(1, 2), el.geq(2, 2)),
        el.round(-0.5),
        el.max(el.min(3, 7), 1),
        el.sub(10, 1, 2),
        el.db2gain(6),
      );
    },
  },
  {
    name: 'sequencers',
    build: async (r) => {
      const trigger = el.train(750); // a rising edge every 64 samples, the first at sample 0
      await r.renderWithOptions(
        noFadeIn,
        el.seq({ seq: [1, 2, 3], hold: true }, trigger, 0),
        el.seq2({ seq: [1, 2, 3], hold: true }, trigger, 0),
        el.sparseq({ seq: [{ value: 5, tickTime: 0 }, { value: 7, tickTime: 2 }] }, trigger, 0),
        el.sparseq2({ seq: [{ time: 100, value: 1 }, { time: 300, value: 2 }] }, sampleIndex()),
      );
    },
  },
  {
    name: 'envelopes-and-filters',
    build: async (r) => {
      await r.renderWithOptions(
        noFadeIn,
        el.lowpass(1000, 0.707, el.cycle(200)),
        el.lowpass(1000, 0.707, el.cycle(6000)),
        el.highpass(1000, 0.707, el.cycle(200)),
        el.peak(1000, 1, 6, el.cycle(1000)),
        el.smooth(el.tau2pole(0.001), 1),
        el.env(el.tau2pole(0.001), el.tau2pole(0.01), el.train(100)),
      );
    },
  },
  {
    name: 'delays-and-taps',
    build: async (r) => {
      await r.renderWithOptions(
        noFadeIn,
        el.delay({ size: 1000 }, el.ms2samps(1), 0, impulse()),
        el.sdelay({ size: 10 }, impulse()),
        el.tapOut({ name: 'feedback' }, el.add(impulse(), el.mul(0.5, el.tapIn({ name: 'feedback' })))),
      );
    },
  },
  {
    name: 'samples',
    resources: { ramp: [ramp(64, 1), ramp(64, -1)] },
    build: async (r) => {
      const seq = [{ time: 0, value: 1 }];
      await r.renderWithOptions(
        noFadeIn,
        el.sample({ path: 'ramp', mode: 'trigger' }, 1, 1),
        el.table({ path: 'ramp' }, 0.5),
        ...el.mc.table({ path: 'ramp', channels: 2 }, 1),
        el.sampleseq({ path: 'ramp', duration: 64, seq }, sampleIndex()),
        ...el.mc.sampleseq({ path: 'ramp', channels: 2, duration: 64, seq }, sampleIndex()),
      );
    },
  },
  {
    name: 'events',
    build: async (r) => {
      await r.renderWithOptions(
        noFadeIn,
        el.meter({ name: 'level' }, el.train(375)),
        el.snapshot({ name: 'edge' }, el.train(750), sampleIndex()),
        el.scope({ name: 'view', size: 256 }, sampleIndex()),
        el.capture({ name: 'take' }, el.le(sampleIndex(), 100), sampleIndex()),
      );
    },
  },
  {
    name: 'changed-frequency',
    build: async (r) => {
      await r.renderWithOptions(noFadeIn, el.cycle(el.const({ key: 'frequency', value: 480 })));
      await r.renderWithOptions(noFadeIn, el.cycle(el.const({ key: 'frequency', value: 960 })));
    },
  },
  {
    name: 'removed-root',
    build: async (r) => {
      await r.render(el.const({ value: 0.5 }), el.const({ value: 0.25 }));
      await r.render(el.const({ value: 0.5 }));
    },
  },
  {
    name: 'missing-type',
    build: async (r) => {
      await r.render(el.metro({ interval: 100 }));
    },
  },
];

async function generate() {
  const out = { client: '@elemaudio/core 4.0.3', sampleRate, blockSize, scenarios: [] };
  for (const scenario of scenarios) {
    const { renderer, batches } = recordingRenderer();
    await scenario.build(renderer);
    out.scenarios.push({ name: scenario.name, resources: scenario.resources ?? {}, batches });
  }
  return JSON.stringify(out, null, 1) + '\n';
}

const args = process.argv.slice(2);
const check = args[0] === '--check';
const file = check ? args[1] : args[0];
if (!file) {
  console.error('usage: node generate-batches.mjs [--check] <file>');
  process.exit(2);
}
const text = await generate();
if (check) {
  if (readFileSync(file, 'utf8') !== text) {
    console.error(`${file} differs from what the client sends now; regenerate it`);
    process.exit(1);
  }
} else {
  writeFileSync(file, text);
}
