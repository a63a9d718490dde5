#!/usr/bin/env python3
"""Benchmark of disk images (not a test): makes an HFS image of about 600 MB holding many
two-fork movies (a CD-ROM's worth), then times `kestrune image` (every movie flattened beside it,
synced) beside `cp` of the image and `cp && sync` of it, as medians of interleaved rounds with
their spread, and the peak memory of each.

  tools/bench/images.py --kestrune build-release/kestrune [--size-mb 600] [--rounds 3]
                        [--container raw-cd|udif-zlib]

With --container the image is first wrapped as a CD-ROM rip in raw sectors (disc.cue and
disc.bin, MODE1/2352) or as a UDIF image of zlib chunks (disc.dmg), and cp copies that file.

Goals: within 1.2x of cp, peak memory under 32 MiB whatever the image's size. Needs hfsutils and
ffmpeg. Works in a folder under $TMPDIR (or /tmp) and deletes it afterwards.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                'fixtures'))
import disk_containers  # noqa: E402
import macforks  # noqa: E402


def timed(command, cwd, stats):
    proc = subprocess.run(['/usr/bin/time', '-f', '%e %M', '-o', stats] + command, cwd=cwd,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if proc.returncode != 0:
        raise RuntimeError('%s failed: %s' % (command[0], proc.stderr.decode(errors='replace')))
    with open(stats) as f:
        seconds, peak = f.read().split()[-2:]
    return float(seconds), int(peak)


# A frame of the image's movie: 320x240 raw RGB, and a fifteenth of a second of 22,050 Hz sound.
FRAME_BYTES = 320 * 240 * 3 + 22050 * 2 // 15


def make_image(work, size_mb, movies=None):
    """An HFS image of about size_mb: copies of one raw-video movie with sound (of 60 frames, or
    as long as `movies` of them fill the image), as MacBinary files put in with hcopy -m, in a
    few folders. Returns the image and the count of movies."""
    frames = 60 if movies is None else max(1, size_mb * (1 << 20) // movies // FRAME_BYTES)
    source = os.path.join(work, 'source.mov')
    macforks.make_source_movie(source, video='rawvideo', audio='pcm_s16be', frames=frames,
                               size=(320, 240), rate=15)
    with open(source, 'rb') as f:
        data, res = macforks.split_movie(f.read(), 'mdat0')
    binary = os.path.join(work, 'movie.bin')
    with open(binary, 'wb') as f:
        f.write(macforks.macbinary('Clip', data, macforks.movie_resource_fork(res)))
    count = movies or max(1, size_mb * (1 << 20) // len(data))
    image = os.path.join(work, 'Clips.hfs')
    with open(image, 'wb') as f:
        f.truncate(int(count * len(data) * 1.05) + (8 << 20))
    env = dict(os.environ, HOME=work)
    run = lambda *a: subprocess.run(list(a), check=True, env=env, stdout=subprocess.DEVNULL)
    run('hformat', '-l', 'Clips', image)
    for folder in range(4):
        run('hmkdir', ':Disc %d' % folder)
    for i in range(count):
        run('hcopy', '-m', binary, ':Disc %d:Clip %03d' % (i % 4, i))
    run('humount')
    os.remove(binary)
    os.remove(source)
    return image, count


def wrap(image, container):
    """The image as the container holds it: the file to convert and the one cp copies."""
    work = os.path.dirname(image)
    with open(image, 'rb') as f:
        disk = f.read()
    disk += bytes(-len(disk) % disk_containers.USER_DATA)
    os.remove(image)
    if container == 'raw-cd':
        with open(os.path.join(work, 'Clips.bin'), 'wb') as f:
            f.write(disk_containers.raw_sectors(disk, 1))
        with open(os.path.join(work, 'Clips.cue'), 'w') as f:
            f.write('FILE "Clips.bin" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n')
        return os.path.join(work, 'Clips.cue'), os.path.join(work, 'Clips.bin')
    with open(os.path.join(work, 'Clips.dmg'), 'wb') as f:
        f.write(disk_containers.udif(disk, ['zlib'], chunk_sectors=2048, partitions=1))
    return os.path.join(work, 'Clips.dmg'), os.path.join(work, 'Clips.dmg')


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--kestrune', required=True)
    parser.add_argument('--size-mb', type=int, default=600)
    parser.add_argument('--rounds', type=int, default=3)
    parser.add_argument('--container', choices=('raw-cd', 'udif-zlib'))
    args = parser.parse_args()
    kestrune = os.path.abspath(args.kestrune)
    work = tempfile.mkdtemp(prefix='kestrune-bench-images-')
    try:
        image, count = make_image(work, args.size_mb)
        copied = image
        if args.container:
            image, copied = wrap(image, args.container)
        size = os.path.getsize(copied)
        stats = os.path.join(work, 'time.txt')
        copy = os.path.join(work, 'copy.hfs')
        results = {'kestrune': [], 'cp': [], 'cp + sync': []}
        peaks = {name: 0 for name in results}
        for _ in range(args.rounds):
            for name, command in (('cp', ['cp', copied, copy]),
                                  ('cp + sync', ['sh', '-c', 'cp "$0" "$1" && sync "$1"', copied,
                                                 copy]),
                                  ('kestrune', [kestrune, os.path.basename(image)])):
                seconds, peak = timed(command, work, stats)
                results[name].append(seconds)
                peaks[name] = max(peaks[name], peak)
                if os.path.exists(copy):
                    os.remove(copy)
                shutil.rmtree(os.path.join(work, 'Clips'), ignore_errors=True)
        print('%s of %d MB, %d movies, %d interleaved rounds' %
              (args.container or 'HFS image', size >> 20, count, args.rounds))
        print('%-10s %9s %9s %9s %12s' % ('', 'median s', 'spread s', '/ cp', 'peak MiB'))
        base = statistics.median(results['cp'])
        for name, times in results.items():
            median = statistics.median(times)
            # A compressed image may copy faster than the clock shows.
            ratio = '%9.2f' % (median / base) if base > 0 else '%9s' % '-'
            print('%-10s %9.2f %9.2f %s %12.1f' % (name, median, max(times) - min(times), ratio,
                                                   peaks[name] / 1024))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
