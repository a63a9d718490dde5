#!/usr/bin/env python3
"""End-to-end tests of the movie toolbox, judged by real readers: small movies in the codecs of
the period are made with ffmpeg, split into the shapes a Macintosh leaves behind, flattened with
kestrune-flatten, and the result must decode to exactly the source's frames and samples, pass
ffprobe without a word and read as QuickTime in mediainfo.

  test_toolbox.py --flatten build/tools/flatten/kestrune-flatten [--emulator wine]
"""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

import e2e_common as common
from e2e_common import macforks, read

FLATTEN = None   # a common.Flattener, set in main()

# Source movies: every video codec of the period and every sound codec, some together.
SOURCES = {
    'cinepak+ima4': dict(video='cinepak', audio='adpcm_ima_qt'),
    'rpza+twos': dict(video='rpza', audio='pcm_s16be', channels=2),
    'smc+raw': dict(video='smc', audio='pcm_u8'),
    'qtrle': dict(video='qtrle'),
    'svq1+ima4-stereo': dict(video='svq1', audio='adpcm_ima_qt', channels=2),
    'mjpeg+twos': dict(video='mjpeg', audio='pcm_s16be', audio_rate=11025),
    'ima4-only': dict(audio='adpcm_ima_qt', audio_rate=11025),
}

# Codes the flattener prints on failure.
NO_MOVIE_FOUND = -2048
COULD_NOT_RESOLVE_DATA_REF = -2000
INVALID_SAMPLE_TABLE = -2011


class Workspace(unittest.TestCase):
    """A temporary folder per test, and the source movies made once per run."""

    sources_dir = None
    _sources = {}

    @classmethod
    def setUpClass(cls):
        if Workspace.sources_dir is None:
            Workspace.sources_dir = tempfile.mkdtemp(prefix='kestrune-e2e-sources-')

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix='kestrune-e2e-')
        self.addCleanup(shutil.rmtree, self.dir, True)

    @classmethod
    def source(cls, key):
        """(path, bytes, framemd5) of the flat source movie named key in SOURCES."""
        if key not in cls._sources:
            path = os.path.join(cls.sources_dir, key + '.mov')
            macforks.make_source_movie(path, **SOURCES[key])
            cls._sources[key] = (path, read(path), macforks.framemd5(path))
        return cls._sources[key]

    def path(self, name):
        return os.path.join(self.dir, name)

    def flatten(self, data_fork, output='out.mov'):
        """Runs the flattener; returns (exit code, standard error, output path)."""
        out = self.path(output)
        code, err = FLATTEN.run(data_fork, out)
        return code, err, out

    def assertFlattened(self, data_fork, reference_md5, source_moov=None, output='out.mov'):
        """Flattens data_fork and judges the output: the same frames and samples as the
        reference, a clean ffprobe, QuickTime to mediainfo, the fast-start layout, and (given
        the source movie atom) nothing changed in the movie atom but offsets and references.
        The inputs stay as they were and no temporary file is left behind."""
        before = common.file_digests(self.dir)
        code, err, out = self.flatten(data_fork, output)
        self.assertEqual(code, 0, 'flatten failed: ' + err)
        if not FLATTEN.emulator:   # Wine may speak on standard error of its own accord
            self.assertEqual(err, '')
        after = common.file_digests(self.dir)
        self.assertEqual(set(after), set(before) | {output}, 'files left behind')
        self.assertEqual({k: after[k] for k in before if k != output},
                         {k: v for k, v in before.items() if k != output}, 'an input changed')
        self.assertEqual(macforks.framemd5(out), reference_md5)
        self.assertEqual(macforks.ffprobe_errors(out), '')
        self.assertEqual((macforks.mediainfo_format(out), macforks.mediainfo_profile(out)),
                         ('MPEG-4', 'QuickTime'))
        data = read(out)
        self.assertEqual(common.layout_problems(data), [])
        if source_moov is not None:
            moov = macforks.top_level_atoms(data)[1]
            self.assertEqual(common.normalized_moov(moov.whole(data)),
                             common.normalized_moov(source_moov),
                             'the movie atom changed beyond offsets and references')
        return data

    def assertFailsCleanly(self, data_fork, code, reason_words, output='out.mov'):
        """Flattening fails with code, a reason holding reason_words, and changes no file."""
        before = common.file_digests(self.dir)
        status, err, _ = self.flatten(data_fork, output)
        self.assertEqual(status, 1, err)
        self.assertIn('(%d)' % code, err)
        for word in reason_words:
            self.assertIn(word, err)
        self.assertEqual(common.file_digests(self.dir), before, 'a file changed or was left')
        return err


