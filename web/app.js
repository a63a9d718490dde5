// The page: takes dropped files and folders, hands them to the conversion's worker, shows its
// progress and the results, and saves the movies. Nothing is sent anywhere: the files are read
// in this tab, and the movies are kept in the browser's private storage for this page until the
// results are closed, a new run starts or the page is opened again.
'use strict';

const STORE = 'kestrune';
const $ = (id) => document.getElementById(id);

// Names that are archives by every account; the conversion knows the rest by their bytes.
const ARCHIVE_NAME = /\.(zip|sit|sitx|sea|cpt|rar|7z|tar|tgz|tbz|gz|bz2|xz)$/i;

const WORDS = {
  archive: 'This is an archive, and the page does not open archives. Open the zip by ' +
           'double-clicking it and drop the folder it makes.',
  orphan: 'This is the movie\'s data without the part that says how to play it. Drop it ' +
          'together with its companion (the file of the same name ending in .qtr, or the one ' +
          'starting with ._), or rebuild it below with a movie that came with it.',
  flat: 'This movie plays as it is: there is nothing to convert.',
};

let worker = null;
let run = null;  // the run shown: {id, files, inputs, rows, outputs}

function formatBytes(n) {
  if (n < 1024) return n + ' bytes';
  const units = ['KB', 'MB', 'GB', 'TB'];
  let value = n;
  let unit = -1;
  do {
    value /= 1024;
    ++unit;
  } while (value >= 1024 && unit < units.length - 1);
  return value.toFixed(value < 10 ? 1 : 0) + ' ' + units[unit];
}

function formatDuration(seconds) {
  if (seconds === null || seconds === undefined) return '';
  if (seconds < 60) return seconds.toFixed(seconds < 10 ? 1 : 0) + ' s';
  const whole = Math.round(seconds);
  const m = Math.floor(whole / 60);
  const s = String(whole % 60).padStart(2, '0');
  return m >= 60 ? Math.floor(m / 60) + ':' + String(m % 60).padStart(2, '0') + ':' + s
                 : m + ':' + s;
}

// The picture's size, where the report tells it.
function frameSize(row) {
  if (row.width && row.height) return row.width + ' × ' + row.height;
  if (typeof row.frame_size === 'string') return row.frame_size.replace('x', ' × ');
  return '';
}

function baseName(path) {
  return path.slice(path.lastIndexOf('/') + 1);
}

