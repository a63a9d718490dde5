"""End-to-end tests of disk images: HFS images written by hfsutils, hybrid ISO 9660 + HFS and
partitioned images by genisoimage from MacBinary files, and HFS+ volumes by our own writer (also
wrapped in HFS); the hfsutils disc also as a raw CD rip (.cue and .bin) and as UDIF images. Every
movie comes out beside the image with the frames of its source; the image is only read; a second
run keeps what is there; a file whose catalog record is damaged is named and the others written.
Run natively, or under Wine for the Windows build.

Run: python3 test_images.py --kestrune PATH [--emulator WINE] [unittest options]
"""

import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import test_kestrune as e2e  # noqa: E402
from test_kestrune import BANNER, Sources, console_text, macforks, two_forks  # noqa: E402

import disk_containers  # noqa: E402  (tools/fixtures, on the path through test_kestrune)
import hfsplus_writer  # noqa: E402
import make_archives  # noqa: E402
import make_images  # noqa: E402
import ndif_wrapped  # noqa: E402


def digest(path):
    with open(path, 'rb') as f:
        return hashlib.sha256(f.read()).hexdigest()


class ImagesTest(e2e.KestruneCase):
    def movie(self, video='qtrle', audio='adpcm_ima_qt'):
        _, flat, frames = Sources.flat(video, audio)
        data, res = two_forks(flat)
        return flat, data, res, frames

    def hfsutils(self, *args, env=None):
        subprocess.run(list(args), check=True, cwd=self.folder, env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def hfs_image(self, name, files, size_kb=8192):
        """An HFS image made by hfsutils: files is [(':Folder:Name', macbinary bytes or
        ('raw', bytes))]."""
        for tool in ('hformat', 'hcopy', 'hmkdir'):
            if not shutil.which(tool):
                self.skipTest('hfsutils are not installed')
        image = self.path(name)
        with open(image, 'wb') as f:
            f.truncate(size_kb * 1024)
        env = dict(os.environ, HOME=self.folder)  # hfsutils keep their state in ~/.hcwd
        self.hfsutils('hformat', '-l', 'Quick Clips', image, env=env)
        made = set()
        for path, content in files:
            parts = path.strip(':').split(':')
            for depth in range(1, len(parts)):
                folder = ':' + ':'.join(parts[:depth])
                if folder not in made:
                    self.hfsutils('hmkdir', folder.encode('mac_roman'), env=env)
                    made.add(folder)
            local = self.path('hcopy-source')
            mode, data = ('-r', content[1]) if isinstance(content, tuple) else ('-m', content)
            with open(local, 'wb') as f:
                f.write(data)
            self.hfsutils('hcopy', mode, local, path.encode('mac_roman'), env=env)
            os.remove(local)
        self.hfsutils('humount', env=env)
        for leftover in ('.hcwd',):
            if os.path.exists(self.path(leftover)):
                os.remove(self.path(leftover))
        return image

    def assert_image_converted(self, image_name, expected, summary, code=0, beside=(), args=()):
        """Converts the image (with the options args); expected maps each output (relative to
        the folder) to the frames it must hold. The image's bytes stay as they were, and those
        of the files beside it that belong to it (a .cue's .bin). Returns standard output; the
        run is in self.last."""
        before = {n: digest(self.path(n)) for n in (image_name,) + tuple(beside)}
        proc = self.last = self.run_kestrune(*args, image_name)
        out = proc.stdout.decode('utf-8', errors='replace').replace('\r\n', '\n')
        self.assertTrue(out.startswith(BANNER + 'Handling file %s.' % image_name), out)
        self.assertIn(summary, out)
        self.assertEqual(proc.returncode, code, proc.stderr)
        self.assertEqual({n: digest(self.path(n)) for n in before}, before, 'the image was changed')
        outputs = sorted(n for n in self.files() if n not in before)
        self.assertEqual(outputs, sorted(expected))
        for output, frames in expected.items():
            self.assertEqual(macforks.framemd5(self.path(output)), frames, output)
            self.assertEqual(macforks.ffprobe_errors(self.path(output)), '')
        return out

    def test_an_hfs_image_with_folders_and_mac_names(self):
        flat, data, res, frames = self.movie()
        flat2, data2, res2, frames2 = self.movie('cinepak', 'pcm_s16be')
        image = self.hfs_image('Quick Clips.img', [
            (':Intro:Caf\u00e9 \u00a9 1995', macforks.macbinary('Cafe', data, res)),
            (':Intro:Deeper:Still:clip', macforks.macbinary('clip', data2, res2)),
            (':Flat one.mov', ('raw', flat)),
            (':Read Me', ('raw', b'Not a movie at all.\n')),
        ])
        expected = {'Quick Clips/Intro/Caf\u00e9 \u00a9 1995.mov': frames,
                    'Quick Clips/Intro/Deeper/Still/clip.mov': frames2,
                    'Quick Clips/Flat one.mov': Sources.flat('qtrle', 'adpcm_ima_qt')[2]}
        out = self.assert_image_converted(os.path.basename(image), expected,
                                          '3 movies written to Quick Clips/')
        self.assertIn('Intro/Deeper/Still/clip -> ', out)
        # A second run keeps what is there and says so.
        again = self.assert_image_converted(os.path.basename(image), expected,
                                            '0 movies written to Quick Clips/, 3 already there')
        self.assertIn('is there already and is kept', again)

    def test_names_that_clash_once_made_safe_are_numbered(self):
        # Also a movie whose name is a folder's beside it ('c' and 'c.mov'): the folder keeps
        # its name, so that neither its movies fail nor the movie counts as already there.
        _, data, res, frames = self.movie()
        self.hfs_image('clash.img', [
            (':a/b', macforks.macbinary('a/b', data, res)),
            (':a_b', macforks.macbinary('a_b', data, res)),
            (':c', macforks.macbinary('c', data, res)),
            (':c.mov:inner', macforks.macbinary('inner', data, res)),
        ])
        self.assert_image_converted('clash.img', {'clash/a_b.mov': frames,
                                                  'clash/a_b 2.mov': frames,
                                                  'clash/c 2.mov': frames,
                                                  'clash/c.mov/inner.mov': frames},
                                    '4 movies written to clash/')

    def test_hybrid_and_partitioned_images_from_genisoimage(self):
        if not shutil.which('genisoimage'):
            self.skipTest('genisoimage is not installed')
        _, data, res, frames = self.movie()
        with tempfile.TemporaryDirectory(prefix='kestrune-e2e-cd-') as source:
            with open(os.path.join(source, 'clip.bin'), 'wb') as f:
                f.write(macforks.macbinary('Clip', data, res))
            for name, extra in (('hybrid.iso', []), ('partitioned.iso', ['-part'])):
                with self.subTest(image=name):
                    subprocess.run(['genisoimage', '-quiet', '-hfs', '--macbin', '-V', 'CLIPS',
                                    '-hfs-volid', 'Clips'] + extra +
                                   ['-o', self.path(name), source], check=True)
                    stem = name[:-4]
                    # genisoimage names the file after the name in the MacBinary header.
                    self.assert_image_converted(name, {stem + '/Clip.mov': frames},
                                                '1 movie written to %s/' % stem)
                    shutil.rmtree(self.path(stem))
                    os.remove(self.path(name))

    def test_hfs_plus_plain_and_wrapped(self):
        _, data, res, frames = self.movie()
        files = [hfsplus_writer.File(('Movies',), 'clip', data, res)]
        for name, volume in (('plus.img', hfsplus_writer.hfsplus_volume(files)),
                             ('wrapped.img',
                              hfsplus_writer.hfs_wrapper(hfsplus_writer.hfsplus_volume(files)))):
            with self.subTest(image=name):
                self.write(name, volume)
                stem = name[:-4]
                self.assert_image_converted(name, {stem + '/Movies/clip.mov': frames},
                                            '1 movie written to %s/' % stem)
                shutil.rmtree(self.path(stem))
                os.remove(self.path(name))

    def test_an_hfsx_volume_with_names_that_differ_only_in_case(self):
        # Movies/clip and movies/clip are two movies on HFSX, one folder on a host that ignores
        # case: found clashing on every host, the second is numbered, and both are written.
        _, data, res, frames = self.movie()
        files = [hfsplus_writer.File(('Movies',), 'clip', data, res),
                 hfsplus_writer.File(('movies',), 'clip', data, res),
                 hfsplus_writer.File(('movies',), 'CLIP', data, res)]
        self.write('hfsx.img', hfsplus_writer.hfsplus_volume(files, hfsx=True))
        # (In the volume's order: the binary order of HFSX puts CLIP before clip.)
        expected = {'hfsx/Movies/clip.mov': frames, 'hfsx/Movies/CLIP 2.mov': frames,
                    'hfsx/Movies/clip 3.mov': frames}
        self.assert_image_converted('hfsx.img', expected, '3 movies written to hfsx/')
        self.assert_image_converted('hfsx.img', expected,
                                    '0 movies written to hfsx/, 3 already there')

    def test_names_as_long_as_hfs_plus_takes(self):
        # 240 ASCII bytes and 80 Japanese characters fit the host's names; 255 Japanese
        # characters (765 bytes of UTF-8) do not and are cut to fit, keeping the start and the
        # extension, the mapping told on the movie's line.
        _, data, res, frames = self.movie()
        ascii_name, japanese, longest = 'a' * 240, '\u30de' * 80, '\u30df' * 255
        files = [hfsplus_writer.File(('Movies',), name, data, res)
                 for name in (ascii_name, japanese, longest)]
        self.write('long.img', hfsplus_writer.hfsplus_volume(files))
        # Cut to 255 bytes of UTF-8 (83 characters and .mov), on Windows too.
        cut = '\u30df' * 83
        expected = {'long/Movies/%s.mov' % name: frames for name in (ascii_name, japanese, cut)}
        out = self.assert_image_converted('long.img', expected, '3 movies written to long/')
        line = [l for l in out.split('\n') if l.startswith('  Movies/%s -> ' % longest)]
        self.assertEqual(len(line), 1, out)
        self.assertTrue(line[0].endswith('%s.mov' % cut), line[0])

    def test_an_alias_resolves_to_its_file_in_the_same_folder_of_the_volume(self):
        _, flat, frames = Sources.flat('cinepak', 'pcm_s16be')
        media, moov = macforks.split_movie(flat, 'mdat')
        fork = macforks.movie_resource_fork(macforks.external_reference(moov, 'Media File'))
        self.hfs_image('alias.img', [
            (':Movies:clip', macforks.macbinary('clip', b'', fork)),
            (':Movies:Media File', ('raw', media)),
            (':Media File', ('raw', b'not the media: another folder')),
        ])
        self.assert_image_converted('alias.img', {'alias/Movies/clip.mov': frames},
                                    '1 movie written to alias/')

    def test_an_alias_names_its_file_in_the_bytes_of_its_script(self):
        # On a Japanese Macintosh's disk the alias holds the media file's Shift-JIS bytes, which
        # name it whatever encoding its name is read in for the outputs.
        _, flat, frames = Sources.flat('cinepak', 'pcm_s16be')
        media, moov = macforks.split_movie(flat, 'mdat')
        name = make_images.mac_bytes_name('\u6620\u50cf\u30c7\u30fc\u30bf', 'shift_jis')  # 映像データ
        fork = macforks.movie_resource_fork(macforks.external_reference(moov, name))
        self.hfs_image('alias.img', [(':clip', macforks.macbinary('clip', b'', fork)),
                                     (':' + name, ('raw', media))])
        self.assert_image_converted('alias.img', {'alias/clip.mov': frames},
                                    '1 movie written to alias/', args=('--encoding', 'MacJapanese'))

    def test_a_movie_that_fails_does_not_stop_the_others(self):
        _, data, res, frames = self.movie()
        image = self.hfs_image('mixed.img', [
            (':good', macforks.macbinary('good', data, res)),
            (':broken', macforks.macbinary('broken', b'', res)),  # its media are gone
        ])
        out = self.assert_image_converted(os.path.basename(image), {'mixed/good.mov': frames},
                                          '1 movie written to mixed/, 1 failed', code=2)
        self.assertIn('  broken: ', out)

    def two_movie_disc(self):
        """An hfsutils disc of two movies in folders, its bytes, and what converting it writes
        (output paths relative to the folder named after the image)."""
        flat, data, res, frames = self.movie()
        flat2, data2, res2, frames2 = self.movie('cinepak', 'pcm_s16be')
        image = self.hfs_image('bare.img', [
            (':Intro:Caf\u00e9', macforks.macbinary('Cafe', data, res)),
            (':Clips:clip', macforks.macbinary('clip', data2, res2)),
        ], size_kb=4096)
        with open(image, 'rb') as f:
            disk = f.read()
        os.remove(image)
        return disk, {'Intro/Caf\u00e9.mov': frames, 'Clips/clip.mov': frames2}

    def test_a_cd_rip_in_raw_sectors_gives_the_movies_of_its_disc(self):
        disk, movies = self.two_movie_disc()
        C = disk_containers
        sectors = len(disk) // C.USER_DATA
        cases = [('MODE1/2352', 1, C.raw_sectors(disk, 1) + C.audio_sectors(200)),
                 ('MODE2/2352', 2, C.raw_sectors(disk, 2))]
        for mode, number, content in cases:
            with self.subTest(mode=mode):
                self.write('disc.bin', content)
                self.write('disc.cue', ('FILE "disc.bin" BINARY\n  TRACK 01 %s\n'
                                        '    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n'
                                        '    INDEX 01 %s\n' % (mode, C.cue_time(sectors))).encode())
                expected = {'disc/' + k: v for k, v in movies.items()}
                self.assert_image_converted('disc.cue', expected, '2 movies written to disc/',
                                            beside=('disc.bin',))
                shutil.rmtree(self.path('disc'))
                # The .bin alone, recognised by its sector sync pattern.
                os.remove(self.path('disc.cue'))
                self.assert_image_converted('disc.bin', expected, '2 movies written to disc/')
                shutil.rmtree(self.path('disc'))
                os.remove(self.path('disc.bin'))

    def test_a_cue_never_reads_a_file_outside_its_folder(self):
        disk, _ = self.two_movie_disc()
        os.makedirs(self.path('other'))
        self.write('other/disc.bin', disk_containers.raw_sectors(disk, 1))
        self.write('disc.cue', b'FILE "other/disc.bin" BINARY\n  TRACK 01 MODE1/2352\n'
                               b'    INDEX 01 00:00:00\n')
        proc = self.run_kestrune('disc.cue')
        self.assertEqual(proc.returncode, 2)
        self.assertIn(b'is not a plain name', proc.stderr)
        self.assertEqual(sorted(self.files()), ['disc.cue', 'other/disc.bin'])

    def test_udif_images_give_the_movies_of_their_disc(self):
        disk, movies = self.two_movie_disc()
        expected = {'disc/' + k: v for k, v in movies.items()}
        for kinds in (['zlib'], ['bzip2'], ['zlib', 'raw', 'adc', 'bzip2']):
            with self.subTest(kinds=kinds):
                self.write('disc.dmg', disk_containers.udif(disk, kinds))
                if 'bzip2' in kinds and e2e.on_windows():
                    # The Windows build has no bzip2 library: it says so, and writes nothing.
                    proc = self.run_kestrune('disc.dmg')
                    self.assertEqual(proc.returncode, 2)
                    self.assertIn(b'bzip2 chunks cannot be read by this build', proc.stderr)
                    self.assertEqual(sorted(self.files()), ['disc.dmg'])
                else:
                    self.assert_image_converted('disc.dmg', expected, '2 movies written to disc/')
                    shutil.rmtree(self.path('disc'))
                os.remove(self.path('disc.dmg'))

    def test_a_udif_image_in_macbinary_gives_the_movies_of_the_bare_one(self):
        # Its chunks lie where its block map says within the MacBinary file's data fork, 128 bytes
        # into the file; a first chunk stored raw makes the bytes look like a bare volume too.
        disk, movies = self.two_movie_disc()
        expected = {'disc/' + k: v for k, v in movies.items()}
        for kinds in (['zlib'], ['raw', 'zlib', 'adc']):
            with self.subTest(kinds=kinds):
                self.write('disc.dmg.bin', macforks.macbinary(
                    'disc.dmg', disk_containers.udif(disk, kinds), b'', type=b'devi',
                    creator=b'ddsk'))
                self.assert_image_converted('disc.dmg.bin', expected, '2 movies written to disc/')
                shutil.rmtree(self.path('disc'))
                os.remove(self.path('disc.dmg.bin'))

    def test_a_damaged_file_is_named_and_every_movie_that_could_be_written_is(self):
        _, data, res, frames = self.movie()
        W = hfsplus_writer
        volume = bytearray(W.hfsplus_volume([W.File((), 'broken', data, res),
                                             W.File((), 'good', data, res)]))
        # broken's data fork claims 2^63 bytes.
        record = make_images._record_data(bytes(volume), W._catalog_key(W.ROOT_FOLDER, 'broken'),
                                          W.FILE_RECORD)
        volume[record + 88:record + 96] = (1 << 63).to_bytes(8, 'big')
        self.write('damaged.img', bytes(volume))
        out = self.assert_image_converted('damaged.img', {'damaged/good.mov': frames},
                                          '1 movie written to damaged/, 1 damaged', code=2)
        self.assertIn('  broken: damaged, not read: damaged.img: "broken" data fork', out)

    def test_a_link_planted_in_the_output_folder_is_not_followed(self):
        # The link makes the folder another's: the movies go in the next, and nothing through it.
        _, data, res, frames = self.movie()
        self.hfs_image('disk.img', [(':Link:clip', macforks.macbinary('clip', data, res)),
                                    (':Here:clip', macforks.macbinary('clip', data, res))])
        os.makedirs(self.path('disk'))
        os.makedirs(self.path('outside'))
        os.symlink(os.path.join('..', 'outside'), self.path(os.path.join('disk', 'Link')))
        self.assert_image_converted('disk.img', {'disk 2/Here/clip.mov': frames,
                                                 'disk 2/Link/clip.mov': frames},
                                    '2 movies written to disk 2/')
        self.assertEqual(os.readlink(self.path(os.path.join('disk', 'Link'))),
                         os.path.join('..', 'outside'))
        self.assertEqual(os.listdir(self.path('outside')), [])

    # -- a folder of the image's own ---------------------------------------------------------

    def two_images_of_one_name(self):
        """Disk.img and Disk.toast, each with a movie 'clip' of its own (Disk.toast one more, in
        a folder), and the frames of what each writes below its folder."""
        _, data, res, frames = self.movie()
        _, data2, res2, frames2 = self.movie('cinepak', 'pcm_s16be')
        self.hfs_image('Disk.img', [(':clip', macforks.macbinary('clip', data, res))],
                       size_kb=2048)
        self.hfs_image('Disk.toast', [(':clip', macforks.macbinary('clip', data2, res2)),
                                      (':Intro:other', macforks.macbinary('other', data, res))],
                       size_kb=4096)
        return {'clip.mov': frames}, {'clip.mov': frames2, 'Intro/other.mov': frames}

    def run_all(self, runs):
        """Runs the program once for each list of arguments, each expected to succeed; their
        standard output together, with '/' between the parts of a path."""
        out = ''
        for args in runs:
            proc = self.run_kestrune(*args)
            self.assertEqual(proc.returncode, 0, (args, proc.stdout, proc.stderr))
            out += proc.stdout.decode('utf-8', errors='replace').replace('\\', '/')
        return out

    def test_two_images_of_one_base_name_each_write_in_a_folder_of_their_own(self):
        # Typed one by one, typed together, found by a walk and under -o: Disk.img (first in
        # every order) takes Disk/, Disk.toast Disk 2/, and a rerun finds each movie in its own
        # folder and writes nothing more.
        first, second = self.two_images_of_one_name()
        images = {n: digest(self.path(n)) for n in ('Disk.img', 'Disk.toast')}
        for route, runs, under in e2e.routes_of_two('Disk.img', 'Disk.toast'):
            with self.subTest(route=route):
                expected = {under + 'Disk/' + k: v for k, v in first.items()}
                expected.update({under + 'Disk 2/' + k: v for k, v in second.items()})
                out = self.run_all(runs)
                self.assertEqual(sorted(n for n in self.files() if n not in images),
                                 sorted(expected), out)
                for output, frames in expected.items():
                    self.assertEqual(macforks.framemd5(self.path(output)), frames, output)
                written = {n: self.read(n) for n in expected}
                again = self.run_all(runs)
                self.assertNotIn(' -> ', again)
                self.assertIn('already there', again)
                for output in expected:
                    self.assertIn('%s is there already and is kept' % output.split('/', 1)[1]
                                  if under else output, again)
                self.assertEqual({n: self.read(n) for n in self.files() if n not in images},
                                 written)
                self.assertEqual({n: digest(self.path(n)) for n in images}, images)
                for folder in ('Disk', 'Disk 2', 'out'):
                    shutil.rmtree(self.path(folder), ignore_errors=True)

    def test_a_folder_holding_anything_but_the_images_movies_is_anothers(self):
        # A file that is none of the image's movies (or a file in the folder's place) makes the
        # folder another's: the movies go in the next, and it stays as it was; empty folders and
        # the temporary files a killed run leaves do not, and it is the image's.
        first, _ = self.two_images_of_one_name()
        os.remove(self.path('Disk.toast'))
        cases = [('a file of the user\'s', {'Disk/notes.txt': b'mine'}, 'Disk 2'),
                 ('a movie none of its movies writes',
                  {'Disk/Intro/clip.mov': Sources.flat('qtrle', 'adpcm_ima_qt')[1]}, 'Disk 2'),
                 ('a file in the folder\'s place', {'Disk': b'not a folder'}, 'Disk 2'),
                 ('folders and files of ours', {
                     'Disk/Empty/Deeper/': None,
                     'Disk/other.mov.8954a387.kestrune-partial': b'left by a kill',
                     'Disk/Disk.img.8954a387.kestrune-scratch-2': b'left by a kill'}, 'Disk')]
        for case, planted, folder in cases:
            with self.subTest(case=case):
                for name, content in planted.items():
                    os.makedirs(os.path.dirname(self.path(name)) or self.folder, exist_ok=True)
                    if content is None:
                        os.makedirs(self.path(name), exist_ok=True)
                    else:
                        self.write(name, content)
                kept = {n: c for n, c in self.files().items() if n != 'Disk.img'}
                dry = self.run_kestrune('-n', 'Disk.img')
                self.assertIn(('written under %s/' % folder).encode(), dry.stdout)
                # Under -o, in a folder not made yet, it is the first.
                dry = self.run_kestrune('-n', '-o', 'out', 'Disk.img')
                self.assertIn(b'written under out/Disk/', dry.stdout.replace(b'\\', b'/'))
                self.assertFalse(os.path.exists(self.path('out')))
                out = self.run_all([['Disk.img']])
                self.assertIn('1 movie written to %s/' % folder, out)
                self.assertEqual(macforks.framemd5(self.path(folder + '/clip.mov')),
                                 first['clip.mov'])
                found = self.files()
                self.assertEqual({n: found[n] for n in kept}, kept)
                self.assertEqual(sorted(found), sorted(['Disk.img', folder + '/clip.mov'] +
                                                       list(kept)))
                # The rerun finds the same folder.
                self.assertIn('0 movies written to %s/, 1 already there' % folder,
                              self.run_all([['Disk.img']]))
                for name in ('Disk', 'Disk 2'):
                    if os.path.isdir(self.path(name)) and not os.path.islink(self.path(name)):
                        shutil.rmtree(self.path(name))
                    elif os.path.lexists(self.path(name)):
                        os.remove(self.path(name))

    def test_an_image_in_each_wrapper_writes_the_movies_of_the_bare_image(self):
        # The wrapper is the image's container, never removed; the folder is named after the
        # image's name in the wrapper.
        from test_shapes import binhex_of
        _, data, res, frames = self.movie()
        flat, _, _, _ = self.movie('cinepak', 'pcm_s16be')
        self.hfs_image('Clips.img', [
            (':Intro:clip', macforks.macbinary('clip', data, res)),
            (':Flat one.mov', ('raw', flat)),
        ], size_kb=1024)
        image = self.read('Clips.img')
        expected = {'Clips/Intro/clip.mov': frames,
                    'Clips/Flat one.mov': Sources.flat('cinepak', 'pcm_s16be')[2]}
        self.assert_image_converted('Clips.img', expected, '2 movies written to Clips/')
        os.remove(self.path('Clips.img'))
        in_macbinary = macforks.macbinary('Clips.img', image, b'', type=b'rohd', creator=b'ddsk')
        wrapped = [('Clips.img.bin', in_macbinary),
                   ('Clips.img.as', macforks.apple_single(
                       [(macforks.REAL_NAME, b'Clips.img'), (macforks.DATA_FORK, image)]))]
        if shutil.which('binhex'):
            wrapped.append(('Clips.img.hqx', binhex_of(in_macbinary, self.folder)))
        else:
            sys.stderr.write('macutils binhex is not installed: no image in BinHex\n')
        for name, archive in wrapped:
            with self.subTest(wrapper=name):
                shutil.rmtree(self.path('Clips'))
                self.write(name, archive)
                self.assert_image_converted(name, expected, '2 movies written to Clips/')
                self.assertEqual(self.read(name), archive)
                os.remove(self.path(name))

    def test_an_ndif_image_writes_the_movies_of_the_bare_image_byte_for_byte(self):
        # NDIF reaches a PC only with its resource fork, the block map: in MacBinary, in BinHex
        # or beside its data fork. Each writes exactly what the bare disk writes, and nothing of
        # the input changes.
        from test_shapes import binhex_of
        _, data, res, frames = self.movie()
        flat, _, _, _ = self.movie('cinepak', 'pcm_s16be')
        self.hfs_image('Clips.img', [(':Intro:clip', macforks.macbinary('clip', data, res)),
                                     (':Flat one.mov', ('raw', flat))], size_kb=1024)
        disk = self.read('Clips.img')
        expected = {'Clips/Intro/clip.mov': frames,
                    'Clips/Flat one.mov': Sources.flat('cinepak', 'pcm_s16be')[2]}
        self.assert_image_converted('Clips.img', expected, '2 movies written to Clips/')
        bare = {name: self.read(name) for name in expected}
        shutil.rmtree(self.path('Clips'))
        os.remove(self.path('Clips.img'))
        W = ndif_wrapped
        cases = [('raw chunks in MacBinary', {'Clips.img.bin': W.ndif_macbinary('Clips.img', disk, ['raw'])}),
                 ('ADC chunks in MacBinary',
                  {'Clips.img.bin': W.ndif_macbinary('Clips.img', disk, ['adc', 'raw'])}),
                 ('beside an AppleDouble file', dict(zip(('Clips.img', '._Clips.img'),
                                                         W.ndif_beside(disk, ['adc']))))]
        if shutil.which('binhex'):
            cases.append(('ADC chunks in BinHex', {'Clips.img.hqx': binhex_of(
                W.ndif_macbinary('Clips.img', disk, ['adc']), self.folder)}))
        else:
            sys.stderr.write('macutils binhex is not installed: no NDIF image in BinHex\n')
        for case, inputs in cases:
            with self.subTest(case):
                for name, content in inputs.items():
                    self.write(name, content)
                self.assert_image_converted(next(iter(inputs)), expected,
                                            '2 movies written to Clips/', beside=tuple(inputs)[1:])
                self.assertEqual({name: self.read(name) for name in expected}, bare)
                shutil.rmtree(self.path('Clips'))
                for name in inputs:
                    os.remove(self.path(name))
        # A block map cut short is refused, naming the file, and nothing is written.
        cut = W.ndif_macbinary('Clips.img', disk, ['raw'], bcem_edit=lambda bcem: bcem[:100])
        self.write('Clips.img.bin', cut)
        proc = self.run_kestrune('Clips.img.bin')
        self.assertEqual(proc.returncode, 2)
        self.assertIn(b'Clips.img.bin: its block map is cut off', proc.stderr)
        self.assertEqual(sorted(self.files()), ['Clips.img.bin'])
        self.assertEqual(self.read('Clips.img.bin'), cut)

    def test_wrapped_movies_on_an_image_are_converted_with_the_others(self):
        from test_shapes import binhex_of
        _, data, res, frames = self.movie()
        _, data2, res2, frames2 = self.movie('cinepak', 'pcm_s16be')
        files = [(':Plain', macforks.macbinary('Plain', data, res)),
                 (':Mailed:clip.bin', ('raw', macforks.macbinary('clip', data2, res2)))]
        # Named after their names on the volume, as every movie of an image is.
        expected = {'Wrapped/Plain.mov': frames, 'Wrapped/Mailed/clip.bin.mov': frames2}
        if shutil.which('binhex'):
            hqx = binhex_of(macforks.macbinary('Clip', data2, res2), self.folder)
            files.append((':Mailed:clip.hqx', ('raw', hqx)))
            expected['Wrapped/Mailed/clip.hqx.mov'] = frames2
        else:
            sys.stderr.write('macutils binhex is not installed: no BinHex file on the image\n')
        self.hfs_image('Wrapped.img', files, size_kb=2048)
        self.assert_image_converted('Wrapped.img', expected,
                                    '%d movies written to Wrapped/' % len(expected))

    def test_an_image_stored_on_an_image_writes_its_movies_in_a_folder_of_its_own(self):
        # A CD of the 1990s with disk images on it, bare and in MacBinary: each image's movies go
        # in a folder named after it, beside the outer volume's own movies.
        _, data, res, frames = self.movie()
        _, data2, res2, frames2 = self.movie('cinepak', 'pcm_s16be')
        inner = self.hfs_image('Inner.img', [(':clip', macforks.macbinary('clip', data2, res2))],
                               size_kb=1024)
        with open(inner, 'rb') as f:
            inner_bytes = f.read()
        os.remove(inner)
        # An inner image's movies are numbered around its own folders as they are beside it
        # ('c', and the folder 'c.mov'), and around what the outer volume puts in the same
        # folder: its folder of the image's name in another case ('Disks:mailed').
        clash = self.hfs_image('Clash.img', [(':c', macforks.macbinary('c', data, res)),
                                             (':c.mov:inner', macforks.macbinary('inner', data, res))],
                               size_kb=1024)
        with open(clash, 'rb') as f:
            clash_bytes = f.read()
        os.remove(clash)
        # A StuffIt archive there is copied off the image and unpacked by unar, its movies in a
        # folder of its own; without unar (under Wine) it is named, not opened.
        sit = make_archives.stuffit([('clip.mov', data2, res2, b'MooV', b'TVOD')])
        files = [(':Plain', macforks.macbinary('Plain', data, res)),
                 (':Disks:Inner.img', ('raw', inner_bytes)),
                 (':Disks:Mailed.img', macforks.macbinary('Mailed.img', inner_bytes, b'')),
                 (':Disks:mailed:clip', macforks.macbinary('clip', data, res)),
                 (':Disks:Clash.img', ('raw', clash_bytes)),
                 (':Clips.sit', ('raw', sit))]
        self.hfs_image('Outer.img', files, size_kb=8192)
        expected = {'Outer/Plain.mov': frames,
                    'Outer/Disks/Inner/clip.mov': frames2,
                    'Outer/Disks/mailed/clip.mov': frames2,
                    'Outer/Disks/mailed/clip 2.mov': frames,
                    'Outer/Disks/Clash/c 2.mov': frames,
                    'Outer/Disks/Clash/c.mov/inner.mov': frames}
        unar = not e2e.on_windows() and shutil.which('unar') and shutil.which('lsar')
        if unar:
            expected['Outer/Clips/clip.mov'] = frames2
        out = self.assert_image_converted(
            'Outer.img', expected, '7 movies written to Outer/' if unar else
            '6 movies written to Outer/, 1 not opened')
        self.assertIn('  Disks/Inner.img: clip -> ', out)
        if not unar:
            self.assertIn('  Clips.sit: not opened: Outer.img: Clips.sit is a StuffIt archive, '
                          'which unar unpacks, and unar is not on the PATH', out)
        # The dry run unpacks the archive on the image in the temporary folder, never beside
        # the image, and tells its movie as the run took it.
        before = sorted(os.listdir(self.folder))
        proc = self.run_kestrune('-n', 'Outer.img')
        self.assertEqual(sorted(os.listdir(self.folder)), before)
        if unar:
            self.assertIn(b'  Clips.sit: clip.mov: ', proc.stdout)
            self.assertIn(b'Outer/Clips/clip.mov (there already: kept)', proc.stdout)
        else:
            self.assertIn(b'Clips.sit: not opened: Outer.img: Clips.sit is a StuffIt archive',
                          proc.stdout)

    def test_names_in_the_script_the_finder_recorded_or_in_the_encoding_given(self):
        # A Japanese Macintosh's disk: names in Shift-JIS bytes, which hfsutils writes as given
        # (the names here are those bytes read as Mac Roman); the Finder information of one gives
        # the Japanese script, which hfsutils cannot write: it is patched in.
        _, data, res, frames = self.movie()
        sjis = lambda text: make_images.mac_bytes_name(text, 'shift_jis')  # noqa: E731
        folder, clip, marked, disk = (sjis('\u30e0\u30fc\u30d3\u30fc'),  # ムービー
                                      sjis('\u30af\u30ea\u30c3\u30d7'),  # クリップ
                                      sjis('\u30bd\u30d5\u30c8'),  # ソフト
                                      sjis('\u6620\u50cf'))  # 映像
        inner = self.hfs_image('inner.img', [(':clip', macforks.macbinary('clip', data, res))],
                               size_kb=1024)
        with open(inner, 'rb') as f:
            inner_bytes = f.read()
        os.remove(inner)
        image = self.hfs_image('Quick Clips.img', [
            (':%s:%s' % (folder, clip), macforks.macbinary(clip, data, res)),
            (':' + marked, macforks.macbinary(marked, data, res)),
            (':%s.img' % disk, ('raw', inner_bytes))])
        with open(image, 'rb') as f:
            patched = bytearray(f.read())
        make_images.set_name_script(patched, marked.encode('mac_roman'), 0x81)
        self.write('Quick Clips.img', bytes(patched))

        as_roman = {'Quick Clips/%s/%s.mov' % (folder, clip): frames,
                    'Quick Clips/\u30bd\u30d5\u30c8.mov': frames,
                    'Quick Clips/%s/clip.mov' % disk: frames}
        japanese = {'Quick Clips/\u30e0\u30fc\u30d3\u30fc/\u30af\u30ea\u30c3\u30d7.mov': frames,
                    'Quick Clips/\u30bd\u30d5\u30c8.mov': frames,
                    'Quick Clips/\u6620\u50cf/clip.mov': frames}
        for args, expected, told in (((), as_roman, True),
                                     (('--encoding', 'MacJapanese'), japanese, False)):
            with self.subTest(args=args):
                self.assert_image_converted('Quick Clips.img', expected,
                                            '3 movies written to Quick Clips/', args=args)
                notice = (b'kestrune: Quick Clips.img: names beyond ASCII are read as Mac Roman, as '
                          b'the Finder recorded no script for them; if they are in another, run '
                          b'again with --encoding NAME (MacRoman, MacJapanese, ')
                self.assertEqual(self.last.stderr.count(notice), 1 if told else 0, self.last.stderr)
                shutil.rmtree(self.path('Quick Clips'))
        # Worker processes (-j) read the names in the encoding given too.
        os.mkdir(self.path('disc'))
        for name in ('Quick Clips.img', 'Copy.img'):
            self.write(os.path.join('disc', name), bytes(patched))
        proc = self.run_kestrune('-j', '2', '--encoding', 'MacJapanese', 'disc')
        self.assertEqual(proc.returncode, 0, proc.stderr)
        for folder in ('Quick Clips', 'Copy'):
            for output in japanese:
                copy = 'disc/' + output.replace('Quick Clips', folder, 1)
                self.assertTrue(os.path.exists(self.path(copy)), copy)

    def test_a_damaged_image_fails_with_a_reason_and_writes_nothing(self):
        _, data, res, _ = self.movie()
        image = self.hfs_image('damaged.img', [(':clip', macforks.macbinary('clip', data, res))])
        with open(image, 'r+b') as f:
            f.seek(1024 + 150)  # the catalog file's first extent in the master directory block
            f.write(b'\xff\xff\xff\xff')
        before = digest(image)
        proc = self.run_kestrune('damaged.img')
        self.assertEqual(proc.returncode, 2)
        self.assertIn(b'damaged.img', proc.stderr)
        self.assertEqual(digest(image), before)
        self.assertEqual(sorted(self.files()), ['damaged.img'])


if __name__ == '__main__':
    e2e.main()  # runs the tests of this file, the one run as the main module
