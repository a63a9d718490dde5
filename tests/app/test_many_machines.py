"""The README's recipe for many machines (its "Many machines" section), run as it is written:
GNU parallel over a folder of disk images, two job slots, a job log, one image that fails, its
summary by awk and its movies by jq, then the same command with --resume-failed. The machines
file names ':' (this machine), so the recipe is checked and ssh is not. Natively only: it is a
recipe for Linux machines.

Run: python3 test_many_machines.py --kestrune PATH [--emulator WINE] [unittest options]
"""

import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import test_images  # noqa: E402
import test_kestrune as e2e  # noqa: E402
from test_kestrune import macforks  # noqa: E402

README = os.path.join(os.path.dirname(os.path.dirname(HERE)), 'README.md')


def recipe():
    """The shell lines of the README's GNU parallel recipe (continuations joined), and the
    sentence that tells how to run it again for the failed images."""
    with open(README, encoding='utf-8') as f:
        text = f.read()
    section = text[text.index('\n## Many machines\n'):]
    section = section[:section.index('\n## ', 1)]
    block = re.search(r'With GNU parallel[^\n]*\n\n```sh\n(.*?)```\n\n([^\n]*)', section, re.S)
    lines = block.group(1).replace('\\\n', ' ').splitlines()
    return [re.sub(r'\s+#[^\'"]*$', '', line).strip() for line in lines], block.group(2)


