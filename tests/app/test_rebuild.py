"""End-to-end tests of kestrune --rebuild: movies made with ffmpeg in every codec it walks, with
and without sound, lose their movie atom (the data fork alone is left, as a copy off a Macintosh
leaves it) and are rebuilt by the built program, natively or under Wine; ffmpeg judges the
result frame by frame. The real GliderPRO orphans are rebuilt where the sample movies are.

Run: python3 test_rebuild.py --kestrune PATH [--emulator WINE] [unittest options]
"""

import argparse
import math
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import test_images  # noqa: E402
import test_kestrune  # noqa: E402
from test_kestrune import Sources, macforks  # noqa: E402
import rebuild_movies  # noqa: E402  (tools/fixtures, on the path through macforks)

# The codecs whose picture size the frames do not carry.
NEEDS_SIZE = {'rpza', 'smc'}
# Those whose pictures need the movie's colour table, which only a sibling can lend.
NEEDS_COLOURS = {'smc'}
SOUND_OPTION = {'raw': 'raw:22050:1', 'twos': 'twos:22050:1', 'ima4': 'ima4:22050:1'}


def video_hashes(path):
    """The hash of every decoded video frame, in order (timestamps left out)."""
    return [line.split(',')[-1].strip() for line in macforks.framemd5(path)
            if line.split(',')[0].strip() == '0']


def audio_hashes(path):
    return [line.split(',')[-1].strip() for line in macforks.framemd5(path)
            if line.split(',')[0].strip() == '1']


