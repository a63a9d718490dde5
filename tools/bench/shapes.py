"""The benchmark of every shape a movie arrives in (run.py --shapes; not a test).

One movie made by ffmpeg (320x240 raw frames with 22,050 Hz sound between them, ~1 GB by
default) is put into each shape by the fixture makers, and each conversion is timed beside
cp + sync + rm of its input's bytes (the floor of a conversion: copy the bytes, make them
durable, remove the source; cp --reflink=never, so that it copies on file systems that share
blocks too):

  two-file    clip.mov + clip.qtr
  sidecar     clip.mov + ._clip.mov (AppleDouble)
  MacBinary   clip.bin
  AppleSingle clip.as (Finder info, resource fork, then the data fork, at an odd offset)
  BinHex      clip.hqx (macutils' binhex of the MacBinary file)
  image       an HFS image of many movies (100 by default, ~1 GB), which is only read: beside
              cp + sync of the image (the bytes of its movies and little more); with
              --image-format hfsplus instead a bare HFS+ volume of 4 KiB blocks holding the
              one movie (made by our writer), whose forks lie in it as they are

Every program runs once a round in a rotating order, each on a fresh copy of its input made
beforehand and synced (untimed); the whole process is timed, and its peak memory is wait4's
maxrss. A ratio is the median of the ratios within a round: to the shape's own anchor, and to
the two-file conversion of the same round. Beside the times go the bytes each program read and
wrote (rchar and wchar), what it read over the size of its input (a disk image's movies are
read once: under 1 for the image, whose free space and catalogue are not its movies'; a BinHex
file is read twice, to check it and to decode it into the output) and, for a conversion, what
it wrote over the size of its output. --only times some of the
shapes (the two-file shape always, as every ratio to it needs it). Every output is checked with
ffprobe. With --wine
the Windows build runs under Wine beside cmd's copy and del of its input (and cmd's copy of the
image), which sync nothing; every figure there holds Wine's start.
"""

import os
import shutil
import statistics
import struct
import subprocess

import hfsplus_writer
import images
import macforks

COPY_BLOCK = 8 << 20

SHAPES = ('two-file', 'sidecar', 'MacBinary', 'AppleSingle', 'BinHex')


def copying_cp():
    """cp that copies every byte: GNU cp shares the blocks where the file system can (XFS,
    Btrfs) unless told not to, and a clone is no floor for a conversion that may copy."""
    help_text = subprocess.run(['cp', '--help'], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL).stdout
    return 'cp --reflink=never' if b'--reflink' in help_text else 'cp'


def write_apple_single(data_fork, resource_fork, path):
    """AppleSingle of the two forks, streamed: real name, Finder info and the resource fork, then
    the data fork, as the format's writers of the time put it (so the data fork starts at an
    offset that is no multiple of anything)."""
    with open(resource_fork, 'rb') as f:
        resource = f.read()
    head = [(macforks.REAL_NAME, b'Clip'), (macforks.FINDER_INFO, macforks.finder_info()),
            (macforks.RESOURCE_FORK, resource)]
    data_length = os.path.getsize(data_fork)
    offset = 26 + 12 * (len(head) + 1)
    table, body = b'', b''
    for eid, payload in head:
        table += struct.pack('>III', eid, offset + len(body), len(payload))
        body += payload
    table += struct.pack('>III', macforks.DATA_FORK, offset + len(body), data_length)
    with open(path, 'wb') as out:
        out.write(struct.pack('>II16sH', macforks.APPLE_SINGLE_MAGIC, 2 << 16, bytes(16),
                              len(head) + 1) + table + body)
        with open(data_fork, 'rb') as f:
            shutil.copyfileobj(f, out, COPY_BLOCK)
    return offset + len(body)