class ManyMachinesTest(e2e.KestruneCase):
    hfsutils = test_images.ImagesTest.hfsutils
    hfs_image = test_images.ImagesTest.hfs_image

    def setUp(self):
        super().setUp()
        if e2e.on_windows():
            self.skipTest('the recipe is for Linux machines: run natively')
        for tool in ('parallel', 'jq', 'awk'):
            if not shutil.which(tool):
                self.skipTest('%s is not installed (tools/install-deps)' % tool)

    def image(self, name, movies):
        """A disk image in archive/ holding the movies (name -> MacBinary bytes)."""
        made = self.hfs_image(name, [(':' + movie, held) for movie, held in movies.items()])
        os.replace(made, self.path(os.path.join('archive', name)))

    def shell(self, line):
        """One line of the recipe, in the test's folder, with the archive, the output folder and
        the program where the README has /archive, /converted and kestrune."""
        line = line.replace('/archive', shlex.quote(self.path('archive')))
        line = line.replace('/converted', shlex.quote(self.path('converted')))
        line = re.sub(r"(?<=')kestrune ", shlex.quote(e2e.KESTRUNE) + ' ', line)
        # Parallel's notice about citing it goes once it is told so.
        line = re.sub(r'^parallel ', 'parallel --will-cite ', line)
        return subprocess.run(['sh', '-c', line], cwd=self.folder, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=600)

    def job_log(self):
        """The job log's rows after its header, as {image: [exit values, in order]}."""
        with open(self.path('conversions.log')) as f:
            rows = [line.rstrip('\n').split('\t') for line in f]
        self.assertEqual(rows[0][:9], ['Seq', 'Host', 'Starttime', 'JobRuntime', 'Send',
                                       'Receive', 'Exitval', 'Signal', 'Command'])
        runs = {}
        for row in rows[1:]:
            image = re.search(r'archive/(\S+\.(?:img|iso|toast))', row[8]).group(1)
            runs.setdefault(image, []).append(int(row[6]))
        return runs

    def json_lines(self, name):
        with open(self.path(os.path.join('converted', name + '.jsonl'))) as f:
            return [json.loads(line) for line in f]

    def test_the_recipe_converts_a_folder_of_images_and_runs_again_for_the_failed_one(self):
        lines, again = recipe()
        self.assertEqual(len(lines), 4, lines)
        find, convert, failed_images, failed_movies = lines
        self.assertTrue(convert.startswith('parallel ') and '--joblog conversions.log' in convert
                        and '--jobs 2' in convert, convert)
        self.assertIn('--resume-failed', again)

        _, flat, frames = e2e.Sources.flat('qtrle', 'adpcm_ima_qt')
        data, res = e2e.two_forks(flat)
        movie = macforks.macbinary('clip', data, res)
        cut = macforks.macbinary('clip', data[:len(data) // 2], res)  # its chunks lie past the end
        os.mkdir(self.path('archive'))
        os.mkdir(self.path('converted'))
        self.image('Alpha.img', {'clip': movie, 'again': movie})
        self.image('Beta.toast', {'clip': movie})
        self.image('Gamma.iso', {'clip': cut, 'good': movie})
        self.write('machines.txt', b':\n')  # this machine, without ssh
        self.write('archive/notes.txt', b'not an image\n')

        found = self.shell(find)
        self.assertEqual(found.returncode, 0, found.stderr)
        self.assertEqual(sorted(self.read('images.txt').decode().split()),
                         sorted(self.path('archive/' + n)
                                for n in ('Alpha.img', 'Beta.toast', 'Gamma.iso')))

        run = self.shell(convert)
        self.assertEqual(run.returncode, 1, run.stderr)  # parallel: the number of jobs that failed
        self.assertEqual(self.job_log(), {'Alpha.img': [0], 'Beta.toast': [0], 'Gamma.iso': [2]})
        listed = self.shell(failed_images)
        self.assertEqual(listed.returncode, 0, listed.stderr)
        self.assertEqual(len(listed.stdout.splitlines()), 1, listed.stdout)
        self.assertTrue(listed.stdout.startswith(b'2 '), listed.stdout)
        self.assertIn(b'Gamma.iso', listed.stdout)

        # One JSON line per movie, each written movie where its line says, beside the job log.
        written = {}
        for name, count in (('Alpha', 2), ('Beta', 1), ('Gamma', 2)):
            entries = self.json_lines(name)
            self.assertEqual(len(entries), count, entries)
            for entry in entries:
                self.assertEqual(entry['shape'], 'disk image')
                if entry['result'] == 'written':
                    output = os.path.join(self.folder, entry['output'])
                    self.assertTrue(os.path.isfile(output), entry)
                    self.assertTrue(output.startswith(self.path('converted/' + name + '/')), entry)
                    self.assertEqual(macforks.framemd5(output), frames)
                    written[output] = os.stat(output).st_mtime_ns
        gamma = {entry['movie']: entry for entry in self.json_lines('Gamma')}
        self.assertEqual(gamma['clip']['result'], 'failed')
        self.assertTrue(gamma['clip']['reason'])
        self.assertEqual(gamma['good']['result'], 'written')
        self.assertEqual(len(written), 4)
        why = self.shell(failed_movies)
        self.assertEqual(why.returncode, 0, why.stderr)
        self.assertEqual([json.loads(line) for line in why.stdout.splitlines()], [gamma['clip']])

        # The image mended, the same command with --resume-failed runs it alone again: its movie
        # that failed is written now, the one written before is there already, and no other
        # image is converted again.
        self.image('Gamma.iso', {'clip': movie, 'good': movie})
        resumed = self.shell(convert.replace('parallel ', 'parallel --resume-failed ', 1))
        self.assertEqual(resumed.returncode, 0, resumed.stderr)
        self.assertEqual(self.job_log(), {'Alpha.img': [0], 'Beta.toast': [0],
                                          'Gamma.iso': [2, 0]})
        self.assertEqual(self.shell(failed_images).stdout, b'')
        self.assertEqual(self.shell(failed_movies).stdout, b'')
        gamma = {entry['movie']: entry['result'] for entry in self.json_lines('Gamma')}
        self.assertEqual(gamma, {'clip': 'written', 'good': 'already there'})
        for output, mtime in written.items():
            self.assertEqual(os.stat(output).st_mtime_ns, mtime, output)


if __name__ == '__main__':
    e2e.main()
