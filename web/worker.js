// The conversion's worker. The dropped files are mounted read-only (WORKERFS reads each File in
// slices, never copying it whole); the outputs go into a folder of the origin private file
// system, through synchronous access handles opened before each input (see wasm/output_fs.js).
// It tells the page what it finds and does by messages: inputs, note, movie, progress, rows, done.
'use strict';

importScripts('kestrune.js');
importScripts('zip.js');

// Handles ready before each input: every file an input's conversion makes (its output, the
// temporary names it is written under, a BinHex file's scratch file) takes one, and a disk image
// has all its movies' outputs at once before it puts them in place: at least POOL_SIZE, and
// twice its movies and a few more for an image.
const POOL_SIZE = 16;
const STORE = 'kestrune';

async function runFolder(runId) {
  const root = await navigator.storage.getDirectory();
  const store = await root.getDirectoryHandle(STORE, {create: true});
  return store.getDirectoryHandle('run-' + runId, {create: true});
}

class Pool {
  constructor(folder, prefix) {
    this.folder = folder;
    this.prefix = prefix;
    this.free = [];
    this.count = 0;
  }
  async fill(size) {
    while (this.free.length < size) {
      const name = this.prefix + (this.count++);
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

// The conversion started on the dropped files (at /in, and `extra` at /extra) with the output
// folder at /out, its handles in a pool of names starting with prefix; null when the movie
// toolbox does not start.
async function start(runId, prefix, files, extra, errors, poolSize) {
  const folder = await runFolder(runId);
  const pool = new Pool(folder, prefix);
  await pool.fill(poolSize);
  const module = await createKestrune({
    print: (text) => postMessage({type: 'log', text}),
    printErr: (text) => {
      errors.push(text);
      postMessage({type: 'log', text});
    },
  });
  const FS = module.FS;
  const mount = (at, blobs) => {
    FS.mkdir(at);
    FS.mount(module.WORKERFS, {blobs: blobs.map((f) => ({name: f.path, data: f.file}))}, at);
  };
  mount('/in', files);
  mount('/extra', extra);
  FS.mkdir('/out');
  FS.mount(module.KESTRUNE_OUTPUT_FS, {pool: pool.free}, '/out');
  const call = (name, ...args) => JSON.parse(module.ccall(
    name, 'string', args.map((a) => typeof a === 'number' ? 'number' : 'string'), args));
  const started = call('kestrune_web_start');
  if (started !== '') {
    postMessage({type: 'failed', reason: started});
    return null;
  }
  return {module, FS, pool, all: pool.free.slice(), call};
}

// Every handle closed; the outputs made ({path, stored}), whose files stay.
async function finish(session) {
  const {module, FS, pool, all} = session;
  const outputs = module.KESTRUNE_OUTPUT_FS.files(FS.lookupPath('/out').node, '', []);
  const kept = new Set(outputs.map(([, stored]) => stored));
  for (const slot of all) {
    if (!pool.free.includes(slot)) slot.handle.close();
  }
  await pool.close(kept);
  return outputs.map(([path, stored]) => ({path: '/out/' + path, stored}));
}

async function convert(message) {
  const poolSize = message.poolSize || POOL_SIZE;
  const session = await start(message.runId, 'f', message.files, [], [], poolSize);
  if (!session) return;
  const {module, pool, all, call} = session;
  const inputs = call('kestrune_web_inputs', '/in', '/out');
  postMessage({type: 'inputs', inputs});
  if (!Array.isArray(inputs)) return;
  for (let i = 0; i < inputs.length; ++i) {
    await pool.fill(Math.max(poolSize, 2 * inputs[i].movies + 4));
    for (const slot of pool.free) if (!all.includes(slot)) all.push(slot);
    module.kestruneInput = i;
    const rows = call('kestrune_web_convert', i, '/out');
    postMessage({type: 'rows', input: i, rows});
  }
  postMessage({type: 'done', outputs: await finish(session)});
}

// A data fork rebuilt with the form's options: copied into the output folder first, since the
// rebuild keeps the data fork as .bak beside the movie it makes; the copy goes again after.
async function rebuild(message) {
  const errors = [];
  const extra = message.like ? [{path: message.like.name, file: message.like}] : [];
  const session = await start(message.runId, 'r' + message.number + '-', message.files, extra, errors,
                              POOL_SIZE);
  if (!session) return;
  const {FS, call} = session;
  const name = message.orphan.slice(message.orphan.lastIndexOf('/') + 1);
  const copy = '/out/' + name;
  const from = FS.open(message.orphan, 'r');
  const to = FS.open(copy, 'w');
  const block = new Uint8Array(8 << 20);
  for (let n; (n = FS.read(from, block, 0, block.length)) > 0;) FS.write(to, block, 0, n);
  FS.close(from);
  FS.close(to);
  const args = [];
  if (message.like) args.push('--like', '/extra/' + message.like.name);
  for (const option of ['fps', 'size', 'depth']) {
    if (message[option]) args.push('--' + option, String(message[option]));
  }
  args.push(copy);
  const rows = call('kestrune_web_rebuild', JSON.stringify(args), message.orphan);
  for (const path of FS.readdir('/out')) {
    if (path.endsWith('.bak')) FS.unlink('/out/' + path);
  }
  const said = errors.filter((line) => line.startsWith('kestrune: '));
  for (const row of rows) {
    if (row.result === 'failed' && said.length) row.reason = said[said.length - 1].slice('kestrune: '.length);
  }
  postMessage({type: 'rebuilt', rows, outputs: await finish(session)});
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
             : message.type === 'rebuild' ? rebuild(message)
             : Promise.resolve();
  work.catch((error) => postMessage({type: 'failed', reason: String(error && error.message || error)}));
};