class Shapes:
    """The masters of every shape, made once; each round works on fresh copies in `run`."""

    def __init__(self, work, size_mb, image_mb, image_movies, bench, image_format='hfs'):
        self.folder = os.path.join(work, 'shapes')
        self.run = os.path.join(work, 'run')
        os.makedirs(self.folder)
        os.makedirs(self.run)
        m = lambda name: os.path.join(self.folder, name)
        flat = m('flat.mov')
        bench.make_flat(flat, 'small', size_mb)
        self.data_fork, self.companion = m('clip.mov'), m('clip.qtr')
        bench.split(flat, self.data_fork, self.companion)
        os.remove(flat)
        with open(self.companion, 'rb') as f:
            resource = f.read()
        self.sidecar = m('._clip.mov')
        with open(self.sidecar, 'wb') as f:
            f.write(macforks.apple_double(resource))
        self.macbinary = m('clip.bin')
        bench.make_macbinary(self.data_fork, self.companion, self.macbinary)
        self.apple_single = m('clip.as')
        self.apple_single_offset = write_apple_single(self.data_fork, self.companion,
                                                      self.apple_single)
        self.binhex = m('clip.hqx')
        with open(self.binhex, 'wb') as out:
            subprocess.run(['binhex', self.macbinary], stdout=out, check=True)
        if image_format == 'hfsplus':
            self.image, self.image_movies = m('Clips.img'), 1
            with open(self.data_fork, 'rb') as f:
                data = f.read()
            volume = hfsplus_writer.hfsplus_volume(
                [hfsplus_writer.File(('Movies',), 'clip', data, resource)], volume_name='Clips',
                block_size=4096)
            del data
            with open(self.image, 'wb') as f:
                f.write(volume)
            del volume
        else:
            self.image, self.image_movies = images.make_image(self.folder, image_mb, image_movies) \
                if image_mb else (None, 0)

    def inputs(self, shape):
        """The master files of a shape (the one given to kestrune first)."""
        return {'two-file': [self.data_fork, self.companion],
                'sidecar': [self.data_fork, self.sidecar],
                'MacBinary': [self.macbinary],
                'AppleSingle': [self.apple_single],
                'BinHex': [self.binhex]}[shape]

    def measures(self, kestrune, bench, wine=None, only=None):
        """(name, anchor name, prepare, command, finish) for each program; with wine (the
        Windows kestrune.exe) that build under Wine, beside cmd's copy and del of the input
        (and cmd's copy of the image), which sync nothing."""
        run = self.run
        at = lambda path: os.path.join(run, os.path.basename(path))
        src, dst = at('src'), at('dst.mov')
        out = at('clip.mov')
        cp = copying_cp()
        win = bench.windows_path
        measures = []
        for shape in SHAPES:
            if only is not None and shape != 'two-file' and shape not in only:
                continue
            inputs = self.inputs(shape)
            anchor = ('copy+del %s' if wine else 'cp+sync+rm %s') % shape

            def prepare_anchor(first=inputs[0]):
                bench.fresh(first, src)

            measures.append((anchor, None, prepare_anchor,
                             ['wine', 'cmd', '/c', 'copy', win(src), win(dst), '&&', 'del',
                              win(src)] if wine else
                             ['sh', '-c', cp + ' "$1" "$2" && sync "$2" && rm "$1"', 'sh', src,
                              dst],
                             lambda: bench.clear(dst)))

            def prepare(inputs=inputs):
                for path in inputs:
                    bench.fresh(path, at(path))

            def finish(inputs=inputs):
                bench.check_movie(out)
                # The archives stay, and so does an AppleDouble file, without its resource fork
                # but with its Finder information.
                left = sorted(set(os.listdir(run)) -
                              {'clip.mov', 'clip.as', 'clip.hqx', '._clip.mov'})
                if left:
                    raise RuntimeError('the conversion left %s' % left)
                size = os.path.getsize(out)
                bench.clear(out, *(at(path) for path in inputs))
                return size

            measures.append(('kestrune ' + shape, anchor, prepare,
                             ['wine', wine, win(at(inputs[0]))] if wine else
                             [kestrune, at(inputs[0])], finish))
        if self.image and (only is None or 'image' in only):
            copy = at('copy.hfs')
            folder = os.path.join(os.path.dirname(self.image), 'Clips')

            def finish_image():
                written = [os.path.join(top, name) for top, _, names in os.walk(folder)
                           for name in names]
                if len(written) != self.image_movies:
                    raise RuntimeError('the image gave %d movies of %d' %
                                       (len(written), self.image_movies))
                size = sum(os.path.getsize(path) for path in written)
                shutil.rmtree(folder)
                return size

            anchor = 'copy image' if wine else 'cp+sync image'
            measures.append((anchor, None, lambda: bench.clear(copy),
                             ['wine', 'cmd', '/c', 'copy', win(self.image), win(copy)] if wine else
                             ['sh', '-c', cp + ' "$1" "$2" && sync "$2"', 'sh', self.image, copy],
                             lambda: bench.clear(copy)))
            measures.append(('kestrune image', anchor,
                             lambda: shutil.rmtree(folder, ignore_errors=True),
                             ['wine', wine, win(self.image)] if wine else
                             [kestrune, self.image], finish_image))
        return measures


