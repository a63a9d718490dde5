#!/usr/bin/env python3
"""Benchmark of flattening (not a test): makes a movie of about 1 GB, splits it into a data fork
and a .qtr companion, and prints the wall time and peak memory of kestrune-flatten beside `cp`
of the same data fork and `ffmpeg -c copy -movflags +faststart` of the flat original.

  tools/bench/run.py --flatten build/tools/flatten/kestrune-flatten [--size-mb 1000]
                     [--kestrune build/kestrune]

Targets: flattening within 1.2x of cp, faster than ffmpeg, peak memory under 32 MiB.
With --kestrune, also the whole conversion of the movie as one MacBinary file beside cp of that
file. Target: within 2.5x of cp, peak memory under 32 MiB.
Works in a folder under $TMPDIR (or /tmp) and deletes it afterwards. Each measurement is one
function taking the Bench and returning a Figure; add more to MEASUREMENTS.
"""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                'fixtures'))
import macforks  # noqa: E402

COPY_BLOCK = 8 << 20
FRAME_BYTES = 1920 * 1080 * 3


class Figure:
    def __init__(self, name, seconds, peak_kib):
        self.name, self.seconds, self.peak_kib = name, seconds, peak_kib


class Bench:
    """The work folder, the movie in its shapes, and the timer."""

    def __init__(self, work, args):
        self.work, self.args = work, args
        self.flat = os.path.join(work, 'flat.mov')            # the ffmpeg original
        self.data_fork = os.path.join(work, 'clip.mov')       # its data fork (mdat size 0)
        self.companion = os.path.join(work, 'clip.qtr')       # the resource fork
        self.output = os.path.join(work, 'out.mov')
        self.macbinary = os.path.join(work, 'clip.bin')       # both forks in MacBinary

    def timed(self, name, command, check=None):
        """Runs command under /usr/bin/time; check(output) may look at the output before it is
        removed."""
        stats = os.path.join(self.work, 'time.txt')
        proc = subprocess.run(['/usr/bin/time', '-f', '%e %M', '-o', stats] + command,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if proc.returncode != 0:
            raise RuntimeError('%s failed: %s' % (name, proc.stderr.decode(errors='replace')))
        with open(stats) as f:
            seconds, peak = f.read().split()[-2:]
        if check is not None:
            check(self.output)
        if os.path.exists(self.output):
            os.remove(self.output)
        return Figure(name, float(seconds), int(peak))


def make_movie(bench):
    """Raw 1080p frames: large, and quick for ffmpeg to write. Then the Macintosh shape: the
    file without its movie atom as data fork, with a size-0 mdat, and the movie atom as the
    'moov' resource of the companion. Streamed, so no GB is held in memory."""
    frames = max(1, bench.args.size_mb * 1000000 // FRAME_BYTES)
    subprocess.run(['ffmpeg', '-v', 'error', '-y', '-nostdin', '-f', 'lavfi', '-i',
                    'testsrc2=size=1920x1080:rate=25', '-frames:v', str(frames),
                    '-c:v', 'rawvideo', '-pix_fmt', 'rgb24', '-fflags', '+bitexact',
                    '-map_metadata', '-1', '-f', 'mov', bench.flat], check=True)
    with open(bench.flat, 'rb') as f:
        atoms = []
        pos = 0
        size = os.path.getsize(bench.flat)
        while pos < size:
            f.seek(pos)
            length, kind = struct.unpack('>I4s', f.read(8))
            if length == 1:
                length = struct.unpack('>Q', f.read(8))[0]
            atoms.append((kind, pos, length))
            pos += length
        kinds = [a[0] for a in atoms]
        if kinds[-2:] != [b'mdat', b'moov']:
            raise RuntimeError('unexpected layout %s' % kinds)
        _, mdat_at, _ = atoms[-2]
        _, moov_at, moov_len = atoms[-1]
        f.seek(moov_at)
        moov = f.read(moov_len)
        f.seek(0)
        with open(bench.data_fork, 'wb') as out:
            left = moov_at
            while left:
                block = f.read(min(COPY_BLOCK, left))
                out.write(block)
                left -= len(block)
            out.seek(mdat_at)
            out.write(struct.pack('>I', 0))
    with open(bench.companion, 'wb') as out:
        out.write(macforks.movie_resource_fork(moov))


def make_macbinary(bench):
    """The same movie as one MacBinary II file: header, data fork, resource fork, each padded
    to 128 bytes. Streamed from the two forks."""
    header = bytearray(macforks.macbinary('Clip', b'', b'')[:128])
    data_length = os.path.getsize(bench.data_fork)
    resource_length = os.path.getsize(bench.companion)
    struct.pack_into('>II', header, 83, data_length, resource_length)
    struct.pack_into('>H', header, 124, macforks.crc16_xmodem(bytes(header[:124])))
    with open(bench.macbinary, 'wb') as out:
        out.write(header)
        for path, length in ((bench.data_fork, data_length), (bench.companion, resource_length)):
            with open(path, 'rb') as f:
                shutil.copyfileobj(f, out, COPY_BLOCK)
            out.write(bytes(-length % 128))


def warm_caches(bench):
    """Reads the inputs once, so every measurement starts from the same warm page cache."""
    for path in (bench.flat, bench.data_fork):
        subprocess.run(['cat', path], stdout=subprocess.DEVNULL, check=True)


def measure_cp(bench):
    return bench.timed('cp', ['cp', bench.data_fork, bench.output])


def check_movie(path):
    """ffprobe reads the output without a word, and it keeps every media byte."""
    errors = macforks.ffprobe_errors(path)
    if errors:
        raise RuntimeError('%s: ffprobe says %s' % (path, errors))
    with open(path, 'rb') as f:
        head = f.read(1 << 20)
    kinds = []
    pos = 0
    while pos + 8 <= len(head):
        length, kind = struct.unpack('>I4s', head[pos:pos + 8])
        if length == 1:
            length = struct.unpack('>Q', head[pos + 8:pos + 16])[0]
        kinds.append(kind)
        if kind == b'mdat':
            break
        pos += length
    # Large media may follow a 'free' atom that puts them at their source place within a page.
    if kinds not in ([b'ftyp', b'moov', b'mdat'], [b'ftyp', b'moov', b'free', b'mdat']) \
            or pos + length != os.path.getsize(path):
        raise RuntimeError('%s: layout %s' % (path, kinds))


def measure_flatten(bench):
    return bench.timed('kestrune-flatten', [bench.args.flatten, bench.data_fork, bench.output],
                       check=check_movie)


def measure_ffmpeg(bench):
    return bench.timed('ffmpeg faststart', ['ffmpeg', '-v', 'error', '-y', '-nostdin', '-i',
                                            bench.flat, '-map', '0', '-c', 'copy', '-movflags',
                                            '+faststart', '-f', 'mov', bench.output])


def measure_cp_macbinary(bench):
    return bench.timed('cp MacBinary', ['cp', bench.macbinary, bench.output])


def measure_conversion(bench):
    """The whole conversion by the kestrune program: unpacking in place, flattening, clean-up.
    It works on a fresh copy of the MacBinary file each time (the copy is not timed)."""
    copy = os.path.join(bench.work, 'convert.bin')
    shutil.copyfile(bench.macbinary, copy)
    figure = bench.timed('kestrune (MacBinary)', [bench.args.kestrune, copy])
    os.remove(os.path.join(bench.work, 'convert.mov'))
    return figure


def measure_user_copy(bench):
    """A copy through a 4 MiB user buffer, as the flattener copies (cp copies in the kernel
    with copy_file_range where it can): the floor for a copy that passes through the program."""
    return bench.timed('dd bs=4M', ['dd', 'if=' + bench.data_fork, 'of=' + bench.output,
                                    'bs=4M', 'status=none'])


MEASUREMENTS = [measure_cp, measure_flatten, measure_ffmpeg, measure_user_copy]
# With --kestrune: the whole conversion of the MacBinary file, beside cp of that file.
CONVERSION_MEASUREMENTS = [measure_cp_macbinary, measure_conversion]


def best_of(runs):
    """The fastest run, with the highest peak memory of all the runs."""
    best = min(runs, key=lambda fig: fig.seconds)
    best.peak_kib = max(fig.peak_kib for fig in runs)
    return best


def report(figures, size):
    """One table: every figure beside the first (a cp of the same input)."""
    base = figures[0]
    print('movie: %.1f MB' % (size / 1e6))
    print('%-22s %9s %12s %10s' % ('', 'seconds', 'peak MiB', 'x ' + base.name))
    for fig in figures:
        ratio = fig.seconds / base.seconds if base.seconds > 0 else float('nan')
        print('%-22s %9.2f %12.1f %10.2f' % (fig.name, fig.seconds, fig.peak_kib / 1024.0,
                                             ratio))


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--flatten', required=True, help='the kestrune-flatten program')
    parser.add_argument('--kestrune', help='the kestrune program: also time a whole conversion')
    parser.add_argument('--size-mb', type=int, default=1000)
    parser.add_argument('--repeat', type=int, default=3, help='best of this many runs')
    args = parser.parse_args()
    args.flatten = os.path.abspath(args.flatten)
    groups = [MEASUREMENTS]
    if args.kestrune:
        args.kestrune = os.path.abspath(args.kestrune)
        groups.append(CONVERSION_MEASUREMENTS)
    work = tempfile.mkdtemp(prefix='kestrune-bench-')
    try:
        bench = Bench(work, args)
        make_movie(bench)
        if args.kestrune:
            make_macbinary(bench)
        warm_caches(bench)
        # Rounds interleave the programs, and each run starts with no dirty pages pending,
        # so that no program pays for another's write-back; the best run of each counts.
        runs = {measure: [] for group in groups for measure in group}
        for _ in range(args.repeat):
            for measure in runs:
                subprocess.run(['sync'], check=True)
                runs[measure].append(measure(bench))
        sizes = [os.path.getsize(bench.data_fork)]
        if args.kestrune:
            sizes.append(os.path.getsize(bench.macbinary))
        for group, size in zip(groups, sizes):
            report([best_of(runs[measure]) for measure in group], size)
    finally:
        shutil.rmtree(work, True)
    return 0


if __name__ == '__main__':
    sys.exit(main())
