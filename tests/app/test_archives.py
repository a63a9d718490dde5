"""End-to-end tests of the archives Macintosh files were exchanged in: a StuffIt 1.5 archive, a
Compact Pro archive, a zip as macOS makes it and a tar with a ._ entry
(tools/fixtures/make_archives.py), bare and inside MacBinary and BinHex, unpacked by unar and
every movie in them written below the archive's folder; the archive is only read and the private folder goes. Without unar the
conversion is refused with the commands, and nothing changes. The real StuffIt archives of
../shared/samples/stuffit (no movie in them) end as they were. Natively only where unar is
installed; under Wine (no Windows unar here) only the refusal and the samples.

Run: python3 test_archives.py --kestrune PATH [--emulator WINE] [unittest options]
"""

import io
import os
import shutil
import subprocess
import sys
import tarfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import test_kestrune as e2e  # noqa: E402
from test_kestrune import BANNER, Sources, console_text, macforks, two_forks  # noqa: E402

import make_archives  # noqa: E402  (tools/fixtures, on the path through test_kestrune)


def private_folder(path, hashed=None):
    """The name of the folder the archive at path is unpacked in: the first 32 bytes of its
    name, the FNV-1a hash of its canonical path (or of `hashed`) and the suffix, as every
    temporary name of ours (whose hash is of the whole name)."""
    raw = os.path.basename(path).encode('utf-8')
    digest = 2166136261
    for byte in (hashed or os.path.realpath(path)).encode('utf-8'):
        digest = ((digest ^ byte) * 16777619) & 0xFFFFFFFF
    return '%s.%08x.kestrune-unpacked' % (raw[:32].decode('utf-8'), digest)


class ArchivesCase(e2e.KestruneCase):
    def movie(self):
        _, flat, frames = Sources.flat('qtrle', 'adpcm_ima_qt')
        data, rsrc = two_forks(flat)
        return data, rsrc, frames

    def entries(self):
        """Every file and folder under the test's folder, folders with a trailing '/'."""
        found = set()
        for root, folders, names in os.walk(self.folder):
            rel = os.path.relpath(root, self.folder).replace(os.sep, '/')
            for name in folders:
                found.add((name if rel == '.' else rel + '/' + name) + '/')
            for name in names:
                found.add(name if rel == '.' else rel + '/' + name)
        return found

    def needs_unar(self):
        if e2e.on_windows():
            self.skipTest('there is no Windows unar under Wine: only the refusal is tested there')
        if not shutil.which('unar'):
            self.skipTest('unar is not installed (tools/install-deps installs it)')

    def run_without_unar(self, *args):
        """The program with a PATH on which no unar is (under Wine none is anyway)."""
        env = dict(os.environ, WINEDEBUG='-all')
        if not e2e.on_windows():
            empty = self.path('no-programs')
            os.mkdir(empty)
            env['PATH'] = empty
        proc = subprocess.run(e2e.EMULATOR + [e2e.KESTRUNE] + list(args), cwd=self.folder,
                              env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=300)
        if not e2e.on_windows():
            os.rmdir(self.path('no-programs'))
        return proc

    def assert_unpacked(self, argument, outputs, frames, args=()):
        """Converts the archive (with the options args): exactly the outputs (relative paths) are
        made below its folder, with the source's frames; the archive is as it was and nothing of
        ours is left."""
        before = self.files()
        proc = self.run_kestrune(*args, argument)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        stdout = proc.stdout.decode('utf-8')
        for output in outputs:
            self.assertIn('-> ' + output, stdout.replace('\\', '/'))
        found = self.files()
        self.assertEqual(sorted(found), sorted(list(before) + outputs))  # names only
        for name, data in before.items():
            self.assertEqual(found[name], data, name)
        for output in outputs:
            wanted = frames[output] if isinstance(frames, dict) else frames
            self.assertEqual(macforks.framemd5(self.path(output)), wanted, output)
            self.assertEqual(macforks.ffprobe_errors(self.path(output)), '')
        self.assertFalse([e for e in self.entries() if 'kestrune-' in e], self.entries())
        return proc


