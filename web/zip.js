// Several outputs as one zip, for browsers that cannot save into a folder the user picks: each
// movie stored as it is (its bytes are compressed already or not worth it), with Zip64 records
// where a size or an offset passes 4 GiB, written straight into the origin private file system
// through a synchronous access handle, so that no movie is held in memory. Runs in the worker.
'use strict';

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; ++n) {
    let c = n;
    for (let k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

function crc32(crc, bytes) {
  let c = ~crc >>> 0;
  for (let i = 0; i < bytes.length; ++i) c = CRC_TABLE[(c ^ bytes[i]) & 0xFF] ^ (c >>> 8);
  return ~c >>> 0;
}

const ZIP32_MAX = 0xFFFFFFFF;
const COPY_BLOCK = 8 << 20;

// Little-endian fields, in order: [bytes, value] pairs; 8-byte values as Numbers below 2^53.
function fields(list) {
  const size = list.reduce((sum, [bytes]) => sum + bytes, 0);
  const out = new Uint8Array(size);
  const view = new DataView(out.buffer);
  let at = 0;
  for (const [bytes, value] of list) {
    if (bytes === 2) view.setUint16(at, value, true);
    else if (bytes === 4) view.setUint32(at, value >>> 0, true);
    else view.setBigUint64(at, BigInt(value), true);
    at += bytes;
  }
  return out;
}

function dosTime(date) {
  return [(date.getHours() << 11) | (date.getMinutes() << 5) | (date.getSeconds() >> 1),
          ((date.getFullYear() - 1980) << 9) | ((date.getMonth() + 1) << 5) | date.getDate()];
}

// Writes entries ([{name, handle}] of open access handles) into out (an access handle) as a
// stored zip.
function writeZip(entries, out) {
  const [time, date] = dosTime(new Date());
  const encoder = new TextEncoder();
  const central = [];
  let at = 0;
  const put = (bytes) => {
    out.write(bytes, {at});
    at += bytes.length;
  };
  for (const entry of entries) {
    const name = encoder.encode(entry.name);
    const size = entry.handle.getSize();
    const offset = at;
    const big = size >= ZIP32_MAX;
    const extra = big ? fields([[2, 1], [2, 16], [8, size], [8, size]]) : new Uint8Array(0);
    const header = (crc) => fields([[4, 0x04034b50], [2, big ? 45 : 20], [2, 0x0800], [2, 0],
                                    [2, time], [2, date], [4, crc],
                                    [4, big ? ZIP32_MAX : size], [4, big ? ZIP32_MAX : size],
                                    [2, name.length], [2, extra.length]]);
    put(header(0));
    put(name);
    put(extra);
    let crc = 0;
    const block = new Uint8Array(Math.min(COPY_BLOCK, Math.max(size, 1)));
    for (let done = 0; done < size;) {
      const got = entry.handle.read(block.subarray(0, Math.min(block.length, size - done)), {at: done});
      if (got <= 0) throw new Error(entry.name + ' could not be read back');
      const part = block.subarray(0, got);
      crc = crc32(crc, part);
      put(part);
      done += got;
    }
    out.write(header(crc), {at: offset});
    central.push({name, size, offset, crc});
  }
  const directoryAt = at;
  for (const e of central) {
    const wide = [];
    if (e.size >= ZIP32_MAX) wide.push([8, e.size], [8, e.size]);
    if (e.offset >= ZIP32_MAX) wide.push([8, e.offset]);
    const extra = wide.length ? fields([[2, 1], [2, wide.length * 8], ...wide]) : new Uint8Array(0);
    put(fields([[4, 0x02014b50], [2, 45], [2, wide.length ? 45 : 20], [2, 0x0800], [2, 0],
                [2, time], [2, date], [4, e.crc],
                [4, Math.min(e.size, ZIP32_MAX)], [4, Math.min(e.size, ZIP32_MAX)],
                [2, e.name.length], [2, extra.length], [2, 0], [2, 0], [2, 0], [4, 0],
                [4, Math.min(e.offset, ZIP32_MAX)]]));
    put(e.name);
    put(extra);
  }
  const directorySize = at - directoryAt;
  const count = central.length;
  if (count >= 0xFFFF || directoryAt >= ZIP32_MAX || directorySize >= ZIP32_MAX) {
    const record = at;
    put(fields([[4, 0x06064b50], [8, 44], [2, 45], [2, 45], [4, 0], [4, 0], [8, count],
                [8, count], [8, directorySize], [8, directoryAt]]));
    put(fields([[4, 0x07064b50], [4, 0], [8, record], [4, 1]]));
  }
  put(fields([[4, 0x06054b50], [2, 0], [2, 0], [2, Math.min(count, 0xFFFF)],
              [2, Math.min(count, 0xFFFF)], [4, Math.min(directorySize, ZIP32_MAX)],
              [4, Math.min(directoryAt, ZIP32_MAX)], [2, 0]]));
  out.truncate(at);
  out.flush();
}

// The worker's side: the run's outputs ({stored, name}) zipped into the run's folder.
async function zipOutputs(message) {
  const folder = await runFolder(message.runId);
  const zipName = 'all.zip';
  const out = await (await folder.getFileHandle(zipName, {create: true})).createSyncAccessHandle();
  const entries = [];
  try {
    for (const e of message.entries) {
      const handle = await (await folder.getFileHandle(e.stored)).createSyncAccessHandle();
      entries.push({name: e.name, handle});
    }
    writeZip(entries, out);
  } finally {
    for (const e of entries) e.handle.close();
    out.close();
  }
  postMessage({type: 'zipped', stored: zipName});
}
