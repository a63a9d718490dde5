"""Shared set-up of the end-to-end tests: the fixture library, the flatten program (run under an
emulator such as Wine for the Windows build), and the checks every flattened movie must pass."""

import hashlib
import os
import shlex
import struct
import subprocess
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE_DIR, 'tools', 'fixtures'))
import macforks  # noqa: E402


def samples_dir():
    """The folder of real Macintosh sample movies, or None where it is absent."""
    path = os.environ.get('KESTRUNE_SAMPLES') or os.path.join(SOURCE_DIR, '..', 'shared',
                                                               'samples')
    return path if os.path.isdir(path) else None


class Flattener:
    """Runs kestrune-flatten, natively or under an emulator. Under Wine the paths are given in
    Windows form (Wine shows the root of the POSIX file system as drive Z:)."""

    def __init__(self, program, emulator=''):
        self.program = os.path.abspath(program)
        self.emulator = shlex.split(emulator) if emulator else []
        self.runs = 0

    def path_arg(self, path):
        path = os.path.abspath(path)
        if not self.emulator:
            return path
        return 'Z:' + path.replace('/', '\\')

    def run(self, data_fork, output):
        self.runs += 1
        env = dict(os.environ, WINEDEBUG='-all')
        proc = subprocess.run(self.emulator + [self.program, self.path_arg(data_fork),
                                               self.path_arg(output)],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                              cwd=os.path.dirname(os.path.abspath(output)), timeout=120)
        return proc.returncode, proc.stderr.decode(errors='replace')


def file_digests(directory):
    """name -> sha256 of every file in directory, to see what a run changed."""
    out = {}
    for name in sorted(os.listdir(directory)):
        with open(os.path.join(directory, name), 'rb') as f:
            out[name] = hashlib.sha256(f.read()).hexdigest()
    return out


def read(path):
    with open(path, 'rb') as f:
        return f.read()


def inflate_moov(moov):
    """A compressed movie atom inflated; any other returned as it is."""
    top = macforks.atoms_in(moov)[0]
    inner = macforks.atoms_in(moov, top.header, top.size)
    if len(inner) == 1 and inner[0].type == 'cmov':
        parts = {a.type: a for a in macforks.atoms_in(moov, inner[0].offset + inner[0].header,
                                                       inner[0].offset + inner[0].size)}
        body = parts['cmvd'].body(moov)
        return zlib.decompress(body[4:])
    return moov


def normalized_moov(moov):
    """The movie atom with what flattening may change taken out: chunk offsets zeroed, data
    references made self references, compression undone. All else must be as it was."""
    def edit(path, kind, body):
        if kind in ('stco', 'co64'):
            count = struct.unpack('>I', body[4:8])[0]
            return body[:4] + struct.pack('>I', count) + b'offsets'
        if kind == 'dref':
            count = struct.unpack('>I', body[4:8])[0]
            return struct.pack('>II', 0, count) + macforks.SELF_REFERENCE * count
        return None
    return macforks.rewrite_moov(inflate_moov(moov), edit)


def layout_problems(data):
    """What is wrong with the layout of a flattened movie: ftyp 'qt  ', moov, mdat, in that
    order (large media may follow a 'free' atom before the mdat), each with its true size, and
    every chunk inside the mdat. Empty list when fine."""
    try:
        atoms = macforks.top_level_atoms(data)
    except ValueError as e:
        return [str(e)]
    problems = []
    kinds = [a.type for a in atoms]
    if kinds not in (['ftyp', 'moov', 'mdat'], ['ftyp', 'moov', 'free', 'mdat']):
        return ['top-level atoms are %s, want ftyp, moov, mdat' % kinds]
    atoms = [a for a in atoms if a.type != 'free']
    for a in atoms:
        stored = struct.unpack('>I', data[a.offset:a.offset + 4])[0]
        if stored == 0:
            problems.append('%s has size 0' % a.type)
    if atoms[0].body(data)[:4] != b'qt  ':
        problems.append('ftyp brand is %r' % atoms[0].body(data)[:4])
    moov = atoms[1].whole(data)
    moov = inflate_moov(moov)
    mdat = atoms[2]
    start, end = mdat.offset + mdat.header, mdat.offset + mdat.size
    for track in macforks.chunk_offsets(moov):
        for off in track:
            if not start <= off < end:
                problems.append('chunk at %d outside the mdat %d..%d' % (off, start, end))
                break

    def dref_check(path, kind, body):
        if kind == 'dref':
            count = struct.unpack('>I', body[4:8])[0]
            if body[8:] != macforks.SELF_REFERENCE * count:
                problems.append('a data reference is not a self reference')
        return None
    macforks.rewrite_moov(moov, dref_check)
    return problems
