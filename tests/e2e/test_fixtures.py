#!/usr/bin/env python3
"""Checks of the fixture library itself (tools/fixtures/macforks.py), with readers written here
independently of the writers: a split movie recombined decodes as before, resource forks,
AppleDouble and MacBinary files read back, and the judges report what they should."""

import os
import shutil
import struct
import sys
import tempfile
import unittest
import zlib

import e2e_common as common
from e2e_common import macforks, read


def read_resource_fork(fork):
    """(type, id, name or None, data) of every resource, walking the map as the Resource
    Manager does, checking each offset against the fork."""
    data_offset, map_offset, data_length, map_length = struct.unpack('>IIII', fork[:16])
    if data_offset + data_length > len(fork) or map_offset + map_length > len(fork):
        raise ValueError('fork shorter than its header says')
    if fork[map_offset:map_offset + 16] != fork[:16]:
        raise ValueError('the map does not repeat the header')
    m = fork[map_offset:map_offset + map_length]
    type_list, name_list = struct.unpack('>HH', m[24:28])
    count = (struct.unpack('>H', m[type_list:type_list + 2])[0] + 1) & 0xFFFF
    out = []
    for t in range(count):
        kind, n, ref = struct.unpack('>4sHH', m[type_list + 2 + 8 * t:type_list + 10 + 8 * t])
        for r in range(n + 1):
            at = type_list + ref + 12 * r
            rid, name_off, attr_off = struct.unpack('>hHI', m[at:at + 8])
            name = None
            if name_off != 0xFFFF:
                p = name_list + name_off
                name = m[p + 1:p + 1 + m[p]].decode('mac_roman')
            p = data_offset + (attr_off & 0xFFFFFF)
            length = struct.unpack('>I', fork[p:p + 4])[0]
            if p + 4 + length > data_offset + data_length:
                raise ValueError('resource data runs past the data area')
            out.append((kind, rid, name, fork[p + 4:p + 4 + length]))
    return out


def apple_double_entries(data):
    magic, version, _, count = struct.unpack('>II16sH', data[:26])
    if magic != 0x00051607 or version != 0x00020000:
        raise ValueError('not AppleDouble version 2')
    entries = {}
    for i in range(count):
        eid, off, length = struct.unpack('>III', data[26 + 12 * i:38 + 12 * i])
        entries[eid] = data[off:off + length]
    return entries


