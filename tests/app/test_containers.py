"""End-to-end tests of containers within containers: a CD image inside a StuffIt archive, a plain
zip, a 7z and a BinHex file of a StuffIt archive; a cue/bin rip in a zip; a StuffIt archive in a
zip and on an HFS disk; a Linux tar.gz of a two-file movie; a compressed image alone. Each writes
the movies the bare image or pair writes, decoding to the same frames, below one folder named
after the input, and leaves the input as it was. A zip with no movie typed ends with exit 2; in a
walk someone else's archives (.docx, .epub) are left alone unopened; a container that cannot be
opened is named and counted "not opened" without failing the run. The fixtures are made with
the tools that write each format (zipfile, tarfile, 7zz, gzip, jlha, arc, cpio, hfsutils, the
tests' store-only StuffIt writer and cue/bin writer), each checked once with lsar. Natively only
where unar is installed; under Wine (no Windows unar here) only the refusal.

Run: python3 test_containers.py --kestrune PATH [--emulator WINE] [unittest options]
"""

import gzip
import io
import json
import os
import shutil
import subprocess
import sys
import tarfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import test_kestrune as e2e  # noqa: E402
from test_kestrune import Sources, macforks, two_forks  # noqa: E402
import test_images  # noqa: E402

import disk_containers  # noqa: E402  (tools/fixtures, on the path through test_kestrune)
import make_archives  # noqa: E402


class ContainersCase(e2e.KestruneCase):
    # The image builder of the image tests.
    hfsutils = test_images.ImagesTest.hfsutils
    hfs_image = test_images.ImagesTest.hfs_image

    def entries(self):
        found = set()
        for root, folders, names in os.walk(self.folder):
            rel = os.path.relpath(root, self.folder).replace(os.sep, '/')
            for name in folders + names:
                found.add(name if rel == '.' else rel + '/' + name)
        return found

    def needs(self, *tools):
        if e2e.on_windows():
            self.skipTest('there is no Windows unar under Wine: only the refusal is tested there')
        for tool in ('unar', 'lsar') + tools:
            if not shutil.which(tool):
                self.skipTest('%s is not installed (tools/install-deps installs it)' % tool)

    def listed(self, name):
        """The archive at name as lsar lists it (each fixture is checked to be what it claims)."""
        proc = subprocess.run(['lsar', '-l', self.path(name)], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE)
        self.assertEqual(proc.returncode, 0, (name, proc.stdout, proc.stderr))
        return proc.stdout.decode('utf-8', errors='replace')

    def game_cd(self):
        """An HFS CD image with a movie in a folder, its bytes, and the frames of its movie."""
        _, flat, frames = Sources.flat('qtrle', 'adpcm_ima_qt')
        data, rsrc = two_forks(flat)
        image = self.hfs_image('Game CD.toast', [
            (':Movies:Clip One', macforks.macbinary('Clip One', data, rsrc))], size_kb=2048)
        with open(image, 'rb') as f:
            disk = f.read()
        os.remove(image)
        return disk, frames

    def convert_below(self, name, outputs, args=(), code=0):
        """Converts the input: exactly the outputs (relative paths, each to its frames) are
        written, the input stays as it was, nothing of ours is left. Returns the run."""
        before = self.files()
        proc = self.run_kestrune(*args, name)
        self.assertEqual(proc.returncode, code, proc.stderr)
        after = self.files()
        self.assertEqual(sorted(n for n in after if n not in before), sorted(outputs),
                         proc.stdout)
        for kept, content in before.items():
            self.assertEqual(after[kept], content, kept)
        for output, frames in outputs.items():
            self.assertEqual(macforks.framemd5(self.path(output)), frames, output)
        self.assertFalse([e for e in self.entries() if 'kestrune-' in e], self.entries())
        return proc

    def clear(self, *names):
        for name in names:
            path = self.path(name)
            if os.path.isdir(path):
                shutil.rmtree(path)
            elif os.path.exists(path):
                os.remove(path)


