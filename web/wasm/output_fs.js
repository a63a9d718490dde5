// Put before the conversion's glue (--pre-js). Two things a browser needs of emscripten's file
// systems:
//
// - The output folder's file system, KESTRUNE_OUTPUT_FS: folders in memory, each file one of the
//   origin private file system's files, read and written through a synchronous access handle.
//   Such handles are opened only asynchronously, so the worker opens a pool of them before the
//   run, each on an empty file of a name of its own; a file the conversion creates takes one from
//   the pool, a rename only renames it here, and a file removed gives its handle back, emptied.
//   Once the run ends the worker reads which handle each file took.
// - A read-ahead for the dropped files (WORKERFS): each read of a File costs about a millisecond
//   whatever its size, so reads go through a window of READ_AHEAD bytes.
var KESTRUNE_ERRNO = {EPERM: 63, ENOENT: 44, EIO: 29, EINVAL: 28, ENOSPC: 51, ENOTEMPTY: 55};
var KESTRUNE_READ_AHEAD = 8 << 20;

var KESTRUNE_OUTPUT_FS = {
  pool: [],
  mount: function(mount) {
    KESTRUNE_OUTPUT_FS.pool = mount.opts.pool;
    return KESTRUNE_OUTPUT_FS.createNode(null, '/', 16384 | 511, 0);
  },
  createNode: function(parent, name, mode, dev) {
    var node = FS.createNode(parent, name, mode, dev);
    node.node_ops = KESTRUNE_OUTPUT_FS.node_ops;
    node.timestamp = Date.now();
    if (FS.isDir(mode)) {
      node.contents = {};
    } else if (FS.isFile(mode)) {
      var slot = KESTRUNE_OUTPUT_FS.pool.shift();
      if (!slot) throw new FS.ErrnoError(KESTRUNE_ERRNO.ENOSPC);
      node.slot = slot;
      node.stream_ops = KESTRUNE_OUTPUT_FS.stream_ops;
      node.flush = function() { slot.handle.flush(); };
    } else {
      throw new FS.ErrnoError(KESTRUNE_ERRNO.EPERM);
    }
    if (parent) parent.contents[name] = node;
    return node;
  },
  release: function(node) {
    if (!node || !node.slot) return;
    node.slot.handle.truncate(0);
    KESTRUNE_OUTPUT_FS.pool.push(node.slot);
    node.slot = null;
  },
  node_ops: {
    getattr: function(node) {
      var size = node.slot ? node.slot.handle.getSize() : 4096;
      var time = new Date(node.timestamp);
      return {dev: 1, ino: node.id, mode: node.mode, nlink: 1, uid: 0, gid: 0, rdev: 0,
              size: size, atime: time, mtime: time, ctime: time, blksize: 4096,
              blocks: Math.ceil(size / 4096)};
    },
    setattr: function(node, attr) {
      if (attr.mode !== undefined) node.mode = attr.mode;
      if (attr.timestamp !== undefined) node.timestamp = attr.timestamp;
      if (attr.size !== undefined && node.slot) node.slot.handle.truncate(attr.size);
    },
    lookup: function(parent, name) { throw FS.genericErrors[KESTRUNE_ERRNO.ENOENT]; },
    mknod: function(parent, name, mode, dev) {
      return KESTRUNE_OUTPUT_FS.createNode(parent, name, mode, dev);
    },
    rename: function(oldNode, newDir, newName) {
      var there = newDir.contents[newName];
      if (there && FS.isDir(there.mode)) {
        for (var key in there.contents) throw new FS.ErrnoError(KESTRUNE_ERRNO.ENOTEMPTY);
      }
      if (there && there !== oldNode) KESTRUNE_OUTPUT_FS.release(there);
      delete oldNode.parent.contents[oldNode.name];
      oldNode.name = newName;
      newDir.contents[newName] = oldNode;
      oldNode.parent = newDir;
    },
    unlink: function(parent, name) {
      KESTRUNE_OUTPUT_FS.release(parent.contents[name]);
      delete parent.contents[name];
    },
    rmdir: function(parent, name) {
      for (var key in parent.contents[name].contents) {
        throw new FS.ErrnoError(KESTRUNE_ERRNO.ENOTEMPTY);
      }
      delete parent.contents[name];
    },
    readdir: function(node) { return ['.', '..'].concat(Object.keys(node.contents)); },
    symlink: function() { throw new FS.ErrnoError(KESTRUNE_ERRNO.EPERM); },
    readlink: function() { throw new FS.ErrnoError(KESTRUNE_ERRNO.EINVAL); },
  },
  stream_ops: {
    read: function(stream, buffer, offset, length, position) {
      return stream.node.slot.handle.read(buffer.subarray(offset, offset + length), {at: position});
    },
    write: function(stream, buffer, offset, length, position) {
      var written = stream.node.slot.handle.write(buffer.subarray(offset, offset + length),
                                                  {at: position});
      if (written < length) throw new FS.ErrnoError(KESTRUNE_ERRNO.ENOSPC);
      stream.node.timestamp = Date.now();
      return written;
    },
    llseek: function(stream, offset, whence) {
      var position = offset;
      if (whence === 1) position += stream.position;
      else if (whence === 2 && stream.node.slot) position += stream.node.slot.handle.getSize();
      if (position < 0) throw new FS.ErrnoError(KESTRUNE_ERRNO.EINVAL);
      return position;
    },
  },
  // Every file below the folder: [path below it, the pool's name of its file].
  files: function(node, below, out) {
    for (var name in node.contents) {
      var child = node.contents[name];
      var path = below ? below + '/' + name : name;
      if (child.slot) out.push([path, child.slot.name]);
      else if (child.contents) KESTRUNE_OUTPUT_FS.files(child, path, out);
    }
    return out;
  },
};
Module['KESTRUNE_OUTPUT_FS'] = KESTRUNE_OUTPUT_FS;

Module['preRun'] = [].concat(Module['preRun'] || [], [function() {
  var read = WORKERFS.stream_ops.read;
  WORKERFS.stream_ops.read = function(stream, buffer, offset, length, position) {
    var node = stream.node;
    if (position >= node.size) return 0;
    var end = Math.min(position + length, node.size);
    if (end - position > KESTRUNE_READ_AHEAD) return read(stream, buffer, offset, length, position);
    var window = node.kestruneWindow;
    if (!window || position < window.start || end > window.start + window.bytes.length) {
      var until = Math.min(position + KESTRUNE_READ_AHEAD, node.size);
      var bytes = new Uint8Array(WORKERFS.reader.readAsArrayBuffer(node.contents.slice(position, until)));
      window = node.kestruneWindow = {start: position, bytes: bytes};
    }
    buffer.set(window.bytes.subarray(position - window.start, end - window.start), offset);
    return end - position;
  };
}]);
