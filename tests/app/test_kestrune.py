"""End-to-end tests of the kestrune program: real movies made with ffmpeg, taken apart into the
shapes a Macintosh leaves behind, converted by the built executable (natively, or under Wine
for the Windows build) in temporary folders, and judged by ffmpeg.

Run: python3 test_kestrune.py --kestrune PATH [--emulator WINE] [unittest options]
"""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get('KESTRUNE_SOURCE_DIR', os.path.dirname(os.path.dirname(HERE)))
sys.path.insert(0, os.path.join(SOURCE_DIR, 'tools', 'fixtures'))
import macforks  # noqa: E402

KESTRUNE = None
EMULATOR = []
SAMPLES = os.environ.get('KESTRUNE_SAMPLES',
                         os.path.join(os.path.dirname(SOURCE_DIR), 'shared', 'samples'))

BANNER = ('\n\nKestrune - Converter for Macintosh QuickTime files\n'
          'Flattens two-fork Macintosh movies into one self-contained file.\n')


def on_windows():
    return bool(EMULATOR)


def console_text(text):
    """Text as the program writes it to a redirected standard output: a Windows program's
    text-mode stream ends its lines with CR LF."""
    data = text.encode('latin-1')
    return data.replace(b'\n', b'\r\n') if on_windows() else data


def windows_path(path):
    """An absolute path as the Windows program is given it: Wine shows / as drive Z:."""
    return 'Z:' + path.replace('/', '\\') if on_windows() else path


def naive_macbinary_test(data):
    """The four classic tests that take most data forks beginning with a large mdat for a
    MacBinary header."""
    return (len(data) >= 128 and data[0] == 0 and data[1] != 0 and any(data[91:95])
            and any(data[83:91]))


class Sources:
    """Source movies made once for the whole run (ffmpeg is the slow part)."""
    folder = None
    cache = {}

    @classmethod
    def flat(cls, video='qtrle', audio=None, **kwargs):
        key = (video, audio, tuple(sorted(kwargs.items())))
        if key not in cls.cache:
            path = os.path.join(cls.folder, 'source%d.mov' % len(cls.cache))
            macforks.make_source_movie(path, video=video, audio=audio, **kwargs)
            with open(path, 'rb') as f:
                cls.cache[key] = (path, f.read(), macforks.framemd5(path))
        return cls.cache[key]


def two_forks(flat_bytes, shape='mdat0'):
    data, moov = macforks.split_movie(flat_bytes, shape)
    return data, macforks.movie_resource_fork(moov)


class KestruneCase(unittest.TestCase):
    """A temporary folder to run the program in, and the checks of what it leaves."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix='kestrune-e2e-')
        os.mkdir(os.path.join(self.folder, 'sub'))

    def tearDown(self):
        for root, _, files in os.walk(self.folder):
            for name in files:
                path = os.path.join(root, name)
                if shutil.which('chattr'):
                    subprocess.run(['chattr', '-i', path], stderr=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, check=False)
                os.chmod(path, 0o644)
        shutil.rmtree(self.folder)

    # -- helpers ----------------------------------------------------------------------------

    def path(self, name):
        return os.path.join(self.folder, name)

    def write(self, name, data):
        with open(self.path(name), 'wb') as f:
            f.write(data)

    def read(self, name):
        with open(self.path(name), 'rb') as f:
            return f.read()

    def sample(self, name):
        """The bytes of one of the real sample movies; skips the test where they are absent."""
        path = os.path.join(SAMPLES, name)
        if not os.path.exists(path):
            self.skipTest('the sample movies are not at %s' % SAMPLES)
        with open(path, 'rb') as f:
            return f.read()

    def files(self):
        found = {}
        for root, _, names in os.walk(self.folder):
            for name in names:
                rel = os.path.relpath(os.path.join(root, name), self.folder).replace(os.sep, '/')
                with open(os.path.join(root, name), 'rb') as f:
                    found[rel] = f.read()
        return found

    def run_kestrune(self, *args):
        env = dict(os.environ, WINEDEBUG='-all')
        return subprocess.run(EMULATOR + [KESTRUNE] + list(args), cwd=self.folder, env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)

    def assert_converted(self, argument, output, frames):
        """Runs the program on argument and expects exactly the flattened output left, and
        the source's frames in it."""
        proc = self.run_kestrune(argument)
        self.assertEqual(proc.stdout, console_text(BANNER + 'Handling file %s.' % argument))
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(proc.stderr, b'')
        self.assertEqual(sorted(self.files()), [output])
        self.assertEqual(macforks.framemd5(self.path(output)), frames)
        self.assertEqual(macforks.ffprobe_errors(self.path(output)), '')

    def assert_failed(self, argument, reason, files_after):
        """Runs the program on argument, expects a failure that says why, and exactly the files
        given (name -> contents) left on disk."""
        proc = self.run_kestrune(argument)
        self.assertEqual(proc.stdout, console_text(
            BANNER + 'Handling file %s.Error handling file %s.' % (argument, argument)))
        self.assertEqual(proc.returncode, 2)
        err = proc.stderr.decode('latin-1')
        self.assertTrue(err.startswith('kestrune: ') and err.count('\n') == 1, err)
        self.assertIn(reason, err)
        self.assertEqual(self.files(), files_after)