class UnpackedTest(ArchivesCase):
    def setUp(self):
        super().setUp()
        self.needs_unar()

    def test_every_archive_and_wrapper_converts_below_its_folder(self):
        data, rsrc, frames = self.movie()
        sit = make_archives.stuffit([('clip.mov', data, rsrc, b'MooV', b'TVOD')])
        cases = [
            ('Clips.sit', sit),
            ('Clips.cpt', make_archives.compact_pro([('clip.mov', data, rsrc, b'MooV',
                                                      b'TVOD')])),
            ('Clips.zip', make_archives.mac_zip('clip.mov', data, rsrc)),
            ('Clips.tar', make_archives.mac_tar('clip.mov', data, rsrc)),
            # Inside MacBinary: its bytes go to a scratch file in the private folder first, and
            # the folder takes the Macintosh name's.
            ('Clips.sit.bin', macforks.macbinary('Clips.sit', sit, b'', type=b'SIT!',
                                                 creator=b'SIT!')),
            ('Clips.cpt.bin', macforks.macbinary('Clips.cpt', make_archives.compact_pro(
                [('clip.mov', data, rsrc, b'MooV', b'TVOD')]), b'', type=b'PACT',
                creator=b'CPCT')),
        ]
        for name, archive in cases:
            with self.subTest(archive=name):
                self.write(name, archive)
                self.assert_unpacked(name, ['Clips/clip.mov'], frames)
                # A second run keeps what the first wrote, says so, and counts it as there.
                again = self.run_kestrune(name)
                self.assertEqual(again.returncode, 0, again.stderr)
                self.assertIn(b'there already and is kept', again.stdout)
                counted = self.run_kestrune('-q', name, name)
                self.assertEqual(counted.returncode, 0, counted.stderr)
                self.assertIn(b'0 movies written, 1 already there', counted.stdout)
                shutil.rmtree(self.path('Clips'))
                os.remove(self.path(name))

    def test_binhex_archive_and_macbinary_movie_inside_a_zip(self):
        if not shutil.which('binhex'):
            self.skipTest('macutils (binhex) are not installed')
        data, rsrc, frames = self.movie()
        sit = make_archives.stuffit([('clip.mov', data, rsrc, b'MooV', b'TVOD')])
        self.write('hqx-source', macforks.macbinary('Clips.sit', sit, b'', type=b'SIT!',
                                                    creator=b'SIT!'))
        with open(self.path('Clips.sit.hqx'), 'wb') as out:
            subprocess.run(['binhex', self.path('hqx-source')], stdout=out, check=True)
        os.remove(self.path('hqx-source'))
        self.assert_unpacked('Clips.sit.hqx', ['Clips/clip.mov'], frames)
        os.remove(self.path('Clips.sit.hqx'))
        # A MacBinary movie in a Mac zip (which unar unwraps itself) and a flat movie beside it
        # (which the table takes as it is); their folders are kept.
        _, flat, flat_frames = Sources.flat('qtrle')
        zipped = io.BytesIO()
        with zipfile.ZipFile(zipped, 'w') as z:
            z.writestr('Intro/Deep/clip.bin', macforks.macbinary('clip', data, rsrc))
            z.writestr('Intro/flat.mov', flat)
            z.writestr('__MACOSX/Intro/._flat.mov', macforks.apple_double(b''))
        self.write('Reel.zip', zipped.getvalue())
        self.assert_unpacked('Reel.zip', ['Reel/Intro/Deep/clip.mov', 'Reel/Intro/flat.mov'],
                             {'Reel/Intro/Deep/clip.mov': frames,
                              'Reel/Intro/flat.mov': flat_frames})

    def test_names_that_clash_in_the_archive_are_numbered_around_its_folders(self):
        # A movie whose output would be a folder's name beside it ('c' and 'c.mov/'): the folder
        # keeps its name, as on a disk image, so that neither the movie counts as already there
        # unwritten nor the folder's movies fail, whichever comes first.
        _, flat, flat_frames = Sources.flat('qtrle')
        for first in ('c', 'c.mov/inner.mov'):
            with self.subTest(first=first):
                shutil.rmtree(self.path('Reel'), ignore_errors=True)
                zipped = io.BytesIO()
                with zipfile.ZipFile(zipped, 'w') as z:
                    for name in sorted(('c', 'c.mov/inner.mov'), key=lambda n: n != first):
                        z.writestr(name, flat)
                    z.writestr('__MACOSX/._c', macforks.apple_double(b''))
                self.write('Reel.zip', zipped.getvalue())
                self.assert_unpacked('Reel.zip', ['Reel/c 2.mov', 'Reel/c.mov/inner.mov'],
                                     flat_frames)

    def test_the_encoding_given_reaches_unar_for_the_names_of_the_archive(self):
        # A StuffIt archive made on a Macintosh of each script, its name in that script's bytes,
        # which the archive does not record: unar reads it in the encoding given, by its name for
        # it. Without it unar guesses, often wrongly ('Кино' in MacCyrillic comes out 'Љино').
        data, rsrc, frames = self.movie()
        cases = [('MacRoman', 'mac_roman', 'Caf\u00e9'),
                 ('MacJapanese', 'shift_jis', '\u30af\u30ea\u30c3\u30d7'),
                 ('MacChineseTrad', 'big5', '\u5f71\u7247'),
                 ('MacChineseSimp', 'gb2312', '\u5f71\u7247'),
                 ('MacKorean', 'euc_kr', '\uc601\ud654'),
                 ('MacCyrillic', 'mac_cyrillic', '\u041a\u0438\u043d\u043e'),
                 ('MacCentralEurRoman', 'mac_latin2', '\u0141\u00f3d\u017a'),
                 ('MacGreek', 'mac_greek', '\u03a4\u03b1\u03b9\u03bd\u03af\u03b1'),
                 ('MacTurkish', 'mac_turkish', '\u015e\u0131\u011f')]
        for encoding, codec, name in cases:
            with self.subTest(encoding=encoding):
                raw = name.encode(codec).decode('mac_roman')
                sit = make_archives.stuffit([(raw, data, rsrc, b'MooV', b'TVOD')])
                self.write('Clips.sit', sit)
                self.assert_unpacked('Clips.sit', ['Clips/%s.mov' % name], frames,
                                     args=('--encoding', encoding))
                shutil.rmtree(self.path('Clips'))
                os.remove(self.path('Clips.sit'))

    def test_an_archive_in_the_archive_is_unpacked_in_a_folder_of_its_own(self):
        data, rsrc, frames = self.movie()
        zipped = io.BytesIO()
        with zipfile.ZipFile(zipped, 'w') as z:
            z.writestr('clip.bin', macforks.macbinary('clip', data, rsrc))
            z.writestr('Inner.sit', make_archives.stuffit([('other.mov', data, rsrc, b'MooV',
                                                            b'TVOD')]))
            z.writestr('__MACOSX/._Inner.sit', macforks.apple_double(b''))
        self.write('Reel.zip', zipped.getvalue())
        self.assert_unpacked('Reel.zip', ['Reel/clip.mov', 'Reel/Inner/other.mov'], frames)

    def test_a_link_in_the_archive_is_not_followed(self):
        data, rsrc, frames = self.movie()
        self.write('outside.mov', data)
        raw = make_archives.mac_tar('clip.mov', data, rsrc)
        with tarfile.open(fileobj=io.BytesIO(raw)) as t:
            members = [(m, t.extractfile(m).read()) for m in t.getmembers()]
        out = io.BytesIO()
        with tarfile.open(fileobj=out, mode='w', format=tarfile.USTAR_FORMAT) as t:
            for member, content in members:
                t.addfile(member, io.BytesIO(content))
            link = tarfile.TarInfo('away.mov')
            link.type = tarfile.SYMTYPE
            link.linkname = os.path.join(self.folder, 'outside.mov')
            t.addfile(link)
        self.write('Clips.tar', out.getvalue())
        proc = self.assert_unpacked('Clips.tar', ['Clips/clip.mov'], frames)
        self.assertIn(b'away.mov is a link in the archive and is not followed', proc.stderr)

    def test_no_movie_in_it_ends_as_it_was(self):
        zipped = io.BytesIO()
        with zipfile.ZipFile(zipped, 'w') as z:
            z.writestr('notes.txt', b'no movie here')
            z.writestr('__MACOSX/._notes.txt', macforks.apple_single(
                [(macforks.FINDER_INFO, macforks.finder_info(b'TEXT', b'ttxt'))],
                magic=macforks.APPLE_DOUBLE_MAGIC))
        self.write('Notes.zip', zipped.getvalue())
        self.assert_failed('Notes.zip', 'no movie: Notes.zip is a zip archive made on a Macintosh '
                           'holding no movie', {'Notes.zip': zipped.getvalue()})
        self.assertEqual(self.entries(), {'Notes.zip', 'sub/'})

    def test_a_private_folder_left_by_a_kill_goes_and_a_walk_passes_it_by(self):
        data, rsrc, frames = self.movie()
        self.write('Clips.zip', make_archives.mac_zip('clip.mov', data, rsrc))
        left = private_folder(self.path('Clips.zip'))
        os.makedirs(self.path(left + '/files'))
        self.write(left + '/files/other.bin', macforks.macbinary('other', data, rsrc))
        # The walk converts the archive and nothing in the folder of ours, which the archive's
        # conversion knows for its own and removes.
        proc = self.run_kestrune('.')
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertIn(b'was left by an interrupted run and is removed', proc.stderr)
        self.assertEqual(sorted(self.entries()),
                         ['Clips.zip', 'Clips/', 'Clips/clip.mov', 'sub/'])
        self.assertEqual(macforks.framemd5(self.path('Clips/clip.mov')), frames)

    def test_two_archives_of_one_base_name_each_write_in_a_folder_of_their_own(self):
        # Typed one by one, typed together, found by a walk and under -o: Clips.sit (first in
        # every order) takes Clips/, Clips.zip Clips 2/, and a rerun finds each movie in its own
        # folder and writes nothing more.
        data, rsrc, frames = self.movie()
        _, flat, flat_frames = Sources.flat('cinepak', 'pcm_s16be')
        other_data, other_rsrc = two_forks(flat)
        archives = {'Clips.sit': make_archives.stuffit([('clip.mov', data, rsrc, b'MooV',
                                                         b'TVOD')]),
                    'Clips.zip': make_archives.mac_zip('clip.mov', other_data, other_rsrc)}
        for name, archive in archives.items():
            self.write(name, archive)
        for route, runs, under in e2e.routes_of_two('Clips.sit', 'Clips.zip'):
            with self.subTest(route=route):
                expected = {under + 'Clips/clip.mov': frames,
                            under + 'Clips 2/clip.mov': flat_frames}
                for attempt in ('first', 'rerun'):
                    said = b''
                    for args in runs:
                        proc = self.run_kestrune(*args)
                        self.assertEqual(proc.returncode, 0, (attempt, args, proc.stderr))
                        said += proc.stdout
                    self.assertEqual(sorted(n for n in self.files() if n not in archives),
                                     sorted(expected), (attempt, said))
                    for output, wanted in expected.items():
                        self.assertEqual(macforks.framemd5(self.path(output)), wanted, output)
                    if attempt == 'rerun':
                        self.assertNotIn(b' -> ', said)
                        self.assertEqual(said.count(b'there already and is kept'), 2, said)
                self.assertEqual({n: self.read(n) for n in archives}, archives)
                self.assertFalse([e for e in self.entries() if 'kestrune-' in e], self.entries())
                for folder in ('Clips', 'Clips 2', 'out'):
                    shutil.rmtree(self.path(folder), ignore_errors=True)

    def test_two_archives_of_one_name_from_two_folders_unpack_apart_under_one_output_folder(self):
        # Each has a private folder of its own under -o, named by where it lies: the other's,
        # in use or left by a kill, is not taken for this one's and stays (by its name now, and
        # by the name of the file alone, which the two shared once).
        data, rsrc, frames = self.movie()
        _, flat, flat_frames = Sources.flat('cinepak', 'pcm_s16be')
        other_data, other_rsrc = two_forks(flat)
        os.makedirs(self.path('a'))
        os.makedirs(self.path('b'))
        self.write('a/Clips.zip', make_archives.mac_zip('clip.mov', data, rsrc))
        self.write('b/Clips.zip', make_archives.mac_zip('clip.mov', other_data, other_rsrc))
        others = ['out/' + private_folder(self.path('a/Clips.zip')),
                  'out/' + private_folder('Clips.zip', hashed='Clips.zip')]
        self.assertNotIn('out/' + private_folder(self.path('b/Clips.zip')), others)
        for other in others:
            os.makedirs(self.path(other + '/files'))
            self.write(other + '/files/clip.mov', b'being unpacked')
        proc = self.run_kestrune('-o', 'out', 'b/Clips.zip')
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertNotIn(b'interrupted run', proc.stderr)
        for other in others:
            self.assertEqual(self.read(other + '/files/clip.mov'), b'being unpacked')
        self.assertEqual(macforks.framemd5(self.path('out/Clips/clip.mov')), flat_frames)
        shutil.rmtree(self.path('out'))
        # Both in one run: every movie written, nothing of ours left.
        proc = self.run_kestrune('-o', 'out', 'a/Clips.zip', 'b/Clips.zip')
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(sorted(e for e in self.entries() if e.startswith('out/')),
                         ['out/', 'out/Clips 2/', 'out/Clips 2/clip.mov', 'out/Clips/',
                          'out/Clips/clip.mov'])
        self.assertEqual(macforks.framemd5(self.path('out/Clips/clip.mov')), frames)
        self.assertEqual(macforks.framemd5(self.path('out/Clips 2/clip.mov')), flat_frames)

    def test_output_folder(self):
        data, rsrc, frames = self.movie()
        self.write('Clips.zip', make_archives.mac_zip('clip.mov', data, rsrc))
        proc = self.run_kestrune('-o', 'out', 'Clips.zip')
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(self.entries(), {'Clips.zip', 'out/', 'out/Clips/',
                                          'out/Clips/clip.mov', 'sub/'})
        self.assertEqual(macforks.framemd5(self.path('out/Clips/clip.mov')), frames)


