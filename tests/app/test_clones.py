"""End-to-end tests of block sharing: on an XFS volume made with reflink=1 and on a Btrfs volume,
each loop-mounted (as root, on Linux), the flattened movie shares the media's blocks with its
source instead of copying them, and holds byte for byte what a conversion on a file system that
copies gives. Skipped with the reason where no such volume can be mounted, and for the Windows
build.

Run: python3 test_clones.py --kestrune PATH [--emulator WINE] [unittest options]
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import test_kestrune as e2e  # noqa: E402
from test_kestrune import Sources, macforks, two_forks  # noqa: E402

import hfsplus_writer  # noqa: E402  (tools/fixtures, on the path through test_kestrune)

BLOCK = 4096


class Volume:
    """A loop-mounted volume of the whole run, or the reason there is none."""

    def __init__(self, kind, make):
        self.kind, self.make = kind, make
        self.mount = self.image = self.reason = None

    def set_up(self):
        if e2e.EMULATOR:
            self.reason = 'the Windows build copies every byte'
            return
        if not sys.platform.startswith('linux') or os.geteuid() != 0:
            self.reason = 'mounting a loop device needs root on Linux'
            return
        for tool in (self.make[0], 'mount', 'umount', 'filefrag'):
            if not shutil.which(tool):
                self.reason = '%s is not installed' % tool
                return
        folder = tempfile.mkdtemp(prefix='kestrune-%s-' % self.kind)
        self.image = os.path.join(folder, 'volume.img')
        with open(self.image, 'wb') as f:
            f.truncate(512 << 20)  # the smallest XFS volume mkfs.xfs makes is 300 MB
        mount = os.path.join(folder, 'mnt')
        os.mkdir(mount)
        for command in (self.make + [self.image], ['mount', '-o', 'loop', self.image, mount]):
            proc = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            if proc.returncode != 0:
                self.reason = '%s failed: %s' % (' '.join(command[:3]),
                                                 proc.stdout.decode(errors='replace').strip())
                shutil.rmtree(folder)
                self.image = None
                return
        self.mount = mount

    def tear_down(self):
        if self.mount:
            subprocess.run(['umount', self.mount], check=False)
        if self.image:
            shutil.rmtree(os.path.dirname(self.image), ignore_errors=True)


VOLUMES = [Volume('xfs', ['mkfs.xfs', '-q', '-m', 'reflink=1']),
           Volume('btrfs', ['mkfs.btrfs', '-q'])]


def setUpModule():
    for volume in VOLUMES:
        volume.set_up()


def tearDownModule():
    for volume in VOLUMES:
        volume.tear_down()


def shared_bytes(path):
    """Bytes of the file in extents that share their blocks with another file (filefrag -v)."""
    out = subprocess.run(['filefrag', '-v', '-b%d' % BLOCK, path], check=True,
                         stdout=subprocess.PIPE).stdout.decode()
    total = 0
    for line in out.splitlines():
        # "   0:        0..    2559:         24..      2583:   2560:             last,shared,eof"
        match = re.match(r'\s*\d+:\s*\d+\.\.\s*\d+:\s*\d+\.\.\s*\d+:\s*(\d+):.*\bshared\b', line)
        if match:
            total += int(match.group(1)) * BLOCK
    return total


def used_bytes(folder):
    subprocess.run(['sync'], check=True)
    info = os.statvfs(folder)
    return (info.f_blocks - info.f_bfree) * info.f_frsize


class ClonesCase(e2e.KestruneCase):
    """Each test converts in a folder of the volume (self.folder) and, for the copied output to
    compare with, in the usual temporary folder (self.copied)."""
    volume = None

    def setUp(self):
        if not self.volume.mount:
            self.skipTest('%s: %s' % (self.volume.kind, self.volume.reason))
        super().setUp()
        self.copied = self.folder
        self.folder = tempfile.mkdtemp(prefix='kestrune-e2e-', dir=self.volume.mount)
        os.mkdir(os.path.join(self.folder, 'sub'))

    def tearDown(self):
        super().tearDown()
        shutil.rmtree(self.copied, ignore_errors=True)

    def movie(self):
        """Raw 320x240 frames with sound between them: a few MB of media in many chunks."""
        _, flat, frames = Sources.flat('rawvideo', 'pcm_s16be', frames=40, size=(320, 240),
                                       rate=15)
        data, res = two_forks(flat)
        return data, res, frames

    def convert_in(self, folder, argument):
        proc = subprocess.run([e2e.KESTRUNE, argument], cwd=folder, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=300)
        self.assertEqual(proc.returncode, 0, proc.stderr)

    def both(self, name, data):
        for folder in (self.folder, self.copied):
            with open(os.path.join(folder, name), 'wb') as f:
                f.write(data)

    def read_in(self, folder, name):
        with open(os.path.join(folder, name), 'rb') as f:
            return f.read()

    def test_a_two_file_conversion_shares_the_media_blocks_of_the_data_fork(self):
        data, res, frames = self.movie()
        self.both('clip.mov', data)
        self.both('clip.qtr', res)
        # A second name for the data fork outside the movie's folder keeps its blocks after the
        # conversion removes it, so that the sharing can be seen.
        held = os.path.join(self.volume.mount, 'held-%s' % os.path.basename(self.folder))
        os.link(self.path('clip.mov'), held)
        try:
            before = used_bytes(self.folder)
            self.convert_in(self.folder, 'clip.mov')
            self.convert_in(self.copied, 'clip.mov')
            grown = used_bytes(self.folder) - before
            output = self.read('clip.mov')
            self.assertEqual(output, self.read_in(self.copied, 'clip.mov'))
            self.assertEqual(macforks.framemd5(self.path('clip.mov')), frames)
            # Every whole block of media is shared; only the head's and the tail's are new.
            self.assertGreaterEqual(shared_bytes(self.path('clip.mov')), len(data) - 3 * BLOCK)
            self.assertLess(grown, len(output) // 4)
        finally:
            os.remove(held)

    def test_the_movies_of_a_disk_image_share_its_blocks(self):
        for tool in ('hformat', 'hcopy'):
            if not shutil.which(tool):
                self.skipTest('hfsutils are not installed')
        data, res, frames = self.movie()
        image = os.path.join(self.copied, 'Clips.hfs')
        with open(image, 'wb') as f:
            f.truncate(len(data) * 2 + (4 << 20))
        env = dict(os.environ, HOME=self.copied)
        binary = os.path.join(self.copied, 'clip.bin')
        with open(binary, 'wb') as f:
            f.write(macforks.macbinary('Clip', data, res))
        for command in (['hformat', '-l', 'Clips', image], ['hcopy', '-m', binary, ':Clip'],
                        ['humount']):
            subprocess.run(command, check=True, env=env, stdout=subprocess.DEVNULL)
        os.remove(binary)
        for leftover in ('.hcwd',):
            if os.path.exists(os.path.join(self.copied, leftover)):
                os.remove(os.path.join(self.copied, leftover))
        shutil.copyfile(image, self.path('Clips.hfs'))
        before = used_bytes(self.folder)
        self.convert_in(self.folder, 'Clips.hfs')
        self.convert_in(self.copied, 'Clips.hfs')
        output = os.path.join('Clips', 'Clip.mov')
        self.assertEqual(self.read(output), self.read_in(self.copied, output))
        self.assertEqual(macforks.framemd5(self.path(output)), frames)
        self.assertGreaterEqual(shared_bytes(self.path(output)), len(data) - 3 * BLOCK)
        self.assertLess(used_bytes(self.folder) - before, len(data) // 4)

    def empty_both(self):
        for folder in (self.folder, self.copied):
            for left in os.listdir(folder):
                if left == 'sub':
                    continue
                if os.path.isdir(os.path.join(folder, left)):
                    shutil.rmtree(os.path.join(folder, left))
                else:
                    os.remove(os.path.join(folder, left))

    def test_every_other_shape_gives_what_a_copy_gives(self):
        data, res, frames = self.movie()
        shapes = {
            'clip.bin': macforks.macbinary('Clip', data, res),
            'clip.as': macforks.apple_single([(macforks.FINDER_INFO, macforks.finder_info()),
                                              (macforks.RESOURCE_FORK, res),
                                              (macforks.DATA_FORK, data)]),
        }
        if shutil.which('binhex'):
            # Decoded, so nothing can be shared: only the bytes can be judged.
            binary = os.path.join(self.copied, 'for-binhex.bin')
            with open(binary, 'wb') as f:
                f.write(macforks.macbinary('Clip', data, res))
            shapes['clip.hqx'] = subprocess.run(['binhex', binary], stdout=subprocess.PIPE,
                                                check=True).stdout
            os.remove(binary)
        for name, content in shapes.items():
            with self.subTest(shape=name):
                self.empty_both()
                self.both(name, content)
                self.convert_in(self.folder, name)
                self.convert_in(self.copied, name)
                self.assertEqual(self.read('clip.mov'), self.read_in(self.copied, 'clip.mov'))
                self.assertEqual(macforks.framemd5(self.path('clip.mov')), frames)

    def test_every_shape_that_holds_its_data_fork_verbatim_shares_its_blocks(self):
        # The files of each shape, the one converted first and holding the data fork, and the
        # output. A second name for that file outside the folder keeps its blocks when the
        # conversion removes it, so that the sharing can be seen.
        data, res, frames = self.movie()
        plus = hfsplus_writer.hfsplus_volume([hfsplus_writer.File(('Movies',), 'clip', data, res)],
                                             volume_name='Clips', block_size=BLOCK)
        shapes = [
            ('sidecar', [('clip.mov', data), ('._clip.mov', macforks.apple_double(res))],
             'clip.mov'),
            ('MacBinary', [('clip.bin', macforks.macbinary('Clip', data, res))], 'clip.mov'),
            ('AppleSingle', [('clip.as', macforks.apple_single(
                [(macforks.FINDER_INFO, macforks.finder_info()), (macforks.RESOURCE_FORK, res),
                 (macforks.DATA_FORK, data)]))], 'clip.mov'),
            ('HFS+ image of 4 KiB blocks', [('Clips.img', plus)],
             os.path.join('Clips', 'Movies', 'clip.mov')),
        ]
        for shape, files, output in shapes:
            with self.subTest(shape=shape):
                self.empty_both()
                for name, content in files:
                    self.both(name, content)
                held = os.path.join(self.volume.mount, 'held-%s' % os.path.basename(self.folder))
                os.link(self.path(files[0][0]), held)
                try:
                    self.convert_in(self.folder, files[0][0])
                    self.convert_in(self.copied, files[0][0])
                    self.assertEqual(self.read(output), self.read_in(self.copied, output))
                    self.assertEqual(macforks.framemd5(self.path(output)), frames)
                    self.assertGreaterEqual(shared_bytes(self.path(output)),
                                            len(data) - 3 * BLOCK)
                finally:
                    os.remove(held)


class XfsTest(ClonesCase):
    volume = VOLUMES[0]


class BtrfsTest(ClonesCase):
    volume = VOLUMES[1]


# The shared case itself is no test.
del ClonesCase


def main():
    rest = e2e.configure()
    with tempfile.TemporaryDirectory(prefix='kestrune-e2e-sources-') as sources:
        Sources.folder = sources
        unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == '__main__':
    main()
