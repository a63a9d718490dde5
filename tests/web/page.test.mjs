// The page in a real browser: Debian's Chromium driven headless by playwright-core, the site of
// `make web` served on 127.0.0.1 on a free port by the test itself. Each case's files are given
// to the page as a person picks them; each output it offers for download must equal the native
// program's output byte for byte (tools/web/make_cases.py made both), and what it cannot
// convert must be said in the page's own words. Run by `make test-web`.
//
//   KESTRUNE_SITE=build-web/site KESTRUNE_CASES=build-web/cases node --test tests/web
import assert from 'node:assert/strict';
import {execFileSync} from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import {after, before, test} from 'node:test';
import {chromium} from 'playwright-core';

const site = path.resolve(process.env.KESTRUNE_SITE || 'build-web/site');
const cases = path.resolve(process.env.KESTRUNE_CASES || 'build-web/cases');
const shots = path.resolve(process.env.KESTRUNE_SHOTS || 'build-web');

// What the page must never show: words of the command line, or its own inner folders.
const COMMAND_LINE = [/\.\//, /\/out\//, /\/in\//, /\bkestrune\b/i, /(^|\s)--?[a-z]/, /\bunar\b/];

const CASES = [
  {name: 'macbinary', files: ['clip.bin']},
  {name: 'binhex', files: ['clip.hqx']},
  {name: 'applesingle', files: ['clip.as']},
  {name: 'pair', files: ['clip.mov', 'clip.qtr']},
  {name: 'sidecar', files: ['clip.mov', '._clip.mov']},
  {name: 'image', files: ['Clips.hfs']},
  {name: 'udif', files: ['Clips.dmg']},
  {name: 'folder', folder: 'Holiday'},
  {name: 'clash', files: ['clip.bin', 'clip.hqx']},
  {name: 'cut', files: ['clip.bin'], says: /^No movie in either fork \(clip\.bin is as it was\)\.$/},
  {name: 'lone', files: ['clip.mov'], says: /without the part that says how to play it/},
  {name: 'archive', files: ['Clips.zip', 'Clips backup'], says: /Open the zip by double-clicking it and drop the folder it makes/},
];

const TYPES = {'.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css',
               '.wasm': 'application/wasm', '.svg': 'image/svg+xml'};

let server;
let origin;
let browser;

before(async () => {
  server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    const file = path.join(site, url.pathname === '/' ? 'index.html' : decodeURIComponent(url.pathname));
    if (!file.startsWith(site) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, {'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream',
                             'Cache-Control': 'no-store'});
    fs.createReadStream(file).pipe(response);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = 'http://127.0.0.1:' + server.address().port;
  browser = await chromium.launch({executablePath: process.env.KESTRUNE_CHROMIUM || '/usr/bin/chromium',
                                   args: ['--no-sandbox']});
});

after(async () => {
  await browser?.close();
  server?.close();
});

// A fresh tab with every request it makes recorded.
async function openPage(context, query = '') {
  const page = await context.newPage();
  page.requests = [];
  page.on('request', (request) => page.requests.push(request.url()));
  page.on('pageerror', (error) => page.requests.push('page error: ' + error.message));
  await page.goto(origin + '/' + query);
  await page.waitForSelector('body[data-state=ready]', {state: 'attached'});
  return page;
}

async function convert(page, c) {
  const input = path.join(cases, c.name, 'input');
  if (c.folder) {
    await page.setInputFiles('#pick-folder', path.join(input, c.folder));
  } else {
    await page.setInputFiles('#pick-files', c.files.map((f) => path.join(input, f)));
  }
  await page.waitForSelector('body[data-state=done], body[data-state=failed]',
                             {state: 'attached', timeout: 120000});
  assert.equal(await page.getAttribute('body', 'data-state'), 'done', await page.textContent('#refused'));
}

// Every movie the page offers, downloaded: {name: bytes}.
async function downloads(page) {
  const got = {};
  for (const button of await page.$$('button.download')) {
    const [download] = await Promise.all([page.waitForEvent('download'), button.click()]);
    got[download.suggestedFilename()] = fs.readFileSync(await download.path());
  }
  return got;
}

function nativeOutputs(name) {
  const out = {};
  const walk = (folder) => {
    for (const entry of fs.readdirSync(folder, {withFileTypes: true})) {
      const full = path.join(folder, entry.name);
      if (entry.isDirectory()) walk(full);
      else out[entry.name] = fs.readFileSync(full);
    }
  };
  walk(path.join(cases, name, 'native'));
  return out;
}

function assertSameMovies(got, expected) {
  assert.deepEqual(Object.keys(got).sort(), Object.keys(expected).sort());
  for (const name of Object.keys(expected)) {
    assert.ok(got[name].equals(expected[name]), name + ' differs from the native output');
  }
}

function assertOnlyOwnRequests(page) {
  const foreign = page.requests.filter((url) => !url.startsWith(origin + '/'));
  assert.deepEqual(foreign, [], 'requests beyond the page\'s own files');
}

async function assertPlainWords(page) {
  const text = await page.textContent('#results');
  for (const words of COMMAND_LINE) assert.doesNotMatch(text, words);
}

test('each shape converts in the tab as the native program converts it', async (t) => {
  const context = await browser.newContext({acceptDownloads: true});
  for (const c of CASES) {
    await t.test(c.name, async () => {
      const page = await openPage(context);
      await convert(page, c);
      const expected = nativeOutputs(c.name);
      if (c.says) {
        assert.deepEqual(expected, {}, 'the native program converts it');
        const reasons = await page.$$eval('#results td.reason', (cells) => cells.map((td) => td.textContent));
        assert.equal(reasons.length, c.files.length);
        for (const reason of reasons) assert.match(reason, c.says);
        assert.equal(await page.$$eval('button.download', (b) => b.length), 0);
      } else {
        assertSameMovies(await downloads(page), expected);
      }
      await assertPlainWords(page);
      assertOnlyOwnRequests(page);
      await page.close();
    });
  }
  await context.close();
});

test('files dropped on the page are converted as picked ones are', async () => {
  const context = await browser.newContext({acceptDownloads: true});
  const page = await openPage(context);
  const pair = CASES.find((c) => c.name === 'pair');
  const files = pair.files.map((name) => ({name, data: fs.readFileSync(path.join(cases, 'pair', 'input', name)).toString('base64')}));
  await page.evaluate((files) => {
    const dropped = new DataTransfer();
    for (const f of files) {
      const bytes = Uint8Array.from(atob(f.data), (c) => c.charCodeAt(0));
      dropped.items.add(new File([bytes], f.name));
    }
    const drop = document.getElementById('drop');
    drop.dispatchEvent(new DragEvent('dragover', {dataTransfer: dropped, bubbles: true, cancelable: true}));
    drop.dispatchEvent(new DragEvent('drop', {dataTransfer: dropped, bubbles: true, cancelable: true}));
  }, files);
  await page.waitForSelector('body[data-state=done]', {state: 'attached', timeout: 120000});
  assertSameMovies(await downloads(page), nativeOutputs('pair'));
  await context.close();
});

test('a data fork alone is rebuilt like a sibling as the native rebuild makes it', async () => {
  const context = await browser.newContext({acceptDownloads: true});
  const page = await openPage(context);
  await convert(page, CASES.find((c) => c.name === 'lone'));
  assert.equal(await page.isVisible('#rebuild-form'), true);
  await page.setInputFiles('#rebuild-like', path.join(cases, 'macbinary', 'native', 'clip.mov'));
  await page.click('#rebuild-form button');
  await page.waitForSelector('body[data-rebuilt="1"]', {state: 'attached', timeout: 60000});
  assertSameMovies(await downloads(page), {'clip.mov': fs.readFileSync(path.join(cases, 'lone', 'rebuilt', 'clip.mov'))});
  await assertPlainWords(page);
  assertOnlyOwnRequests(page);
  await context.close();
});

test('a disk image of more movies than the files readied ahead converts whole', async () => {
  const context = await browser.newContext({acceptDownloads: true});
  const page = await openPage(context, '?pool=2');
  await convert(page, CASES.find((c) => c.name === 'image'));
  assertSameMovies(await downloads(page), nativeOutputs('image'));
  await context.close();
});

test('several movies are saved into the folder picked, where the browser offers one', async () => {
  const context = await browser.newContext();
  // The folder "picked" is one of the page's own storage, which the test can read back.
  await context.addInitScript(() => {
    window.showDirectoryPicker = async () =>
      (await navigator.storage.getDirectory()).getDirectoryHandle('picked', {create: true});
  });
  const page = await openPage(context);
  await convert(page, CASES.find((c) => c.name === 'folder'));
  await page.click('#save-all');
  await page.waitForFunction(() => /^Saved 2 movies/.test(document.getElementById('held').textContent));
  const saved = await page.evaluate(async () => {
    const out = {};
    const walk = async (folder, below) => {
      for await (const [name, handle] of folder.entries()) {
        if (handle.kind === 'directory') await walk(handle, below + name + '/');
        else out[below + name] = [...new Uint8Array(await (await handle.getFile()).arrayBuffer())];
      }
    };
    await walk(await (await navigator.storage.getDirectory()).getDirectoryHandle('picked'), '');
    return out;
  });
  assert.deepEqual(Object.keys(saved).sort(), ['Holiday/Beach/beach.mov', 'Holiday/Trip/clip.mov']);
  const expected = nativeOutputs('folder');
  for (const [name, bytes] of Object.entries(saved)) {
    assert.ok(Buffer.from(bytes).equals(expected[path.basename(name)]), name + ' differs');
  }
  await context.close();
});

test('several movies are saved as one zip where no folder can be picked', async () => {
  const context = await browser.newContext({acceptDownloads: true});
  await context.addInitScript(() => { delete window.showDirectoryPicker; });
  const page = await openPage(context);
  await convert(page, CASES.find((c) => c.name === 'image'));
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#save-all')]);
  const zip = await download.path();
  const listing = JSON.parse(execFileSync('python3', ['-c', `
import json, sys, zipfile, hashlib
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
print(json.dumps({i.filename.split('/')[-1]: hashlib.sha256(z.read(i)).hexdigest() for i in z.infolist()}))
`, zip]).toString());
  const expected = {};
  for (const [name, bytes] of Object.entries(nativeOutputs('image'))) {
    expected[name] = (await import('node:crypto')).createHash('sha256').update(bytes).digest('hex');
  }
  assert.deepEqual(listing, expected);
  assertOnlyOwnRequests(page);
  await context.close();
});

test('once loaded, the page converts offline', async () => {
  const context = await browser.newContext({acceptDownloads: true});
  const page = await openPage(context);
  await page.evaluate(() => navigator.serviceWorker.ready);
  await context.setOffline(true);
  await page.reload();
  await page.waitForSelector('body[data-state=ready]', {state: 'attached'});
  await convert(page, CASES[0]);
  assertSameMovies(await downloads(page), nativeOutputs(CASES[0].name));
  await context.close();
});

// The names of what the page keeps in its storage.
function storedNames(page) {
  return page.evaluate(async () => {
    const names = [];
    const walk = async (folder, below) => {
      for await (const [name, handle] of folder.entries()) {
        names.push(below + name);
        if (handle.kind === 'directory') await walk(handle, below + name + '/');
      }
    };
    await walk(await navigator.storage.getDirectory(), '');
    return names;
  });
}

// The page's stored names once its removals are done: the storage is read again while a file
// goes from under the listing, for at most ten seconds.
async function settledStoredNames(page) {
  for (let tries = 0; ; ++tries) {
    try {
      const names = (await storedNames(page)).filter((name) => name.startsWith('kestrune/'));
      if (names.length === 0 || tries >= 100) return names;
    } catch (error) {
      if (tries >= 100) throw error;
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

test('the stored movies go when the results close, and on the next visit', async () => {
  const context = await browser.newContext();
  let page = await openPage(context);
  await convert(page, CASES.find((c) => c.name === 'image'));
  const held = (await storedNames(page)).filter((name) => /^kestrune\/run-[^/]+\/./.test(name));
  assert.equal(held.length, 3, 'one stored file a movie, and nothing else: ' + held);
  assert.match(await page.textContent('#held'), /take .* in this browser's storage/);
  await page.click('#close-results');
  assert.deepEqual(await settledStoredNames(page), []);
  await convert(page, CASES[0]);
  await page.close();
  page = await openPage(context);
  assert.deepEqual((await storedNames(page)).filter((name) => name.startsWith('kestrune/')), []);
  await context.close();
});

test('a run the browser\'s quota cannot hold is refused before converting', async () => {
  const context = await browser.newContext();
  await context.addInitScript(() => {
    navigator.storage.estimate = async () => ({usage: 0, quota: 1 << 20});
  });
  const page = await openPage(context);
  await page.setInputFiles('#pick-files', path.join(cases, 'macbinary', 'input', 'clip.bin'));
  await page.waitForSelector('#refused:not([hidden])');
  assert.match(await page.textContent('#refused'), /need about .* lets the page keep only 1\.0 MB/);
  assert.deepEqual((await storedNames(page)).filter((name) => name.startsWith('kestrune/')), []);
  assert.equal(await page.isVisible('#progress'), false);
  await context.close();
});

test('a browser without synchronous access handles is told which browsers work', async () => {
  const context = await browser.newContext();
  // The worker as a browser without the handles runs it.
  await context.route('**/worker.js', (route) => route.fulfill({
    contentType: 'text/javascript',
    body: 'delete FileSystemFileHandle.prototype.createSyncAccessHandle;\n' +
          fs.readFileSync(path.join(site, 'worker.js'), 'utf8'),
  }));
  const page = await context.newPage();
  await page.goto(origin + '/');
  await page.waitForSelector('body[data-state=unsupported]', {state: 'attached'});
  assert.match(await page.textContent('#unsupported'), /Chrome, Edge, Opera, Firefox and Safari/);
  assert.equal(await page.isVisible('#drop'), false);
  await context.close();
});

test('the results of several inputs at once, pictured', async () => {
  const context = await browser.newContext({viewport: {width: 1200, height: 900}});
  const page = await openPage(context);
  const files = ['macbinary/input/clip.bin', 'image/input/Clips.hfs', 'lone/input/clip.mov',
                 'archive/input/Clips.zip'].map((f) => path.join(cases, f));
  await page.setInputFiles('#pick-files', files);
  await page.waitForSelector('body[data-state=done]', {state: 'attached', timeout: 120000});
  assert.equal(await page.$$eval('#results tbody tr', (rows) => rows.length), 6);
  await assertPlainWords(page);
  await page.locator('body').screenshot({path: path.join(shots, 'results.png')});
  await context.close();
});