class RefusedTest(ArchivesCase):
    def test_without_unar_nothing_changes_and_the_reason_names_the_commands(self):
        data, rsrc, _ = self.movie()
        sit = make_archives.stuffit([('clip.mov', data, rsrc, b'MooV', b'TVOD')])
        cpt = make_archives.compact_pro([('clip.mov', data, rsrc, b'MooV', b'TVOD')])
        cases = [
            ('Clips.sit', sit, 'a StuffIt archive'),
            ('Quick Clips.zip', make_archives.mac_zip('clip.mov', data, rsrc),
             'a zip archive made on a Macintosh'),
            ('Clips.tar', make_archives.mac_tar('clip.mov', data, rsrc),
             'a tar archive made on a Macintosh'),
            ('Clips.sea.bin', macforks.macbinary('Clips.sea', sit, b'code', type=b'APPL',
                                                 creator=b'aust'),
             'a self-extracting StuffIt archive'),
            ('Clips.cpt', cpt, 'a Compact Pro archive'),
            ('Clips.cpt.bin', macforks.macbinary('Clips.cpt', cpt, b'', type=b'PACT',
                                                 creator=b'CPCT'), 'a Compact Pro archive'),
        ]
        for name, archive, what in cases:
            with self.subTest(archive=name):
                self.write(name, archive)
                before = self.entries()
                proc = self.run_without_unar(name)
                self.assertEqual(proc.returncode, 2, proc.stderr)
                self.assertEqual(proc.stdout, console_text(
                    BANNER + 'Handling file %s.Error handling file %s.' % (name, name)))
                err = proc.stderr.decode('utf-8')
                self.assertIn('%s is %s' % (name, what), err)
                quoted = '"%s"' % name if ' ' in name and e2e.on_windows() else (
                    "'%s'" % name if ' ' in name else name)
                self.assertIn('unar -forks hidden %s' % quoted, err)
                self.assertIn('apt install unar', err)
                self.assertIn("The Unarchiver's site", err)
                self.assertEqual(self.entries(), before)
                self.assertEqual(self.read(name), archive)
                os.remove(self.path(name))

    def test_stuffit_x_stays_what_it_is(self):
        cases = [
            ('Clips.sitx', b'StuffIt!' + bytes(range(256)) * 4,
             'no movie: Clips.sitx is a StuffIt X archive, which is not unpacked here'),
        ]
        for name, archive, reason in cases:
            with self.subTest(archive=name):
                self.write(name, archive)
                self.assert_failed(name, reason, {name: archive})
                os.remove(self.path(name))


