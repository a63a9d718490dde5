#!/usr/bin/env python3
"""Benchmark of the whole conversion (not a test). For each movie it prints the wall time and
peak memory of

  cp                 cp of the data fork (the copy alone)
  cp+sync+rm         cp, then sync of the copy, then rm of the source: what a conversion must do
                     to the user's bytes at the least (copy them, make them durable, remove the
                     source)
  kestrune two-file  `kestrune clip.mov` beside clip.qtr: the whole conversion, synced
  cp+sync+rm .bin    the same anchor for the MacBinary file
  kestrune .bin      `kestrune clip.bin`: unpack, flatten, clean up, synced
  ffmpeg faststart   `ffmpeg -c copy -movflags +faststart` of the flat original (and with a
                     sync of its output after it, as kestrune syncs)
  kestrune-flatten   the flattener alone (with --flatten)

Each figure is the median of interleaved rounds (every program once a round, in a rotating
order, each on a fresh copy of its input made beforehand and synced, untimed), with its spread
(lowest and highest); the ratios are the medians of the ratios within a round, to cp and to
cp+sync+rm of the same round. Every output is read by ffprobe, which must say nothing. Beside
the times go the bytes each program read and wrote (rchar and wchar of /proc/PID/io, which do
not depend on what else the machine does). The report starts with the date, the machine and
its load average at the start and the end; a round whose 1-minute load average passes 1
(--loaded) at its start or its end is marked and run again, up to --repeats times, and the
least loaded of its runs is the one counted.

  tools/bench/run.py --kestrune build-release/kestrune [--flatten build-release/tools/flatten/kestrune-flatten]
                     [--sizes 128,1000] [--large] [--movies small,1080p] [--rounds 3]
  tools/bench/run.py --wine build-windows/kestrune.exe [--sizes 256]      # under Wine
  tools/bench/run.py --knobs build-release/tools/bench/kestrune-copy-knobs  # the copy loop's knobs
  tools/bench/run.py --shapes --kestrune build-release/kestrune [--size 1000] [--image-size 1000]
                     [--image-movies 100] [--image-format hfs|hfsplus] [--rounds 5]
                     [--work-in /mnt/xfs] [--only BinHex,MacBinary,image]  # every shape
  ... [--loaded 1] [--repeats 2]  # a round whose load passes 1 is run again, twice at most
  tools/bench/run.py --shapes --wine build-windows/kestrune.exe [--size 256] ...  # under Wine

Movies: 'small' has 320x240 raw frames with 22,050 Hz sound interleaved (small chunks, the shape
of the 1990s movies), '1080p' raw 1920x1080 frames (large chunks). --large adds 4,500 MB of
1080p in the two-file shape only (a MacBinary header holds 32-bit fork lengths), whose chunk
offsets pass 4 GiB ('co64'). --wine times the Windows build under Wine against `cmd /c copy`.
--knobs times the copy loop alone: write-behind against a plain final sync, and the unpack's
block sizes with its 128-byte shift, in the kernel and through the buffer.
--shapes times every shape a movie arrives in (two-file, sidecar, MacBinary, AppleSingle,
BinHex, a disk image of many movies) beside cp + sync + rm of its input: see shapes.py; with
--wine the Windows build under Wine beside cmd's copy and del of its input.
Works in a folder under $TMPDIR (or /tmp, or --work-in) and deletes it afterwards; check the
free space first (about five times the largest size; ten times --size for --shapes).
"""

import argparse
import collections
import datetime
import os
import platform
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                'fixtures'))
import macforks  # noqa: E402

import shapes  # noqa: E402

COPY_BLOCK = 8 << 20
LARGE_MB = 4500

# One timed run: wall seconds, peak KiB (wait4's maxrss), the bytes the process read and wrote
# (rchar and wchar: every read and write call, the kernel's copies included), and the size of
# what it made when that is known.
Run = collections.namedtuple('Run', 'seconds peak read written output', defaults=(None,))


