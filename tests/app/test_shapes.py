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

    def assert_converted_beside(self, argument, output, frames, left, err=''):
        """Converts argument and expects output with the source's frames, beside it exactly
        the other files given (name -> contents), and err on standard error."""
        proc = self.run_kestrune(argument)
        self.assertEqual(proc.stdout, console_text(BANNER + 'Handling file %s.' % argument))
        self.assertEqual(proc.returncode, 0, proc.stderr)
        # The last line tells what became of the user's files; the lines before it are err.
        said = proc.stderr.decode('latin-1').replace('\r\n', '\n')
        notes, _, done = said[:-1].rpartition('\n')
        self.assertTrue(done.startswith('kestrune: wrote '), said)
        self.assertEqual(notes + '\n' if notes else '', err)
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

    def test_a_resource_fork_the_file_system_keeps_as_an_extended_attribute(self):
        # The last place of the table: the data fork's own attribute, as Linux (user.) and
        # netatalk 3 keep it. It goes once the movie is durable, and stays after a failure.
        if e2e.on_windows():
            self.skipTest('extended attributes are a POSIX route; the Windows build reads the '
                          'NTFS stream instead (tests/pipeline: Wine keeps no streams)')
        data, res, frames = self.source()
        self.assertLess(len(res), 4096, 'the fork must fit in one ext4 attribute')
        for attribute in ('user.com.apple.ResourceFork', 'user.org.netatalk.ResourceFork'):
            with self.subTest(attribute=attribute):
                self.clear()
                self.write('clip.mov', data)
                try:
                    os.setxattr(self.path('clip.mov'), attribute, res)
                except OSError as error:
                    self.skipTest('the test folder keeps no user extended attributes: %s' % error)
                # -o only reads: the attribute stays where it is.
                proc = self.run_kestrune('-o', 'out', 'clip.mov')
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertEqual(macforks.framemd5(self.path('out/clip.mov')), frames)
                self.assertEqual(os.getxattr(self.path('clip.mov'), attribute), res)
                shutil.rmtree(self.path('out'))
                self.assert_converted_beside('clip.mov', 'clip.mov', frames, {})
                self.assertEqual(os.listxattr(self.path('clip.mov')), [])
        # A failure once the data fork is aside: the backup keeps its attribute.
        self.clear()
        cut = data[:len(data) // 2]
        self.write('clip.mov', cut)
        os.setxattr(self.path('clip.mov'), 'user.com.apple.ResourceFork', res)
        self.assert_failed('clip.mov', 'the data fork is kept as clip.bak', {'clip.bak': cut})
        self.assertEqual(os.getxattr(self.path('clip.bak'), 'user.com.apple.ResourceFork'), res)
        # A data fork with a complete movie of its own is converted from that movie, and a fork
        # in its attribute that the movie was not made from stays, as a companion would: on the
        # backup, which is kept for it, now and when a second run comes.
        _, flat, flat_frames = e2e.Sources.flat('qtrle')
        other = macforks.resource_fork([(b'STR#', 128, None, b'\x00\x00')])
        for held in (other, res):
            with self.subTest(fork_not_used=held[:8]):
                self.clear()
                self.write('clip.mov', flat)
                os.setxattr(self.path('clip.mov'), 'user.com.apple.ResourceFork', held)
                dry = self.run_kestrune('-n', 'clip.mov')
                self.assertEqual(dry.returncode, 0, dry.stderr)
                self.assertIn(b'would remove nothing', dry.stdout)
                for run in ('first', 'second'):
                    proc = self.run_kestrune('clip.mov')
                    self.assertEqual(proc.returncode, 0, proc.stderr)
                    self.assertIn(b'clip.bak', proc.stderr, run)
                    self.assertEqual(sorted(self.files()), ['clip.bak', 'clip.mov'], run)
                    self.assertEqual(self.read('clip.bak'), flat)
                    self.assertEqual(os.getxattr(self.path('clip.bak'),
                                                 'user.com.apple.ResourceFork'), held)
                    self.assertEqual(macforks.framemd5(self.path('clip.mov')), flat_frames)
        # Nothing anywhere: the reason names the attributes looked at too.
        self.clear()
        self.write('clip.mov', cut)
        self.assert_failed('clip.mov', "clip.mov's extended attribute user.com.apple.ResourceFork, "
                           'user.org.netatalk.ResourceFork, com.apple.ResourceFork)',
                           {'clip.mov': cut})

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

    def test_a_sidecar_with_finder_information_keeps_it_so_nothing_but_the_fork_goes(self):
        data, res, frames = self.source()
        comment = (macforks.COMMENT, b'shot in 1994')
        self.write('clip.mov', data)
        self.write('._clip.mov', macforks.apple_double(res, [comment]))
        kept = macforks.apple_double(b'', [comment])
        self.assert_converted_beside('clip.mov', 'clip.mov', frames, {'._clip.mov': kept})

    def test_a_sidecar_with_extended_attributes_keeps_them_readable(self):
        data, res, frames = self.source()
        attributes = [('com.apple.quarantine', b'0083;5f1e2d3c;Safari;'),
                      ('com.apple.metadata:kMDItemWhereFroms', b'bplist00' + bytes(40))]
        for counts_fork in (False, True):
            with self.subTest(total_counts_fork=counts_fork):
                self.clear()
                self.write('clip.mov', data)
                self.write('._clip.mov', macforks.macos_apple_double(res, attributes, counts_fork))
                proc = self.run_kestrune('clip.mov')
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertEqual(macforks.framemd5(self.path('clip.mov')), frames)
                # What macOS reads: the attributes, their header's total size the file's length
                # (a rewrite used to leave the old length), the fork's entry empty where the
                # fork was.
                kept = self.read('._clip.mov')
                table, total, read = macforks.apple_double_attributes(kept)
                self.assertEqual(read, attributes)
                self.assertEqual(total, len(kept))
                self.assertEqual(table[macforks.RESOURCE_FORK], (len(kept), 0))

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

    def test_a_companion_in_upper_case_is_read_where_it_lies(self):
        # clip.QTR beside clip.mov: read in place, removed after a success, kept after a
        # failure, beside the data fork as it was; no clip.qtr is ever made.
        data, res, frames = self.source()
        self.write('clip.mov', data)
        self.write('clip.QTR', res)
        self.assert_converted_beside('clip.mov', 'clip.mov', frames, {})
        self.clear()
        no_movie = macforks.resource_fork([(b'STR#', 128, None, b'\x00\x00')])
        self.write('clip.mov', data)
        self.write('clip.QTR', no_movie)
        proc = self.run_kestrune('clip.mov')
        self.assertEqual(proc.returncode, 2, proc.stderr)
        # Named as found on disk, or on Windows as the companion's name is formed.
        self.assertIn(b"clip.qtr holds no 'moov' resource", proc.stderr.lower())
        self.assertEqual(self.files(), {'clip.mov': data, 'clip.QTR': no_movie})

    # -- MacBinary as transfer programs bent it ---------------------------------------------

    def test_macbinary_as_transfer_programs_bent_it(self):
        data, res, frames = self.source()
        plain = macforks.macbinary('Clip', data, res)
        header = plain[:128]

        def with_header(edit, crc=True):
            h = bytearray(header)
            edit(h)
            if crc:
                h[124:126] = macforks.crc16_xmodem(bytes(h[:124])).to_bytes(2, 'big')
            return bytes(h) + plain[128:]

        def stored_crc(value):
            def edit(h):
                h[124:126] = value.to_bytes(2, 'big')
            return edit

        def long_name(h):
            h[1] = 64
            h[2:66] = b'A' * 63 + h[65:66]  # the 64th character is the type's first byte

        good_crc = macforks.crc16_xmodem(header[:124])
        wrong_crc = good_crc ^ 0x1234
        to_block = lambda size: bytes(-len(plain) % size)  # noqa: E731
        # The resource fork said to be 100 bytes longer than the file holds: what there is still
        # holds the whole fork.
        overstated = with_header(
            lambda h: h.__setitem__(slice(87, 91), (len(res) + 100).to_bytes(4, 'big')))
        overstated = overstated[:128 + len(plain) - 128 - (-len(res) % 128)]
        computed = '0x%04X' % good_crc
        cases = [
            ('padded to a 512-byte block', plain + to_block(512),
             ['%d bytes after the forks' % len(to_block(512))]),
            ('padded to a 1 KiB block', plain + to_block(1024),
             ['%d bytes after the forks' % len(to_block(1024))]),
            ('junk at the end', plain + b'\x1a\x1a\x1a\x00junk', ['8 bytes after the forks']),
            ('header CRC 0', with_header(stored_crc(0), crc=False),
             ['header CRC 0x0000, computed %s' % computed]),
            ('a wrong header CRC', with_header(stored_crc(wrong_crc), crc=False),
             ['header CRC 0x%04X, computed %s' % (wrong_crc, computed)]),
            ('a name of 64', with_header(long_name), ['a name of 64 characters (at most 63)']),
            ('bytes 74 and 82 set', with_header(lambda h: h.__setitem__(74, 1)),
             ['the bytes at 74 and 82 are not 0']),
            ('a resource fork cut short that still holds it all', overstated,
             ['the resource fork is cut short: %d of %d bytes' % (len(res), len(res) + 100)]),
        ]
        for what, movie, notes in cases:
            with self.subTest(variant=what):
                self.clear()
                self.write('clip.bin', movie)
                # The MacBinary file held just this movie, and goes; each rule bent is told.
                told = ''.join('kestrune: clip.bin: MacBinary with %s\n' % n for n in notes)
                self.assert_converted_beside('clip.bin', 'clip.mov', frames, {}, told)

    def test_macbinary_whose_resource_fork_is_cut_into_fails_and_stays(self):
        data, res, _ = self.source()
        plain = macforks.macbinary('Clip', data, res)
        for keep in (len(res) - 1, len(res) // 2, 0):
            with self.subTest(resource_bytes_kept=keep):
                self.clear()
                movie = plain[:len(plain) - len(res) - (-len(res) % 128) + keep]
                self.write('clip.bin', movie)
                proc = self.run_kestrune('clip.bin')
                self.assertEqual(proc.returncode, 2, proc.stderr)
                err = proc.stderr.decode('latin-1')
                self.assertIn('MacBinary with the resource fork is cut short: %d of %d bytes'
                              % (keep, len(res)), err)
                self.assertIn('clip.bin is as it was', err)
                self.assertEqual(self.files(), {'clip.bin': movie})

    def test_macbinary_with_a_secondary_header(self):
        data, res, frames = self.source()
        plain = macforks.macbinary('Clip', data, res)
        secondary = b'a secondary header of 37 bytes......'[:37]
        h = bytearray(plain[:128])
        h[120:122] = len(secondary).to_bytes(2, 'big')
        h[124:126] = macforks.crc16_xmodem(bytes(h[:124])).to_bytes(2, 'big')
        movie = bytes(h) + secondary + bytes(-len(secondary) % 128) + plain[128:]
        self.write('clip.bin', movie)
        self.assert_converted_beside('clip.bin', 'clip.mov', frames, {})

    def test_macbinary_without_a_crc_beside_a_companion(self):
        # A MacBinary I file (no CRC) or a MacBinary II file whose CRC was left 0 is MacBinary
        # only by its fields, and a clip.qtr beside it offers a reading of the whole file as a
        # data fork. That reading is taken only where its movie's chunks lie in the file and
        # its first frames are frames of their codec ('rle '), or, for a codec whose frames
        # cannot be told ('jpeg'), where the header's forks do not account for the file's
        # length. A companion passed over is kept as it was, and said to be.
        def macbinary(version, data, res):
            mb = bytearray(macforks.macbinary('Clip', data, res, version=version))
            if version == 2:
                mb[124:126] = b'\0\0'
            return bytes(mb)

        def data_fork_like_macbinary(version, video, data, moov, spanning=False):
            # A genuine data fork whose head passes the MacBinary tests: a header whose forks
            # (another movie's, which the MacBinary reading would make) lie before the media;
            # spanning: its resource fork said to run on over the media, to the file's end.
            _, small, _ = Sources.flat(video, frames=3, size=(32, 24))
            small_data, small_res = two_forks(small)
            head = macbinary(version, small_data, small_res)
            if spanning:
                h = bytearray(head[:128])
                padded = len(head) - 128 - len(macforks._pad128(small_data))
                h[87:91] = (padded + len(data)).to_bytes(4, 'big')
                if version == 2:
                    h[124:126] = b'\0\0'
                head = bytes(h) + head[128:]
            moov = macforks.rewrite_moov(moov, macforks._shift_chunk_offsets(-len(head)))
            return head + data, macforks.movie_resource_fork(moov)

        passed_over = ('kestrune: clip.bin: read as MacBinary, not as the data fork of the movie '
                       'in clip.qtr (%s); ')
        own = passed_over + ('clip.qtr holds this file\'s own resource fork, as an unpack of it '
                             'leaves it: it is kept, and may be deleted once the movie plays\n')
        other = passed_over + 'clip.qtr is kept\n'
        for video, misread in (('qtrle', "its first frames are not 'rle ' frames there"),
                               ('mjpeg', "its frames cannot be checked, and the MacBinary "
                                         "header's forks account for every byte")):
            _, flat, frames = Sources.flat(video)
            data, moov = macforks.split_movie(flat, 'mdat0')
            res = macforks.movie_resource_fork(moov)
            smaller = two_forks(Sources.flat(video, frames=4, size=(32, 24))[1])[1]
            larger = two_forks(Sources.flat(video, frames=40, size=(128, 96))[1])[1]
            for version in (1, 2):
                mb = macbinary(version, data, res)
                genuine, genuine_res = data_fork_like_macbinary(version, video, data, moov)
                self.assertTrue(e2e.naive_macbinary_test(genuine))
                self.assertLess(len(smaller), len(mb))
                cases = [
                    # (what, clip.bin, clip.qtr, what is left beside clip.mov, the line told)
                    ('its own fork beside it', mb, res, {'clip.qtr': res}, own % misread),
                    ("a smaller movie's fork beside it", mb, smaller, {'clip.qtr': smaller},
                     other % misread),
                    ("a larger movie's fork beside it", mb, larger, {'clip.qtr': larger},
                     other % 'its chunks do not all lie in clip.bin'),
                    ('a data fork and its own fork', genuine, genuine_res, {}, None),
                ]
                if video == 'qtrle':
                    # Its frames decide, though the header's forks account for every byte.
                    spanning, spanning_res = data_fork_like_macbinary(version, video, data, moov,
                                                                      spanning=True)
                    cases.append(('a data fork and its own fork, the header spanning it',
                                  spanning, spanning_res, {}, None))
                for what, input_bytes, companion, left, told in cases:
                    with self.subTest(video=video, macbinary=version, case=what):
                        self.clear()
                        self.write('clip.bin', input_bytes)
                        self.write('clip.qtr', companion)
                        proc = self.run_kestrune('clip.bin')
                        self.assertEqual(proc.returncode, 0, proc.stderr)
                        err = proc.stderr.decode('latin-1').replace('\r\n', '\n')
                        if told:
                            self.assertIn(told, err)
                        else:
                            self.assertNotIn('read as MacBinary', err)
                        files = self.files()
                        self.assertIn('clip.mov', files)
                        self.assertEqual(macforks.decode_errors(self.path('clip.mov')), '')
                        self.assertEqual(macforks.framemd5(self.path('clip.mov')), frames)
                        del files['clip.mov']
                        self.assertEqual(files, left)

    # -- whole-file archives ----------------------------------------------------------------

    def binhex_or_skip(self, data, res):
        if not shutil.which('binhex'):
            self.skipTest('macutils binhex is not installed')
        return binhex_of(macforks.macbinary('Clip', data, res), self.folder)

    def test_binhex_in_the_forms_mail_and_old_systems_give_it_and_the_archive_is_never_changed(self):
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

    def test_binhex_gives_the_movie_the_other_shapes_give_and_writes_it_once(self):
        # Its data fork is decoded once to be checked and once more straight into the output:
        # the movie the two files give, byte for byte, and so MacBinary's where the media are
        # too small to be placed by a block (a MacBinary data fork lies 128 bytes in, which
        # places larger media otherwise). Natively, what the run wrote (wchar, every write
        # call and the kernel's copies) is the movie and its few lines on the console.
        if not shutil.which('binhex'):
            self.skipTest('macutils binhex is not installed')
        small = self.source()[:2]
        _, large_flat, _ = Sources.flat('rawvideo', 'pcm_s16be', size=(320, 240), frames=80)
        large = two_forks(large_flat)  # 18 MB of media: placed by 64 KiB
        for what, (data, res) in (('small', small), ('large', large)):
            with self.subTest(movie=what):
                outputs, written = {}, {}
                for shape, files in (
                        ('two files', {'clip.mov': data, 'clip.qtr': res}),
                        ('MacBinary', {'clip.bin': macforks.macbinary('Clip', data, res)}),
                        ('BinHex', {'clip.hqx': binhex_of(macforks.macbinary('Clip', data, res),
                                                          self.folder)})):
                    self.clear()
                    for name, held in files.items():
                        self.write(name, held)
                    before = macforks.own_io()
                    proc = self.run_kestrune(sorted(files)[0])
                    written[shape] = macforks.own_io()[1] - before[1] if before else None
                    self.assertEqual(proc.returncode, 0, proc.stderr)
                    outputs[shape] = self.read('clip.mov')
                self.assertTrue(outputs['BinHex'] == outputs['two files'],
                                'BinHex and the two files gave different movies')
                if what == 'small':
                    self.assertTrue(outputs['BinHex'] == outputs['MacBinary'],
                                    'BinHex and MacBinary gave different movies')
                if written['BinHex'] is not None and not e2e.on_windows():
                    self.assertLessEqual(written['BinHex'], len(outputs['BinHex']) * 1.01 + 4096)

    def test_binhex_with_a_bad_crc_is_refused_and_nothing_is_left(self):
        data, res, _ = self.source()
        good = self.binhex_or_skip(data, res)
        # A character of the encoded data in the middle of the data fork, or near its end, in
        # the resource fork or its CRC: the first reading finds it before anything is written.
        for where, at, told in (('data fork', len(good) // 2, 'data fork CRC does not match'),
                                ('resource fork', good.rindex(b':') - 5, 'CRC does not match')):
            with self.subTest(where=where):
                self.clear()
                hqx = bytearray(good)
                if hqx[at] in b'\r\n':
                    at += 1
                hqx[at] = ord('!') if hqx[at] != ord('!') else ord('"')
                self.write('clip.hqx', bytes(hqx))
                self.assert_failed('clip.hqx', told, {'clip.hqx': bytes(hqx)})

    def test_a_text_that_merely_mentions_binhex_keeps_its_name(self):
        text = (b'Notes on the archive.\n(This file must be converted with BinHex 4.0)\n'
                b'but this one never was.\n')
        self.write('notes.hqx', text)
        self.assert_failed('notes.hqx', 'no movie', {'notes.hqx': text})

    def test_an_archive_named_like_its_output_is_never_replaced(self):
        data, res, frames = self.source()
        archives = [('AppleSingle', macforks.apple_single(
            [(macforks.REAL_NAME, b'Clip'), (macforks.DATA_FORK, data),
             (macforks.RESOURCE_FORK, res)]))]
        if shutil.which('binhex'):
            archives.append(('BinHex', binhex_of(macforks.macbinary('Clip', data, res),
                                                 self.folder)))
        for what, archive in archives:
            with self.subTest(archive=what):
                self.clear()
                self.write('clip.mov', archive)
                self.assert_converted_beside(
                    'clip.mov', 'clip 2.mov', frames, {'clip.mov': archive},
                    'kestrune: clip.mov is the original and is kept: the movie is written as '
                    'clip 2.mov\n')
                # A second run writes the next free name: the first is not taken for its own.
                self.assert_converted_beside(
                    'clip.mov', 'clip 3.mov', frames,
                    {'clip.mov': archive, 'clip 2.mov': self.read('clip 2.mov')},
                    'kestrune: clip.mov is the original and is kept: the movie is written as '
                    'clip 3.mov\n')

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