class KestruneTest(KestruneCase):
    # -- conversions ------------------------------------------------------------------------

    def test_two_file_movie(self):
        _, flat, frames = Sources.flat('qtrle', 'adpcm_ima_qt')
        data, res = two_forks(flat)
        macforks.write_two_file(self.folder, 'clip.mov', data, res)
        self.assert_converted('clip.mov', 'clip.mov', frames)

    def test_two_file_movie_in_upper_case(self):
        # As old DOS disks name them: the companion formed is CLIP.qtr, the one on disk CLIP.QTR,
        # which the toolbox takes and which goes after the conversion like any companion.
        _, flat, frames = Sources.flat('qtrle')
        data, res = two_forks(flat)
        self.write('CLIP.MOV', data)
        self.write('CLIP.QTR', res)
        self.assert_converted('CLIP.MOV', 'CLIP.mov', frames)

    def test_macbinary_movies_by_name(self):
        _, flat, frames = Sources.flat('cinepak', 'pcm_s16be')
        data, res = two_forks(flat)
        absolute = windows_path(self.path('sub/abs.bin'))
        cases = [
            ('clip.bin', 'clip.mov', 2),
            ('clip.mov', 'clip.mov', 1),   # MacBinary I, named like the output
            ('sub/clip.bin', 'sub/clip.mov', 2),
            (absolute, 'sub/abs.mov', 2),
            ('CLIP.BIN', 'CLIP.mov', 2),
            ('my old clip.bin', 'my old clip.mov', 2),
            ('clip', 'clip.mov', 2),
        ]
        for argument, output, version in cases:
            with self.subTest(argument=argument):
                on_disk = self.path('sub/abs.bin') if argument == absolute else self.path(argument)
                with open(on_disk, 'wb') as f:
                    f.write(macforks.macbinary('Clip', data, res, version=version))
                self.assert_converted(argument, output, frames)
                os.remove(self.path(output))

    def test_already_flat_movie_without_companion(self):
        _, flat, frames = Sources.flat('smc')
        self.write('flat.mov', flat)
        self.assert_converted('flat.mov', 'flat.mov', frames)

    def test_data_fork_that_looks_like_naive_macbinary(self):
        # A data fork that is one large mdat with the media right behind its header: the
        # classic four tests take it for MacBinary, and unpacking it would destroy it.
        _, flat, frames = Sources.flat('mjpeg', size=(320, 240))
        bare, moov = macforks.split_movie(flat, 'bare')
        moov = macforks.rewrite_moov(moov, macforks._shift_chunk_offsets(-8))
        data = struct.pack('>I4s', 8 + len(bare), b'mdat') + bare
        self.assertTrue(naive_macbinary_test(data), 'the fixture must fool the classic tests')
        macforks.write_two_file(self.folder, 'clip.mov', data, macforks.movie_resource_fork(moov))
        self.assert_converted('clip.mov', 'clip.mov', frames)

    def test_real_sample_unpacked_from_macbinary(self):
        flat = self.sample('Demo House.mov')
        atoms = macforks.top_level_atoms(flat)
        moov = [a for a in atoms if a.type == 'moov'][0]
        data = b''.join(a.whole(flat) for a in atoms if a.type != 'moov')
        if moov is not atoms[-1]:
            self.skipTest('Demo House.mov does not end with its movie atom')
        res = macforks.movie_resource_fork(moov.whole(flat))
        self.write('Demo House.bin', macforks.macbinary('Demo House', data, res))
        self.assert_converted('Demo House.bin', 'Demo House.mov',
                              macforks.framemd5(os.path.join(SAMPLES, 'Demo House.mov')))

    # -- failures: every byte of the user's data stays on disk -------------------------------

    def test_no_movie_keeps_the_data_fork(self):
        _, flat, _ = Sources.flat('qtrle')
        data, _ = two_forks(flat)
        self.write('clip.mov', data)
        self.assert_failed('clip.mov', 'clip.bak', {'clip.bak': data})

    def test_no_movie_from_macbinary_keeps_both_forks(self):
        _, flat, _ = Sources.flat('qtrle')
        data, _ = two_forks(flat)
        junk_fork = macforks.resource_fork([(b'STR#', 128, None, b'\x00\x00')])
        self.write('clip.bin', macforks.macbinary('Clip', data, junk_fork))
        self.assert_failed('clip.bin', 'clip.bak', {'clip.bak': data, 'clip.qtr': junk_fork})

    def test_real_data_fork_without_its_resource_fork(self):
        data = self.sample('Titanic (data fork only).mov')
        self.write('Titanic.mov', data)
        self.assert_failed('Titanic.mov', 'Titanic.bak', {'Titanic.bak': data})

    def test_older_backup_in_the_way(self):
        _, flat, _ = Sources.flat('qtrle')
        data, res = two_forks(flat)
        movie = macforks.macbinary('Clip', data, res)
        self.write('clip.bin', movie)
        self.write('clip.bak', b'an older backup')
        self.assert_failed('clip.bin', 'clip.bak already exists; it may hold the data fork of an earlier run, which can be '
                           'renamed back to clip.mov; move it away and try again',
                           {'clip.bin': movie, 'clip.bak': b'an older backup'})

    def test_missing_file(self):
        self.assert_failed('clip.mov', 'clip.mov cannot be opened', {})

    def test_read_only_file(self):
        _, flat, _ = Sources.flat('qtrle')
        data, res = two_forks(flat)
        movie = macforks.macbinary('Clip', data, res)
        self.write('clip.bin', movie)
        os.chmod(self.path('clip.bin'), 0o444)
        if os.geteuid() == 0:
            # root writes to read-only files; an immutable file refuses root too.
            if not shutil.which('chattr') or subprocess.run(
                    ['chattr', '+i', self.path('clip.bin')], stderr=subprocess.DEVNULL,
                    check=False).returncode != 0:
                self.skipTest('running as root and the file system cannot make a file immutable')
        self.assert_failed('clip.bin', 'clip.bin cannot be opened for reading and writing',
                           {'clip.bin': movie})


def configure():
    """Takes the program and emulator from the command line; returns the other arguments."""
    global KESTRUNE, EMULATOR
    parser = argparse.ArgumentParser()
    parser.add_argument('--kestrune', required=True)
    parser.add_argument('--emulator', default='')
    args, rest = parser.parse_known_args()
    KESTRUNE = os.path.abspath(args.kestrune)
    EMULATOR = [args.emulator] if args.emulator else []
    return rest


def main():
    rest = configure()
    with tempfile.TemporaryDirectory(prefix='kestrune-e2e-sources-') as sources:
        Sources.folder = sources
        unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == '__main__':
    main()