class CodecsAndShapes(Workspace):
    """Every codec of the period in every data-fork shape, with the movie resource in a .qtr
    companion among other resources."""

    def test_every_codec_in_every_shape(self):
        for key in SOURCES:
            _, flat, md5 = self.source(key)
            for shape in ('mdat', 'mdat0', 'bare'):
                with self.subTest(source=key, shape=shape):
                    data, moov = macforks.split_movie(flat, shape)
                    fork = macforks.movie_resource_fork(moov)
                    base = '%s-%s.mov' % (key, shape)
                    path, companion = macforks.write_two_file(self.dir, base, data, fork)
                    self.assertFlattened(path, md5, moov, output=base + '.flat.mov')
                    for p in (path, companion, self.path(base + '.flat.mov')):
                        os.remove(p)


class ClassicSoundTables(Workspace):
    """Sound described as QuickTime on the Macintosh did it: sample tables counting audio frames
    of size 1, so that a chunk's size in bytes must come from the sound description (version 1
    with its packet fields, or version 0 and the format's fixed packet size)."""

    CASES = [('cinepak+ima4', 1, 'mdat0'), ('svq1+ima4-stereo', 0, 'bare'),
             ('ima4-only', 0, 'mdat'), ('rpza+twos', 0, 'mdat0'), ('smc+raw', 1, 'bare')]

    def test_chunk_sizes_from_the_sound_description(self):
        for key, version, shape in self.CASES:
            with self.subTest(source=key, version=version, shape=shape):
                _, flat, md5 = self.source(key)
                data, moov = macforks.split_movie(flat, shape)
                moov = macforks.classic_sound_tables(moov, version)
                base = '%s-v%d.mov' % (key, version)
                macforks.write_two_file(self.dir, base, data, macforks.movie_resource_fork(moov))
                # ffmpeg reads the classic tables to the very same frames and samples.
                self.assertFlattened(self.path(base), md5, moov, output=base + '.flat.mov')


class LargeMedia(Workspace):
    """Media of more than 16 MiB start after a 'free' atom, at the same place within a memory
    page as in the data fork, so that the kernel can copy whole pages; readers skip the atom."""

    def test_large_media_keep_their_place_within_a_page(self):
        path = self.path('source.mov')
        macforks.make_source_movie(path, video='rawvideo', frames=80, size=(320, 240))
        flat = read(path)
        md5 = macforks.framemd5(path)
        for shape in ('mdat0', 'bare'):
            with self.subTest(shape=shape):
                data, moov = macforks.split_movie(flat, shape)
                base = 'large-%s.mov' % shape
                macforks.write_two_file(self.dir, base, data, macforks.movie_resource_fork(moov))
                out = self.assertFlattened(self.path(base), md5, moov, output=base + '.flat.mov')
                self.assertEqual([a.type for a in macforks.top_level_atoms(out)],
                                 ['ftyp', 'moov', 'free', 'mdat'])
                source_first = min(min(t) for t in macforks.chunk_offsets(moov))
                out_moov = macforks.top_level_atoms(out)[1].whole(out)
                out_first = min(min(t) for t in macforks.chunk_offsets(out_moov))
                self.assertEqual(out_first % 4096, source_first % 4096)


class Companions(Workspace):
    """The resource fork in its other forms: AppleDouble, compressed, named, alone, .QTR."""

    def two_file(self, key='cinepak+ima4', shape='mdat0', fork_of=None, base='clip.mov',
                 companion=None):
        _, flat, md5 = self.source(key)
        data, moov = macforks.split_movie(flat, shape)
        fork = (fork_of or macforks.movie_resource_fork)(moov)
        path, res = macforks.write_two_file(self.dir, base, data, fork)
        if companion:
            os.rename(res, self.path(companion))
        return path, moov, md5

    def test_apple_double_companion(self):
        path, moov, md5 = self.two_file(
            fork_of=lambda m: macforks.apple_double(macforks.movie_resource_fork(m)))
        self.assertFlattened(path, md5, moov)

    def test_compressed_movie_atom(self):
        path, moov, md5 = self.two_file(
            key='smc+raw',
            fork_of=lambda m: macforks.movie_resource_fork(macforks.compress_moov(m)))
        self.assertFlattened(path, md5, moov)

    def test_named_resource_alone_in_its_fork(self):
        path, moov, md5 = self.two_file(
            key='rpza+twos', shape='bare',
            fork_of=lambda m: macforks.movie_resource_fork(m, extras=False, name='Clip Movie'))
        self.assertFlattened(path, md5, moov)

    def test_upper_case_companion_and_spaces_in_names(self):
        path, moov, md5 = self.two_file(key='qtrle', base='My Clip.mov', companion='My Clip.QTR')
        self.assertFlattened(path, md5, moov, output='My Clip flat.mov')