def spread(values):
    return '%.2f-%.2f' % (min(values), max(values))


def ratio(values, base):
    ratios = [v / b for v, b in zip(values, base) if b > 0]
    return '%.3f (%s)' % (statistics.median(ratios), '%.3f-%.3f' % (min(ratios), max(ratios)))


def written_over_output(runs):
    """The median of what a conversion wrote over the size of its output, or ''."""
    ratios = [r.written / r.output for r in runs if r.written is not None and r.output]
    return '%.3f' % statistics.median(ratios) if ratios else ''


def read_over_input(runs, size):
    """The median of what a program read over the size of its input, or ''."""
    ratios = [r.read / size for r in runs if r.read is not None and size]
    return '%.3f' % statistics.median(ratios) if ratios else ''


def report(title, shapes, measures, measured, bench, args, work):
    results, loads = measured
    print()
    print('%s (%d interleaved rounds)' % (title, len(next(iter(results.values())))))
    for line in bench.describe_run(work, loads):
        print(line)
    header = '| %-24s | %8s | %8s | %11s | %25s | %25s | %8s | %7s | %7s | %10s | %10s |' % (
        '', 'input MB', 'median s', 'spread s', 'x its anchor', 'x two-file', 'peak MiB',
        'read MB', 'x input', 'written MB', 'x output')
    print(header)
    print('|' + '|'.join('-' * len(cell) for cell in header.split('|')[1:-1]) + '|')
    two_file = [r.seconds for r in results['kestrune two-file']]
    for name, anchor, _, command, _ in measures:
        runs = results[name]
        seconds = [r.seconds for r in runs]
        shape = name.split(' ', 1)[1]
        size = os.path.getsize(shapes.image if shape == 'image' else shapes.inputs(shape)[0])
        line = '| %-24s | %8.0f | %8.2f | %11s |' % (name, size / 1e6, statistics.median(seconds),
                                                      spread(seconds))
        line += ' %25s |' % (ratio(seconds, [r.seconds for r in results[anchor]]) if anchor else '')
        line += ' %25s |' % (ratio(seconds, two_file) if name.startswith('kestrune') and
                             'image' not in name else '')
        line += ' %8.1f |' % (max(r.peak for r in runs) / 1024.0)
        line += ' %7s | %7s | %10s | %10s |' % (bench.megabytes(r.read for r in runs),
                                                read_over_input(runs, size),
                                                bench.megabytes(r.written for r in runs),
                                                written_over_output(runs))
        print(line)


def run(args, work, bench):
    """bench: the module of run.py, whose fixture makers, timer and checks serve here."""
    only = None
    if args.only:
        only = set(args.only.split(','))
        unknown = only - set(SHAPES) - {'image'}
        if unknown:
            raise SystemExit('--only: no shape %s (%s, image)' % (', '.join(sorted(unknown)),
                                                                ', '.join(SHAPES)))
    shapes = Shapes(work, args.size, args.image_size if only is None or 'image' in only else 0,
                    args.image_movies, bench, args.image_format)
    measures = shapes.measures(args.kestrune, bench, args.wine, only)
    timer = bench.Timer(work)

    def run_one(m):
        _, _, prepare, command, finish = m
        prepare()
        timed = timer.run(command, cwd=shapes.run)
        return timed._replace(output=finish())

    measured = bench.interleaved(measures, args.rounds, run_one, args.loaded, args.repeats)
    movies = shapes.image_movies if shapes.image else 0
    title = 'every shape%s, one movie of %d MB (data fork), %s image of %d movie%s' % (
        ' under Wine' if args.wine else '', os.path.getsize(shapes.data_fork) / 1e6,
        'an HFS+' if args.image_format == 'hfsplus' else 'an HFS', movies,
        '' if movies == 1 else 's')
    report(title, shapes, measures, measured, bench, args, work)
