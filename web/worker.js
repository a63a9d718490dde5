// The conversion's worker. The dropped files are mounted read-only (WORKERFS reads each File in
// slices, never copying it whole); the outputs go into a folder of the origin private file
// system, through synchronous access handles opened before each input (see wasm/output_fs.js).
// It tells the page what it finds and does by messages: inputs, note, movie, progress, rows, done.
'use strict';

importScripts('kestrune.js');
importScripts('zip.js');

// Handles ready before each input: every file an input's conversion makes (its output, the
// temporary names it is written under, a BinHex file's scratch file) takes one. A disk image
// holds its movies' outputs until they are made durable together, so the pool is generous.
const POOL_SIZE = 128;
const STORE = 'kestrune';

async function runFolder(runId) {
  const root = await navigator.storage.getDirectory();
  const store = await root.getDirectoryHandle(STORE, {create: true});
  return store.getDirectoryHandle('run-' + runId, {create: true});
}

class Pool {
  constructor(folder) {
    this.folder = folder;
    this.free = [];
    this.used = [];
    this.count = 0;
  }
  async fill() {
    while (this.free.length < POOL_SIZE) {
      const name = 'f' + (this.count++);
      const file = await this.folder.getFileHandle(name, {create: true});
      const handle = await file.createSyncAccessHandle();
      this.free.push({name, handle});
    }
  }
  // Every handle closed, and the files no output took removed.
  async close(keep) {
    for (const slot of this.free) {
      slot.handle.close();
      if (!keep.has(slot.name)) await this.folder.removeEntry(slot.name);
    }
    this.free.length = 0;
  }
}

async function convert(message) {
  const {runId, files} = message;
  const folder = await runFolder(runId);
  const pool = new Pool(folder);
  await pool.fill();
  const all = pool.free.slice();
  const module = await createKestrune({
    print: (text) => postMessage({type: 'log', text}),
    printErr: (text) => postMessage({type: 'log', text}),
  });
  const FS = module.FS;
  FS.mkdir('/in');
  FS.mount(module.WORKERFS, {blobs: files.map((f) => ({name: f.path, data: f.file}))}, '/in');
  FS.mkdir('/out');
  FS.mount(module.KESTRUNE_OUTPUT_FS, {pool: pool.free}, '/out');
  const call = (name, ...args) =>
    JSON.parse(module.ccall(name, 'string', args.map(() => 'string'), args));
  const started = call('kestrune_web_start');
  if (started !== '') {
    postMessage({type: 'failed', reason: started});
    return;
  }
  const inputs = call('kestrune_web_inputs', '/in', '');
  postMessage({type: 'inputs', inputs});
  if (!Array.isArray(inputs)) return;
  for (let i = 0; i < inputs.length; ++i) {
    const input = inputs[i];
    await pool.fill();
    for (const slot of pool.free) if (!all.includes(slot)) all.push(slot);
    module.kestruneInput = i;
    const below = input.folder === '/in' ? '' : input.folder.slice('/in'.length);
    const rows = call('kestrune_web_convert', input.folder, input.name, input.path, input.kind,
                      '/out', '/out' + below);
    postMessage({type: 'rows', input: i, rows});
  }
  const outputs = module.KESTRUNE_OUTPUT_FS.files(FS.lookupPath('/out').node, '', []);
  const kept = new Set(outputs.map(([, stored]) => stored));
  for (const slot of all) {
    if (!pool.free.includes(slot)) slot.handle.close();
  }
  await pool.close(kept);
  postMessage({type: 'done', outputs: outputs.map(([path, stored]) => ({path: '/out/' + path, stored}))});
}

// The page's plain copy of the same inputs into the same storage: the floor a conversion is
// measured against (make bench-web).
async function copy(message) {
  const folder = await runFolder(message.runId);
  const reader = new FileReaderSync();
  const started = performance.now();
  for (const [i, f] of message.files.entries()) {
    const handle = await (await folder.getFileHandle('copy' + i, {create: true})).createSyncAccessHandle();
    const block = 8 << 20;
    for (let at = 0; at < f.file.size; at += block) {
      handle.write(new Uint8Array(reader.readAsArrayBuffer(f.file.slice(at, at + block))), {at});
    }
    handle.flush();
    handle.close();
    await folder.removeEntry('copy' + i);
  }
  postMessage({type: 'copied', seconds: (performance.now() - started) / 1000});
}

onmessage = (event) => {
  const message = event.data;
  if (message.type === 'probe') {
    postMessage({type: 'probe', handles: !!(self.FileSystemFileHandle &&
                 'createSyncAccessHandle' in FileSystemFileHandle.prototype)});
    return;
  }
  const work = message.type === 'convert' ? convert(message)
             : message.type === 'copy' ? copy(message)
             : message.type === 'zip' ? zipOutputs(message)
             : Promise.resolve();
  work.catch((error) => postMessage({type: 'failed', reason: String(error && error.message || error)}));
};