def decode_errors(path):
    proc = subprocess.run(['ffmpeg', '-v', 'error', '-nostdin', '-i', path, '-f', 'null', '-'],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return proc.stderr.decode(errors='replace') + ('' if proc.returncode == 0 else 'failed')


def duration(path, stream=None):
    """The movie's length in seconds, or that of one stream ('a:0')."""
    which = ['-select_streams', stream, '-show_entries', 'stream=duration'] if stream else \
        ['-show_entries', 'format=duration']
    return float(subprocess.run(['ffprobe', '-v', 'error'] + which + ['-of', 'csv=p=0', path],
                                stdout=subprocess.PIPE).stdout)


def frame_times(path):
    """When each video frame starts, in seconds."""
    out = subprocess.run(['ffprobe', '-v', 'error', '-select_streams', 'v:0', '-show_entries',
                          'packet=pts_time', '-of', 'csv=p=0', path], stdout=subprocess.PIPE).stdout
    return [float(line.strip(',')) for line in out.decode().split()]


def orphan(flat):
    """The data fork a Macintosh copy leaves: the media, with an mdat whose size field is 0."""
    data, _ = macforks.split_movie(flat, 'mdat0')
    return data


def rle_frame(lines, group=b'\0\0\0\0', groups=4):
    """An 'rle ' frame with a line range: every line one run of a repeated group."""
    body = b''.join(b'\x01' + bytes([256 - groups]) + group + b'\xff' for _ in range(lines))
    frame = struct.pack('>HHHHH', 0x0008, 0, 0, lines, 0) + body
    return struct.pack('>I', 4 + len(frame)) + frame


def one_bit_frame(lines, rows):
    """A 1-bit 'rle ' frame of every line: each line copies its row's bytes (2 a group), and a
    code of 0 ends it."""
    body = b''.join(b'\x80' + bytes([len(row) // 2]) + row for row in rows[:lines]) + b'\0\0'
    frame = struct.pack('>H', 0) + body
    return struct.pack('>I', 4 + len(frame)) + frame


class RebuildTest(test_kestrune.KestruneTest):
    def rebuild(self, *args):
        return self.run_kestrune('--rebuild', *args)

    def assert_rebuilt(self, proc, data, name='clip'):
        """A rebuild that kept the data fork as the .bak and wrote the .mov beside it."""
        self.assertEqual(proc.returncode, 0, proc.stderr.decode(errors='replace'))
        self.assertEqual(sorted(f for f in self.files() if f.startswith(name + '.')),
                         [name + '.bak', name + '.mov'])
        self.assertEqual(self.read(name + '.bak'), data)
        self.assertEqual(decode_errors(self.path(name + '.mov')), '')

    def assert_refused(self, proc, reason, files_after):
        err = proc.stderr.decode('latin-1')
        self.assertEqual(proc.returncode, 2, err)
        self.assertIn('not rebuilt: ', err)
        self.assertIn(reason, err)
        self.assertEqual(self.files(), files_after)

    # -- every codec, with and without sound -------------------------------------------------

    def each_source(self):
        for video in ('cinepak', 'rpza', 'smc', 'qtrle', 'rawvideo'):
            for audio in (None, 'raw', 'twos', 'ima4'):
                if video == 'rawvideo' and audio is not None:
                    continue  # raw frames have no boundaries sound could be told from
                yield video, audio

    def test_with_the_original_as_sibling_every_frame_comes_back(self):
        for video, audio in self.each_source():
            with self.subTest(video=video, audio=audio):
                path, flat, _ = Sources.flat(video, audio)
                data = orphan(flat)
                self.write('clip.mov', data)
                self.write('sibling.mov', flat)
                proc = self.rebuild('--like', 'sibling.mov', 'clip.mov')
                self.assert_rebuilt(proc, data)
                self.assertEqual(video_hashes(self.path('clip.mov')), video_hashes(path))
                self.assertEqual(audio_hashes(self.path('clip.mov')), audio_hashes(path))
                for name in ('clip.mov', 'clip.bak', 'sibling.mov'):
                    os.remove(self.path(name))

    def test_without_a_sibling_the_options_stand_in(self):
        for video, audio in self.each_source():
            if video in NEEDS_COLOURS:
                continue
            with self.subTest(video=video, audio=audio):
                path, flat, _ = Sources.flat(video, audio)
                data = orphan(flat)
                self.write('clip.mov', data)
                args = ['--fps', '10']
                if video in NEEDS_SIZE:
                    args += ['--size', '64x48']
                if audio:
                    args += ['--sound', SOUND_OPTION[audio]]
                proc = self.rebuild(*(args + ['clip.mov']))
                self.assert_rebuilt(proc, data)
                self.assertEqual(video_hashes(self.path('clip.mov')), video_hashes(path))
                self.assertEqual(audio_hashes(self.path('clip.mov')), audio_hashes(path))
                os.remove(self.path('clip.mov'))
                os.remove(self.path('clip.bak'))

    def test_sound_gives_the_length_and_a_missing_size_is_asked_for(self):
        path, flat, _ = Sources.flat('rpza', 'twos')
        data = orphan(flat)
        self.write('clip.mov', data)
        proc = self.rebuild('--sound', 'twos:22050:1', 'clip.mov')
        self.assert_refused(proc, 'needs the picture size (--size WxH, 192 4x4 blocks',
                            {'clip.mov': data})
        proc = self.rebuild('--sound', 'twos:22050:1', '--size', '64x48', 'clip.mov')
        self.assert_rebuilt(proc, data)
        self.assertIn(b'the movie lasts as long as its sound', proc.stderr)
        self.assertAlmostEqual(duration(self.path('clip.mov')), duration(path, 'a:0'), delta=0.01)

    def test_dry_run_lists_what_it_found_and_writes_nothing(self):
        _, flat, _ = Sources.flat('cinepak', 'ima4')
        data = orphan(flat)
        self.write('clip.mov', data)
        proc = self.rebuild('--dry-run', '--fps', '10', '--sound', 'ima4:22050:1', 'clip.mov')
        self.assertEqual(proc.returncode, 0, proc.stderr)
        err = proc.stderr.decode()
        self.assertEqual(err.count('  frame '), 12, err)
        self.assertEqual(err.count('  sound '), 11, err)
        self.assertIn("12 'cvid' frames of 64x48", err)
        self.assertEqual(self.files(), {'clip.mov': data})

    def test_rle_frames_come_back_whole_with_key_frames_after_the_sound(self):
        """ffmpeg's 'rle ' writes a frame of the whole picture every 12 frames and a 7-byte
        frame where nothing changed; 40 frames put key frames after runs of sound."""
        grey = {'frames': 40, 'extra_args': ('-pix_fmt', 'gray')}
        colour = {'frames': 40}
        cases = [('grey', 'raw', grey, ['--depth', '40']), ('grey', 'twos', grey, ['--depth', '40']),
                 ('grey', 'ima4', grey, ['--depth', '40']), ('24-bit', 'twos', colour, []),
                 ('24-bit', 'raw', colour, []),
                 ('24-bit stereo', 'twos', dict(colour, channels=2), [])]
        for name, audio, kwargs, depth in cases:
            path, flat, _ = Sources.flat('qtrle', audio, **kwargs)
            data = orphan(flat)
            sound = SOUND_OPTION[audio].replace(':1', ':%d' % kwargs.get('channels', 1))
            for how, args in (('sibling', ['--like', 'sibling.mov']),
                              ('options', ['--fps', '10', '--sound', sound] + depth)):
                with self.subTest(video=name, audio=audio, given=how):
                    self.write('clip.mov', data)
                    self.write('sibling.mov', flat)
                    proc = self.rebuild(*(args + ['clip.mov']))
                    self.assert_rebuilt(proc, data)
                    self.assertIn(b"40 'rle ' frames", proc.stderr)
                    self.assertEqual(video_hashes(self.path('clip.mov')), video_hashes(path))
                    self.assertEqual(audio_hashes(self.path('clip.mov')), audio_hashes(path))
                    for leftover in ('clip.mov', 'clip.bak', 'sibling.mov'):
                        os.remove(self.path(leftover))

    def test_raw_frames_with_sound_between_them_come_back_with_the_options(self):
        """At 20,480 Hz and 10 frames a second every run of sound between frames is as long
        (2,048 sample frames) save the last: the interleave is regular. The size, depth and
        sound come from the options or the original as sibling."""
        for pix, depth in (('gray', '40'), ('rgb24', '24')):
            for audio in ('raw', 'twos'):
                with self.subTest(pixels=pix, audio=audio):
                    path, flat, _ = Sources.flat('rawvideo', audio, audio_rate=20480,
                                                 extra_args=('-pix_fmt', pix))
                    data = orphan(flat)
                    options = ['--fps', '10', '--size', '64x48', '--depth', depth, '--sound',
                               SOUND_OPTION[audio].replace('22050', '20480')]
                    for args in (options, ['--like', 'sibling.mov']):
                        self.write('clip.mov', data)
                        self.write('sibling.mov', flat)
                        proc = self.rebuild(*(args + ['clip.mov']))
                        self.assert_rebuilt(proc, data)
                        self.assertEqual(video_hashes(self.path('clip.mov')), video_hashes(path))
                        self.assertEqual(audio_hashes(self.path('clip.mov')), audio_hashes(path))
                        for leftover in ('clip.mov', 'clip.bak', 'sibling.mov'):
                            os.remove(self.path(leftover))

    def test_one_bit_frames_come_back_as_the_bits_they_hold(self):
        rows = [bytes([(0xF0 >> (y % 4)) ^ (b * 0x11) for b in range(6)]) for y in range(10)]
        data = b'\0\0\0\0mdat' + b''.join(one_bit_frame(10, rows[k:] + rows[:k])
                                            for k in range(3))
        self.write('clip.mov', data)
        proc = self.rebuild('--fps', '10', 'clip.mov')
        self.assert_rebuilt(proc, data)
        self.assertIn(b"3 'rle ' frames of 48x10 at 1 bits", proc.stderr)
        picture = subprocess.run(['ffmpeg', '-v', 'error', '-i', self.path('clip.mov'),
                                  '-frames:v', '1', '-f', 'rawvideo', '-pix_fmt', 'gray', '-'],
                                 stdout=subprocess.PIPE).stdout
        bits = bytes(0 if (row[x // 8] >> (7 - x % 8)) & 1 else 255
                     for row in rows for x in range(48))
        self.assertEqual(picture, bits)

    # -- a disk image ------------------------------------------------------------------------

    hfsutils = test_images.ImagesTest.hfsutils
    hfs_image = test_images.ImagesTest.hfs_image

    def test_every_orphan_of_a_disk_image_is_rebuilt_with_a_movie_of_its_folder(self):
        """Orphans beside a complete movie of their codec in the same folder of the volume are
        rebuilt with it as sibling, where the image's conversion writes its movies; an orphan
        with no such movie is refused; the image is only read."""
        rle_path, rle_flat, _ = Sources.flat('qtrle', None, size=(48, 32))
        _, rle_sibling, _ = Sources.flat('qtrle')
        cvid_path, cvid_flat, _ = Sources.flat('cinepak', 'ima4')
        cvid_data, cvid_res = test_kestrune.two_forks(cvid_flat)
        _, other_flat, _ = Sources.flat('cinepak', 'ima4', frames=8)
        other_data, other_res = test_kestrune.two_forks(other_flat)
        image = self.hfs_image('Quick Clips.img', [
            (':Houses:Demo', ('raw', rle_sibling)),
            (':Houses:Cinepak movie', macforks.macbinary('Cinepak movie', other_data, other_res)),
            (':Houses:Orphan', ('raw', orphan(rle_flat))),
            (':Houses:Cinepak orphan', ('raw', cvid_data)),
            (':Elsewhere:Lonely', ('raw', orphan(rle_flat))),
            (':Read Me', ('raw', b'Not a movie at all.\n')),
        ])
        before = test_images.digest(image)
        proc = self.rebuild('Quick Clips.img')
        out = proc.stdout.decode('utf-8', errors='replace')
        self.assertEqual(proc.returncode, 2, proc.stderr)
        self.assertIn('2 orphans rebuilt into Quick Clips/, 1 refused', out)
        self.assertIn(b'Lonely: needs the frame rate', proc.stderr)
        self.assertEqual(test_images.digest(image), before, 'the image was changed')
        outputs = sorted(n for n in self.files() if n != 'Quick Clips.img')
        self.assertEqual(outputs, ['Quick Clips/Houses/Cinepak orphan.mov',
                                   'Quick Clips/Houses/Orphan.mov'])
        self.assertEqual(video_hashes(self.path('Quick Clips/Houses/Orphan.mov')),
                         video_hashes(rle_path))
        self.assertEqual(video_hashes(self.path('Quick Clips/Houses/Cinepak orphan.mov')),
                         video_hashes(cvid_path))
        self.assertEqual(audio_hashes(self.path('Quick Clips/Houses/Cinepak orphan.mov')),
                         audio_hashes(cvid_path))
        # A second run keeps what is there.
        proc = self.rebuild('Quick Clips.img')
        self.assertIn('0 orphans rebuilt into Quick Clips/, 2 already there, 1 refused',
                      proc.stdout.decode('utf-8', errors='replace'))
        self.assertEqual(sorted(n for n in self.files() if n != 'Quick Clips.img'), outputs)
        # Another file in the place of one makes the folder another's: it is kept, and the
        # orphans are rebuilt in a folder of their own.
        self.write(outputs[0], b'not this movie')
        proc = self.rebuild('Quick Clips.img')
        self.assertIn('2 orphans rebuilt into Quick Clips 2/, 1 refused',
                      proc.stdout.decode('utf-8', errors='replace'))
        self.assertEqual(self.read(outputs[0]), b'not this movie')
        self.assertTrue(os.path.exists(self.path('Quick Clips 2/Houses/Orphan.mov')))

    # -- the sibling wherever its resource fork lies ------------------------------------------

    def sibling_fork_places(self, res):
        """Every place a conversion finds a resource fork, with what lies there."""
        double = macforks.apple_double(res)
        return [('Demo House.qtr', res), ('._Demo House.mov', double),
                ('.rsrc/Demo House.mov', res), ('__MACOSX/._Demo House.mov', double)]

    def test_a_siblings_resource_fork_is_found_wherever_a_conversion_finds_it(self):
        path, flat, _ = Sources.flat('qtrle')
        sib_data, sib_res = test_kestrune.two_forks(flat)
        data = orphan(flat)
        for place, held in self.sibling_fork_places(sib_res):
            with self.subTest(place=place):
                for name in os.listdir(self.folder):
                    shutil.rmtree(self.path(name)) if os.path.isdir(self.path(name)) \
                        else os.remove(self.path(name))
                os.makedirs(os.path.dirname(self.path(place)), exist_ok=True)
                self.write('Demo House.mov', sib_data)
                self.write(place, held)
                self.write('clip.mov', data)
                proc = self.rebuild('--like', 'Demo House.mov', 'clip.mov')
                # Named after the file its movie came from.
                self.assertIn(b"kestrune: sibling %s: video 'rle '" % os.path.basename(place)
                              .encode(), proc.stderr)
                self.assert_rebuilt(proc, data)
                self.assertEqual(video_hashes(self.path('clip.mov')), video_hashes(path))
                # The sibling only lends: its forks stay as they were.
                self.assertEqual(self.read('Demo House.mov'), sib_data)
                self.assertEqual(self.read(place), held)

    # -- the command a failed conversion gives ----------------------------------------------

    def run_through_the_shell(self, command):
        """Runs the command as a user pasting it would: through sh, or cmd under Wine, with
        the program on the PATH as kestrune."""
        bin_dir = tempfile.mkdtemp(prefix='kestrune-bin-')
        try:
            if test_kestrune.on_windows():
                # In a batch file, so that cmd reads the line exactly as given (an argument of
                # Wine's own is quoted again on its way to cmd).
                shutil.copy(test_kestrune.KESTRUNE, os.path.join(bin_dir, 'kestrune.exe'))
                script = os.path.join(bin_dir, 'rebuild.cmd')
                with open(script, 'wb') as f:
                    f.write(b'@' + command.encode('utf-8') + b'\r\n')
                env = dict(os.environ, WINEDEBUG='-all',
                           WINEPATH=test_kestrune.windows_path(bin_dir))
                args = test_kestrune.EMULATOR + ['cmd', '/c', test_kestrune.windows_path(script)]
            else:
                os.symlink(test_kestrune.KESTRUNE, os.path.join(bin_dir, 'kestrune'))
                env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ['PATH'])
                args = ['sh', '-c', command]
            return subprocess.run(args, cwd=self.folder, env=env, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, timeout=300)
        finally:
            shutil.rmtree(bin_dir)

    def hinted_command(self, argument):
        """Converts argument, expects the failure with the rebuild's hint, and returns the
        command it gives."""
        proc = self.run_kestrune('--', argument)
        err = proc.stderr.decode('utf-8', errors='replace').strip()
        self.assertEqual(proc.returncode, 2, err)
        lead, tail = 'to rebuild it: ', ' (%s is as it was)' % argument
        self.assertIn(lead, err)
        self.assertTrue(err.endswith(tail), err)
        return err[err.index(lead) + len(lead):-len(tail)]

    def test_the_rebuild_command_of_a_failed_conversion_runs_as_given(self):
        path, flat, _ = Sources.flat('qtrle')
        sib_data, sib_res = test_kestrune.two_forks(flat)
        data = orphan(flat)
        os.makedirs(self.path('Old Clips'))
        cases = [
            # (the orphan as typed, the sibling's files, what stands in for a placeholder)
            ("Rainbow's End.mov", {}, {'N': '10'}),
            ("Old Clips/Rainbow's End.mov", {'Old Clips/Demo House.mov': sib_data,
                                             'Old Clips/Demo House.qtr': sib_res}, {}),
            ('clip.mov', {"Bob's flat one.mov": flat}, {}),
            ('-clip.mov', {}, {'N': '10'}),
        ]
        for argument, sibling, fill in cases:
            with self.subTest(orphan=argument, sibling=sorted(sibling)):
                self.write(argument, data)
                for name, held in sibling.items():
                    self.write(name, held)
                command = self.hinted_command(argument)
                if sibling:
                    self.assertIn(' --like ', command)
                    self.assertNotIn(' --fps N', command)
                words = command.split(' ')
                proc = self.run_through_the_shell(' '.join(fill.get(w, w) for w in words))
                stem = argument[:-4]
                self.assert_rebuilt(proc, data, os.path.basename(stem)) if '/' not in argument \
                    else self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertEqual(self.read(stem + '.bak'), data)
                self.assertEqual(video_hashes(self.path(stem + '.mov')), video_hashes(path))
                for name, held in sibling.items():
                    self.assertEqual(self.read(name), held)
                    os.remove(self.path(name))
                os.remove(self.path(stem + '.mov'))
                os.remove(self.path(stem + '.bak'))

    def test_a_macbinary_orphan_is_found_and_its_command_rebuilds_it(self):
        """MacBinary files on the host whose resource fork holds no movie (none, or a picture
        alone) and whose data fork holds the media (in an 'mdat', or bare from byte 0 in a file
        of a movie's type): the walk names each with the command that rebuilds it, and the
        command rebuilds it right from the data fork where it lies, keeping the file as .bak."""
        movie = rebuild_movies.rle_movie(rebuild_movies.colour_scene, frames=20, fps=10)
        picture = macforks.resource_fork([(b'PICT', 256, None, b'\0' * 40)])
        cases = {
            'Clip.bin': macforks.macbinary('Clip.mov', movie.data_fork, b''),
            'Bare.bin': macforks.macbinary('Bare', movie.bare_fork, b''),
            'Still.bin': macforks.macbinary('Still', movie.data_fork, picture),
            'Text.bin': macforks.macbinary('Text', movie.data_fork, b'', type=b'TEXT'),
        }
        for name, data in cases.items():
            self.write(name, data)
        self.write('Sibling.mov', movie.flat)
        proc = self.run_kestrune('.')
        self.assertEqual(proc.returncode, 2, proc.stderr)
        err = proc.stderr.decode('utf-8', errors='replace')
        here = '.\\' if test_kestrune.on_windows() else './'  # as the program names the walk's files
        for name in cases:
            self.assertIn('to rebuild it: kestrune --rebuild --like %sSibling.mov %s%s' % (
                here, here, name), err)
        for name, data in sorted(cases.items()):
            with self.subTest(orphan=name):
                command = self.hinted_command(name)
                self.assertEqual(command, 'kestrune --rebuild --like Sibling.mov %s' % name)
                proc = self.run_through_the_shell(command)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertIn(b'the one in its MacBinary wrapper', proc.stderr)
                self.assert_pictures(self.path(name[:-4] + '.mov'), movie)
                self.assertEqual(self.read(name[:-4] + '.bak'), data)
                self.assertEqual(self.read('Sibling.mov'), movie.flat)
                os.remove(self.path(name[:-4] + '.mov'))
                os.rename(self.path(name[:-4] + '.bak'), self.path(name))

    def test_the_real_orphans_commands_run_as_given(self):
        folder = os.path.join(test_kestrune.SAMPLES, 'orphans')
        if not os.path.isdir(folder):
            self.skipTest('the orphan samples are not at %s' % folder)
        # The folder as it is, Demo House.mov a complete movie of the same program beside them.
        for name in os.listdir(folder):
            with open(os.path.join(folder, name), 'rb') as f:
                self.write(name, f.read())
        for name in sorted(n for n in os.listdir(folder) if n != 'Demo House.mov'):
            with self.subTest(orphan=name):
                command = self.hinted_command(name)
                self.assertIn("--like 'Demo House.mov'" if not test_kestrune.on_windows()
                              else '--like "Demo House.mov"', command)
                # A placeholder is the user's to fill in: the frame rate a guess of ours.
                proc = self.run_through_the_shell(command.replace(' --fps N ', ' --fps 10 '))
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertEqual(decode_errors(self.path(name[:-4] + '.mov')), '')
                for made in (name[:-4] + '.mov', name[:-4] + '.bak'):
                    os.remove(self.path(made))

    # -- the real orphans --------------------------------------------------------------------

    def test_the_seven_orphans_come_back_with_their_sibling_and_none_is_written_wrong(self):
        """Every orphan of ../shared/samples/orphans with Demo House.mov (82x62, 4-bit grey
        'rle ') as its sibling comes back at 64x49, 8 bits, every frame; without the sibling
        each comes back with the same pictures or is refused naming the option to give. Grand
        Prix's 'smc ' pictures, a sliver of light greys under the grey ramp, are in the standard
        colours."""
        expected = {'Titanic': (11, False), 'Slumberland': (12, False), 'Leviathan': (21, False),
                    'Davis Station': (11, False), 'Art Museum': (9, False),
                    "Rainbow's End": (25, False), 'Grand Prix': (21, False)}
        sibling = self.sample('orphans/Demo House.mov')
        for house, (frames, grey) in sorted(expected.items()):
            with self.subTest(house=house):
                for leftover in self.files():
                    os.remove(self.path(leftover))
                data = self.sample('orphans/%s.mov' % house)
                self.write(house + '.mov', data)
                self.write('Demo House.mov', sibling)
                proc = self.rebuild('--like', 'Demo House.mov', house + '.mov')
                self.assert_rebuilt(proc, data, house)
                out = self.path(house + '.mov')
                probe = subprocess.run(
                    ['ffprobe', '-v', 'error', '-count_frames', '-show_entries',
                     'stream=width,height,pix_fmt,nb_read_frames', '-of', 'csv=p=0', out],
                    stdout=subprocess.PIPE).stdout.decode().strip()
                self.assertEqual(probe, '64,49,pal8,%d' % frames)
                self.assertEqual(b'the colour table is the grey ramp' in proc.stderr, grey,
                                 proc.stderr)
                with_sibling = video_hashes(out)
                os.remove(out)
                os.remove(self.path(house + '.bak'))
                self.write(house + '.mov', data)
                proc = self.rebuild('--fps', '5', house + '.mov')
                if proc.returncode == 0:
                    self.assertEqual(video_hashes(out), with_sibling)
                else:
                    self.assert_refused(proc, 'not rebuilt', {house + '.mov': data,
                                                              'Demo House.mov': sibling})
                    self.assertRegex(proc.stderr.decode('latin-1'), r'--(size|depth|like)\b')


    def test_the_gliderpro_orphans_rebuild_and_decode_cleanly(self):
        titanic = self.sample('Titanic (data fork only).mov')
        slumberland = self.sample('Slumberland (data fork only).mov')
        self.write('demo.mov', self.sample('Demo House.mov'))
        cases = [('titanic', titanic, ['--fps', '5'], 11),
                 ('titanic', titanic, ['--like', 'demo.mov'], 11),
                 ('slumberland', slumberland, ['--fps', '5'], 12)]
        for name, data, args, frames in cases:
            with self.subTest(name=name, args=args):
                self.write(name + '.mov', data)
                proc = self.rebuild(*(args + [name + '.mov']))
                self.assert_rebuilt(proc, data, name)
                self.assertEqual(len(video_hashes(self.path(name + '.mov'))), frames)
                os.remove(self.path(name + '.mov'))
                os.remove(self.path(name + '.bak'))
        self.write('titanic.mov', titanic)
        proc = self.rebuild('--dry-run', '--fps', '5', 'titanic.mov')
        self.assertIn(b"11 'rle ' frames of 64x49 at 8 bits", proc.stderr)
        self.assertIn(b'standard Macintosh table for 8 bits', proc.stderr)

    # -- synthetic movies whose pictures the maker knows --------------------------------------

    def assert_pictures(self, path, movie):
        """ffmpeg decodes as many pictures as the maker encoded, each within 40 dB of its."""
        decoded = subprocess.run(['ffmpeg', '-v', 'error', '-nostdin', '-i', path, '-fps_mode',
                                  'passthrough', '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'],
                                 stdout=subprocess.PIPE).stdout
        size = len(movie.rgb) // movie.frames
        self.assertEqual(len(decoded) // size, movie.frames)
        for k in range(movie.frames):
            a, b = decoded[k * size:(k + 1) * size], movie.rgb[k * size:(k + 1) * size]
            error = sum((x - y) ** 2 for x, y in zip(a, b)) / size
            psnr = 99 if error == 0 else 10 * math.log10(255 * 255 / error)
            self.assertGreaterEqual(psnr, 40, 'picture %d' % k)

    def assert_right_or_refused(self, proc, name, data, movie):
        if proc.returncode == 2:
            self.assertIn(b'not rebuilt: ', proc.stderr)
            self.assertEqual(self.read(name + '.mov'), data)
            return False
        self.assert_rebuilt(proc, data, name)
        self.assert_pictures(self.path(name + '.mov'), movie)
        return True

    def test_sound_between_8_bit_rle_frames_whose_bytes_parse_as_frames_is_sound(self):
        """42 frames of 8.8 a second with 8-bit sound between every two, some of whose runs hold
        the bytes of a frame that changes nothing: rebuilt beside the original as sibling, every
        frame comes back, timed by the sound."""
        movie = rebuild_movies.rle_movie(rebuild_movies.colour_scene, frames=42, fps=8.8,
                                         sound=rebuild_movies.Sound())
        self.write('clip.mov', movie.data_fork)
        self.write('original.mov', movie.flat)
        proc = self.rebuild('--like', 'original.mov', 'clip.mov')
        self.assertTrue(self.assert_right_or_refused(proc, 'clip', movie.data_fork, movie))
        self.assertIn(b"42 'rle ' frames and 21 runs of sound", proc.stderr)
        self.assertIn(b'given back to the sound', proc.stderr)
        self.assertAlmostEqual(duration(self.path('clip.mov'), 'v:0'), 42 / 8.8, delta=0.05)

    def test_each_frame_lasts_as_long_as_the_siblings_frame_of_its_place(self):
        """Frames held for unlike times (a title for 2 s, then 10, 10 and 5 a second, an end
        held half a second): rebuilt beside the original, every frame starts when the
        original's does; beside a movie of another size, whose frames last 0.05 and 0.15 s, a
        frame every 0.1 s, its average."""
        durations = [1200] + [60, 60, 120] * 6 + [300]
        movie = rebuild_movies.rle_movie(rebuild_movies.colour_scene, frames=20, durations=durations)
        other = rebuild_movies.rle_movie(rebuild_movies.colour_scene, width=80, height=60,
                                         frames=10, durations=[30, 90] * 5)
        starts = [sum(durations[:k]) / 600 for k in range(20)]
        for sibling, expected in ((movie, starts), (other, [k / 10 for k in range(20)])):
            with self.subTest(sibling='%d frames' % sibling.frames):
                for leftover in self.files():
                    os.remove(self.path(leftover))
                self.write('clip.mov', movie.data_fork)
                self.write('sibling.mov', sibling.flat)
                proc = self.rebuild('--like', 'sibling.mov', 'clip.mov')
                self.assertTrue(self.assert_right_or_refused(proc, 'clip', movie.data_fork, movie))
                times = frame_times(self.path('clip.mov'))
                self.assertEqual(len(times), 20)
                for got, want in zip(times, expected):
                    self.assertAlmostEqual(got, want, delta=0.002)

    def test_a_grey_sibling_beside_a_colour_orphan_and_the_reverse(self):
        colour = rebuild_movies.rle_movie(rebuild_movies.colour_scene, frames=20, fps=10)
        grey = rebuild_movies.rle_movie(rebuild_movies.grey_scene, frames=20, fps=10, grey=True)
        for orphan_movie, sibling_movie, how in ((colour, grey, 'colour'), (grey, colour, 'grey')):
            with self.subTest(orphan=how):
                for leftover in self.files():
                    os.remove(self.path(leftover))
                self.write('clip.mov', orphan_movie.data_fork)
                self.write('sibling.mov', sibling_movie.flat)
                proc = self.rebuild('--like', 'sibling.mov', 'clip.mov')
                self.assert_right_or_refused(proc, 'clip', orphan_movie.data_fork, orphan_movie)

    def test_the_hint_names_the_sibling_that_fits_or_none(self):
        """Of the folder's movies of the orphan's codec, one whose frames come 300 a second and
        one of 10: the hint names the one of 10, whose command rebuilds the orphan right; with
        the fast one alone it names none and asks for the frame rate."""
        movie = rebuild_movies.rle_movie(rebuild_movies.colour_scene, frames=20, fps=10)
        fast = rebuild_movies.rle_movie(rebuild_movies.colour_scene, frames=20, fps=300)
        self.write('Clip.mov', movie.data_fork)
        self.write('A fast one.mov', fast.flat)
        self.write('B steady one.mov', movie.flat)
        command = self.hinted_command('Clip.mov')
        self.assertIn('B steady one.mov', command)
        proc = self.run_through_the_shell(command)
        self.assertTrue(self.assert_right_or_refused(proc, 'Clip', movie.data_fork, movie))
        os.remove(self.path('Clip.mov'))
        os.remove(self.path('B steady one.mov'))
        os.rename(self.path('Clip.bak'), self.path('Clip.mov'))
        command = self.hinted_command('Clip.mov')
        self.assertNotIn('--like', command)
        self.assertIn('--fps N', command)
        proc = self.rebuild('--like', 'A fast one.mov', 'Clip.mov')
        self.assert_refused(proc, 'frames a second, more than any movie of the time played',
                            {'Clip.mov': movie.data_fork, 'A fast one.mov': fast.flat})

    def test_a_movie_file_without_its_movie_on_a_disk_image_is_rebuilt(self):
        """A file of type MooV whose resource fork is gone and whose data fork holds its media
        from byte 0, without an 'mdat': an orphan of the image, rebuilt with the movie beside
        it; a rerun counts it done, and an image without orphans says so and exits 2."""
        movie = rebuild_movies.rle_movie(rebuild_movies.colour_scene, frames=20, fps=10)
        sibling_data, sibling_res = test_kestrune.two_forks(movie.flat)
        image = self.hfs_image('Quick Clips.img', [
            (':Houses:Demo', macforks.macbinary('Demo', sibling_data, sibling_res)),
            (':Houses:Orphan', macforks.macbinary('Orphan', movie.bare_fork, b'')),
        ])
        before = test_images.digest(image)
        proc = self.rebuild('Quick Clips.img')
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertIn('1 orphans rebuilt into Quick Clips/', proc.stdout.decode())
        self.assert_pictures(self.path('Quick Clips/Houses/Orphan.mov'), movie)
        self.assertEqual(test_images.digest(image), before)
        proc = self.rebuild('Quick Clips.img')
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertIn('0 orphans rebuilt into Quick Clips/, 1 already there', proc.stdout.decode())
        self.hfs_image('Plain.img', [(':Demo', macforks.macbinary('Demo', sibling_data, sibling_res))])
        proc = self.rebuild('Plain.img')
        self.assertEqual(proc.returncode, 2, proc.stderr)
        self.assertIn('no orphans on Plain.img', proc.stdout.decode())

    # -- refusals ----------------------------------------------------------------------------

    def test_refusals_leave_every_file_as_it_was(self):
        _, flat, _ = Sources.flat('qtrle')
        good = orphan(flat)
        first = good.index(b'mdat') + 4
        second = first + struct.unpack('>I', good[first:first + 4])[0]
        corrupt = bytearray(good)
        corrupt[second + 10:second + 12] = b'\x0f\x00'  # more lines than the frame holds
        noise = b'\0\0\0\0mdat' + random.Random(7).randbytes(20000)
        ambiguous = b'\0\0\0\0mdat' + b''.join(rle_frame(8) for _ in range(3))
        cases = [
            ('corrupt', bytes(corrupt), ['--fps', '10'], 'are no \'rle \' frames'),
            ('noise', noise, ['--fps', '10'], 'no frame of a codec this tool knows'),
            ('text', b'Dear diary, today the resource fork was lost.\n' * 40, ['--fps', '10'],
             "does not hold an 'mdat'"),
            ('ambiguous depth', ambiguous, ['--fps', '10'], 'needs the depth (--depth 2, 4, 8'),
            ('flat already', flat, ['--fps', '10'], 'holds a movie atom already'),
            ('no frame rate', good, [], 'needs the frame rate (--fps N)'),
        ]
        for defect, data, args, reason in cases:
            with self.subTest(defect=defect):
                self.write('clip.mov', data)
                self.assert_refused(self.rebuild(*(args + ['clip.mov'])), reason,
                                    {'clip.mov': data})
        self.write('clip.mov', ambiguous)
        proc = self.rebuild('--depth', '8', '--fps', '10', 'clip.mov')
        self.assert_rebuilt(proc, ambiguous)

    def test_never_replaces_a_backup_or_an_unrelated_movie(self):
        _, flat, _ = Sources.flat('cinepak')
        data = orphan(flat)
        self.write('clip.mov', data)
        self.write('clip.bak', b'an older backup')
        self.assert_refused(self.rebuild('--fps', '10', 'clip.mov'),
                            'clip.bak already exists; move it away and try again',
                            {'clip.mov': data, 'clip.bak': b'an older backup'})
        os.remove(self.path('clip.bak'))
        os.rename(self.path('clip.mov'), self.path('clip.dat'))
        self.write('clip.mov', b'somebody else\'s movie')
        self.assert_refused(self.rebuild('--fps', '10', 'clip.dat'),
                            'clip.mov already exists; move it away and try again',
                            {'clip.dat': data, 'clip.mov': b'somebody else\'s movie'})

    def test_a_data_fork_whose_extension_is_in_capitals_is_not_in_its_own_way(self):
        # clip.MOV rebuilds into clip.mov: where case is not told apart (Windows) that is the
        # data fork itself, moved aside first, not somebody else's movie in the way.
        _, flat, _ = Sources.flat('cinepak')
        data = orphan(flat)
        self.write('clip.MOV', data)
        self.assert_rebuilt(self.rebuild('--fps', '10', 'clip.MOV'), data)

    def test_usage_errors(self):
        self.write('clip.mov', b'\0\0\0\0mdat')
        for args in (['--fps'], ['--fps', '0', 'clip.mov'], ['--size', '64', 'clip.mov'],
                     ['--depth', '7', 'clip.mov'], ['--sound', 'mp3:22050', 'clip.mov'],
                     ['--colour', 'clip.mov'], ['clip.mov', '--fps', '10'], []):
            with self.subTest(args=args):
                proc = self.rebuild(*args)
                self.assertEqual(proc.returncode, 1, proc.stderr)
                self.assertIn(b'usage: kestrune --rebuild', proc.stderr)
                self.assertEqual(self.files(), {'clip.mov': b'\0\0\0\0mdat'})


def load_tests(loader, tests, pattern):
    """Only the tests of this file: RebuildTest borrows the program tests' helpers, not their
    tests."""
    return unittest.TestSuite(RebuildTest(name) for name in sorted(vars(RebuildTest))
                              if name.startswith('test_'))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--kestrune', required=True)
    parser.add_argument('--emulator', default='')
    args, rest = parser.parse_known_args()
    test_kestrune.KESTRUNE = os.path.abspath(args.kestrune)
    test_kestrune.EMULATOR = [args.emulator] if args.emulator else []
    with tempfile.TemporaryDirectory(prefix='kestrune-rebuild-sources-') as sources:
        Sources.folder = sources
        unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == '__main__':
    main()