class FolderProgramTest(ArchivesCase):
    def stand_in(self, name):
        """A program at name (name.exe on Windows) that, run, leaves a file beside itself: the
        name of the file it leaves."""
        if e2e.on_windows():
            built = os.environ.get('KESTRUNE_STAND_IN')
            if not built:
                self.skipTest('KESTRUNE_STAND_IN names no built stand-in program')
            shutil.copyfile(built, self.path(name + '.exe'))
            return name + '.exe.ran'
        self.write(name, b'#!/bin/sh\n: > "$0.ran"\nexit 1\n')
        os.chmod(self.path(name), 0o755)
        return name + '.ran'

    def test_a_walk_never_runs_the_unar_that_came_in_the_folder(self):
        # Each file of a walk is converted from inside its own folder, so a relative entry of the
        # PATH ('.', WINEPATH=. under Wine) would name the folder's own programs: unar is looked
        # up once, on the PATH's absolute folders, and run by that path, also by every worker.
        data, rsrc, frames = self.movie()
        os.mkdir(self.path('drop'))
        self.write('drop/Clips.zip', make_archives.mac_zip('clip.mov', data, rsrc))
        self.write('drop/Reel.tar', make_archives.mac_tar('clip.mov', data, rsrc))
        mark = self.stand_in('drop/unar')
        if e2e.on_windows():
            env = {'WINEPATH': '.'}
        else:
            env = {'PATH': os.pathsep.join(['.', 'drop', os.environ.get('PATH', '')])}
        unar = not e2e.on_windows() and shutil.which('unar')
        for jobs in ('1', '2'):
            with self.subTest(jobs=jobs):
                if os.path.exists(self.path(mark)):
                    os.remove(self.path(mark))
                proc = self.run_kestrune('-j', jobs, 'drop', env=env)
                self.assertFalse(os.path.exists(self.path(mark)), 'the folder\'s unar was run')
                if unar:
                    self.assertEqual(proc.returncode, 0, proc.stderr)
                    for output in ('drop/Clips/clip.mov', 'drop/Reel/clip.mov'):
                        self.assertEqual(macforks.framemd5(self.path(output)), frames)
                    shutil.rmtree(self.path('drop/Clips'))
                    shutil.rmtree(self.path('drop/Reel'))
                else:
                    self.assertEqual(proc.returncode, 2, proc.stderr)
                    self.assertEqual(proc.stderr.count(b'unar is not on the PATH'), 2,
                                     proc.stderr)