def zipped(entries):
    out = io.BytesIO()
    with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:
        for name, content in entries:
            z.writestr(name, content)
    return out.getvalue()


class NestedTest(ContainersCase):
    def test_a_cd_image_in_each_archive_writes_the_bare_images_movies(self):
        self.needs('7zz', 'binhex')
        disk, frames = self.game_cd()
        # The bare image, for the frames every nesting must give.
        self.write('Game CD.toast', disk)
        self.convert_below('Game CD.toast', {'Game CD/Movies/Clip One.mov': frames})
        self.clear('Game CD.toast', 'Game CD')
        sit = make_archives.stuffit([('Game CD.toast', disk, b'', b'rodh', b'Rdsh')])
        cases = []
        cases.append(('Game.sit', sit))
        cases.append(('Game.zip', zipped([('Game CD.toast', disk)])))
        self.write('Game CD.toast', disk)
        subprocess.run(['7zz', 'a', '-bd', '-bso0', self.path('Game.7z'), 'Game CD.toast'],
                       cwd=self.folder, check=True)
        os.remove(self.path('Game CD.toast'))
        cases.append(('Game.7z', self.read('Game.7z')))
        os.remove(self.path('Game.7z'))
        # A BinHex file of a StuffIt archive of the image (a MacBinary file is what binhex reads).
        self.write('source', macforks.macbinary('Game.sit', sit, b'', type=b'SIT!',
                                                creator=b'SIT!'))
        with open(self.path('Game.sit.hqx'), 'wb') as out:
            subprocess.run(['binhex', self.path('source')], stdout=out, check=True)
        os.remove(self.path('source'))
        cases.append(('Game.sit.hqx', self.read('Game.sit.hqx')))
        os.remove(self.path('Game.sit.hqx'))
        for name, content in cases:
            with self.subTest(archive=name):
                self.write(name, content)
                if not name.endswith('.hqx'):
                    self.assertIn('Game CD.toast', self.listed(name))
                proc = self.convert_below(name, {'Game/Game CD/Movies/Clip One.mov': frames})
                self.assertIn(b'Game CD.toast: Movies/Clip One -> Game/Game CD/Movies/Clip One.mov',
                              proc.stdout)
                self.clear(name, 'Game')

    def test_a_compressed_image_alone_writes_its_movies(self):
        self.needs('gzip', 'bzip2', 'xz')
        disk, frames = self.game_cd()
        for tool, extension in (('gzip', 'gz'), ('bzip2', 'bz2'), ('xz', 'xz')):
            with self.subTest(tool=tool):
                self.write('Game CD.toast', disk)
                subprocess.run([tool, self.path('Game CD.toast')], check=True)
                name = 'Game CD.toast.' + extension
                self.listed(name)
                # The one file it holds is looked through: the image's folder is the input's.
                self.convert_below(name, {'Game CD/Movies/Clip One.mov': frames})
                self.clear(name, 'Game CD')

    def test_a_cue_bin_rip_in_a_zip(self):
        disk, frames = self.game_cd()
        self.needs()
        C = disk_containers
        sectors = len(disk) // C.USER_DATA
        cue = ('FILE "Game CD.bin" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n'
               '  TRACK 02 AUDIO\n    INDEX 01 %s\n' % C.cue_time(sectors)).encode()
        raw = C.raw_sectors(disk, 1) + C.audio_sectors(50)
        self.write('cdrip.zip', zipped([('rip/Game CD.cue', cue), ('rip/Game CD.bin', raw)]))
        self.listed('cdrip.zip')
        # The .bin is read through its .cue, once.
        self.convert_below('cdrip.zip', {'cdrip/rip/Game CD/Movies/Clip One.mov': frames})

    def test_a_stuffit_archive_in_a_zip_and_on_an_hfs_disk(self):
        self.needs()
        _, flat, frames = Sources.flat('qtrle', 'adpcm_ima_qt')
        data, rsrc = two_forks(flat)
        sit = make_archives.stuffit([('clip.mov', data, rsrc, b'MooV', b'TVOD')])
        self.write('Bundle.zip', zipped([('Clips.sit', sit)]))
        self.assertIn('Clips.sit', self.listed('Bundle.zip'))
        self.convert_below('Bundle.zip', {'Bundle/Clips/clip.mov': frames})
        # On an HFS CD: copied out of the image, unpacked, and its movie written (once told
        # "copy it off the image", with exit 0 and nothing written).
        self.hfs_image('Disc.img', [(':Extras:movie.sit', ('raw', sit))], size_kb=2048)
        proc = self.convert_below('Disc.img', {'Disc/Extras/movie/clip.mov': frames})
        self.assertIn(b'1 movie written to Disc/', proc.stdout)
        # Found by a walk too: the walk's look opens no archive, and takes the image for one that
        # may hold movies.
        self.clear('Disc')
        proc = self.run_kestrune('-q', '.')
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertIn(b'1 movie written, 1 already there', proc.stdout)
        self.assertEqual(macforks.framemd5(self.path('Disc/Extras/movie/clip.mov')), frames)

    def test_a_linux_tar_gz_of_a_two_file_movie(self):
        self.needs()
        _, flat, frames = Sources.flat('cinepak', 'pcm_s16be')
        data, rsrc = two_forks(flat)
        out = io.BytesIO()
        with tarfile.open(fileobj=out, mode='w:gz') as t:
            for name, content in (('clips/clip.mov', data), ('clips/clip.qtr', rsrc)):
                info = tarfile.TarInfo(name)
                info.size = len(content)
                t.addfile(info, io.BytesIO(content))
        self.write('clips.tar.gz', out.getvalue())
        self.assertIn('clips.tar', self.listed('clips.tar.gz'))
        # The bare pair, for the frames.
        os.makedirs(self.path('bare'))
        self.write('bare/clip.mov', data)
        self.write('bare/clip.qtr', rsrc)
        self.assertEqual(self.run_kestrune('-o', 'out', 'bare/clip.mov').returncode, 0)
        self.assertEqual(macforks.framemd5(self.path('out/clip.mov')), frames)
        self.clear('bare', 'out')
        self.convert_below('clips.tar.gz', {'clips/clips/clip.mov': frames})

    def test_the_other_archivers_formats(self):
        # LHA and cpio, each of a flat movie and a MacBinary one (which unar leaves as it is: its
        # movie takes the file's name). ARC is bid on only: unar 1.10 crashes on arc's archives.
        self.needs('jlha', 'cpio')
        _, flat, frames = Sources.flat('qtrle', 'adpcm_ima_qt')
        data, rsrc = two_forks(flat)
        os.makedirs(self.path('src'))
        self.write('src/CLIP.BIN', macforks.macbinary('clip', data, rsrc))
        self.write('src/FLAT.MOV', flat)
        makers = [
            ('clips.lzh', ['jlha', 'a', '../clips.lzh', 'CLIP.BIN', 'FLAT.MOV']),
        ]
        for name, command in makers:
            subprocess.run(command, cwd=self.path('src'), check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        listing = subprocess.run(['cpio', '-o', '--quiet'], cwd=self.path('src'), check=True,
                                 input=b'CLIP.BIN\nFLAT.MOV\n', stdout=subprocess.PIPE).stdout
        self.write('clips.cpio', listing)
        self.clear('src')
        for name in ('clips.lzh', 'clips.cpio'):
            with self.subTest(archive=name):
                self.assertIn('FLAT.MOV', self.listed(name))
                self.convert_below(name, {'clips/CLIP.BIN.mov': frames, 'clips/FLAT.MOV': frames})
                self.clear(name, 'clips')

    def test_too_deep_is_refused_with_the_depth(self):
        # Seven gzip layers around a movie: past the cap of six, refused, named.
        self.needs()
        _, flat, _ = Sources.flat('qtrle')
        content, name = flat, 'clip.mov'
        for _ in range(7):
            content, name = gzip.compress(content), name + '.gz'
        self.write(name, content)
        proc = self.run_kestrune(name)
        self.assertEqual(proc.returncode, 2, proc.stderr)
        self.assertIn(b'more than 6 levels deep', proc.stderr)
        self.assertFalse([e for e in self.entries() if 'kestrune-' in e], self.entries())


class NoMovieTest(ContainersCase):
    def test_a_typed_zip_without_a_movie_fails_and_a_walk_leaves_others_archives_alone(self):
        self.needs()
        notes = zipped([('notes.txt', b'no movie here' * 200)])
        self.write('notes.zip', notes)
        proc = self.convert_below('notes.zip', {}, code=2)
        self.assertIn(b'no movie: notes.zip is a zip archive holding no movie', proc.stderr)
        self.clear('notes.zip')
        # In a walk: a .docx and an .epub by their first entries, a zip of small files, a zip
        # of a text file and an image holding nothing; beside them a zip with a movie.
        _, flat, frames = Sources.flat('qtrle', 'adpcm_ima_qt')
        os.makedirs(self.path('drop'))
        self.write('drop/report.docx', zipped([('[Content_Types].xml', b'<Types/>' * 300),
                                               ('word/document.xml', b'<w/>' * 9000)]))
        self.write('drop/book.epub', zipped([('mimetype', b'application/epub+zip'),
                                             ('OEBPS/clip.mp4', b'\0' * 90000)]))
        self.write('drop/small.zip', zipped([('a.txt', b'a' * 100), ('b.txt', b'b' * 1023)]))
        self.write('drop/notes.zip', notes)
        self.write('drop/clip.zip', zipped([('clip.mov', flat)]))
        self.hfs_image('drop/Empty.img', [(':Read Me', ('raw', b'Not a movie.\n'))], size_kb=1024)
        proc = self.convert_below('drop', {'drop/clip/clip.mov': frames}, args=('-q',))
        self.assertIn(b'1 movie written, 5 left alone', proc.stdout)

    def test_a_cd_with_a_movie_and_a_stuffit_x_archive_says_one_not_opened(self):
        # StuffIt X is never handed to unar: with it or without (under Wine), the same.
        _, flat, frames = Sources.flat('qtrle', 'adpcm_ima_qt')
        data, rsrc = two_forks(flat)
        sitx = b'StuffIt!' + bytes(range(256)) * 8
        self.hfs_image('Disc.img', [(':Movies:clip', macforks.macbinary('clip', data, rsrc)),
                                    (':Installer.sitx', ('raw', sitx))], size_kb=2048)
        proc = self.convert_below('Disc.img', {'Disc/Movies/clip.mov': frames})
        self.assertIn(b'1 movie written to Disc/, 1 not opened', proc.stdout)
        self.assertIn(b'Installer.sitx: not opened: Disc.img: Installer.sitx is a StuffIt X '
                      b'archive, which is not opened', proc.stdout)
        shutil.rmtree(self.path('Disc'))
        runs = self.run_kestrune('--json', 'Disc.img')
        self.assertEqual(runs.returncode, 0, runs.stderr)
        lines = [json.loads(line) for line in runs.stdout.splitlines()]
        self.assertEqual(sorted(line['result'] for line in lines), ['not opened', 'written'])

    def test_encrypted_archives_on_a_cd_are_not_opened_and_nothing_waits_for_a_password(self):
        # Entries encrypted (lsar lists them so) and headers encrypted (lsar cannot list it):
        # neither is unpacked, and standard input, a pipe left open, is never read.
        self.needs('7zz')
        _, flat, frames = Sources.flat('qtrle', 'adpcm_ima_qt')
        data, rsrc = two_forks(flat)
        self.write('clip.mov', flat)
        for name, extra in (('Locked.7z', []), ('Hidden.7z', ['-mhe=on'])):
            subprocess.run(['7zz', 'a', '-bso0', '-psecret'] + extra + [name, 'clip.mov'],
                           cwd=self.folder, check=True)
        os.remove(self.path('clip.mov'))
        locked, hidden = self.read('Locked.7z'), self.read('Hidden.7z')
        self.clear('Locked.7z', 'Hidden.7z')
        self.hfs_image('Disc.img', [(':clip', macforks.macbinary('clip', data, rsrc)),
                                    (':Locked.7z', ('raw', locked)),
                                    (':Hidden.7z', ('raw', hidden))], size_kb=2048)
        with open(self.path('sub/errors'), 'w+b') as errors:
            proc = subprocess.Popen(e2e.EMULATOR + [e2e.KESTRUNE, 'Disc.img'], cwd=self.folder,
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                    stderr=errors)
            with proc.stdin, proc.stdout:
                out = proc.stdout.read()
                proc.wait(timeout=120)
            errors.seek(0)
            err = errors.read()
        os.remove(self.path('sub/errors'))
        self.assertEqual(proc.returncode, 0, err)
        self.assertIn(b'1 movie written to Disc/, 2 not opened', out)
        self.assertIn(b'Locked.7z is a 7z archive whose entries are encrypted', out)
        self.assertIn(b'Hidden.7z is a 7z archive that cannot be opened', out)
        self.assertEqual(macforks.framemd5(self.path('Disc/clip.mov')), frames)
        self.assertFalse([e for e in self.entries() if 'kestrune-' in e], self.entries())

    def test_an_lzfse_image_on_a_cd_is_not_opened(self):
        _, flat, frames = Sources.flat('qtrle', 'adpcm_ima_qt')
        data, rsrc = two_forks(flat)
        inner = self.hfs_image('inner.img', [(':clip', macforks.macbinary('clip', data, rsrc))],
                               size_kb=1024)
        dmg = disk_containers.udif(self.read('inner.img'), ['raw', 'lzfse'])
        os.remove(inner)
        self.hfs_image('Disc.img', [(':clip', macforks.macbinary('clip', data, rsrc)),
                                    (':Old.dmg', ('raw', dmg))], size_kb=4096)
        proc = self.convert_below('Disc.img', {'Disc/clip.mov': frames})
        self.assertIn(b'1 movie written to Disc/, 1 not opened', proc.stdout)
        self.assertIn(b'Old.dmg: not opened: ', proc.stdout)
        self.assertIn(b'LZFSE', proc.stdout)

    def test_typed_an_image_without_a_movie_fails(self):
        self.hfs_image('Empty.img', [(':Read Me', ('raw', b'Not a movie.\n'))], size_kb=1024)
        proc = self.convert_below('Empty.img', {}, code=2)
        self.assertIn(b'no movie: Empty.img is a disk image holding no movie', proc.stderr)


class WithoutUnarTest(ContainersCase):
    """Natively with a PATH of no programs; under Wine, where no unar.exe is on the PATH."""

    def test_the_refusal_names_unar_for_every_archiver(self):
        _, flat, _ = Sources.flat('qtrle')
        cases = [('clip.zip', zipped([('clip.mov', flat)]), 'a zip archive'),
                 ('clip.7z', b'7z\xbc\xaf\x27\x1c\x00\x04' + bytes(300), 'a 7z archive'),
                 ('clip.rar', b'Rar!\x1a\x07\x00' + bytes(300), 'a RAR archive'),
                 ('clip.mov.gz', b'\x1f\x8b\x08\x00' + bytes(300), 'a gzip file')]
        env = dict(os.environ, WINEDEBUG='-all')
        if not e2e.on_windows():
            os.mkdir(self.path('no-programs'))
            env['PATH'] = self.path('no-programs')
        for name, content, what in cases:
            with self.subTest(archive=name):
                self.write(name, content)
                proc = subprocess.run(e2e.EMULATOR + [e2e.KESTRUNE, name], cwd=self.folder,
                                      env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                      timeout=300)
                self.assertEqual(proc.returncode, 2, proc.stderr)
                err = proc.stderr.decode('utf-8')
                self.assertIn('%s is %s, which unar' % (name, what), err)
                self.assertIn('unar is not on the PATH', err)
                self.assertEqual(self.read(name), content)
                os.remove(self.path(name))


if __name__ == '__main__':
    e2e.main()