def load_average():
    """The 1-, 5- and 15-minute load averages."""
    return os.getloadavg()


def machine():
    """What the figures were measured on: processor, cores, memory, system."""
    cpu = platform.processor() or platform.machine()
    try:
        with open('/proc/cpuinfo') as f:
            for line in f:
                if line.startswith('model name'):
                    cpu = line.split(':', 1)[1].strip()
                    break
    except OSError:
        pass
    memory = ''
    try:
        with open('/proc/meminfo') as f:
            kib = int(f.readline().split()[1])
        memory = ', %.0f GiB' % (kib / (1 << 20))
    except (OSError, ValueError, IndexError):
        pass
    return '%s, %d cores%s, %s %s' % (cpu, os.cpu_count() or 0, memory, platform.system(),
                                     platform.release())


def file_system(folder):
    proc = subprocess.run(['stat', '-f', '-c', '%T', folder], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL)
    return proc.stdout.decode().strip() or 'unknown'


def describe_run(work, loads):
    """The lines a report starts with: when, on what, and how loaded the machine was at the
    start and the end of the rounds and in each round kept (see interleaved), the loaded ones
    marked."""
    lines = ['date: %s' % datetime.datetime.now(datetime.timezone.utc).strftime(
                 '%Y-%m-%d %H:%M UTC'),
             'machine: %s; working on %s' % (machine(), file_system(work))]
    show = lambda values: ' '.join('%.2f' % v for v in values)
    lines.append('load average (1, 5, 15 min) at the start: %s; at the end: %s' % (
        show(loads['start']), show(loads['end'])))
    for i, (start, end, runs) in enumerate(loads['rounds']):
        line = 'round %d: load %.2f at its start, %.2f at its end' % (i + 1, start, end)
        if runs > 1:
            line += ', run %d times (the least loaded kept)' % runs
        if max(start, end) > loads['loaded']:
            line += '  * loaded (over %g)' % loads['loaded']
        lines.append(line)
    return lines


def interleaved(measures, rounds, run_one, loaded=1.0, repeats=2):
    """Every measure once a round, the order rotating; run_one(measure) times one and gives its
    Run. A round whose 1-minute load average passes `loaded` at its start or its end is run
    again, up to `repeats` more times, and the least loaded of its runs is kept. Returns the
    Runs of each measure by name, and the loads: the averages at the start and the end, and for
    each round kept (load at its start, at its end, runs made)."""
    results = {m[0]: [] for m in measures}
    loads = {'start': load_average(), 'rounds': [], 'loaded': loaded}
    for r in range(rounds):
        order = measures[r % len(measures):] + measures[:r % len(measures)]
        best = None
        for attempt in range(repeats + 1):
            start = load_average()[0]
            runs = {m[0]: run_one(m) for m in order}
            end = load_average()[0]
            if best is None or max(start, end) < max(best[0], best[1]):
                best = (start, end, runs)
            if max(start, end) <= loaded:
                break
        for name, run in best[2].items():
            results[name].append(run)
        loads['rounds'].append((best[0], best[1], attempt + 1))
    loads['end'] = load_average()
    return results, loads


def megabytes(values):
    """The median of byte counts in MB, or '-' where they were not counted."""
    counted = [v for v in values if v is not None]
    return '%.0f' % (statistics.median(counted) / 1e6) if counted else '-'


class Movie:
    """One movie in its three shapes: flat (ffmpeg's), two-file and MacBinary."""

    def __init__(self, work, kind, size_mb, macbinary=True):
        self.kind, self.size_mb = kind, size_mb
        self.folder = os.path.join(work, '%s-%d' % (kind, size_mb))
        os.makedirs(self.folder)
        self.flat = os.path.join(self.folder, 'flat.mov')
        self.data_fork = os.path.join(self.folder, 'clip.mov')
        self.companion = os.path.join(self.folder, 'clip.qtr')
        self.macbinary = os.path.join(self.folder, 'clip.bin') if macbinary else None
        make_flat(self.flat, kind, size_mb)
        split(self.flat, self.data_fork, self.companion)
        if macbinary:
            make_macbinary(self.data_fork, self.companion, self.macbinary)

    @property
    def name(self):
        return '%s %d MB' % (self.kind, self.size_mb)


