// make bench-web (not a test): one MacBinary movie converted in the tab, beside the page's plain
// copy of the same file into the same storage (read the File, write OPFS: the page's floor) and
// beside the native program; the tab's output must equal the native one byte for byte. Prints
// the times and the peak resident memory of Chromium's renderer (the tab and its worker, one
// process), polled from the process list.
//
//   node tests/web/bench.mjs --site build-web/site --input clip.bin --kestrune build-release/kestrune
import {execFileSync, spawnSync} from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import {parseArgs} from 'node:util';
import {chromium} from 'playwright-core';

const {values: args} = parseArgs({options: {site: {type: 'string'}, input: {type: 'string'},
                                            kestrune: {type: 'string'}}});
const site = path.resolve(args.site);
const input = path.resolve(args.input);

function digest(file) {
  const hash = crypto.createHash('sha256');
  const fd = fs.openSync(file, 'r');
  const block = Buffer.alloc(8 << 20);
  for (let n; (n = fs.readSync(fd, block, 0, block.length, null)) > 0;) hash.update(block.subarray(0, n));
  fs.closeSync(fd);
  return hash.digest('hex');
}

// The resident memory of every Chromium renderer, by pid, in KiB.
function renderers() {
  const out = execFileSync('ps', ['-eo', 'pid=,rss=,args=']).toString();
  const found = {};
  for (const line of out.split('\n')) {
    const m = line.match(/^\s*(\d+)\s+(\d+)\s+(.*)$/);
    if (m && /chrom/.test(m[3]) && /--type=renderer/.test(m[3])) found[m[1]] = Number(m[2]);
  }
  return found;
}

const server = http.createServer((request, response) => {
  const url = new URL(request.url, 'http://127.0.0.1');
  const file = path.join(site, url.pathname === '/' ? 'index.html' : url.pathname);
  if (!file.startsWith(site) || !fs.existsSync(file)) return response.writeHead(404).end();
  const type = {'.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css',
                '.wasm': 'application/wasm'}[path.extname(file)] || 'application/octet-stream';
  response.writeHead(200, {'Content-Type': type});
  fs.createReadStream(file).pipe(response);
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const origin = 'http://127.0.0.1:' + server.address().port;

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrune-bench-web-'));
const browser = await chromium.launch({executablePath: process.env.KESTRUNE_CHROMIUM || '/usr/bin/chromium',
                                       args: ['--no-sandbox']});
try {
  const context = await browser.newContext({acceptDownloads: true});
  const page = await context.newPage();
  await page.goto(origin + '/');
  await page.waitForSelector('body[data-state=ready]', {state: 'attached'});

  let peak = 0;
  const poll = setInterval(() => {
    for (const rss of Object.values(renderers())) peak = Math.max(peak, rss);
  }, 100);
  await page.setInputFiles('#pick-files', input);
  await page.waitForSelector('body[data-state=done]', {state: 'attached', timeout: 0});
  clearInterval(poll);
  const tab = Number(await page.getAttribute('body', 'data-seconds'));
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('button.download')]);
  const tabDigest = digest(await download.path());
  await page.click('#close-results');

  // The page's plain copy, in a worker of its own, of the same File.
  await page.evaluate(() => {
    const picker = document.createElement('input');
    picker.type = 'file';
    picker.id = 'bench-copy';
    document.body.appendChild(picker);
  });
  await page.setInputFiles('#bench-copy', input);
  const copy = await page.evaluate(() => new Promise((resolve, reject) => {
    const worker = new Worker('worker.js');
    worker.onmessage = (event) => {
      if (event.data.type === 'copied') resolve(event.data.seconds);
      if (event.data.type === 'failed') reject(new Error(event.data.reason));
    };
    const file = document.getElementById('bench-copy').files[0];
    worker.postMessage({type: 'copy', runId: 'bench', files: [{path: file.name, file}]});
  }));

  const native = path.join(work, 'native');
  fs.mkdirSync(native);
  const started = process.hrtime.bigint();
  const ran = spawnSync(path.resolve(args.kestrune), ['-q', '-o', native, input], {stdio: 'inherit'});
  const nativeSeconds = Number(process.hrtime.bigint() - started) / 1e9;
  if (ran.status !== 0) throw new Error('the native program failed');
  const nativeDigest = digest(path.join(native, 'clip.mov'));

  const size = fs.statSync(input).size;
  const mib = (kib) => (kib / 1024).toFixed(0) + ' MiB';
  console.log('input: %s, %d MB', path.basename(input), Math.round(size / 1e6));
  console.log('tab conversion    %s s  (%s x the page\'s copy)', tab.toFixed(2), (tab / copy).toFixed(2));
  console.log('page\'s plain copy %s s', copy.toFixed(2));
  console.log('native program    %s s', nativeSeconds.toFixed(2));
  console.log('peak resident memory of the renderer (tab and worker): %s', mib(peak));
  console.log('output byte-identical to the native one: %s', tabDigest === nativeDigest ? 'yes' : 'NO');
  if (tabDigest !== nativeDigest) process.exitCode = 1;
} finally {
  await browser.close();
  server.close();
  fs.rmSync(work, {recursive: true, force: true});
}
