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


def private_folder(name):
    """The name of the folder an archive of this name is unpacked in: its first 32 bytes, the
    FNV-1a hash of the whole name and the suffix, as every temporary name of ours."""
    raw = name.encode('utf-8')
    digest = 2166136261
    for byte in raw:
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

    def assert_unpacked(self, argument, outputs, frames):
        """Converts the archive: exactly the outputs (relative paths) are made below its folder,
        with the source's frames; the archive is as it was and nothing of ours is left."""
        before = self.files()
        proc = self.run_kestrune(argument)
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

    def test_an_archive_in_the_archive_is_named_and_its_neighbours_converted(self):
        data, rsrc, frames = self.movie()
        zipped = io.BytesIO()
        with zipfile.ZipFile(zipped, 'w') as z:
            z.writestr('clip.bin', macforks.macbinary('clip', data, rsrc))
            z.writestr('Inner.sit', make_archives.stuffit([('other.mov', data, rsrc, b'MooV',
                                                            b'TVOD')]))
            z.writestr('__MACOSX/._Inner.sit', macforks.apple_double(b''))
        self.write('Reel.zip', zipped.getvalue())
        proc = self.assert_unpacked('Reel.zip', ['Reel/clip.mov'], frames)
        self.assertIn(b'Reel.zip: Inner.sit is a StuffIt archive inside it, which is not opened',
                      proc.stderr)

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
        self.assert_failed('Notes.zip', 'Notes.zip is a zip archive made on a Macintosh: no '
                           'movie in it', {'Notes.zip': zipped.getvalue()})
        self.assertEqual(self.entries(), {'Notes.zip', 'sub/'})

    def test_a_private_folder_left_by_a_kill_goes_and_a_walk_passes_it_by(self):
        data, rsrc, frames = self.movie()
        self.write('Clips.zip', make_archives.mac_zip('clip.mov', data, rsrc))
        left = private_folder('Clips.zip')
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

    def test_a_zip_without_mac_entries_and_stuffit_x_stay_what_they_are(self):
        _, flat, _ = Sources.flat('qtrle')
        zipped = io.BytesIO()
        with zipfile.ZipFile(zipped, 'w') as z:
            z.writestr('clip.mov', flat)
        cases = [
            ('plain.zip', zipped.getvalue(), 'no movie: plain.zip is a zip archive'),
            ('Clips.sitx', b'StuffIt!' + bytes(range(256)) * 4,
             'no movie: Clips.sitx is a StuffIt X archive, which is not unpacked here'),
        ]
        for name, archive, reason in cases:
            with self.subTest(archive=name):
                self.write(name, archive)
                self.assert_failed(name, reason, {name: archive})
                os.remove(self.path(name))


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