class SamplesTest(ArchivesCase):
    def test_real_stuffit_archives_end_as_they_were(self):
        folder = os.path.join(e2e.SAMPLES, 'stuffit')
        if not os.path.isdir(folder):
            self.skipTest('the StuffIt samples are not at %s' % folder)
        names = sorted(os.listdir(folder))
        for name in names:
            shutil.copyfile(os.path.join(folder, name), self.path(name))
        before = self.files()
        # Unpacked by unar where it is installed (natively), and refused without it (everywhere).
        routes = [('without unar', self.run_without_unar)]
        if not e2e.on_windows() and shutil.which('unar'):
            routes.append(('with unar', self.run_kestrune))
        for route, run in routes:
            for name in names:
                if name.startswith('._'):
                    continue
                with self.subTest(sample=name, route=route):
                    proc = run(name)
                    self.assertEqual(proc.returncode, 2, proc.stderr)
                    # StuffIt X is no archive unar opens: the file holds no movie.
                    if route == 'with unar' or '.sitx' in name:
                        self.assertIn(b'no movie', proc.stderr)
                    else:
                        self.assertIn(b'unar is not on the PATH', proc.stderr)
                    self.assertEqual(self.files(), before)
                    self.assertEqual(self.entries(), set(before) | {'sub/'})


if __name__ == '__main__':
    e2e.main()  # runs the tests of this file, the one run as the main module
