"""End-to-end tests of the kestrune program: real movies made with ffmpeg, taken apart into the
shapes a Macintosh leaves behind, converted by the built executable (natively, or under Wine
for the Windows build) in temporary folders, and judged by ffmpeg.

Run: python3 test_kestrune.py --kestrune PATH [--emulator WINE] [unittest options]
"""

import argparse
import hashlib
import mmap
import os
import shutil
import signal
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


def routes_of_two(first, second):
    """The ways two inputs in the test's folder reach the program: typed one by one, typed
    together, found by a walk of the folder (also by two workers at once), and typed under
    -o out. Each is its name, the arguments of each of its runs, and the folder its outputs go
    under."""
    return [('one by one', [[first], [second]], ''),
            ('together', [[first, second]], ''),
            ('a walk', [['.']], ''),
            ('a walk by two workers', [['-j', '2', '.']], ''),
            ('-o', [['-o', 'out', first, second]], 'out/'),
            ('-o by two workers', [['-j', '2', '-o', 'out', first, second]], 'out/')]


def console_text(text):
    """Text as the program writes it to a redirected standard output: names in UTF-8, as the
    program works in them everywhere; a Windows program's text-mode stream ends its lines with
    CR LF."""
    data = text.encode('utf-8')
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

    def run_kestrune(self, *args, measure=None, timeout=300):
        """Runs the program in the test's folder; with measure (a path), natively under
        /usr/bin/time, which writes what the run took there."""
        env = dict(os.environ, WINEDEBUG='-all')
        timer = ['/usr/bin/time', '-v', '-o', measure] if measure else []
        return subprocess.run(timer + EMULATOR + [KESTRUNE] + list(args), cwd=self.folder,
                              env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=timeout)

    def assert_converted(self, argument, output, frames, kept=None):
        """Runs the program on argument and expects exactly the flattened output left, and
        the source's frames in it; beside it only the files of kept (name -> contents), as
        they were."""
        proc = self.run_kestrune(argument)
        self.assertEqual(proc.stdout, console_text(BANNER + 'Handling file %s.' % argument))
        self.assertEqual(proc.returncode, 0, proc.stderr)
        # One line tells what became of the user's files: what was written, what removed.
        err = proc.stderr.decode('utf-8', 'replace').replace('\r\n', '\n')
        self.assertTrue(err.startswith('kestrune: wrote ') and err.count('\n') == 1, err)
        self.assertIn(os.path.basename(output), err.split(';')[0])
        found = self.files()
        self.assertEqual(sorted(found), sorted([output] + list(kept or {})))
        for name, data in (kept or {}).items():
            self.assertEqual(found[name], data, name)
        self.assertEqual(macforks.framemd5(self.path(output)), frames)
        self.assertEqual(macforks.ffprobe_errors(self.path(output)), '')

    def assert_failed(self, argument, reason, files_after, measure=None):
        """Runs the program on argument, expects a failure that says why, and exactly the files
        given (name -> contents) left on disk."""
        proc = self.run_kestrune(argument, measure=measure)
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

    def test_names_as_long_as_the_system_takes(self):
        # Our temporary files beside them have short names of their own.
        _, flat, frames = Sources.flat('qtrle')
        data, res = two_forks(flat)
        # 240 bytes with ".mov", and 80 Japanese characters (240 bytes of UTF-8).
        stems = ['c' * 236, '\u30de' * 80]
        for stem in stems:
            with self.subTest(length=len(stem)):
                self.write(stem + '.mov', data)
                self.write(stem + '.qtr', res)
                self.assert_converted(stem + '.mov', stem + '.mov', frames)
                os.remove(self.path(stem + '.mov'))
                self.write(stem + '.bin', macforks.macbinary('Clip', data, res))
                if not on_windows():
                    self.assert_converted(stem + '.bin', stem + '.mov', frames)
                else:
                    # Under Wine a MacBinary input of a name this long is not always taken away
                    # after its movie is written (a known limit there); its movie is right, and
                    # nothing of it is lost.
                    proc = self.run_kestrune(stem + '.bin')
                    self.assertEqual(proc.returncode, 0, proc.stderr)
                    self.assertEqual(macforks.framemd5(self.path(stem + '.mov')), frames)
                    if os.path.exists(self.path(stem + '.bin')):
                        os.remove(self.path(stem + '.bin'))
                os.remove(self.path(stem + '.mov'))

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

    def test_the_macintosh_modification_date_reaches_the_output(self):
        # MacBinary and AppleSingle keep the date; the flattened movie carries it.
        _, flat, frames = Sources.flat('qtrle')
        data, res = two_forks(flat)
        unix_date = macforks.MAC_DATE - 2082844800
        as_dates = struct.pack('>iiii', macforks.MAC_DATE - 3029529600,
                               macforks.MAC_DATE - 3029529600, 0, 0)
        inputs = [('clip.bin', macforks.macbinary('Clip', data, res)),
                  ('clip.as', macforks.apple_single([(macforks.DATA_FORK, data),
                                                     (macforks.RESOURCE_FORK, res),
                                                     (8, as_dates)]))]
        for name, held in inputs:
            with self.subTest(input=name):
                self.write(name, held)
                proc = self.run_kestrune(name)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertEqual(int(os.path.getmtime(self.path('clip.mov'))), unix_date)
                self.assertEqual(macforks.framemd5(self.path('clip.mov')), frames)
                for left in list(self.files()):
                    os.remove(self.path(left))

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

    # Nothing is renamed before it is known to hold a movie.
    def test_no_movie_leaves_a_lone_data_fork_as_it_was(self):
        _, flat, _ = Sources.flat('qtrle')
        data, _ = two_forks(flat)
        self.write('clip.mov', data)
        self.assert_failed('clip.mov', 'clip.mov is as it was', {'clip.mov': data})

    def test_no_movie_leaves_a_data_fork_beside_a_companion_without_one_as_it_was(self):
        # A file in a resource fork's place that holds no movie (text, a fork of other
        # resources, an AppleDouble file of one) makes no movie of the data fork: it is not
        # moved aside as clip.bak, and the dry run says nothing would be done.
        _, flat, _ = Sources.flat('qtrle')
        data, _ = two_forks(flat)
        other = macforks.resource_fork([(b'STR#', 128, None, b'\x00\x00')])
        cases = [('clip.qtr', b'Notes, not a resource fork.\n'), ('clip.qtr', other),
                 ('._clip.mov', macforks.apple_double(other))]
        for place, companion in cases:
            with self.subTest(place=place, companion=companion[:8]):
                for name in list(self.files()):
                    os.remove(self.path(name))
                self.write('clip.mov', data)
                self.write(place, companion)
                dry = self.run_kestrune('-n', 'clip.mov')
                self.assertIn(b'nothing would be done', dry.stdout)
                self.assertNotIn(b'would move', dry.stdout)
                self.assert_failed('clip.mov', 'clip.mov is as it was',
                                   {'clip.mov': data, place: companion})

    def test_no_movie_leaves_a_macbinary_file_as_it_was(self):
        _, flat, _ = Sources.flat('qtrle')
        data, _ = two_forks(flat)
        junk_fork = macforks.resource_fork([(b'STR#', 128, None, b'\x00\x00')])
        movie = macforks.macbinary('Clip', data, junk_fork)
        self.write('clip.bin', movie)
        self.assert_failed('clip.bin', 'clip.bin is as it was', {'clip.bin': movie})

    def test_a_text_file_keeps_its_name(self):
        text = b'Not a movie at all.\n' * 10
        self.write('notes.txt', text)
        self.assert_failed('notes.txt', 'no movie', {'notes.txt': text})

    def test_a_disk_image_that_is_not_hfs_keeps_its_name_and_is_named(self):
        mfs = bytearray(400 * 1024)
        mfs[1024:1026] = b'\xd2\xd7'  # the MFS signature, as a 400K floppy of 1984 holds it
        prodos = bytearray(140 * 1024)
        # The volume directory's key block: no previous block, the next one, then the storage
        # type of a volume header and the name's length.
        prodos[0x400:0x40a] = b'\x00\x00\x03\x00\xf5HELLO'
        for name, image, what in (('floppy.dsk', mfs, 'is an MFS volume'),
                                  ('apple2.po', prodos, 'is a ProDOS volume')):
            with self.subTest(image=name):
                self.write(name, bytes(image))
                self.assert_failed(name, 'no movie: %s %s' % (name, what), {name: bytes(image)})
                os.remove(self.path(name))

    def test_real_data_fork_without_its_resource_fork_gets_a_rebuild_command(self):
        data = self.sample('Titanic (data fork only).mov')
        self.write('Titanic.mov', data)
        self.assert_failed('Titanic.mov', 'to rebuild it: kestrune --rebuild --fps N Titanic.mov',
                           {'Titanic.mov': data})

    def test_file_in_the_way_is_refused_untouched(self):
        # An older backup in the way of a two-file input, and an output that is another file
        # than the MacBinary input.
        _, flat, _ = Sources.flat('qtrle')
        data, res = two_forks(flat)
        movie = macforks.macbinary('Clip', data, res)
        older = b'an older backup'
        self.write('clip.mov', data)
        self.write('clip.qtr', res)
        self.write('clip.bak', older)
        self.assert_failed('clip.mov', 'clip.bak already exists; it may hold the data fork of an '
                           'earlier run, which can be renamed back to clip.mov; move it away and '
                           'try again', {'clip.mov': data, 'clip.qtr': res, 'clip.bak': older})
        for name in ('clip.mov', 'clip.qtr', 'clip.bak'):
            os.remove(self.path(name))
        other = b'another movie of the same name'
        self.write('clip.bin', movie)
        self.write('clip.mov', other)
        self.assert_failed('clip.bin', 'clip.mov already exists and is not the file converted',
                           {'clip.bin': movie, 'clip.mov': other})

    def test_a_backup_beside_a_macbinary_input_is_not_in_its_way(self):
        _, flat, frames = Sources.flat('qtrle')
        data, res = two_forks(flat)
        self.write('clip.bin', macforks.macbinary('Clip', data, res))
        self.write('clip.bak', b'an older backup')
        self.assert_converted('clip.bin', 'clip.mov', frames, kept={'clip.bak': b'an older backup'})

    def test_missing_file(self):
        self.assert_failed('clip.mov', 'clip.mov: not found', {})

    def test_read_only_input_is_only_read(self):
        _, flat, frames = Sources.flat('qtrle')
        data, res = two_forks(flat)
        movie = macforks.macbinary('Clip', data, res)
        self.write('clip.bin', movie)
        os.chmod(self.path('clip.bin'), 0o444)
        proc = self.run_kestrune('clip.bin')
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(macforks.framemd5(self.path('clip.mov')), frames)


