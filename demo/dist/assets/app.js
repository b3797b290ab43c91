// The demo front end: it uses the native functions the plug-in binds into the page and the page
// functions the plug-in calls, and says it is ready once it has set itself up.
'use strict';

const byId = (id) => document.getElementById(id);

// Node ids are never reused within a runtime: every batch builds a fresh graph and the old one is
// collected later.
let nextId = 1;
const fresh = () => nextId++;

// A batch with two roots (left, right) playing the node that build() creates.
function graphBatch(build) {
  const instructions = [];
  const node = (type, properties = {}, children = []) => {
    const id = fresh();
    instructions.push([0, id, type]);
    for (const [name, value] of Object.entries(properties)) instructions.push([3, id, name, value]);
    for (const child of children) instructions.push([2, id, child, 0]);
    return id;
  };
  const output = build(node);
  const roots = [0, 1].map((channel) => node('root', { channel, fadeInMs: 20, fadeOutMs: 20 }, [output]));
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
};
globalThis.__receiveStateUpdate__ = (state) => { byId('stored').textContent = state === '' ? '(empty)' : state; };
globalThis.__didRebuildElemRuntime__ = () => { nextId = 1; byId('engine').textContent = 'engine: rebuilt'; };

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
