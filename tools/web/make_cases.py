#!/usr/bin/env python3
"""Makes the inputs of the page's tests (tests/web), one folder a case, with the shape makers
of the benchmark and the fixtures (tools/bench, tools/fixtures), and each case's outputs from
the native program (`kestrune -o native CASE/input`; the lone data fork's rebuild too), which the page's must equal byte for byte.

    tools/web/make_cases.py --kestrune build/kestrune --out build-web/cases [--size-mb 1]
    tools/web/make_cases.py --macbinary-only --size-mb 1000 --out build-web/bench   (make bench-web)

The cases: macbinary, binhex, applesingle, pair (clip.mov + clip.qtr), sidecar (clip.mov +
._clip.mov), image (an HFS image of three movies), udif (the same image in a UDIF of zlib
chunks), folder (a folder as a Macintosh zip leaves it: a movie in a subfolder whose resource
fork lies in __MACOSX, and a MacBinary file), clash (clip.bin and clip.hqx, whose outputs
would take one name), lone (a data fork without its resource fork), cut (a MacBinary file cut
short) and
archive (a zip made on a Macintosh, once more under a name that does not say so).
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'fixtures'))
sys.path.insert(0, os.path.join(HERE, '..', 'bench'))
import images  # noqa: E402
import macforks  # noqa: E402
import run as bench  # noqa: E402
import shapes  # noqa: E402


def copy(source, case, name):
    path = os.path.join(case, 'input', name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    shutil.copyfile(source, path)
    return path


def make_cases(out, size_mb, kestrune):
    work = tempfile.mkdtemp(prefix='kestrune-web-cases-')
    try:
        # The benchmark's masters of every shape, from one movie of size_mb.
        made = shapes.Shapes(work, size_mb, 3, 3, bench)
        case = lambda name: os.path.join(out, name)
        copy(made.macbinary, case('macbinary'), 'clip.bin')
        copy(made.binhex, case('binhex'), 'clip.hqx')
        copy(made.apple_single, case('applesingle'), 'clip.as')
        copy(made.data_fork, case('pair'), 'clip.mov')
        copy(made.companion, case('pair'), 'clip.qtr')
        copy(made.data_fork, case('sidecar'), 'clip.mov')
        copy(made.sidecar, case('sidecar'), '._clip.mov')
        copy(made.image, case('image'), 'Clips.hfs')
        dmg, _ = images.wrap(made.image, 'udif-zlib')
        copy(dmg, case('udif'), 'Clips.dmg')
        copy(made.data_fork, case('folder'), 'Holiday/Trip/clip.mov')
        copy(made.sidecar, case('folder'), 'Holiday/__MACOSX/Trip/._clip.mov')
        copy(made.macbinary, case('folder'), 'Holiday/Beach/beach.bin')
        copy(made.macbinary, case('clash'), 'clip.bin')
        copy(made.binhex, case('clash'), 'clip.hqx')
        copy(made.data_fork, case('lone'), 'clip.mov')
        cut = copy(made.macbinary, case('cut'), 'clip.bin')
        with open(cut, 'r+b') as f:
            f.truncate(os.path.getsize(cut) // 2)
        archive = os.path.join(case('archive'), 'input', 'Clips.zip')
        os.makedirs(os.path.dirname(archive), exist_ok=True)
        with zipfile.ZipFile(archive, 'w') as z:
            z.write(made.data_fork, 'Clips/clip.mov')
            z.write(made.sidecar, 'Clips/__MACOSX/._clip.mov')
        # The same archive under a name that does not say so: known by its bytes.
        shutil.copyfile(archive, os.path.join(case('archive'), 'input', 'Clips backup'))
    finally:
        shutil.rmtree(work)
    for name in sorted(os.listdir(out)):
        native = os.path.join(out, name, 'native')
        os.makedirs(native)
        # The lone data fork and the archive fail natively too (no unar for the page's tests).
        subprocess.run([kestrune, '-q', '-o', native, os.path.join(out, name, 'input')],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       env=dict(os.environ, PATH='/nonexistent'))
    # The lone data fork rebuilt like the MacBinary file's movie, as the page's form asks.
    rebuilt = os.path.join(out, 'lone', 'rebuilt')
    os.makedirs(rebuilt)
    shutil.copyfile(os.path.join(out, 'lone', 'input', 'clip.mov'), os.path.join(rebuilt, 'clip.mov'))
    subprocess.run([kestrune, '--rebuild', '--like', os.path.join(out, 'macbinary', 'native', 'clip.mov'),
                    os.path.join(rebuilt, 'clip.mov')], check=True, stderr=subprocess.DEVNULL)
    os.remove(os.path.join(rebuilt, 'clip.bak'))


def make_macbinary(out, size_mb):
    work = tempfile.mkdtemp(prefix='kestrune-web-bench-')
    try:
        flat = os.path.join(work, 'flat.mov')
        bench.make_flat(flat, 'small', size_mb)
        data_fork, companion = os.path.join(work, 'clip.mov'), os.path.join(work, 'clip.qtr')
        bench.split(flat, data_fork, companion)
        os.remove(flat)
        bench.make_macbinary(data_fork, companion, os.path.join(out, 'clip.bin'))
    finally:
        shutil.rmtree(work)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    p.add_argument('--out', required=True)
    p.add_argument('--kestrune')
    p.add_argument('--size-mb', type=int, default=1)
    p.add_argument('--macbinary-only', action='store_true')
    args = p.parse_args()
    shutil.rmtree(args.out, ignore_errors=True)
    os.makedirs(args.out)
    if args.macbinary_only:
        make_macbinary(args.out, args.size_mb)
    else:
        make_cases(args.out, args.size_mb, os.path.abspath(args.kestrune))


if __name__ == '__main__':
    main()
