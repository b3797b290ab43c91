// The demo front end: it uses the native functions the plug-in binds into the page and the page
// functions the plug-in calls, and says it is ready once it has set itself up.
'use strict';

const byId = (id) => document.getElementById(id);

// Node ids are never reused within a runtime: every batch builds a fresh graph and the old one is
// collected later.
let nextId = 1;
const fresh = () => nextId++;

// A batch with two roots (left, right) playing the node that build() creates: its one output on both
// sides, or its outputs 0 and 1 when stereo.
function graphBatch(build, { stereo = false } = {}) {
  const instructions = [];
  const node = (type, properties = {}, children = []) => {
    const id = fresh();
    instructions.push([0, id, type]);
    for (const [name, value] of Object.entries(properties)) instructions.push([3, id, name, value]);
    for (const child of children) instructions.push([2, id, child, 0]);
    return id;
  };
  const output = build(node);
  const roots = [0, 1].map((channel) => {
    const root = node('root', { channel, fadeInMs: 20, fadeOutMs: 20 });
    instructions.push([2, root, output, stereo ? channel : 0]);
    return root;
  });
  instructions.push([4, roots], [5]);
  return JSON.stringify(instructions);
}

// Three sine oscillators, summed and scaled.
const chordBatch = () => graphBatch((node) => {
  const sine = (frequency) => node('sin', {}, [node('mul', {}, [node('phasor', {}, [node('const', { value: frequency })]),
    node('const', { value: 2 * Math.PI })])]);
  return node('mul', {}, [node('const', { value: 0.1 }), node('add', {}, [261.63, 329.63, 392.0].map(sine))]);
});

const silenceBatch = () => graphBatch((node) => node('const', { value: 0 }));

// The loaded file's left channel, played once from its start: the trigger rises as the graph starts.
const sampleBatch = (key) => graphBatch((node) => node('kxsample', { path: key, mode: 'trigger' }, [node('const', { value: 1 })]));

// The file's URL doubles as its key: a second click plays the buffer already loaded.
async function playSample() {
  const url = byId('sample-url').value.trim();
  const status = byId('sample-status');
  status.textContent = 'Loading…';
  try {
    if (!(await window.__loadAudioResource__(url, url))) {
      status.textContent = 'The engine is not running yet.';
      return;
    }
    await window.__applyInstructions__(sampleBatch(url), true, false);
    status.textContent = 'Playing.';
  } catch (error) {
    status.textContent = String(error);
  }
}

async function apply(batch, restart) {
  try {
    await window.__applyInstructions__(batch, restart, false);
    byId('preview-status').textContent = 'Applied.';
  } catch (error) {
    byId('preview-status').textContent = String(error);
  }
}

// Page functions the plug-in calls.
globalThis.__receiveQueuedEvents__ = (text) => {
  const payload = JSON.parse(text);
  byId('tempo').textContent = `${payload.hostBpm.toFixed(2)} BPM`;
  byId('playing').textContent = payload.hostPlaying ? 'yes' : 'no';
  byId('events').textContent = payload.events.length ? payload.events.map((e) => e.type).join(', ') : 'none';
  byId('engine').textContent = 'engine: running';
  for (const { type, event } of payload.events) {
    if (event.source !== demoLoop.key) continue;
    showLoopPosition(event.positionPercentage, type === 'kxsampleseq' ? event.positionBeats : undefined);
  }
};
globalThis.__receiveStateUpdate__ = (state) => { byId('stored').textContent = state === '' ? '(empty)' : state; };
globalThis.__didRebuildElemRuntime__ = () => { nextId = 1; byId('engine').textContent = 'engine: rebuilt'; };

// The demo loop: one bar of four notes at 100 BPM, bundled with the front end (made by
// demo/make-loop.mjs).
const demoLoop = { path: 'assets/loop.wav', key: 'demo-loop', bpm: 100, beats: 4 };

// Plays a loaded sample in time with the transport: each note-on (in beats) starts it, stretched from
// the tempo it was recorded at to the transport's and transposed by shift semitones.
const inTimeBatch = (key, { sampleBpm, shift, notes }) => graphBatch(
  (node) => node('kxsampleseqstretch', { path: key, sampleBpm, shift, seq: notes.map(([time, value]) => ({ time, value })) }),
  { stereo: true });

function showLoopPosition(fraction, beats) {
  byId('loop-cursor').style.width = `${Math.max(0, Math.min(1, fraction % 1)) * 100}%`;
  byId('loop-beat').textContent = beats === undefined ? '–' : beats.toFixed(2);
}

const loopStatus = (text) => { byId('loop-status').textContent = text; };

// The demo sequence, run by korvex-host in step with the audio it renders: host.until(seconds) waits
// until the host has rendered up to that time. It loads the bundled loop, previews it as recorded, then
// from bar 3 plays it twice in time with the host's transport, stretched to the host's tempo and a
// fourth higher.
globalThis.runDemoSequence = async (host) => {
  const plan = { key: demoLoop.key, previewAt: 0, inTimeAt: 3, sampleBpm: demoLoop.bpm, shift: 5, notes: [[8, 1], [12, 1], [16, 0]] };
  loopStatus('Loading the loop…');
  if (!(await window.__loadAudioResource__(host.assetUrl(demoLoop.path), demoLoop.key))) throw new Error('the engine has no runtime for the loop');
  await host.until(plan.previewAt);
  await window.__applyInstructions__(sampleBatch(demoLoop.key), false, host.playing);
  loopStatus('Previewing the loop as recorded (100 BPM).');
  await host.until(plan.inTimeAt);
  await window.__applyInstructions__(inTimeBatch(demoLoop.key, plan), !host.playing, host.playing);
  loopStatus(`In time from beat ${plan.notes[0][0]}: stretched from ${demoLoop.bpm} to ${host.bpm} BPM, ${plan.shift > 0 ? '+' : ''}${plan.shift} semitones.`);
  return plan;
};

byId('play').addEventListener('click', () => apply(chordBatch(), true));
byId('stop').addEventListener('click', () => apply(silenceBatch(), false));
byId('rebuild').addEventListener('click', () => window.__rebuildElemRuntime__());
byId('play-sample').addEventListener('click', playSample);
byId('clear-samples').addEventListener('click', async () => {
  await window.__clearAudioResourceCache__();
  byId('sample-status').textContent = 'Unused samples forgotten.';
});
byId('save').addEventListener('click', () => window.__requestStateUpdate__(byId('state').value));

window.__requestLatestState__();
// Never settles: nothing may wait for it.
window.__notifyReady__();