class Fixtures(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix='kestrune-fixtures-')
        cls.source = os.path.join(cls.dir, 'source.mov')
        macforks.make_source_movie(cls.source, video='cinepak', audio='adpcm_ima_qt')
        cls.flat = read(cls.source)
        cls.md5 = macforks.framemd5(cls.source)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, True)

    def recombine(self, data, moov):
        """A movie atom placed before a data fork, chunk offsets moved to match: what ffmpeg
        reads back must be the source's frames."""
        moved = macforks.rewrite_moov(moov, macforks._shift_chunk_offsets(-len(moov)))
        path = os.path.join(self.dir, 'recombined.mov')
        with open(path, 'wb') as f:
            f.write(moved + data)
        return path

    def test_source_movie_is_deterministic_and_valid(self):
        again = os.path.join(self.dir, 'again.mov')
        macforks.make_source_movie(again, video='cinepak', audio='adpcm_ima_qt')
        self.assertEqual(read(again), self.flat)
        self.assertEqual(macforks.ffprobe_errors(self.source), '')
        self.assertEqual(macforks.mediainfo_format(self.source), 'MPEG-4')
        self.assertEqual(macforks.mediainfo_profile(self.source), 'QuickTime')
        self.assertTrue(self.md5)

    def test_split_shapes_recombine_to_the_same_frames(self):
        for shape in ('mdat', 'mdat0', 'bare'):
            with self.subTest(shape=shape):
                data, moov = macforks.split_movie(self.flat, shape)
                mdat = [a for a in macforks.top_level_atoms(self.flat) if a.type == 'mdat'][0]
                if shape == 'bare':
                    self.assertEqual(data, mdat.body(self.flat))
                    data, moov = macforks.atom('mdat', data), macforks.rewrite_moov(
                        moov, macforks._shift_chunk_offsets(-8))
                elif shape == 'mdat0':
                    self.assertEqual(data[mdat.offset:mdat.offset + 8], b'\0\0\0\0mdat')
                self.assertEqual(macforks.framemd5(self.recombine(data, moov)), self.md5)

    def test_classic_sound_tables_decode_the_same(self):
        data, moov = macforks.split_movie(self.flat)
        for version in (0, 1):
            with self.subTest(version=version):
                classic = macforks.classic_sound_tables(moov, version)
                sizes = []

                def edit(path, kind, body):
                    if kind == 'stsz':
                        sizes.append(struct.unpack('>I', body[4:8])[0])
                    if kind == 'stsd' and body[12:16] == b'ima4':
                        sizes.append(('version', struct.unpack('>H', body[24:26])[0]))
                macforks.rewrite_moov(classic, edit)
                self.assertEqual(sizes[1:], [('version', version), 1])
                self.assertEqual(macforks.framemd5(self.recombine(data, classic)), self.md5)

    def test_bare_offsets_fall_inside_the_media(self):
        data, moov = macforks.split_movie(self.flat, 'bare')
        offsets = [o for track in macforks.chunk_offsets(moov) for o in track]
        self.assertEqual(min(offsets), 0)
        self.assertLess(max(offsets), len(data))

    def test_compressed_movie_atom_inflates_to_the_original(self):
        _, moov = macforks.split_movie(self.flat)
        packed = macforks.compress_moov(moov)
        top = macforks.top_level_atoms(packed)
        self.assertEqual([a.type for a in top], ['moov'])
        cmov = macforks.atoms_in(packed, 8)
        self.assertEqual([a.type for a in cmov], ['cmov'])
        self.assertEqual([a.type for a in macforks.atoms_in(packed, 16)], ['dcom', 'cmvd'])
        self.assertEqual(common.inflate_moov(packed), moov)
        cmvd = packed.index(b'cmvd')
        self.assertEqual(struct.unpack('>I', packed[cmvd + 4:cmvd + 8])[0], len(moov))
        self.assertEqual(zlib.decompress(packed[cmvd + 8:]), moov)

    def test_resource_fork_reads_back(self):
        cases = [
            [],
            [(b'moov', 128, None, b'abc')],
            [(b'pnot', 0, None, b'p'), (b'moov', 128, 'Movie', b'm1'), (b'PICT', 256, None, b''),
             (b'moov', 129, None, b'm2'), (b'STR#', -1, 'Strings \xe9', b's')],
        ]
        for resources in cases:
            with self.subTest(count=len(resources)):
                fork = macforks.resource_fork(resources)
                got = read_resource_fork(fork)
                # Grouped by type in the order first seen, each type's resources in order.
                order = []
                for r in resources:
                    if r[0] not in order:
                        order.append(r[0])
                want = [r for kind in order for r in resources if r[0] == kind]
                self.assertEqual(got, want)

    def test_movie_resource_is_among_others_and_not_first(self):
        _, moov = macforks.split_movie(self.flat)
        got = read_resource_fork(macforks.movie_resource_fork(moov, name='Clip'))
        kinds = [r[0] for r in got]
        self.assertEqual(set(kinds), {b'pnot', b'PICT', b'moov', b'STR#'})
        self.assertNotEqual(kinds[0], b'moov')
        self.assertEqual([r[1:] for r in got if r[0] == b'moov'], [(128, 'Clip', moov)])

    def test_apple_double_holds_the_fork_as_entry_2(self):
        fork = macforks.resource_fork([(b'moov', 128, None, b'xyz')])
        self.assertEqual(apple_double_entries(macforks.apple_double(fork))[2], fork)

    def test_apple_single_follows_the_documented_layout(self):
        # The format's document: a 26-byte header (magic, version, 16 filler bytes, count), then
        # 12-byte entry descriptors (id, offset from the start of the file, length), the
        # entries' bytes after them. Version 1 names the home file system in the filler,
        # padded with spaces; version 2 leaves it zero.
        entries = [(macforks.REAL_NAME, b'Clip'), (macforks.COMMENT, b'note'),
                   (macforks.DATA_FORK, b'data bytes'), (macforks.RESOURCE_FORK, b'rsrc')]
        for version, filler in ((1, b'Macintosh       '), (2, bytes(16))):
            for magic in (0x00051600, 0x00051607):
                data = macforks.apple_single(entries, magic=magic, version=version)
                self.assertEqual(data[:4], struct.pack('>I', magic))
                self.assertEqual(data[4:8], struct.pack('>I', version << 16))
                self.assertEqual(data[8:24], filler)
                self.assertEqual(struct.unpack('>H', data[24:26])[0], len(entries))
                end = 26 + 12 * len(entries)
                for i, (eid, payload) in enumerate(entries):
                    got_id, offset, length = struct.unpack('>III', data[26 + 12 * i:38 + 12 * i])
                    self.assertEqual((got_id, length), (eid, len(payload)))
                    self.assertGreaterEqual(offset, end)
                    self.assertEqual(data[offset:offset + length], payload)
                self.assertEqual(len(data), end + sum(len(p) for _, p in entries))
        info = macforks.finder_info(b'MooV', b'TVOD', 0x0100)
        self.assertEqual((len(info), info[:10]), (32, b'MooVTVOD\x01\x00'))

    def test_macbinary_header(self):
        self.assertEqual(macforks.crc16_xmodem(b'123456789'), 0x31C3)
        data, res = b'd' * 130, b'r' * 5
        for version in (1, 2):
            with self.subTest(version=version):
                mb = macforks.macbinary('Clip', data, res, version=version)
                h = mb[:128]
                self.assertEqual((h[0], h[1], h[2:6], h[65:73], h[74], h[82]),
                                 (0, 4, b'Clip', b'MooVTVOD', 0, 0))
                self.assertEqual(struct.unpack('>II', h[83:91]), (130, 5))
                self.assertEqual(len(mb), 128 + 256 + 128)
                self.assertEqual(mb[128:258], data)
                self.assertEqual(mb[384:389], res)
                crc = struct.unpack('>H', h[124:126])[0]
                if version == 2:
                    self.assertEqual((h[122], h[123]), (129, 129))
                    self.assertEqual(crc, macforks.crc16_xmodem(h[:124]))
                else:
                    self.assertEqual((h[122], h[123], crc), (0, 0, 0))

    def test_alias_record_names_its_target_at_offset_50(self):
        rec = macforks.alias_record('Clip Media')
        self.assertEqual(rec[50:61], b'\x0aClip Media')
        self.assertEqual(struct.unpack('>H', rec[4:6])[0], len(rec))
        _, moov = macforks.split_movie(self.flat)
        ext = macforks.external_reference(moov, 'Clip Media')
        self.assertIn(b'Clip Media', ext)
        self.assertEqual(common.normalized_moov(ext), common.normalized_moov(moov))

    def test_layout_check_finds_a_size_0_mdat(self):
        self.assertEqual(common.layout_problems(self.flat),
                         ["top-level atoms are ['ftyp', 'wide', 'mdat', 'moov'], "
                          "want ftyp, moov, mdat"])
        _, moov = macforks.split_movie(self.flat, 'bare')
        ftyp = macforks.atom('ftyp', b'qt  \0\0\x02\0qt  ')
        media = macforks.split_movie(self.flat, 'bare')[0]
        moov = macforks.rewrite_moov(moov, macforks._shift_chunk_offsets(
            -(len(ftyp) + len(moov) + 8)))
        good = ftyp + moov + macforks.atom('mdat', media)
        self.assertEqual(common.layout_problems(good), [])
        zero = bytearray(good)
        zero[len(ftyp) + len(moov):len(ftyp) + len(moov) + 4] = bytes(4)
        self.assertEqual(common.layout_problems(bytes(zero)), ['mdat has size 0'])


if __name__ == '__main__':
    unittest.main(verbosity=2)