def make_flat(path, kind, size_mb):
    """Raw frames: large, and quick for ffmpeg to write; 'small' with sound between them."""
    if kind == 'small':
        width, height, rate = 320, 240, 30
        second = width * height * 3 * rate + 22050 * 2
        audio = ['-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=22050',
                 '-c:a', 'pcm_s16be', '-ac', '1']
    else:
        width, height, rate = 1920, 1080, 25
        second = width * height * 3 * rate
        audio = []
    seconds = max(1.0, size_mb * 1e6 / second)
    subprocess.run(['ffmpeg', '-v', 'error', '-y', '-nostdin', '-f', 'lavfi', '-i',
                    'testsrc2=size=%dx%d:rate=%d' % (width, height, rate)] + audio +
                   ['-t', '%.3f' % seconds, '-c:v', 'rawvideo', '-pix_fmt', 'rgb24',
                    '-fflags', '+bitexact', '-map_metadata', '-1', '-f', 'mov', path],
                   check=True)


def split(flat, data_fork, companion):
    """The Macintosh shape: the file without its movie atom as data fork, with a size-0 mdat,
    and the movie atom as the 'moov' resource of the companion. Streamed."""
    size = os.path.getsize(flat)
    with open(flat, 'rb') as f:
        atoms = []
        pos = 0
        while pos < size:
            f.seek(pos)
            length, kind = struct.unpack('>I4s', f.read(8))
            if length == 1:
                length = struct.unpack('>Q', f.read(8))[0]
            atoms.append((kind, pos, length))
            pos += length
        if [a[0] for a in atoms][-2:] != [b'mdat', b'moov']:
            raise RuntimeError('unexpected layout %s' % [a[0] for a in atoms])
        _, mdat_at, _ = atoms[-2]
        _, moov_at, moov_len = atoms[-1]
        f.seek(moov_at)
        moov = f.read(moov_len)
        f.seek(0)
        with open(data_fork, 'wb') as out:
            left = moov_at
            while left:
                block = f.read(min(COPY_BLOCK, left))
                out.write(block)
                left -= len(block)
            f.seek(mdat_at)
            if struct.unpack('>I', f.read(4))[0] != 1:  # a 64-bit 'mdat' keeps its size
                out.seek(mdat_at)
                out.write(struct.pack('>I', 0))
    with open(companion, 'wb') as out:
        out.write(macforks.movie_resource_fork(moov))


def make_macbinary(data_fork, companion, path):
    """The same movie as one MacBinary II file: header, data fork, resource fork, each padded
    to 128 bytes. Streamed from the two forks."""
    header = bytearray(macforks.macbinary('Clip', b'', b'')[:128])
    data_length = os.path.getsize(data_fork)
    resource_length = os.path.getsize(companion)
    struct.pack_into('>II', header, 83, data_length, resource_length)
    struct.pack_into('>H', header, 124, macforks.crc16_xmodem(bytes(header[:124])))
    with open(path, 'wb') as out:
        out.write(header)
        for fork, length in ((data_fork, data_length), (companion, resource_length)):
            with open(fork, 'rb') as f:
                shutil.copyfileobj(f, out, COPY_BLOCK)
            out.write(bytes(-length % 128))


