"""End-to-end tests of the command line: help, version and plain mistakes, several inputs, a
folder of every shape (converted in one run, and nothing more in a second), -q, --json, -j N
against -j 1, -o from read-only media, --keep, --dry-run, names beyond ASCII and wildcards (which the Windows program expands itself).
Run natively, or under Wine for the Windows build.

Run: python3 test_cli.py --kestrune PATH [--emulator WINE] [unittest options]
"""

import hashlib
import json
import os
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import test_kestrune as e2e  # noqa: E402
from test_kestrune import BANNER, Sources, macforks, two_forks  # noqa: E402
from test_shapes import binhex_of  # noqa: E402


def text(proc_output):
    """A run's output as text with plain line breaks."""
    return proc_output.decode('utf-8', errors='replace').replace('\r\n', '\n')


def tree_digests(folder):
    out = {}
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            with open(path, 'rb') as f:
                out[os.path.relpath(path, folder)] = hashlib.sha256(f.read()).hexdigest()
    return out


def probe(path):
    """The streams and the length in seconds ffprobe finds in the movie."""
    proc = subprocess.run(['ffprobe', '-v', 'error', '-show_entries', 'format=nb_streams,duration',
                           '-of', 'json', path], stdout=subprocess.PIPE, check=True)
    found = json.loads(proc.stdout)['format']
    return int(found['nb_streams']), float(found['duration'])


