"""End-to-end tests of disk images: HFS images written by hfsutils, hybrid ISO 9660 + HFS and
partitioned images by genisoimage from MacBinary files, and HFS+ volumes by our own writer (also
wrapped in HFS). Every movie comes out beside the image with the frames of its source; the image
is only read; a second run keeps what is there. Run natively, or under Wine for the Windows build.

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

import hfsplus_writer  # noqa: E402  (tools/fixtures, on the path through test_kestrune)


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

    def assert_image_converted(self, image_name, expected, summary, code=0):
        """Converts the image; expected maps each output (relative to the folder) to the frames
        it must hold. The image's bytes stay as they were."""
        before = digest(self.path(image_name))
        proc = self.run_kestrune(image_name)
        out = proc.stdout.decode('utf-8', errors='replace').replace('\r\n', '\n')
        self.assertTrue(out.startswith(BANNER + 'Handling file %s.' % image_name), out)
        self.assertIn(summary, out)
        self.assertEqual(proc.returncode, code, proc.stderr)
        self.assertEqual(digest(self.path(image_name)), before, 'the image was changed')
        outputs = sorted(n for n in self.files() if n != image_name)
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
        _, data, res, frames = self.movie()
        self.hfs_image('clash.img', [
            (':a/b', macforks.macbinary('a/b', data, res)),
            (':a_b', macforks.macbinary('a_b', data, res)),
        ])
        self.assert_image_converted('clash.img', {'clash/a_b.mov': frames,
                                                  'clash/a_b 2.mov': frames},
                                    '2 movies written to clash/')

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

    def test_a_movie_that_fails_does_not_stop_the_others(self):
        _, data, res, frames = self.movie()
        image = self.hfs_image('mixed.img', [
            (':good', macforks.macbinary('good', data, res)),
            (':broken', macforks.macbinary('broken', b'', res)),  # its media are gone
        ])
        out = self.assert_image_converted(os.path.basename(image), {'mixed/good.mov': frames},
                                          '1 movie written to mixed/, 1 failed', code=2)
        self.assertIn('  broken: ', out)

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