def check_movie(path):
    """ffprobe reads the output without a word, and its atoms are ftyp, moov, ('free',) mdat."""
    errors = macforks.ffprobe_errors(path)
    if errors:
        raise RuntimeError('%s: ffprobe says %s' % (path, errors))
    size = os.path.getsize(path)
    kinds = []
    pos = 0
    with open(path, 'rb') as f:
        while pos + 8 <= size:
            f.seek(pos)
            length, kind = struct.unpack('>I4s', f.read(8))
            if length == 1:
                length = struct.unpack('>Q', f.read(8))[0]
            kinds.append(kind)
            if length < 8:
                break
            pos += length
    if kinds not in ([b'ftyp', b'moov', b'mdat'], [b'ftyp', b'moov', b'free', b'mdat']) \
            or pos != size:
        raise RuntimeError('%s: layout %s' % (path, kinds))


class Timer:
    """Runs one command under /usr/bin/time after a sync, so that no run pays for another's
    write-back: the wall time of the whole process (taken here, finer than time's own) and its
    peak memory, the maxrss of wait4 as GNU time reports it for its child (started straight
    from this script, a program's maxrss would start at the size of the Python process it was
    forked from). Standard error goes to a file, not a pipe: a wineserver that Wine starts
    inherits it and stays a few seconds after the program, and reading a pipe to its end would
    time that wait too (about 2 s a run). A command under Wine finds the wineserver running
    (started, untimed, after the sync), so that no run pays for starting it and every run is
    timed alike."""

    def __init__(self, work):
        self.stats = os.path.join(work, 'time.txt')
        self.errors = os.path.join(work, 'stderr.txt')

    def run(self, command, cwd=None):
        subprocess.run(['sync'], check=True)
        if 'wine' in command:
            subprocess.run(['wine', 'cmd', '/c', 'exit'], stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        with open(self.errors, 'w+b') as errors:
            io_before = macforks.own_io()
            started = time.monotonic()
            proc = subprocess.run(['/usr/bin/time', '-f', '%M', '-o', self.stats] + command,
                                  stdout=subprocess.DEVNULL, stderr=errors, cwd=cwd)
            seconds = time.monotonic() - started
            io_after = macforks.own_io()
            errors.seek(0)
            reason = errors.read().decode(errors='replace')
        if proc.returncode != 0:
            raise RuntimeError('%s failed: %s' % (command, reason))
        with open(self.stats) as f:
            peak = f.read().split()[-1]
        read = written = None
        if io_before and io_after:
            read, written = io_after[0] - io_before[0], io_after[1] - io_before[1]
        return Run(seconds, int(peak), read, written)


def fresh(source, path):
    """A fresh copy of an input, made before the timed run (which may remove it)."""
    if os.path.exists(path):
        os.remove(path)
    subprocess.run(['cp', source, path], check=True)


def clear(*paths):
    for path in paths:
        if os.path.exists(path):
            os.remove(path)


def native_measures(movie, args):
    """(name, prepare, command, finish) for each program: prepare makes the inputs, finish
    checks the output and removes what is left."""
    run = os.path.join(movie.folder, 'run')
    os.makedirs(run, exist_ok=True)
    src, dst = os.path.join(run, 'src'), os.path.join(run, 'dst.mov')
    clip, qtr, bak = (os.path.join(run, n) for n in ('clip.mov', 'clip.qtr', 'clip.bak'))
    binary, binary_out = os.path.join(run, 'clip.bin'), os.path.join(run, 'clip.mov')

    def anchor(source):
        return (lambda: fresh(source, src),
                ['sh', '-c', 'cp "$1" "$2" && sync "$2" && rm "$1"', 'sh', src, dst],
                lambda: clear(dst))

    def two_file():
        fresh(movie.data_fork, clip)
        shutil.copyfile(movie.companion, qtr)

    def done_two_file():
        check_movie(clip)
        if os.path.exists(bak) or os.path.exists(qtr):
            raise RuntimeError('the conversion left its backup or companion')
        clear(clip)

    def done_flatten():
        check_movie(dst)
        clear(dst)

    measures = [('cp', lambda: clear(dst), ['cp', movie.data_fork, dst], lambda: clear(dst)),
                ('cp+sync+rm',) + anchor(movie.data_fork),
                ('kestrune two-file', two_file, [args.kestrune, clip], done_two_file)]
    if movie.macbinary:
        measures += [('cp+sync+rm .bin',) + anchor(movie.macbinary),
                     ('kestrune .bin', lambda: fresh(movie.macbinary, binary),
                      [args.kestrune, binary], lambda: (check_movie(binary_out),
                                                        clear(binary_out, binary)))]
    ffmpeg = ['ffmpeg', '-v', 'error', '-y', '-nostdin', '-i', movie.flat, '-map', '0', '-c',
              'copy', '-movflags', '+faststart', '-f', 'mov', dst]
    measures.append(('ffmpeg faststart', lambda: clear(dst), ffmpeg, lambda: clear(dst)))
    measures.append(('ffmpeg faststart+sync', lambda: clear(dst),
                     ['sh', '-c', '"$@" && sync "%s"' % dst, 'sh'] + ffmpeg, lambda: clear(dst)))
    if args.flatten:
        measures.append(('kestrune-flatten', lambda: clear(dst),
                         [args.flatten, movie.data_fork, dst], done_flatten))
    return measures


def windows_path(path):
    return 'Z:' + os.path.abspath(path).replace('/', '\\')


def wine_measures(movie, args):
    """The Windows build under Wine beside `cmd /c copy` there (both pay Wine's start), and
    beside that copy synced (kestrune.exe makes its output durable; cmd's copy does not)."""
    run = os.path.join(movie.folder, 'run')
    os.makedirs(run, exist_ok=True)
    dst = os.path.join(run, 'dst.mov')
    clip, qtr = os.path.join(run, 'clip.mov'), os.path.join(run, 'clip.qtr')
    binary = os.path.join(run, 'clip.bin')

    def two_file():
        fresh(movie.data_fork, clip)
        shutil.copyfile(movie.companion, qtr)

    copy = ['wine', 'cmd', '/c', 'copy', windows_path(movie.data_fork), windows_path(dst)]
    # What a conversion does to the user's bytes, as cmd does it: copy, then remove the source.
    src = os.path.join(run, 'src')
    copy_del = ['wine', 'cmd', '/c', 'copy', windows_path(src), windows_path(dst), '&&', 'del',
                windows_path(src)]
    return [('cmd /c copy', lambda: clear(dst), copy, lambda: clear(dst)),
            ('cmd /c copy, sync', lambda: clear(dst),
             ['sh', '-c', '"$@" && sync "%s"' % dst, 'sh'] + copy, lambda: clear(dst)),
            ('cmd /c copy+del', lambda: fresh(movie.data_fork, src), copy_del,
             lambda: clear(dst, src)),
            ('cmd /c copy+del, sync', lambda: fresh(movie.data_fork, src),
             ['sh', '-c', '"$@" && sync "%s"' % dst, 'sh'] + copy_del, lambda: clear(dst, src)),
            ('kestrune.exe two-file', two_file, ['wine', args.wine, windows_path(clip)],
             lambda: (check_movie(clip), clear(clip))),
            ('cmd /c copy .bin', lambda: clear(dst),
             ['wine', 'cmd', '/c', 'copy', windows_path(movie.macbinary), windows_path(dst)],
             lambda: clear(dst)),
            ('kestrune.exe .bin', lambda: fresh(movie.macbinary, binary),
             ['wine', args.wine, windows_path(binary)],
             lambda: (check_movie(clip), clear(clip, binary)))]


def measure(timer, measures, args):
    """Every program once a round, the order rotating (see interleaved); the Runs per program,
    and the rounds' loads."""
    def run_one(m):
        _, prepare, command, finish = m
        prepare()
        run = timer.run(command)
        finish()
        return run

    return interleaved(measures, args.rounds, run_one, args.loaded, args.repeats)


def spread(values):
    return '%.2f-%.2f' % (min(values), max(values))


def report(title, measured, anchors, args, work):
    """One table: median seconds with spread, peak memory, bytes read and written, and median
    per-round ratios; after the date, the machine and the rounds' loads."""
    results, loads = measured
    print()
    print('%s (%d rounds)' % (title, len(next(iter(results.values())))))
    for line in describe_run(work, loads):
        print(line)
    header = '| %-22s | %7s | %11s | %8s | %7s | %10s |' % (
        '', 'median s', 'spread s', 'peak MiB', 'read MB', 'written MB')
    for anchor in anchors:
        header += ' %-16s |' % ('x ' + anchor)
    print(header)
    print('|' + '|'.join('-' * (len(cell)) for cell in header.split('|')[1:-1]) + '|')
    for name, runs in results.items():
        seconds = [r.seconds for r in runs]
        line = '| %-22s | %8.2f | %11s | %8.1f | %7s | %10s |' % (
            name, statistics.median(seconds), spread(seconds),
            max(r.peak for r in runs) / 1024.0, megabytes(r.read for r in runs),
            megabytes(r.written for r in runs))
        for anchor in anchors:
            base = [r.seconds for r in results[anchor]]
            ratios = [s / b for s, b in zip(seconds, base) if b > 0]
            line += ' %5.2f (%s) |' % (statistics.median(ratios), spread(ratios)) \
                if ratios else ' %16s |' % '-'
        print(line)
    sys.stdout.flush()


def knobs(work, args):
    """The copy loop alone on 1,000 MB of noise: write-behind against a plain final sync,
    aligned and with the unpack's 128-byte shift; block sizes of the buffer."""
    source = os.path.join(work, 'noise')
    with open(source, 'wb') as out:
        for _ in range(args.knob_mb):
            out.write(os.urandom(1 << 20))
    dst = os.path.join(work, 'knob-out')
    cases = [('kernel, write-behind', 0, []), ('kernel, final sync only', 0, ['--no-write-behind']),
             ('kernel +128, write-behind', 128, []),
             ('kernel +128, final sync only', 128, ['--no-write-behind']),
             ('kernel +128 to 128 (read in place)', 128, ['--at', '128'])]
    for block in (256 << 10, 1 << 20, 4 << 20, 8 << 20):
        cases.append(('buffer %d KiB +128' % (block >> 10), 128, ['--no-kernel', '--block',
                                                                  str(block)]))
    cases.append(('buffer 1024 KiB +128, final sync only', 128,
                  ['--no-kernel', '--block', str(1 << 20), '--no-write-behind']))
    cases.append(('buffer 4096 KiB aligned', 0, ['--no-kernel', '--block', str(4 << 20)]))
    results = {name: [] for name, _, _ in cases}
    for r in range(args.rounds):
        for name, skip, extra in cases[r % len(cases):] + cases[:r % len(cases)]:
            clear(dst)
            subprocess.run(['sync'], check=True)
            out = subprocess.run([args.knobs, source, str(skip), dst, '--sync'] + extra,
                                 check=True, stdout=subprocess.PIPE).stdout.decode().split()
            results[name].append((float(out[1]), float(out[3])))
    clear(dst, source)
    print()
    print('copy loop, %d MB (%d rounds): seconds, copy + sync' % (args.knob_mb, args.rounds))
    print('| %-38s | %8s | %11s | %8s |' % ('', 'median s', 'spread s', 'of sync'))
    print('|%s|%s|%s|%s|' % ('-' * 40, '-' * 10, '-' * 13, '-' * 10))
    for name, runs in results.items():
        totals = [c + s for c, s in runs]
        print('| %-38s | %8.2f | %11s | %8.2f |' % (name, statistics.median(totals),
                                                     spread(totals),
                                                     statistics.median(s for _, s in runs)))


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--kestrune', help='the kestrune program')
    parser.add_argument('--flatten', help='the kestrune-flatten program: time the flattener too')
    parser.add_argument('--wine', help='the Windows kestrune.exe: time it under Wine')
    parser.add_argument('--knobs', help='the kestrune-copy-knobs program: time the copy loop')
    parser.add_argument('--knob-mb', type=int, default=1000)
    parser.add_argument('--sizes', default=None,
                        help='movie sizes in MB, comma-separated (128,1000; 256 under Wine)')
    parser.add_argument('--movies', default='small,1080p')
    parser.add_argument('--large', action='store_true',
                        help='also 4,500 MB of 1080p, two-file only (co64)')
    parser.add_argument('--rounds', type=int, default=None, help='3; 5 for --shapes')
    parser.add_argument('--shapes', action='store_true',
                        help='time every shape of one movie and a disk image (with --kestrune)')
    parser.add_argument('--size', type=int, default=1000, help='--shapes: the movie in MB')
    parser.add_argument('--image-size', type=int, default=1000,
                        help='--shapes: the disk image in MB (0: none)')
    parser.add_argument('--image-movies', type=int, default=100)
    parser.add_argument('--image-format', choices=('hfs', 'hfsplus'), default='hfs',
                        help='--shapes: an HFS image of --image-movies movies (hfsutils), or a '
                             'bare HFS+ volume of 4 KiB blocks holding the one movie')
    parser.add_argument('--work-in', help='the folder to work in (a file system to test)')
    parser.add_argument('--loaded', type=float, default=1.0,
                        help='a round whose 1-minute load average passes this is run again')
    parser.add_argument('--repeats', type=int, default=2,
                        help='how many times more a loaded round is run at most')
    parser.add_argument('--only', default=None,
                        help='--shapes: the shapes to time, comma-separated (the two-file shape '
                             'is always timed; "image" for the disk image)')
    args = parser.parse_args()
    if not (args.kestrune or args.wine or args.knobs):
        parser.error('give --kestrune, --wine or --knobs')
    if args.shapes and not (args.kestrune or args.wine):
        parser.error('--shapes times kestrune: give --kestrune, or --wine for the Windows build')
    if args.rounds is None:
        args.rounds = 5 if args.shapes else 3
    for tool in ('kestrune', 'flatten', 'wine', 'knobs'):
        if getattr(args, tool):
            setattr(args, tool, os.path.abspath(getattr(args, tool)))
    sizes = [int(s) for s in (args.sizes or ('256' if args.wine else '128,1000')).split(',')]
    work = tempfile.mkdtemp(prefix='kestrune-bench-', dir=args.work_in)
    timer = Timer(work)
    try:
        if args.shapes:
            shapes.run(args, work, sys.modules[__name__])
            return 0
        if args.knobs:
            knobs(work, args)
        if args.kestrune or args.wine:
            plan = [(kind, size, True) for size in sizes for kind in args.movies.split(',')]
            if args.large and args.kestrune:
                plan.append(('1080p', LARGE_MB, False))
            for kind, size, macbinary in plan:
                movie = Movie(work, kind, size, macbinary)
                if args.kestrune:
                    measures = native_measures(movie, args)
                    anchors = ['cp', 'cp+sync+rm']
                    if movie.macbinary:
                        anchors.append('cp+sync+rm .bin')
                    report('%s, data fork %.0f MB' % (movie.name,
                                                      os.path.getsize(movie.data_fork) / 1e6),
                           measure(timer, measures, args), anchors, args, work)
                if args.wine:
                    report('%s under Wine' % movie.name,
                           measure(timer, wine_measures(movie, args), args),
                           ['cmd /c copy', 'cmd /c copy+del', 'cmd /c copy+del, sync',
                            'cmd /c copy .bin'], args, work)
                shutil.rmtree(movie.folder, True)
    finally:
        shutil.rmtree(work, True)
    return 0


if __name__ == '__main__':
    sys.exit(main())