def peak_memory_kb(report):
    """The peak resident set size /usr/bin/time -v wrote to the file report."""
    with open(report) as f:
        for line in f:
            if 'Maximum resident set size' in line:
                return int(line.rsplit(':', 1)[1])
    raise AssertionError('no peak memory in %s' % report)


EMPTY_DATA_FORK = struct.pack('>I4s', 8, b'mdat')


class SafetyTest(KestruneCase):
    """What a hostile or unlucky input must never do: read outside the movie's folder, write
    through a link, exhaust memory, be taken for what it is not, or cost a file of the user's."""

    # -- reads stay in the movie's folder ---------------------------------------------------

    def external_movie(self, alias_name):
        """movie/clip.mov with a companion whose every data reference is an alias to
        alias_name; returns the argument, the files it must leave and the media, which convert
        to the source's frames when read from wherever the alias leads."""
        _, flat, _ = Sources.flat('cinepak', 'pcm_s16be')
        media, moov = macforks.split_movie(flat, 'mdat')
        fork = macforks.movie_resource_fork(macforks.external_reference(moov, alias_name))
        os.makedirs(self.path('movie'), exist_ok=True)
        macforks.write_two_file(self.path('movie'), 'clip.mov', EMPTY_DATA_FORK, fork)
        return 'movie/clip.mov', {'movie/clip.bak': EMPTY_DATA_FORK, 'movie/clip.qtr': fork}, media

    def test_alias_to_a_file_outside_the_folder_is_never_read(self):
        # Each alias leads, taken as a path, to a file holding the movie's media (or to a file of
        # the system); each must fail naming the media file, and no output may hold its bytes.
        cases = ['../outside/secret.dat', '/etc/passwd', '..\\x', 'Z:\\etc\\passwd',
                 'C:\\windows\\win.ini', 'Z:' + self.path('outside/secret.dat').replace('/', '\\')]
        for alias_name in cases:
            if len(alias_name) > 63:
                continue   # a temporary folder too deep for a Str63
            with self.subTest(alias=alias_name):
                for name in list(self.files()):
                    os.remove(self.path(name))
                argument, left, media = self.external_movie(alias_name)
                os.makedirs(self.path('outside'), exist_ok=True)
                for outside in ('outside/secret.dat', 'x'):
                    self.write(outside, media)
                    left[outside] = media
                self.assert_failed(argument, 'media file "%s" is not in the movie\'s folder'
                                   % alias_name, left)

    def test_link_beside_the_movie_to_a_file_outside_is_not_followed(self):
        argument, left, media = self.external_movie('media.dat')
        os.mkdir(self.path('outside'))
        self.write('outside/secret.dat', media)
        os.symlink('../outside/secret.dat', self.path('movie/media.dat'))
        left.update({'outside/secret.dat': media, 'movie/media.dat': media})
        self.assert_failed(argument, 'media file "media.dat" is not in the movie\'s folder', left)
        # A link to a file of the same folder is followed.
        os.rename(self.path('outside/secret.dat'), self.path('movie/real.dat'))
        os.remove(self.path('movie/media.dat'))
        os.symlink('real.dat', self.path('movie/media.dat'))
        os.rename(self.path('movie/clip.bak'), self.path('movie/clip.mov'))
        self.assert_converted(argument, 'movie/clip.mov', Sources.flat('cinepak', 'pcm_s16be')[2],
                              kept={'movie/real.dat': media, 'movie/media.dat': media})

    def test_a_link_in_the_outputs_place_to_the_very_movie_is_not_taken_for_it(self):
        # clip.mov leads to the movie the run would write, kept in another folder: it is not
        # the output, so neither the MacBinary file nor a backup and its resource fork go for it.
        _, flat, _ = Sources.flat('qtrle')
        data, res = two_forks(flat)
        mb = macforks.macbinary('clip', data, res)
        for name, content in (('clip.bin', mb), ('clip.mov', data)):
            with self.subTest(input=name):
                for left in list(self.files()):
                    os.remove(self.path(left))
                self.write(name, content)
                if name == 'clip.mov':
                    self.write('clip.qtr', res)
                self.assertEqual(self.run_kestrune(name).returncode, 0)
                os.makedirs(self.path('elsewhere'), exist_ok=True)
                os.rename(self.path('clip.mov'), self.path('elsewhere/clip.mov'))
                os.symlink('elsewhere/clip.mov', self.path('clip.mov'))
                if name == 'clip.bin':
                    self.write('clip.bin', mb)
                else:   # as a kill after the movie was put in place leaves it
                    self.write('clip.bak', data)
                    self.write('clip.qtr', res)
                before = self.files()
                proc = self.run_kestrune(name)
                self.assertEqual(proc.returncode, 2, proc.stderr)
                self.assertIn(b'clip.mov', proc.stderr)
                self.assertEqual(self.files(), before)
                self.assertTrue(os.path.islink(self.path('clip.mov')))
                os.remove(self.path('clip.mov'))

    def test_a_file_of_the_input_that_will_not_go_is_named_after_the_movie_is_written(self):
        # An immutable file cannot be removed: the movie is written all the same, and standard
        # error names what stays, so that nobody takes it for gone.
        if on_windows() or not shutil.which('chattr'):
            self.skipTest('needs chattr, on the host')
        _, flat, frames = Sources.flat('qtrle')
        data, res = two_forks(flat)
        mb = macforks.macbinary('clip', data, res)
        cases = [('clip.bin', {'clip.bin': mb}, 'clip.bin'),
                 ('clip.mov', {'clip.mov': data, 'clip.qtr': res}, 'clip.qtr')]
        for argument, files, stays in cases:
            with self.subTest(input=argument):
                for name, content in files.items():
                    self.write(name, content)
                if subprocess.run(['chattr', '+i', self.path(stays)], stderr=subprocess.DEVNULL,
                                  check=False).returncode != 0:
                    self.skipTest('the file system here takes no immutable files')
                try:
                    proc = self.run_kestrune(argument)
                finally:
                    subprocess.run(['chattr', '-i', self.path(stays)], check=False)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertIn(('%s could not be removed' % stays).encode(), proc.stderr)
                self.assertEqual(sorted(self.files()), sorted(['clip.mov', stays]))
                self.assertEqual(macforks.framemd5(self.path('clip.mov')), frames)
                for name in list(self.files()):
                    os.remove(self.path(name))

    def test_a_data_fork_its_movie_does_not_read_is_kept(self):
        # The movie's media lie in media.dat; the data fork beside its description holds bytes
        # of its own, which the flattened movie does not carry: the MacBinary file holding it,
        # or the backup of a data fork beside its companion, stays (and the dry run says so).
        _, flat, frames = Sources.flat('cinepak', 'pcm_s16be')
        media, moov = macforks.split_movie(flat, 'mdat')
        fork = macforks.movie_resource_fork(macforks.external_reference(moov, 'media.dat'))
        notes = b'Notes of the shoot, kept in the data fork. ' * 40
        # The fork also in the data fork's own extended attribute, which goes along with it to
        # the backup: the backup stays all the same.
        attribute = 'user.com.apple.ResourceFork'
        cases = [('clip.bin', macforks.macbinary('clip', notes, fork), None, 'clip.bin'),
                 ('clip.mov', notes, fork, 'clip.bak'),
                 ('clip.mov', notes, attribute, 'clip.bak')]
        for argument, data, companion, kept in cases:
            with self.subTest(argument=argument, fork_in=companion if companion == attribute
                              else 'companion'):
                for name in list(self.files()):
                    os.remove(self.path(name))
                self.write('media.dat', media)
                if companion == attribute:
                    if on_windows():
                        continue   # an NTFS stream there, which Wine does not keep
                    self.write(argument, data)
                    try:
                        os.setxattr(self.path(argument), attribute, fork)
                    except OSError as error:
                        self.skipTest('the test folder keeps no user extended attributes: %s'
                                      % error)
                    removed = b"clip.mov's extended attribute " + attribute.encode()
                elif companion is None:
                    self.write(argument, data)
                    removed = b'nothing'
                else:
                    macforks.write_two_file(self.folder, argument, data, companion)
                    removed = b'clip.qtr'
                dry = self.run_kestrune('-n', argument)
                self.assertEqual(dry.returncode, 0, dry.stderr)
                self.assertIn(b'would remove ' + removed, dry.stdout)
                proc = self.run_kestrune(argument)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertIn(b'is kept', proc.stderr)
                found = self.files()
                self.assertEqual(sorted(found), sorted(['clip.mov', 'media.dat', kept]))
                self.assertEqual(found[kept], data)
                self.assertEqual(macforks.framemd5(self.path('clip.mov')), frames)
                if companion == attribute:   # the fork the movie was made from goes
                    self.assertEqual(os.listxattr(self.path(kept)), [])

    def test_a_pipe_socket_or_device_named_as_the_input_is_refused_without_waiting_on_it(self):
        # Opening a pipe waits for a writer that never comes, and a device may do something on
        # its open; the conversion, the dry run and the rebuild refuse each by what it is.
        if on_windows() or not hasattr(os, 'mkfifo'):
            self.skipTest('named pipes, sockets and device files are POSIX file kinds')
        import socket

        def make_socket(path):
            held = socket.socket(socket.AF_UNIX)
            self.addCleanup(held.close)
            here = os.getcwd()
            os.chdir(self.folder)  # a socket's path is short; the test folder's may not be
            try:
                held.bind(os.path.basename(path))
            finally:
                os.chdir(here)

        kinds = {
            'a named pipe': os.mkfifo,
            'a socket': make_socket,
            'a device': lambda path: os.symlink(os.devnull, path),
        }
        for kind, make in kinds.items():
            make(self.path('clip.bin'))
            for args in (['clip.bin'], ['-n', 'clip.bin'], ['--rebuild', 'clip.bin']):
                with self.subTest(kind=kind, args=args):
                    proc = self.run_kestrune(*args, timeout=30)
                    self.assertEqual(proc.returncode, 2, proc.stderr)
                    self.assertIn(('clip.bin: not a file (%s)' % kind).encode(), proc.stderr)
                    self.assertEqual(sorted(os.listdir(self.folder)), ['clip.bin', 'sub'])
            os.unlink(self.path('clip.bin'))

    # -- bounded memory ---------------------------------------------------------------------

    def test_compressed_movie_bombs_fail_in_bounded_memory(self):
        # Under 100 KB of companion that inflate to 64 MiB of empty tracks, or of chunk offsets.
        cases = [('tracks', macforks.bomb_of_empty_tracks()),
                 ('chunks', macforks.bomb_of_chunk_offsets())]
        report = self.path('../%s.time' % os.path.basename(self.folder))
        for kind, moov in cases:
            with self.subTest(bomb=kind):
                fork = macforks.movie_resource_fork(moov)
                self.assertLess(len(fork), 100 << 10)
                for name in list(self.files()):
                    os.remove(self.path(name))
                macforks.write_two_file(self.folder, 'clip.mov', EMPTY_DATA_FORK, fork)
                measure = None if on_windows() else report
                try:
                    self.assert_failed('clip.mov', 'more than this tool reads',
                                       {'clip.bak': EMPTY_DATA_FORK, 'clip.qtr': fork},
                                       measure=measure)
                    if measure:
                        # A sanity bound, far above what the inflated atom itself takes.
                        self.assertLess(peak_memory_kb(report), 512 << 10)
                finally:
                    if os.path.exists(report):
                        os.remove(report)

    # -- nothing is taken for what it is not ------------------------------------------------

    def test_flat_movie_that_passes_the_macbinary_header_tests_is_converted_as_flat(self):
        path, _, _ = Sources.flat(None, 'pcm_s16be', frames=30, audio_rate=22050)
        with open(path, 'rb') as f:
            movie = macforks.flat_movie_like_macbinary(f.read())
        self.write('source.mov', movie)
        frames = macforks.framemd5(self.path('source.mov'))
        os.rename(self.path('source.mov'), self.path('clip.mov'))
        self.assertTrue(naive_macbinary_test(movie) and movie[74] == 0 and movie[82] == 0
                        and movie[122] < 129, 'the fixture must pass the header tests')
        self.assert_converted('clip.mov', 'clip.mov', frames)

    # -- writes go only where they are meant to ---------------------------------------------

    def test_macbinary_input_that_is_a_link_leaves_its_target_unchanged(self):
        # The link is removed once the movie is written, never the file it leads to. Under Wine,
        # which shows the host's link as a plain file and deletes through it, the link is kept.
        _, flat, frames = Sources.flat('qtrle')
        data, res = two_forks(flat)
        movie = macforks.macbinary('Clip', data, res)
        os.mkdir(self.path('elsewhere'))
        self.write('elsewhere/real.bin', movie)
        os.symlink('elsewhere/real.bin', self.path('clip.bin'))
        if not on_windows():
            self.assert_converted('clip.bin', 'clip.mov', frames, kept={'elsewhere/real.bin': movie})
            return
        proc = self.run_kestrune('clip.bin')
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertIn(b'clip.bin leads to a file elsewhere and is kept', proc.stderr)
        self.assertEqual(self.read('elsewhere/real.bin'), movie)
        self.assertTrue(os.path.islink(self.path('clip.bin')))
        self.assertEqual(macforks.framemd5(self.path('clip.mov')), frames)

    def test_file_at_the_temporary_output_name_is_never_written(self):
        # A link planted there (POSIX), or a file an interrupted run left (Windows).
        _, flat, frames = Sources.flat('qtrle')
        data, res = two_forks(flat)
        macforks.write_two_file(self.folder, 'clip.mov', data, res)
        self.write('victim', b'not to be overwritten')
        planted = temporary_name('clip.mov', '.kestrune-partial')
        if on_windows():
            self.write(planted, b'not to be overwritten')
        else:
            os.symlink('victim', self.path(planted))
        self.assert_converted('clip.mov', 'clip.mov', frames,
                              kept={'victim': b'not to be overwritten',
                                    planted: b'not to be overwritten'})
        if not on_windows():
            self.assertEqual(os.readlink(self.path(planted)), 'victim')

    # -- a second run goes on from what an interrupted run left ------------------------------

    def test_a_second_run_goes_on_from_the_backup_an_interrupted_run_left(self):
        # Killed after the data fork was moved aside: clip.mov is gone, clip.bak is there.
        _, flat, frames = Sources.flat('qtrle')
        data, res = two_forks(flat)
        self.write('clip.bak', data)
        self.write('clip.qtr', res)
        proc = self.run_kestrune('clip.mov')
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertIn(b'going on from clip.bak, which an interrupted run left', proc.stderr)
        self.assertEqual(sorted(self.files()), ['clip.mov'])
        self.assertEqual(macforks.framemd5(self.path('clip.mov')), frames)

    def test_a_second_run_keeps_what_a_run_killed_before_its_removals_left(self):
        # Killed after the movie was in place, before the backup and the resource fork went:
        # the rerun counts the movie as there and keeps the backup and the fork, a sidecar too.
        _, flat, frames = Sources.flat('qtrle')
        data, res = two_forks(flat)
        comment = (macforks.COMMENT, b'kept')
        for sidecar in (False, True):
            with self.subTest(sidecar=sidecar):
                for name in list(self.files()):
                    os.remove(self.path(name))
                fork_name = '._clip.mov' if sidecar else 'clip.qtr'
                fork = macforks.apple_double(res, [comment]) if sidecar else res
                self.write('clip.mov', data)
                self.write(fork_name, fork)
                self.assertEqual(self.run_kestrune('clip.mov').returncode, 0)
                flattened = self.read('clip.mov')
                self.write('clip.bak', data)
                self.write(fork_name, fork)
                proc = self.run_kestrune('clip.mov')
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertIn(b'clip.mov is the movie already; clip.bak and ' +
                              fork_name.encode() + b' beside it are kept', proc.stderr)
                self.assertEqual(self.files(), {'clip.mov': flattened, 'clip.bak': data,
                                                fork_name: fork})
                self.assertEqual(macforks.framemd5(self.path('clip.mov')), frames)

    def test_two_inputs_that_want_one_output_each_keep_their_movie(self):
        # clip.bin (movie B) beside the pair clip.mov + clip.qtr (movie A): the pair keeps its own
        # name and B is written as clip 2.mov, whatever the number of workers and however the
        # inputs are named; neither movie is lost.
        _, flat_a, frames_a = Sources.flat('qtrle')
        _, flat_b, frames_b = Sources.flat('cinepak')
        data_a, res_a = two_forks(flat_a)
        data_b, res_b = two_forks(flat_b)
        binary = macforks.macbinary('clip', data_b, res_b)
        for args in (['.'], ['-j', '2', '.'], ['clip.bin', 'clip.mov'], ['-j', '2', 'clip.mov', 'clip.bin']):
            with self.subTest(args=args):
                for name in self.files():
                    os.remove(self.path(name))
                self.write('clip.bin', binary)
                self.write('clip.mov', data_a)
                self.write('clip.qtr', res_a)
                proc = self.run_kestrune(*args)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertIn(b'2 movies written', proc.stdout)
                self.assertIn(b'clip.bin: the movie is written as clip 2.mov', proc.stderr)
                self.assertEqual(sorted(self.files()), ['clip 2.mov', 'clip.mov'])
                self.assertEqual(macforks.framemd5(self.path('clip.mov')), frames_a)
                self.assertEqual(macforks.framemd5(self.path('clip 2.mov')), frames_b)

    def test_a_walk_goes_on_from_a_backup_an_interrupted_run_left(self):
        # A kill after the data fork was moved aside leaves clip.bak beside the resource fork and
        # no clip.mov: a folder run, dry or not, goes on from it as a run given clip.mov does.
        _, flat, frames = Sources.flat('qtrle')
        data, res = two_forks(flat)
        comment = (macforks.COMMENT, b'kept')
        for fork_name, fork in (('clip.qtr', res),
                                ('._clip.mov', macforks.apple_double(res, [comment]))):
            with self.subTest(fork=fork_name):
                for name in self.files():
                    os.remove(self.path(name))
                self.write('clip.bak', data)
                self.write(fork_name, fork)
                dry = self.run_kestrune('-n', '.')
                self.assertEqual(dry.returncode, 0, dry.stderr)
                self.assertRegex(dry.stdout, rb'would write \.[/\\]clip\.mov')
                self.assertEqual(self.files(), {'clip.bak': data, fork_name: fork})
                proc = self.run_kestrune('.')
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertIn(b'1 movie written', proc.stdout)
                left = self.files()
                self.assertEqual(sorted(left), sorted(['clip.mov'] + (
                    ['._clip.mov'] if fork_name == '._clip.mov' else [])))
                self.assertEqual(macforks.framemd5(self.path('clip.mov')), frames)

    def test_an_output_that_only_looks_like_the_movie_lets_nothing_go(self):
        # A clip.mov of the movie's length and head whose media are zeros (a copy cut off and
        # padded) is no proof that a run before wrote it: where the input would go on its
        # strength, it is in the way and nothing is removed; where nothing would go (--keep), its
        # length and head are proof enough that it is there.
        _, flat, _ = Sources.flat('qtrle')
        data, res = two_forks(flat)
        binary = macforks.macbinary('clip', data, res)
        self.write('clip.bin', binary)
        self.assertEqual(self.run_kestrune('clip.bin').returncode, 0)
        movie = self.read('clip.mov')
        media = [a for a in macforks.top_level_atoms(movie) if a.type == 'mdat'][0]
        start = media.offset + media.header
        padded = movie[:start] + bytes(len(movie) - start)
        for args, code in ((['clip.bin'], 2), (['.'], 2), (['--keep', 'clip.bin'], 0)):
            with self.subTest(args=args):
                for name in self.files():
                    os.remove(self.path(name))
                self.write('clip.bin', binary)
                self.write('clip.mov', padded)
                proc = self.run_kestrune(*args)
                self.assertEqual(proc.returncode, code, proc.stderr)
                if code == 2:
                    self.assertIn(b'clip.mov already exists and is not the file converted',
                                  proc.stderr)
                self.assertEqual(self.files(), {'clip.bin': binary, 'clip.mov': padded})

    def test_a_file_in_the_place_of_an_images_movie_is_kept(self):
        # A rerun counts an image's movie as there only where the file at its output is that
        # movie by its length and head; another file there makes the folder another's: it is
        # kept, and the image's movies go in a folder of their own.
        image = os.path.join(SOURCE_DIR, 'tests', 'app', 'sweep_fixtures', 'image', 'Clips.img')
        with open(image, 'rb') as f:
            self.write('Clips.img', f.read())
        self.assertEqual(self.run_kestrune('Clips.img').returncode, 0)
        outputs = sorted(n for n in self.files() if n.startswith('Clips/'))
        self.assertTrue(outputs)
        self.write(outputs[0], b'not this movie')
        proc = self.run_kestrune('Clips.img')
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(self.read(outputs[0]), b'not this movie')
        self.assertEqual(sorted(n for n in self.files() if n.startswith('Clips 2/')),
                         ['Clips 2/' + n.split('/', 1)[1] for n in outputs])

    def test_an_older_backup_beside_another_movie_is_still_in_the_way(self):
        _, flat, _ = Sources.flat('qtrle')
        data, res = two_forks(flat)
        self.write('clip.mov', data)
        self.write('clip.qtr', res)
        self.write('clip.bak', b'an older backup')
        self.assert_failed('clip.mov', 'clip.bak already exists',
                           {'clip.mov': data, 'clip.qtr': res, 'clip.bak': b'an older backup'})

    def test_the_dry_run_refuses_a_data_fork_the_conversion_refuses(self):
        # A data fork named as the conversion's own backup, or beside an older backup: the dry
        # run tells the same refusal as the conversion, and neither touches a file.
        _, flat, _ = Sources.flat('qtrle')
        data, res = two_forks(flat)
        cases = [('clip.bak', {'clip.bak': data, 'clip.qtr': res}, 'uses the extensions .bak'),
                 ('clip.mov', {'clip.mov': data, 'clip.qtr': res, 'clip.bak': b'older'},
                  'clip.bak already exists')]
        for argument, files, reason in cases:
            with self.subTest(input=argument, files=sorted(files)):
                for name in list(self.files()):
                    os.remove(self.path(name))
                for name, content in files.items():
                    self.write(name, content)
                for args in (['-n', argument], [argument]):
                    proc = self.run_kestrune(*args)
                    self.assertEqual(proc.returncode, 2, (args, proc.stdout))
                    self.assertIn(reason.encode(), proc.stderr)
                    self.assertNotIn(b'would move', proc.stdout)
                    self.assertEqual(self.files(), files)

    # -- a finished movie wins over any companion -------------------------------------------

    def test_flat_movie_is_converted_from_itself_and_its_companion_kept(self):
        _, flat, frames = Sources.flat('cinepak', 'adpcm_ima_qt')
        _, other, _ = Sources.flat('smc')
        # A companion left beside the finished movie by a run killed before it was removed
        # (its offsets are those of the bare media, so that read with this file it gives wrong
        # frames), one of another movie, and damaged ones.
        stale = macforks.movie_resource_fork(macforks.split_movie(flat, 'bare')[1])
        cases = [('stale', stale), ('of another movie', two_forks(other)[1]),
                 ('cut short', stale[:len(stale) // 2]), ('not a resource fork', b'\\0' * 300)]
        for what, companion in cases:
            with self.subTest(companion=what):
                self.write('clip.mov', flat)
                self.write('clip.qtr', companion)
                # The dry run names only the backup among what goes, as the conversion does.
                dry = self.run_kestrune('-n', 'clip.mov')
                self.assertIn(console_text('would remove clip.bak\n'),
                              dry.stdout + console_text('\n'))
                self.assert_converted('clip.mov', 'clip.mov', frames,
                                      kept={'clip.qtr': companion})
                os.remove(self.path('clip.qtr'))

    def test_a_movie_beside_its_backup_and_resource_fork_is_there_and_both_are_kept(self):
        # What a kill after the movie was put in place and before the resource fork and the
        # backup went leaves is what --keep leaves: nothing tells the two apart, so a later run
        # counts the movie as there and removes neither the backup nor the fork.
        _, flat, frames = Sources.flat('cinepak', 'adpcm_ima_qt')
        data, res = two_forks(flat)
        stale = macforks.movie_resource_fork(macforks.split_movie(flat, 'bare')[1])
        for what, data_fork, fork in (('two forks', data, res), ('a flat movie', flat, stale)):
            with self.subTest(data_fork=what):
                for name in self.files():
                    os.remove(self.path(name))
                self.write('clip.mov', data_fork)
                self.write('clip.qtr', fork)
                self.assertEqual(self.run_kestrune('clip.mov').returncode, 0)
                movie = self.read('clip.mov')
                self.write('clip.bak', data_fork)
                self.write('clip.qtr', fork)
                for run in ('typed', 'walked'):
                    proc = self.run_kestrune('clip.mov' if run == 'typed' else '.')
                    self.assertEqual(proc.returncode, 0, proc.stderr)
                    self.assertIn(b'clip.mov is the movie already; clip.bak and clip.qtr beside '
                                  b'it are kept, and may be deleted once it plays', proc.stderr)
                    self.assertEqual(self.files(), {'clip.mov': movie, 'clip.bak': data_fork,
                                                    'clip.qtr': fork})
                self.assertIn(b'1 already there', proc.stdout)
                self.assertEqual(macforks.framemd5(self.path('clip.mov')), frames)


def file_digest(path):
    digest = hashlib.sha256()
    with open(path, 'rb') as f:
        for block in iter(lambda: f.read(1 << 20), b''):
            digest.update(block)
    return digest.hexdigest()


def temporary_name(name, suffix):
    """The name our temporary file for name takes beside it (as the README gives it): the
    name's first 32 bytes (cut between characters), a dot, FNV-1a of the name in eight hex
    digits, and the suffix."""
    raw = name.encode('utf-8')
    digest = 2166136261
    for byte in raw:
        digest = ((digest ^ byte) * 16777619) & 0xFFFFFFFF
    cut = min(32, len(raw))
    while cut < len(raw) and cut > 0 and raw[cut] & 0xC0 == 0x80:
        cut -= 1
    return '%s.%08x%s' % (raw[:cut].decode('utf-8'), digest, suffix)


def is_leftover(name):
    """A file of an interrupted run's own, which holds nothing the input does not."""
    return '.kestrune-' in name


class KillTest(KestruneCase):
    """kill -9 of the native program at points of each phase of converting a MacBinary movie of
    a few hundred MB: what is left is always one of the states the README names, and a second
    run converts to the source's frames or refuses with a reason. Native only: under Wine a
    SIGKILL ends the Wine process, which shows how Wine and Linux leave files, not how Windows
    does (the fault-injection tests of the unpack and the finish cover every step of the
    Windows build), and Wine's start-up moves every point the test waits for."""

    big = None   # (MacBinary path, its digest, data fork digest, resource fork, frames)

    @classmethod
    def setUpClass(cls):
        if on_windows() or KillTest.big is not None:
            return
        # Raw frames: about 280 MB of media that ffmpeg makes in seconds.
        source = os.path.join(Sources.folder, 'big.mov')
        macforks.make_source_movie(source, video='rawvideo', size=(640, 480), frames=300)
        with open(source, 'rb') as f:
            flat = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
        moov_atom = [a for a in macforks.top_level_atoms(flat) if a.type == 'moov'][0]
        moov = macforks.rewrite_moov(moov_atom.whole(flat), macforks._self_references)
        res = macforks.movie_resource_fork(moov)
        data_length = moov_atom.offset
        path = os.path.join(Sources.folder, 'big.bin')
        with open(path, 'wb') as out:
            out.write(macforks.macbinary_header('Big', data_length, len(res)))
            for start in range(0, data_length, 1 << 24):
                out.write(flat[start:min(start + (1 << 24), data_length)])
            out.write(bytes(-data_length % 128) + res + bytes(-len(res) % 128))
        with open(os.path.join(Sources.folder, 'big.data'), 'wb') as out:
            out.write(flat[:data_length])
        frames = macforks.framemd5(source)
        flat.close()
        KillTest.big = (path, file_digest(path),
                        file_digest(os.path.join(Sources.folder, 'big.data')), res, frames)
        os.remove(os.path.join(Sources.folder, 'big.data'))

    def setUp(self):
        if on_windows():
            self.skipTest('kill tests run natively only')
        super().setUp()

    def names(self):
        return sorted(os.listdir(self.folder))

    def kill_when(self, ready):
        """Starts the conversion of clip.bin, kills it with SIGKILL as soon as ready(names) holds
        (or lets it finish when it never does), and returns whether it was killed."""
        proc = subprocess.Popen([KESTRUNE, 'clip.bin'], cwd=self.folder, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        try:
            while proc.poll() is None:
                if ready(self.names()):
                    proc.send_signal(signal.SIGKILL)
                    proc.wait()
                    return True
            return False
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()

    def state(self):
        """Which of the allowed states the folder is in, its leftovers of ours aside; fails the
        test for any other."""
        _, movie_digest, data_digest, res, frames = KillTest.big
        kept = {n for n in self.names() if not is_leftover(n) and n != 'sub'}

        def holds(name, digest):
            return file_digest(self.path(name)) == digest

        def holds_companion():
            return self.read('clip.qtr') == res

        # The MacBinary file is flattened from where its forks lie: it stays as it was until its
        # movie is in place, and goes after.
        if kept == {'clip.bin'} and holds('clip.bin', movie_digest):
            return 'untouched'
        if kept in ({'clip.mov'}, {'clip.mov', 'clip.bin'}):
            self.assertEqual(macforks.framemd5(self.path('clip.mov')), frames)
            if 'clip.bin' in kept:
                self.assertTrue(holds('clip.bin', movie_digest))
                return 'finished, input still there'
            return 'finished'
        self.fail('after a kill the folder holds %s' % self.names())

    def assert_second_run_finishes(self, state):
        _, _, _, _, frames = KillTest.big
        if state != 'finished':
            # The input is there: a second run converts it, or finds its movie written already
            # (it is exactly what the run writes) and only removes the input.
            proc = self.run_kestrune('clip.bin')
            self.assertEqual(proc.returncode, 0, proc.stderr)
        kept = {n for n in self.names() if not is_leftover(n) and n != 'sub'}
        self.assertEqual(kept, {'clip.mov'})
        self.assertEqual(macforks.framemd5(self.path('clip.mov')), frames)

    def size_of(self, name):
        try:
            return os.path.getsize(self.path(name))
        except OSError:
            return -1

    def test_a_kill_at_any_phase_leaves_an_allowed_state_and_a_second_run_finishes(self):
        path, _, _, _, _ = KillTest.big
        half = os.path.getsize(path) // 2
        flattening = temporary_name('clip.mov', '.kestrune-partial')
        points = [
            ('flatten: output begun', lambda n: flattening in n),
            ('flatten: output half written', lambda n: self.size_of(flattening) > half),
            ('finish: output in place', lambda n: 'clip.mov' in n),
        ]
        reached = []
        for point, ready in points:
            with self.subTest(kill=point):
                for name in self.names():
                    if name != 'sub':
                        os.remove(self.path(name))
                shutil.copyfile(path, self.path('clip.bin'))
                killed = self.kill_when(ready)
                state = self.state()
                reached.append((point, killed, state))
                self.assert_second_run_finishes(state)
        # Where the kills landed, for whoever reads the log.
        sys.stderr.write('\n'.join('  %s: %s, %s' % (p, 'killed' if k else 'ran to the end', s)
                                   for p, k, s in reached) + '\n')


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