// The dropped file's place as the person knows it: below the folder they dropped.
function droppedName(path) {
  return path.replace(/^\/in\//, '');
}

// What the page says of a failure: the conversion's reason without the file's own name in
// front, without any of the page's inner folder names, and without advice for a command line.
function plainReason(row) {
  if (row.kind && WORDS[row.kind]) return WORDS[row.kind];
  let text = row.reason || 'It could not be converted.';
  text = text.replace(/(^|[\s(])\/(in|out)\/([^\s:;,)]*)/g, (m, lead, where, rest) => lead + baseName(rest));
  const input = droppedName(row.input);
  for (const name of [row.input, input, baseName(input)]) {
    if (text.startsWith(name + ': ')) text = text.slice(name.length + 2);
  }
  text = text.split('; ').filter((part) => !/\bkestrune\b|\bunar\b|(^|\s)--?[a-z]/.test(part)).join('; ');
  return text.charAt(0).toUpperCase() + text.slice(1) + (/[.!?]$/.test(text) ? '' : '.');
}

// ---- What the browser can do -------------------------------------------------------------

// What the page needs that this browser lacks, in words ('' when nothing): asked in a worker,
// where synchronous access handles live.
async function missingFeature() {
  if (location.protocol === 'file:')
    return 'The page was opened from a file on disk. It needs to be served by a web server ' +
           '(see the README), since a browser runs its workers and storage only for served pages.';
  if (!window.isSecureContext) return 'The page must be served over https (or from this computer).';
  if (!window.Worker) return 'This browser does not run workers.';
  if (!navigator.storage || !navigator.storage.getDirectory)
    return 'This browser does not give pages private storage for their files.';
  const probe = new Worker('worker.js');
  const handles = await new Promise((resolve) => {
    probe.onmessage = (event) => resolve(event.data.handles);
    probe.onerror = () => resolve(false);
    probe.postMessage({type: 'probe'});
  });
  probe.terminate();
  if (!handles)
    return 'This browser cannot write a page\'s private files from a worker as it goes ' +
           '(synchronous access handles), which the conversion needs to keep large movies out of memory.';
  return '';
}

async function store() {
  const root = await navigator.storage.getDirectory();
  return root.getDirectoryHandle(STORE, {create: true});
}

// Frees every movie the page keeps, of this visit or an earlier one.
async function freeStorage() {
  const root = await navigator.storage.getDirectory();
  try {
    await root.removeEntry(STORE, {recursive: true});
  } catch (e) {
    if (e.name !== 'NotFoundError') throw e;
  }
  await showStorage();
}

async function showStorage() {
  if (!navigator.storage.estimate) return;
  const {usage, quota} = await navigator.storage.estimate();
  $('storage').textContent = 'This browser lets the page keep up to ' + formatBytes(quota - usage) +
                             ' of converted movies at a time.';
}

// ---- Taking the files --------------------------------------------------------------------

function readEntries(reader) {
  return new Promise((resolve, reject) => reader.readEntries(resolve, reject));
}

async function walkEntry(entry, below, out) {
  const path = below ? below + '/' + entry.name : entry.name;
  if (entry.isFile) {
    out.push({path, file: await new Promise((resolve, reject) => entry.file(resolve, reject))});
  } else if (entry.isDirectory) {
    const reader = entry.createReader();
    for (;;) {
      const batch = await readEntries(reader);
      if (batch.length === 0) break;
      for (const child of batch) await walkEntry(child, path, out);
    }
  }
}

async function droppedFiles(dataTransfer) {
  const entries = [...dataTransfer.items].map((item) => item.webkitGetAsEntry && item.webkitGetAsEntry())
                                         .filter(Boolean);
  if (entries.length === 0) return [...dataTransfer.files].map((file) => ({path: file.name, file}));
  const out = [];
  for (const entry of entries) await walkEntry(entry, '', out);
  return out;
}

function pickedFiles(input) {
  return [...input.files].map((file) => ({path: file.webkitRelativePath || file.name, file}));
}

// ---- A run -------------------------------------------------------------------------------

function newWorker() {
  if (worker) worker.terminate();
  worker = new Worker('worker.js');
  worker.onmessage = (event) => onWorkerMessage(event.data);
  worker.onerror = (event) => failRun(event.message || 'the conversion stopped');
  return worker;
}

async function startRun(files) {
  $('refused').hidden = true;
  document.body.dataset.state = 'converting';
  if (files.length === 0) return;
  await closeResults();
  const archives = files.filter((f) => ARCHIVE_NAME.test(f.path));
  const movies = files.filter((f) => !ARCHIVE_NAME.test(f.path));
  const total = movies.reduce((sum, f) => sum + f.file.size, 0);
  if (navigator.storage.estimate) {
    const {usage, quota} = await navigator.storage.estimate();
    // Each movie takes about its input's size, and a BinHex file is first decoded beside it.
    const largest = movies.reduce((max, f) => Math.max(max, f.file.size), 0);
    const needed = total + largest;
    if (quota - usage < needed) {
      refuse('These files need about ' + formatBytes(needed) + ' of space while they are ' +
             'converted, and this browser lets the page keep only ' + formatBytes(quota - usage) +
             '. Free some space, or drop fewer files at a time.');
      return;
    }
  }
  run = {started: performance.now(), id: Date.now().toString(36) + Math.random().toString(36).slice(2, 8), files: movies,
         total, inputs: [], rows: [], outputs: [], done: 0, archives};
  for (const f of archives) {
    run.rows.push({input: '/in/' + f.path, result: 'failed', kind: 'archive', codecs: []});
  }
  $('progress').hidden = false;
  $('input-list').textContent = '';
  $('overall-text').textContent = 'Looking at ' + movies.length + ' file' + (movies.length === 1 ? '' : 's') + '…';
  setBar($('overall-bar'), 0);
  if (movies.length === 0) {
    finishRun([]);
    return;
  }
  // ?pool=N: the worker readies fewer files ahead (for the tests).
  const poolSize = Number(new URLSearchParams(location.search).get('pool')) || undefined;
  newWorker().postMessage({type: 'convert', runId: run.id, files: movies, poolSize});
}

function refuse(text) {
  $('refused').textContent = text;
  $('refused').hidden = false;
}

function setBar(bar, fraction) {
  bar.style.width = (Math.max(0, Math.min(1, fraction)) * 100).toFixed(1) + '%';
}

function inputSize(input) {
  const f = run.files.find((file) => '/in/' + file.path === input.path);
  return f ? f.file.size : 0;
}

function showOverall(current, fraction) {
  const doneBytes = run.inputs.slice(0, current).reduce((sum, input) => sum + inputSize(input), 0);
  const all = run.inputs.reduce((sum, input) => sum + inputSize(input), 0) || 1;
  const here = current < run.inputs.length ? inputSize(run.inputs[current]) * fraction : 0;
  setBar($('overall-bar'), (doneBytes + here) / all);
  $('overall-text').textContent = Math.min(current + 1, run.inputs.length) + ' of ' + run.inputs.length;
}

function onWorkerMessage(message) {
  if (!run) return;
  const item = (i) => $('input-list').children[i];
  switch (message.type) {
    case 'inputs': {
      if (!Array.isArray(message.inputs)) {
        failRun(message.inputs.failed);
        return;
      }
      run.inputs = message.inputs;
      for (const input of message.inputs) {
        const li = document.createElement('li');
        li.innerHTML = '<span class="name"></span><div class="bar"><div></div></div><span class="notes"></span>';
        li.querySelector('.name').textContent = droppedName(input.path);
        $('input-list').appendChild(li);
      }
      if (message.inputs.length === 0) $('overall-text').textContent = 'No movie was found among the files.';
      showOverall(0, 0);
      break;
    }
    case 'progress': {
      const {done, total} = message.detail;
      const fraction = total ? done / total : 1;
      setBar(item(message.input).querySelector('.bar div'), fraction);
      showOverall(message.input, fraction);
      break;
    }
    case 'movie':
      item(message.input).querySelector('.notes').textContent = message.detail.movie;
      break;
    case 'note':
      item(message.input).querySelector('.notes').textContent =
          plainReason({input: run.inputs[message.input].path, reason: message.detail.text});
      break;
    case 'rows':
      setBar(item(message.input).querySelector('.bar div'), 1);
      item(message.input).classList.add('finished');
      run.rows.push(...message.rows);
      showOverall(message.input + 1, 0);
      break;
    case 'done':
      finishRun(message.outputs);
      break;
    case 'rebuilt':
      onRebuilt(message);
      break;
    case 'zipped':
      downloadStored(message.stored, 'Kestrune movies.zip');
      break;
    case 'failed':
      failRun(message.reason);
      break;
    case 'copied':
      window.kestruneCopied && window.kestruneCopied(message.seconds);
      break;
  }
}

function failRun(reason) {
  refuse('The conversion stopped: ' + reason);
  $('progress').hidden = true;
  document.body.dataset.state = 'failed';
}

async function finishRun(outputs) {
  run.outputs = outputs;
  $('progress').hidden = true;
  await showResults();
  await showStorage();
  document.body.dataset.seconds = ((performance.now() - run.started) / 1000).toFixed(2);
  document.body.dataset.state = 'done';
}

// ---- Results -----------------------------------------------------------------------------

function storedOf(output) {
  const found = run.outputs.find((o) => o.path === output);
  return found ? found.stored : null;
}

async function storedFile(stored) {
  const folder = await (await store()).getDirectoryHandle('run-' + run.id);
  return (await folder.getFileHandle(stored)).getFile();
}

async function downloadStored(stored, name) {
  const file = await storedFile(stored);
  const a = document.createElement('a');
  a.href = URL.createObjectURL(file);
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 60000);
}