class CliTest(e2e.KestruneCase):
    def movie(self, video='smc', audio=None):
        _, flat, frames = Sources.flat(video, audio)
        data, res = two_forks(flat)
        return flat, data, res, frames

    def sep(self):
        return '\\' if e2e.on_windows() else '/'

    def hfs_image_or_skip(self, name, data, res, movie='On Disk'):
        for tool in ('hformat', 'hcopy', 'humount'):
            if not shutil.which(tool):
                self.skipTest('hfsutils are not installed')
        image = self.path(name)
        with open(image, 'wb') as f:
            f.truncate(4096 * 1024)
        env = dict(os.environ, HOME=self.folder)
        quiet = dict(cwd=self.folder, env=env, check=True, stdout=subprocess.DEVNULL,
                     stderr=subprocess.DEVNULL)
        subprocess.run(['hformat', '-l', 'Disk', image], **quiet)
        local = self.path('hcopy-source')
        with open(local, 'wb') as f:
            f.write(macforks.macbinary(movie, data, res))
        subprocess.run(['hcopy', '-m', local, ':' + movie], **quiet)
        subprocess.run(['humount'], **quiet)
        os.remove(local)
        if os.path.exists(self.path('.hcwd')):
            os.remove(self.path('.hcwd'))

    # -- help, version, mistakes -------------------------------------------------------------

    def test_help_version_and_plain_mistakes(self):
        for word in ('-h', '--help', '/?'):
            with self.subTest(word=word):
                proc = self.run_kestrune(word)
                self.assertEqual(proc.returncode, 0)
                out = text(proc.stdout)
                self.assertTrue(out.startswith(BANNER + '\nUsage:\n'), out)
                for told in ('--version', '-j, --jobs N', '-q, --quiet', '--json', 'BinHex',
                             'disk image', 'Exit codes', '--encoding NAME', 'MacJapanese',
                             'UDIF', 'NDIF', 'raw CD', '[--colors'):
                    self.assertIn(told, out)
        proc = self.run_kestrune('--version')
        self.assertEqual(proc.returncode, 0)
        self.assertRegex(text(proc.stdout), r'^kestrune [0-9][^\n]*\n$')
        for args, message in ((('',), 'an empty argument names no file'),
                              (('--frobnicate', 'x.mov'), 'unknown option --frobnicate (try --help)'),
                              (('x.mov', '-j'), '-j needs a value (-j N)'),
                              (('--encoding', 'Shift_JIS', 'x.mov'),
                               '--encoding needs one of MacRoman, MacJapanese, MacChineseTrad, '
                               'MacChineseSimp, MacKorean, MacCyrillic, MacCentralEurRoman, '
                               'MacGreek, MacTurkish, not "Shift_JIS"')):
            with self.subTest(args=args):
                proc = self.run_kestrune(*args)
                self.assertEqual(proc.returncode, 1)
                self.assertEqual(text(proc.stderr), 'kestrune: %s\n' % message)
                self.assertEqual(text(proc.stdout), BANNER)
        self.assertEqual(self.files(), {})

    # -- several inputs and folders -----------------------------------------------------------

    def test_several_inputs_each_converted_with_one_summary(self):
        flat, data, res, frames = self.movie()
        self.write('a.bin', macforks.macbinary('A', data, res))
        self.write('c.mov', data)
        self.write('c.qtr', res)
        proc = self.run_kestrune('a.bin', 'gone.mov', 'c.mov')
        self.assertEqual(text(proc.stdout), BANNER + 'Handling file a.bin.\n'
                         'Handling file gone.mov.Error handling file gone.mov.\n'
                         'Handling file c.mov.\n2 movies written, 1 failed\n')
        self.assertIn('gone.mov', text(proc.stderr))
        self.assertEqual(proc.returncode, 2)
        self.assertEqual(sorted(self.files()), ['a.mov', 'c.mov'])
        for name in ('a.mov', 'c.mov'):
            self.assertEqual(macforks.framemd5(self.path(name)), frames)

    def every_shape(self, folder):
        """A folder holding one movie in each shape, a flat movie and a text file; returns the
        outputs it must give, each to the frames it must hold."""
        flat, data, res, frames = self.movie()
        os.makedirs(self.path(folder + '/deep/__MACOSX'))
        os.makedirs(self.path(folder + '/.AppleDouble'))
        only_fork = macforks.apple_single([(macforks.RESOURCE_FORK, res)],
                                          magic=macforks.APPLE_DOUBLE_MAGIC)
        files = {
            'mb.bin': macforks.macbinary('MB', data, res),
            'single.as': macforks.apple_single([(macforks.DATA_FORK, data),
                                                (macforks.RESOURCE_FORK, res)]),
            'pair.mov': data, 'pair.qtr': res,
            'dotted.mov': data, '._dotted.mov': only_fork,
            'deep/zipped.mov': data, 'deep/__MACOSX/._zipped.mov': only_fork,
            'netatalk.mov': data, '.AppleDouble/netatalk.mov': only_fork,
            'flat.mov': flat,
            'notes.txt': b'A list of the clips.\n',
        }
        outputs = ['mb.mov', 'single.mov', 'pair.mov', 'dotted.mov', 'deep/zipped.mov',
                   'netatalk.mov']
        if shutil.which('binhex'):
            files['hexed.hqx'] = binhex_of(macforks.macbinary('Hexed', data, res), self.folder)
            outputs.append('hexed.mov')
        for name, content in files.items():
            self.write(folder + '/' + name, content)
        if shutil.which('hformat'):
            self.hfs_image_or_skip(folder + '/disk.img', data, res)
            outputs.append('disk/On Disk.mov')
        return {folder + '/' + o: frames for o in outputs}

    def test_a_folder_of_every_shape_in_one_run_and_nothing_more_in_a_second(self):
        expected = self.every_shape('clips')
        archives = sum(1 for o in expected if o.endswith(('single.mov', 'hexed.mov')))
        proc = self.run_kestrune('clips')
        out = text(proc.stdout)
        self.assertEqual(proc.returncode, 0, text(proc.stderr))
        self.assertEqual(text(proc.stderr), '')
        self.assertTrue(out.endswith('\n%d movies written, 2 left alone\n' % len(expected)), out)
        self.assertIn('Handling file clips%smb.bin.\n' % self.sep(), out)
        self.assertNotIn('pair.qtr', out)
        self.assertNotIn('._dotted', out)
        for output, frames in expected.items():
            self.assertEqual(macforks.framemd5(self.path(output)), frames, output)
            self.assertEqual(macforks.ffprobe_errors(self.path(output)), '')
        left = sorted(n for n in self.files() if n.startswith('clips/'))
        for gone in ('clips/pair.qtr', 'clips/._dotted.mov', 'clips/deep/__MACOSX/._zipped.mov',
                     'clips/.AppleDouble/netatalk.mov', 'clips/mb.bin'):
            self.assertNotIn(gone, left)
        before = tree_digests(self.path('clips'))
        again = self.run_kestrune('clips')
        self.assertEqual(again.returncode, 0, text(again.stderr))
        outputs_now = len(expected) + 2  # every output and the flat movie and the text
        image = 1 if any(o.startswith('clips/disk/') for o in expected) else 0
        summary = '0 movies written, %d already there, %d left alone; nothing left to do\n' % (
            archives + image, outputs_now)
        self.assertTrue(text(again.stdout).endswith(summary), text(again.stdout))
        self.assertEqual(tree_digests(self.path('clips')), before)

    def test_quiet_prints_only_failures_and_the_summary(self):
        flat, data, res, frames = self.movie()
        self.write('a.bin', macforks.macbinary('A', data, res))
        self.write('orphan.mov', data)
        proc = self.run_kestrune('-q', '.')
        self.assertEqual(text(proc.stdout), 'Error handling file .%sorphan.mov.\n'
                         '1 movie written, 1 failed\n' % self.sep())
        self.assertIn('kestrune --rebuild', text(proc.stderr))
        self.assertEqual(proc.returncode, 2)
        self.assertEqual(self.read('orphan.mov'), data, 'an orphan is only named')

    def test_a_terminal_shows_where_a_run_of_many_inputs_stands(self):
        # On a terminal (a pseudo-terminal here, as tmux gives), a run of several inputs shows
        # "file N of M" after each input's line, and under -j which inputs are being converted;
        # what it draws is wiped again, and nothing of it reaches a file or a pipe.
        if e2e.on_windows():
            self.skipTest('Wine gives no pseudo-terminal')
        import pty
        _, data, res, _ = self.movie()
        def fresh():
            for name in ('a', 'b', 'c'):
                if os.path.exists(self.path(name + '.mov')):
                    os.remove(self.path(name + '.mov'))
                self.write(name + '.bin', macforks.macbinary(name.upper(), data, res))
        for jobs, shown in (('1', 'file 2 of 3'), ('2', 'converting ')):
            with self.subTest(jobs=jobs):
                fresh()
                leader, follower = pty.openpty()
                proc = subprocess.Popen(e2e.EMULATOR + [e2e.KESTRUNE, '-j', jobs, 'a.bin', 'b.bin',
                                                        'c.bin'],
                                        cwd=self.folder, stdout=follower, stderr=follower)
                os.close(follower)
                seen = b''
                while True:
                    try:
                        chunk = os.read(leader, 65536)
                    except OSError:
                        break
                    if not chunk:
                        break
                    seen += chunk
                os.close(leader)
                self.assertEqual(proc.wait(timeout=120), 0, seen)
                self.assertIn(shown.encode(), seen)
                self.assertIn(b'3 movies written', seen)
                fresh()
                piped = self.run_kestrune('-j', jobs, 'a.bin', 'b.bin', 'c.bin')
                self.assertEqual(piped.returncode, 0, piped.stderr)
                self.assertNotIn(shown.encode(), piped.stderr + piped.stdout)

    def test_a_link_found_in_a_folder_is_named_as_a_link_and_left_alone(self):
        # A movie behind a link is not followed, and not taken for no movie: the dry run, the
        # JSON objects and the run say it is a link; the file it leads to stays as it was.
        if e2e.on_windows():
            self.skipTest('Wine shows a host\'s link as the file it leads to')
        _, data, res, _ = self.movie()
        movie = macforks.macbinary('A', data, res)
        os.mkdir(self.path('clips'))
        self.write('real.bin', movie)
        os.symlink('../real.bin', self.path('clips/a.bin'))
        os.symlink('../sub', self.path('clips/folder'))
        dry = self.run_kestrune('-n', 'clips')
        self.assertEqual(dry.returncode, 0, text(dry.stderr))
        for name in ('a.bin', 'folder'):
            self.assertIn('clips/%s: link, not followed; left alone\n' % name, text(dry.stdout))
        proc = self.run_kestrune('--json', 'clips')
        self.assertEqual(proc.returncode, 0, text(proc.stderr))
        objects = [json.loads(line) for line in text(proc.stdout).splitlines()]
        self.assertEqual([(o['input'], o['shape'], o['result']) for o in objects],
                         [('clips/a.bin', 'link, not followed', 'left alone'),
                          ('clips/folder', 'link, not followed', 'left alone')])
        self.assertEqual(self.read('real.bin'), movie)
        self.assertEqual(sorted(os.listdir(self.path('clips'))), ['a.bin', 'folder'])

    def test_json_one_object_per_input_or_movie(self):
        flat, data, res, frames = self.movie()
        self.write('a.bin', macforks.macbinary('A', data, res))
        self.write('notes.txt', b'words')
        proc = self.run_kestrune('--json', '.', 'gone.mov')
        self.assertEqual(proc.returncode, 2)
        objects = [json.loads(line) for line in text(proc.stdout).splitlines()]
        sep = self.sep()
        self.assertEqual([(o['input'], o['shape'], o['result']) for o in objects],
                         [('.%sa.bin' % sep, 'MacBinary', 'written'),
                          ('.%snotes.txt' % sep, 'not a movie', 'left alone'),
                          ('gone.mov', 'not a movie', 'failed')])
        self.assertEqual(objects[0]['output'], '.%sa.mov' % sep)
        tracks, duration = probe(self.path('a.mov'))
        self.assertEqual(objects[0]['tracks'], tracks)
        self.assertAlmostEqual(objects[0]['duration'], duration, places=2)
        self.assertIsNone(objects[2]['tracks'])
        self.assertEqual(objects[0]['files_removed'], ['.%sa.bin' % sep])
        self.assertIn('gone.mov', objects[2]['reason'])
        for o in objects:
            self.assertEqual(sorted(o), sorted(['input', 'shape', 'output', 'tracks', 'duration',
                                                'codecs', 'frame_size',
                                                'result', 'reason', 'reason_kind',
                                                'files_removed',
                                                'files_kept']))

    def test_json_gives_an_object_per_movie_of_a_disk_image(self):
        flat, data, res, frames = self.movie()
        self.hfs_image_or_skip('disk.img', data, res)
        for run, result in ((1, 'written'), (2, 'already there')):
            with self.subTest(run=run):
                proc = self.run_kestrune('--json', 'disk.img')
                self.assertEqual(proc.returncode, 0, text(proc.stderr))
                objects = [json.loads(line) for line in text(proc.stdout).splitlines()]
                tracks, duration = probe(self.path('disk/On Disk.mov'))
                self.assertAlmostEqual(objects[0].pop('duration'), duration, places=2)
                # The frames' size and the codecs are those ffprobe finds in the movie.
                shown = json.loads(subprocess.run(
                    ['ffprobe', '-v', 'error', '-select_streams', 'v:0', '-show_entries',
                     'stream=width,height,codec_tag_string', '-of', 'json',
                     self.path('disk/On Disk.mov')], stdout=subprocess.PIPE,
                    check=True).stdout)['streams'][0]
                self.assertEqual(objects[0].pop('frame_size'),
                                 '%dx%d' % (shown['width'], shown['height']))
                self.assertIn(shown['codec_tag_string'].strip(),
                              [c.strip() for c in objects[0].pop('codecs')])
                self.assertEqual(objects, [{
                    'input': 'disk.img', 'movie': 'On Disk', 'shape': 'disk image',
                    'output': 'disk%sOn Disk.mov' % self.sep(), 'tracks': tracks,
                    'result': result, 'reason': None, 'reason_kind': None,
                    'files_removed': [], 'files_kept': []}])
        self.assertEqual(macforks.framemd5(self.path('disk/On Disk.mov')), frames)

    def test_a_walk_reaches_files_deeper_than_a_typed_name_may_be(self):
        # Past the 260 characters of MAX_PATH under Wine too: the wide calls take the long form,
        # and the real name of a file there is had although Wine's GetFinalPathNameByHandleW
        # gives none past MAX_PATH, so that a pair is no link and a MacBinary file goes as ever.
        flat, data, res, frames = self.movie()
        deep = 'top/' + '/'.join('folder %02d %s' % (i, 'x' * 40) for i in range(6))
        os.makedirs(self.path(deep))
        self.write(deep + '/clip.bin', macforks.macbinary('Clip', data, res))
        self.write(deep + '/pair.mov', data)
        self.write(deep + '/pair.qtr', res)
        self.assertGreater(len(deep + '/clip.bin'), 255)
        proc = self.run_kestrune('-q', 'top')
        self.assertEqual(text(proc.stdout), '2 movies written\n', text(proc.stderr))
        self.assertEqual(text(proc.stderr), '')
        self.assertEqual(proc.returncode, 0)
        self.assertEqual(sorted(self.files()), [deep + '/clip.mov', deep + '/pair.mov'])
        for output in ('clip.mov', 'pair.mov'):
            self.assertEqual(macforks.framemd5(self.path(deep + '/' + output)), frames)

    def test_four_jobs_give_what_one_job_gives(self):
        flat, data, res, frames = self.movie()
        mb = macforks.macbinary('Clip', data, res)
        for run in ('jobs1', 'jobs4'):
            for i in range(40):
                os.makedirs(self.path('%s/sub%d' % (run, i % 3)), exist_ok=True)
                # Names with spaces and beyond ASCII pass through the worker's command line.
                name = ('Клип "%02d".bin' if i % 7 == 0 and not e2e.on_windows() else
                        'Клип %02d.bin' if i % 7 == 0 else 'clip %02d.bin') % i
                self.write('%s/sub%d/%s' % (run, i % 3, name), mb)
            self.write('%s/sub1/orphan.mov' % run, data)
        one = self.run_kestrune('-j', '1', 'jobs1')
        four = self.run_kestrune('-j', '4', 'jobs4')
        self.assertEqual(one.returncode, 2)
        self.assertEqual(four.returncode, 2)
        self.assertEqual(text(four.stdout), text(one.stdout).replace('jobs1', 'jobs4'))
        self.assertEqual(text(four.stderr), text(one.stderr).replace('jobs1', 'jobs4'))
        self.assertTrue(text(four.stdout).endswith('\n40 movies written, 1 failed\n'))
        self.assertEqual(tree_digests(self.path('jobs4')), tree_digests(self.path('jobs1')))
        self.assertEqual(macforks.framemd5(self.path('jobs4/sub2/clip 38.mov')), frames)
        self.assertIn('Клип', text(four.stdout))

    def test_jobs_name_the_files_as_one_job_does_in_the_dry_run_and_the_json(self):
        # A worker runs on one input of a folder's tree; the names it tells (outputs, what would
        # go, what went) are those of the tree as typed, each once.
        _, data, res, _ = self.movie()
        mb = macforks.macbinary('Clip', data, res)
        for run in ('jobs1', 'jobs2'):
            os.makedirs(self.path('%s/deep' % run))
            self.write('%s/a.bin' % run, mb)
            self.write('%s/deep/b.bin' % run, mb)
            self.write('%s/deep/p.mov' % run, data)
            self.write('%s/deep/p.qtr' % run, res)
        for args in (['-n'], ['--json']):
            with self.subTest(args=args):
                one = self.run_kestrune('-j', '1', *args, 'jobs1')
                two = self.run_kestrune('-j', '2', *args, 'jobs2')
                self.assertEqual(one.returncode, 0, text(one.stderr))
                self.assertEqual(text(two.stdout), text(one.stdout).replace('jobs1', 'jobs2'))
        removed = [o['files_removed'] for o in map(json.loads, text(one.stdout).splitlines())]
        sep = self.sep()
        self.assertEqual(removed, [['jobs1%sa.bin' % sep], ['jobs1%sdeep%sb.bin' % (sep, sep)],
                                   ['jobs1%sdeep%sp.qtr' % (sep, sep)]])

    # -- -o, --keep, --dry-run -----------------------------------------------------------------

    def tearDown(self):
        self.doCleanups()  # read-only mounts go before the folder is cleared
        super().tearDown()

    def read_only_view_or_skip(self, folder):
        """A read-only bind mount of the folder (root may write through chmod, not through a
        read-only mount); removed again when the test ends."""
        if os.geteuid() != 0 or not shutil.which('mount'):
            self.skipTest('a read-only bind mount needs root')
        view = self.path(folder + '-ro')
        os.mkdir(view)
        if subprocess.run(['mount', '--bind', self.path(folder), view],
                          stderr=subprocess.DEVNULL).returncode != 0:
            self.skipTest('bind mounts are not allowed here')
        self.addCleanup(os.rmdir, view)
        self.addCleanup(subprocess.run, ['umount', view], check=True)
        subprocess.run(['mount', '-o', 'remount,bind,ro', view], check=True)
        with self.assertRaises(OSError, msg='the view is read-only'):
            open(os.path.join(view, 'probe'), 'wb').close()
        return folder + '-ro'

    def test_output_folder_converts_from_read_only_media_and_mirrors_the_tree(self):
        expected = self.every_shape('clips')
        view = self.read_only_view_or_skip('clips')
        before = tree_digests(self.path('clips'))
        proc = self.run_kestrune('-j', '3', '-o', 'out', view)
        self.assertEqual(proc.returncode, 0, text(proc.stderr))
        self.assertEqual(text(proc.stderr), '')
        self.assertTrue(text(proc.stdout).endswith('\n%d movies written, 2 left alone\n'
                                                   % len(expected)), text(proc.stdout))
        self.assertEqual(tree_digests(self.path('clips')), before, 'the inputs are only read')
        for output, frames in expected.items():
            moved = 'out/' + output[len('clips/'):]
            self.assertEqual(macforks.framemd5(self.path(moved)), frames, moved)
        self.assertEqual(sorted(n for n in self.files() if n.startswith('out/')),
                         sorted('out/' + o[len('clips/'):] for o in expected))
        # A second run finds every movie there; a file typed goes straight into the folder.
        again = self.run_kestrune('-q', '-o', 'out', view)
        self.assertEqual(text(again.stdout), '0 movies written, %d already there, 2 left alone; '
                         'nothing left to do\n' % len(expected))
        # Recognised in the walk as what they are (a BinHex file decoded under the folder, as
        # nothing may be written beside it).
        objects = [json.loads(line) for line in
                   text(self.run_kestrune('--json', '-o', 'out', view).stdout).splitlines()]
        self.assertEqual(sorted(o['result'] for o in objects),
                         ['already there'] * len(expected) + ['left alone'] * 2)
        self.assertNotIn('damaged', [o['shape'] for o in objects])
        one = self.run_kestrune('--output', 'single', view + '/deep/zipped.mov')
        self.assertEqual(one.returncode, 0, text(one.stderr))
        self.assertEqual(sorted(n for n in self.files() if n.startswith('single/')),
                         ['single/zipped.mov'])
        self.assertEqual(tree_digests(self.path('clips')), before)

    def test_output_folder_takes_a_read_only_images_movies(self):
        flat, data, res, frames = self.movie()
        os.mkdir(self.path('cd'))
        self.hfs_image_or_skip('cd/disk.img', data, res)
        view = self.read_only_view_or_skip('cd')
        before = tree_digests(self.path('cd'))
        proc = self.run_kestrune('--json', '-o', 'out', view + '/disk.img')
        self.assertEqual(proc.returncode, 0, text(proc.stderr))
        objects = [json.loads(line) for line in text(proc.stdout).splitlines()]
        self.assertEqual([(o['movie'], o['result'], o['tracks']) for o in objects],
                         [('On Disk', 'written', 1)])
        self.assertTrue(objects[0]['output'].endswith('disk%sOn Disk.mov' % self.sep()))
        self.assertEqual(macforks.framemd5(self.path('out/disk/On Disk.mov')), frames)
        # A file where the image's folder goes makes that folder another's: the movie goes in
        # the next one, and the file stays.
        os.mkdir(self.path('blocked'))
        self.write('blocked/disk', b'in the way')
        proc = self.run_kestrune('--json', '-o', 'blocked', view + '/disk.img')
        self.assertEqual(proc.returncode, 0, text(proc.stderr))
        objects = [json.loads(line) for line in text(proc.stdout).splitlines()]
        self.assertEqual([(o['movie'], o['result']) for o in objects], [('On Disk', 'written')])
        self.assertTrue(objects[0]['output'].endswith('disk 2%sOn Disk.mov' % self.sep()))
        self.assertEqual(self.read('blocked/disk'), b'in the way')
        # A folder where the image's folder cannot be made: the movie fails, and its object
        # says why.
        os.mkdir(self.path('sealed'))
        sealed = self.read_only_view_or_skip('sealed')
        proc = self.run_kestrune('--json', '-o', sealed, view + '/disk.img')
        self.assertEqual(proc.returncode, 2)
        objects = [json.loads(line) for line in text(proc.stdout).splitlines()]
        self.assertEqual([(o['movie'], o['result'], o['output']) for o in objects],
                         [('On Disk', 'failed', None)])
        self.assertIn('disk: the folder cannot be made or entered (', objects[0]['reason'])
        self.assertEqual(os.listdir(self.path('sealed')), [])
        self.assertEqual(tree_digests(self.path('cd')), before)

    def test_keep_writes_beside_the_input_and_removes_nothing(self):
        flat, data, res, frames = self.movie()
        only_fork = macforks.apple_single([(macforks.RESOURCE_FORK, res)],
                                          magic=macforks.APPLE_DOUBLE_MAGIC)
        mb = macforks.macbinary('MB', data, res)
        self.write('mb.bin', mb)
        self.write('pair.mov', data)
        self.write('pair.qtr', res)
        self.write('dotted.mov', data)
        self.write('._dotted.mov', only_fork)
        self.write('sub/clip.mov', mb)  # a MacBinary file named like its output
        proc = self.run_kestrune('--keep', 'mb.bin', 'pair.mov', 'dotted.mov', 'sub/clip.mov')
        self.assertEqual(proc.returncode, 0, text(proc.stderr))
        self.assertTrue(text(proc.stdout).endswith('\n4 movies written\n'), text(proc.stdout))
        found = self.files()
        self.assertEqual(sorted(found), ['._dotted.mov', 'dotted.bak', 'dotted.mov', 'mb.bin',
                                         'mb.mov', 'pair.bak', 'pair.mov', 'pair.qtr',
                                         'sub/clip 2.mov', 'sub/clip.mov'])
        for kept, content in (('mb.bin', mb), ('pair.bak', data), ('pair.qtr', res),
                              ('dotted.bak', data), ('._dotted.mov', only_fork),
                              ('sub/clip.mov', mb)):
            self.assertEqual(found[kept], content, kept)
        for output in ('mb.mov', 'pair.mov', 'dotted.mov', 'sub/clip 2.mov'):
            self.assertEqual(macforks.framemd5(self.path(output)), frames, output)

    def test_dry_run_tells_what_each_input_would_become_and_writes_nothing(self):
        self.every_shape('clips')
        _, data, res, _ = self.movie('cinepak', 'pcm_s16be')
        self.write('clips/sound.bin', macforks.macbinary('Sound', data, res))
        before = tree_digests(self.folder)
        sep = self.sep()
        proc = self.run_kestrune('-n', 'clips')
        out = text(proc.stdout)
        self.assertEqual(proc.returncode, 0, text(proc.stderr))
        self.assertEqual(tree_digests(self.folder), before)
        for told in ('clips%smb.bin:\n  MacBinary: 1 track (video \'smc \'), ' % sep,
                     '  would write clips%smb.mov\n  would remove clips%smb.bin\n' % (sep, sep),
                     'clips%spair.mov:\n  data fork, resource fork in clips%spair.qtr: 1 track'
                     % (sep, sep),
                     '  would move clips%spair.mov aside as clips%spair.bak and write '
                     'clips%spair.mov\n  would remove clips%spair.bak, clips%spair.qtr\n'
                     % ((sep,) * 5),
                     'would remove nothing\n',
                     'clips%sflat.mov: flat movie; left alone\n' % sep,
                     'clips%snotes.txt: not a movie; left alone\n' % sep,
                     'clips%ssound.bin:\n  MacBinary: 2 tracks (video \'cvid\', sound \'twos\'), '
                     % sep):
            self.assertIn(told, out)
        if shutil.which('hformat'):
            self.assertIn('  disk image: 1 movie, written under clips%sdisk/\n  On Disk: 1 track'
                          % sep, out)
        self.assertTrue(out.endswith('\nnothing written (a dry run)\n'), out)
        # With -o the outputs are named under the folder, which is not made.
        proc = self.run_kestrune('--dry-run', '-o', 'out', 'clips')
        self.assertEqual(proc.returncode, 0, text(proc.stderr))
        self.assertIn('  would write out%smb.mov\n  would remove nothing\n' % sep, text(proc.stdout))
        self.assertFalse(os.path.exists(self.path('out')))
        self.assertEqual(tree_digests(self.folder), before)

    # -- names ---------------------------------------------------------------------------------

    def test_the_names_of_windows_devices(self):
        # A file of the user's named as a Windows device (with any extension) is a plain file
        # to the long form of the wide calls, and its movie is written beside it by the name that
        # follows from its own; a name made from a disk image's movie is given a '_' first, so
        # that no output of ours takes a name Windows programs cannot open.
        flat, data, res, frames = self.movie()
        self.write('CONIN$.bin', macforks.macbinary('CONIN$', data, res))
        self.write('con.bin', macforks.macbinary('con', data, res))
        self.write('CONOUT$', data)
        self.write('CONOUT$.qtr', res)
        self.hfs_image_or_skip('disk.img', data, res, movie='CONIN$')
        image = self.read('disk.img')
        proc = self.run_kestrune('-q', 'CONIN$.bin', 'con.bin', 'CONOUT$', 'disk.img')
        self.assertEqual(text(proc.stdout), '4 movies written\n', text(proc.stderr))
        self.assertEqual(proc.returncode, 0)
        outputs = ['CONIN$.mov', 'con.mov', 'CONOUT$.mov', 'disk/_CONIN$.mov']
        self.assertEqual(sorted(self.files()), sorted(outputs + ['disk.img']))
        for output in outputs:
            self.assertEqual(macforks.framemd5(self.path(output)), frames, output)
        self.assertEqual(self.read('disk.img'), image)

    def test_a_name_beyond_ascii_and_a_wildcard(self):
        flat, data, res, frames = self.movie()
        self.write('Клип.bin', macforks.macbinary('Clip', data, res))
        proc = self.run_kestrune('Клип.bin')
        self.assertEqual(proc.returncode, 0, text(proc.stderr))
        self.assertEqual(text(proc.stdout), BANNER + 'Handling file Клип.bin.')
        self.assertEqual(sorted(self.files()), ['Клип.mov'])
        self.assertEqual(macforks.framemd5(self.path('Клип.mov')), frames)
        if not e2e.on_windows():
            return  # the shell expands wildcards here
        for name in ('sub/b.bin', 'sub/a.bin', 'sub/Ünï.bin', 'x.bin'):
            self.write(name, macforks.macbinary('Clip', data, res))
        proc = self.run_kestrune('*.bin', 'sub\\*.bin', 'sub/n?ne*.bin')
        self.assertEqual(text(proc.stdout), BANNER + 'Handling file x.bin.\n'
                         'Handling file sub\\a.bin.\nHandling file sub\\b.bin.\n'
                         'Handling file sub\\Ünï.bin.\n'
                         'Handling file sub/n?ne*.bin.Error handling file sub/n?ne*.bin.\n'
                         '4 movies written, 1 failed\n')
        self.assertEqual(sorted(self.files()),
                         ['sub/a.mov', 'sub/b.mov', 'sub/Ünï.mov', 'x.mov', 'Клип.mov'])


if __name__ == '__main__':
    e2e.main()
