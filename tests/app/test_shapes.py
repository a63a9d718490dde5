"""End-to-end tests of the input shapes: a data fork whose resource fork lies where a copy between
a Macintosh and another system puts it, and whole-file archives (BinHex 4.0 made by macutils,
AppleSingle) given as the argument. Run natively, or under Wine for the Windows build, and judged
by ffmpeg as the other end-to-end tests are.

Run: python3 test_shapes.py --kestrune PATH [--emulator WINE] [unittest options]
"""

import os
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import test_kestrune as e2e  # noqa: E402
from test_kestrune import BANNER, Sources, console_text, macforks, two_forks  # noqa: E402

MAIL_HEADERS = (b'From: archivist@example.org\nSubject: the old clip\nMIME-Version: 1.0\n\n'
                b'Here is the movie, as it came off the Mac.\n\n')


def binhex_of(macbinary_bytes, folder):
    """BinHex 4.0 as macutils writes it, of a MacBinary file."""
    path = os.path.join(folder, 'for-binhex.bin')
    with open(path, 'wb') as f:
        f.write(macbinary_bytes)
    try:
        return subprocess.run(['binhex', path], stdout=subprocess.PIPE, check=True).stdout
    finally:
        os.remove(path)


class ShapesTest(e2e.KestruneCase):
    def source(self, video='qtrle', audio='adpcm_ima_qt'):
        _, flat, frames = Sources.flat(video, audio)
        data, res = two_forks(flat)
        return data, res, frames

    def assert_converted_beside(self, argument, output, frames, left):
        """Converts argument and expects output with the source's frames, and beside it exactly
        the other files given (name -> contents)."""
        proc = self.run_kestrune(argument)
        self.assertEqual(proc.stdout, console_text(BANNER + 'Handling file %s.' % argument))
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(proc.stderr, b'')
        files = self.files()
        self.assertIn(output, files)
        self.assertEqual(macforks.framemd5(self.path(output)), frames)
        self.assertEqual(macforks.ffprobe_errors(self.path(output)), '')
        del files[output]
        self.assertEqual(files, left)

    def clear(self):
        shutil.rmtree(self.folder)
        os.makedirs(os.path.join(self.folder, 'sub'))

    # -- resource forks beside the data fork -----------------------------------------------

    def test_each_place_a_resource_fork_may_lie(self):
        data, res, frames = self.source()
        only_fork = macforks.apple_single([(macforks.RESOURCE_FORK, res)],
                                          magic=macforks.APPLE_DOUBLE_MAGIC)
        cases = [
            ('._clip.mov', only_fork),
            ('__MACOSX/._clip.mov', only_fork),
            ('.AppleDouble/clip.mov', only_fork),
            ('.rsrc/clip.mov', res),
            ('clip.mov.rsrc', res),
            ('clip.rsrc', res),
        ]
        for place, held in cases:
            with self.subTest(place=place):
                self.clear()
                os.makedirs(os.path.dirname(self.path(place)), exist_ok=True)
                self.write('clip.mov', data)
                self.write(place, held)
                self.assert_converted_beside('clip.mov', 'clip.mov', frames, {})

    def test_a_macosx_folder_above_the_movie(self):
        data, res, frames = self.source()
        os.makedirs(self.path('__MACOSX/sub'))
        self.write('sub/clip.mov', data)
        self.write('__MACOSX/sub/._clip.mov', macforks.apple_double(res))
        # The sidecar carried Finder info too: it is rewritten without its resource fork's
        # bytes, its entry left empty where it was, as macOS writes it.
        finder_only = macforks.apple_double(b'')
        self.assert_converted_beside('sub/clip.mov', 'sub/clip.mov', frames,
                                     {'__MACOSX/sub/._clip.mov': finder_only})

    def test_a_sidecar_with_finder_information_keeps_it(self):
        data, res, frames = self.source()
        comment = (macforks.COMMENT, b'shot in 1994')
        self.write('clip.mov', data)
        self.write('._clip.mov', macforks.apple_double(res, [comment]))
        kept = macforks.apple_double(b'', [comment])
        self.assert_converted_beside('clip.mov', 'clip.mov', frames, {'._clip.mov': kept})

    def test_a_sidecar_of_another_file_is_not_taken(self):
        data, res, _ = self.source()
        self.write('clip.mov', data)
        sidecar = macforks.apple_double(res)
        self.write('._other.mov', sidecar)
        self.assert_failed('clip.mov', 'no resource fork found beside clip.mov (looked for '
                           'clip.qtr, ._clip.mov, ', {'clip.mov': data, '._other.mov': sidecar})

    def tells_case_apart(self):
        self.write('case-probe', b'')
        apart = not os.path.exists(self.path('CASE-PROBE'))
        os.remove(self.path('case-probe'))
        return apart

    def test_a_sidecar_spelled_in_another_case_is_the_other_files(self):
        if not self.tells_case_apart():
            self.skipTest('the file system does not tell clip.mov from CLIP.MOV')
        data, res, frames = self.source()
        sidecar = macforks.apple_double(res)
        for name, held in [('clip.mov', data), ('CLIP.MOV', data), ('._CLIP.MOV', sidecar)]:
            self.write(name, held)
        # ._CLIP.MOV is CLIP.MOV's: clip.mov has no resource fork, and nothing else is touched.
        self.assert_failed('clip.mov', 'no resource fork found beside clip.mov',
                           {'clip.mov': data, 'CLIP.MOV': data, '._CLIP.MOV': sidecar})
        # (Windows takes clip.mov for CLIP.MOV's output name: it goes first.)
        os.remove(self.path('clip.mov'))
        self.assert_converted_beside('CLIP.MOV', 'CLIP.mov', frames,
                                     {'._CLIP.MOV': macforks.apple_double(b'')})

    def test_a_sidecar_that_is_a_link_is_refused(self):
        data, res, _ = self.source()
        sidecar = macforks.apple_double(res)
        os.mkdir(self.path('elsewhere'))
        self.write('elsewhere/._clip.mov', sidecar)
        os.symlink(os.path.join('elsewhere', '._clip.mov'), self.path('._clip.mov'))
        self.write('clip.mov', data)
        self.assert_failed('clip.mov', '._clip.mov: is a link',
                           {'clip.mov': data, '._clip.mov': sidecar,
                            'elsewhere/._clip.mov': sidecar})
        self.assertTrue(os.path.islink(self.path('._clip.mov')))

    def test_a_damaged_sidecar_beside_a_flat_movie_is_kept(self):
        _, flat, frames = Sources.flat('smc')
        self.write('flat.mov', flat)
        self.write('._flat.mov', b'\x00\x05\x16\x07 not really an AppleDouble file')
        self.assert_converted_beside('flat.mov', 'flat.mov', frames,
                                     {'._flat.mov': b'\x00\x05\x16\x07 not really an AppleDouble file'})

    # -- whole-file archives ----------------------------------------------------------------

    def binhex_or_skip(self, data, res):
        if not shutil.which('binhex'):
            self.skipTest('macutils binhex is not installed')
        return binhex_of(macforks.macbinary('Clip', data, res), self.folder)

    def test_binhex_in_the_forms_mail_and_old_systems_give_it(self):
        data, res, frames = self.source('cinepak', 'pcm_s16be')
        hqx = self.binhex_or_skip(data, res)
        forms = [
            ('as macutils writes it', hqx),
            ('after mail headers', MAIL_HEADERS + hqx),
            ('with CR line endings', hqx.replace(b'\n', b'\r')),
            ('with CR LF line endings', hqx.replace(b'\n', b'\r\n')),
        ]
        for what, text in forms:
            with self.subTest(form=what):
                self.clear()
                self.write('clip.hqx', text)
                # The archive is the user's original and stays; nothing decoded is left.
                self.assert_converted_beside('clip.hqx', 'clip.mov', frames, {'clip.hqx': text})

    def test_binhex_with_a_bad_crc_is_refused_and_nothing_is_left(self):
        data, res, _ = self.source()
        hqx = bytearray(self.binhex_or_skip(data, res))
        # A character of the encoded data near its end, in the resource fork or its CRC.
        at = hqx.rindex(b':') - 5
        hqx[at] = ord('!') if hqx[at] != ord('!') else ord('"')
        self.write('clip.hqx', bytes(hqx))
        self.assert_failed('clip.hqx', 'CRC', {'clip.hqx': bytes(hqx)})

    def test_a_text_that_merely_mentions_binhex_keeps_its_name(self):
        text = (b'Notes on the archive.\n(This file must be converted with BinHex 4.0)\n'
                b'but this one never was.\n')
        self.write('notes.hqx', text)
        self.assert_failed('notes.hqx', 'no movie', {'notes.hqx': text})

    def test_applesingle_version_1_and_2(self):
        data, res, frames = self.source()
        for version in (1, 2):
            with self.subTest(version=version):
                self.clear()
                single = macforks.apple_single(
                    [(macforks.REAL_NAME, b'Clip'), (macforks.FINDER_INFO, macforks.finder_info()),
                     (macforks.DATA_FORK, data), (macforks.RESOURCE_FORK, res)], version=version)
                self.write('clip.as', single)
                self.assert_converted_beside('clip.as', 'clip.mov', frames, {'clip.as': single})

    def test_the_real_sample_movie_in_each_shape(self):
        flat = self.sample('Demo House.mov')
        self.write('house.mov', flat)
        frames = macforks.framemd5(self.path('house.mov'))
        os.remove(self.path('house.mov'))
        shapes = [('house.as', macforks.apple_single([(macforks.DATA_FORK, flat)]))]
        if shutil.which('binhex'):
            shapes.append(('house.hqx', binhex_of(macforks.macbinary('House', flat, b''),
                                                  self.folder)))
        for name, archive in shapes:
            with self.subTest(shape=name):
                self.clear()
                self.write(name, archive)
                self.assert_converted_beside(name, 'house.mov', frames, {name: archive})


if __name__ == '__main__':
    e2e.main()  # runs the tests of this file, the one run as the main module