function cell(tr, text, className) {
  const td = document.createElement('td');
  td.textContent = text;
  if (className) td.className = className;
  tr.appendChild(td);
  return td;
}

async function showResults() {
  const body = $('results-table').tBodies[0];
  body.textContent = '';
  let held = 0;
  const made = [];
  const orphans = [];
  for (const row of run.rows) {
    const tr = document.createElement('tr');
    const name = row.movie ? droppedName(row.input) + ' › ' + row.movie.replace(/:/g, ' › ')
                           : droppedName(row.input);
    const first = cell(tr, name, 'movie');
    const stored = row.output ? storedOf(row.output) : null;
    if (stored) {
      const file = await storedFile(stored);
      held += file.size;
      const frame = frameSize(row);
      cell(tr, row.tracks ?? '');
      cell(tr, (row.codecs || []).join(', '));
      cell(tr, frame);
      cell(tr, formatDuration(row.duration));
      cell(tr, formatBytes(file.size));
      const button = document.createElement('button');
      button.className = 'button download';
      button.textContent = 'Download ' + baseName(row.output);
      button.onclick = () => downloadStored(stored, baseName(row.output));
      cell(tr, '').appendChild(button);
      made.push({stored, name: row.output.replace(/^\/out\//, '')});
      tr.className = 'made';
    } else {
      const td = cell(tr, plainReason(row), 'reason');
      td.colSpan = 6;
      tr.className = row.result === 'left alone' ? 'alone' : 'failed';
      if (row.kind === 'orphan') orphans.push(row);
    }
    first.title = name;
    body.appendChild(tr);
  }
  $('results').hidden = false;
  $('save-all').hidden = made.length < 2;
  $('save-all').onclick = () => saveAll(made);
  $('held').textContent = made.length ? 'The converted movies take ' + formatBytes(held) +
      ' in this browser\'s storage until you close the results or convert more.' : '';
  showRebuild(orphans);
}

async function saveAll(made) {
  if (window.showDirectoryPicker) {
    let folder;
    try {
      folder = await window.showDirectoryPicker({mode: 'readwrite'});
    } catch (e) {
      return;  // the person chose no folder
    }
    for (const m of made) {
      const parts = m.name.split('/');
      let into = folder;
      for (const part of parts.slice(0, -1)) into = await into.getDirectoryHandle(part, {create: true});
      const target = await into.getFileHandle(parts[parts.length - 1], {create: true});
      const writable = await target.createWritable();
      await (await storedFile(m.stored)).stream().pipeTo(writable);
    }
    $('held').textContent = 'Saved ' + made.length + ' movies into ' + folder.name + '.';
  } else {
    worker.postMessage({type: 'zip', runId: run.id, entries: made});
  }
}

async function closeResults() {
  if (worker) worker.terminate();
  worker = null;
  run = null;
  $('results').hidden = true;
  $('rebuild').hidden = true;
  $('results-table').tBodies[0].textContent = '';
  await freeStorage();
}

function showRebuild(orphans) {
  $('rebuild').hidden = orphans.length === 0;
  const select = $('rebuild-movie');
  select.textContent = '';
  for (const row of orphans) {
    const option = document.createElement('option');
    option.value = row.input;
    option.textContent = droppedName(row.input);
    select.appendChild(option);
  }
}

let rebuilds = 0;

function startRebuild(event) {
  event.preventDefault();
  const form = event.target;
  const fields = new FormData(form);
  const like = $('rebuild-like').files[0];
  $('rebuild-result').textContent = 'Rebuilding…';
  form.querySelector('button').disabled = true;
  worker.postMessage({type: 'rebuild', runId: run.id, number: ++rebuilds, files: run.files,
                      orphan: fields.get('movie'), like, fps: fields.get('fps'),
                      size: fields.get('size'), depth: fields.get('depth')});
}

async function onRebuilt(message) {
  $('rebuild-form').querySelector('button').disabled = false;
  const made = message.rows.filter((row) => row.output);
  if (made.length === 0) {
    $('rebuild-result').textContent = 'It could not be rebuilt: ' + plainReason(message.rows[0]);
    return;
  }
  $('rebuild-result').textContent = 'Rebuilt: it is in the results above.';
  run.outputs.push(...message.outputs);
  for (const row of made) {
    const at = run.rows.findIndex((r) => r.input === row.input && r.kind === 'orphan');
    if (at >= 0) run.rows[at] = row;
    else run.rows.push(row);
  }
  await showResults();
  document.body.dataset.rebuilt = String(rebuilds);
}

// ---- Start -------------------------------------------------------------------------------

async function main() {
  const missing = await missingFeature();
  if (missing) {
    $('unsupported-why').textContent = missing;
    $('unsupported').hidden = false;
    $('start').hidden = true;
    document.body.dataset.state = 'unsupported';
    return;
  }
  if ('serviceWorker' in navigator) {
    try {
      await navigator.serviceWorker.register('sw.js');
    } catch (e) {
      // The page still works online.
    }
  }
  await freeStorage();  // what an earlier visit kept
  const drop = $('drop');
  drop.addEventListener('dragover', (event) => {
    event.preventDefault();
    drop.classList.add('over');
  });
  drop.addEventListener('dragleave', () => drop.classList.remove('over'));
  drop.addEventListener('drop', async (event) => {
    event.preventDefault();
    drop.classList.remove('over');
    startRun(await droppedFiles(event.dataTransfer));
  });
  $('pick-files').addEventListener('change', (event) => startRun(pickedFiles(event.target)));
  $('pick-folder').addEventListener('change', (event) => startRun(pickedFiles(event.target)));
  $('close-results').addEventListener('click', () => closeResults());
  $('rebuild-form').addEventListener('submit', startRebuild);
  document.body.dataset.state = 'ready';
}

main();
