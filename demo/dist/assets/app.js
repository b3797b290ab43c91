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
byId('save').addEventListener('click', () => window.__requestStateUpdate__(byId('state').value));

window.__requestLatestState__();
// Never settles: nothing may wait for it.
window.__notifyReady__();