class FlatMovies(Workspace):
    """Movies with no companion: the movie atom is in the data fork."""

    def test_already_flat_movie(self):
        src, flat, md5 = self.source('mjpeg+twos')
        path = self.path('flat.mov')
        shutil.copyfile(src, path)
        self.assertFlattened(path, md5, macforks.split_movie(flat)[1])

    def test_flat_movie_with_the_movie_atom_first(self):
        src, _, md5 = self.source('cinepak+ima4')
        path = self.path('faststart.mov')
        # ffmpeg's faststart puts the movie atom before the media.
        subprocess.run(['ffmpeg', '-v', 'error', '-nostdin', '-i', src, '-map', '0', '-c',
                        'copy', '-movflags', '+faststart', '-fflags', '+bitexact', '-y', path],
                       check=True)
        self.assertFlattened(path, md5)


class DataReferences(Workspace):
    """A movie whose media are in another file of its folder, named by an alias record."""

    def external_movie(self, media_present):
        _, flat, md5 = self.source('cinepak+ima4')
        media, moov = macforks.split_movie(flat, 'mdat')
        if media_present:
            with open(self.path('Clip Media'), 'wb') as f:
                f.write(media)
        fork = macforks.movie_resource_fork(macforks.external_reference(moov, 'Clip Media'))
        # The movie's own data fork holds no media at all.
        path, _ = macforks.write_two_file(self.dir, 'ref.mov', struct.pack('>I4s', 8, b'mdat'),
                                          fork)
        return path, moov, md5

    def test_external_reference_resolved_in_the_movie_folder(self):
        path, moov, md5 = self.external_movie(media_present=True)
        self.assertFlattened(path, md5, moov)

    def test_missing_external_reference_fails_and_keeps_the_older_output(self):
        path, _, _ = self.external_movie(media_present=False)
        with open(self.path('out.mov'), 'wb') as f:
            f.write(b'an older movie of the output name')
        self.assertFailsCleanly(path, COULD_NOT_RESOLVE_DATA_REF, ['Clip Media'])


class BadInput(Workspace):
    """A data fork cut short (a copy that stopped half way): the chunks of its second half
    start past its end, so the movie is refused and nothing is written."""

    def test_truncated_data_fork_is_refused(self):
        _, flat, _ = self.source('cinepak+ima4')
        data, moov = macforks.split_movie(flat, 'mdat0')
        macforks.write_two_file(self.dir, 'cut.mov', data[:len(data) // 2],
                                macforks.movie_resource_fork(moov))
        self.assertFailsCleanly(self.path('cut.mov'), INVALID_SAMPLE_TABLE, ['cut.'])


class RealSamples(Workspace):
    """Movies made on a Macintosh in the 1990s (not ours to commit, so found beside the tree)."""

    def sample(self, name):
        folder = common.samples_dir()
        if folder is None:
            self.skipTest('the sample movies are absent (set KESTRUNE_SAMPLES or put them in '
                          '../shared/samples)')
        source = os.path.join(folder, name)
        if not os.path.isfile(source):
            self.skipTest('%s is absent from %s' % (name, folder))
        # A writable copy: the flattener opens its input for reading and writing.
        path = self.path(name)
        shutil.copyfile(source, path)
        return path

    def test_demo_house_flattened_again(self):
        path = self.sample('Demo House.mov')
        self.assertFlattened(path, macforks.framemd5(path))

    def test_demo_house_split_into_two_forks(self):
        path = self.sample('Demo House.mov')
        md5 = macforks.framemd5(path)
        for shape in ('mdat0', 'bare'):
            with self.subTest(shape=shape):
                data, moov = macforks.split_movie(read(path), shape)
                fork = macforks.movie_resource_fork(moov)
                base = 'Demo House %s.mov' % shape
                macforks.write_two_file(self.dir, base, data, fork)
                self.assertFlattened(self.path(base), md5, moov, output=base + ' flat.mov')

    def test_data_forks_without_their_resource_fork(self):
        for name in ('Titanic (data fork only).mov', 'Slumberland (data fork only).mov'):
            with self.subTest(sample=name):
                path = self.sample(name)
                err = self.assertFailsCleanly(path, NO_MOVIE_FOUND, [])
                self.assertRegex(err, r'\): \S', 'no reason given')


def main():
    global FLATTEN
    parser = argparse.ArgumentParser()
    parser.add_argument('--flatten', required=True, help='the kestrune-flatten program')
    parser.add_argument('--emulator', default='', help='command to run it under (Wine)')
    args, rest = parser.parse_known_args()
    FLATTEN = common.Flattener(args.flatten, args.emulator)
    try:
        result = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2).result
    finally:
        if Workspace.sources_dir:
            shutil.rmtree(Workspace.sources_dir, True)
    print('flatten runs: %d' % FLATTEN.runs)
    return 0 if result.wasSuccessful() else 1


if __name__ == '__main__':
    sys.exit(main())
