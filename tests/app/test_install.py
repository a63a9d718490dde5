"""cmake --install into a scratch prefix: the program and its manual page land where man finds
them, and the page renders without a warning and tells the options and exit codes.

Run: python3 test_install.py --build-dir BUILD [unittest options]
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

BUILD_DIR = None


class InstallTest(unittest.TestCase):
    def test_the_program_and_its_manual_page_are_installed(self):
        if not shutil.which('man'):
            self.skipTest('man is not installed')
        with tempfile.TemporaryDirectory(prefix='kestrune-install-') as prefix:
            subprocess.run(['cmake', '--install', BUILD_DIR, '--prefix', prefix], check=True,
                           stdout=subprocess.DEVNULL)
            program = os.path.join(prefix, 'bin', 'kestrune')
            page = os.path.join(prefix, 'share', 'man', 'man1', 'kestrune.1')
            self.assertTrue(os.access(program, os.X_OK), program)
            version = subprocess.run([program, '--version'], stdout=subprocess.PIPE, check=True)
            self.assertTrue(version.stdout.startswith(b'kestrune '))
            shown = subprocess.run(['man', '--warnings', '-l', page], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, env=dict(os.environ, MANWIDTH='80'))
            self.assertEqual(shown.returncode, 0)
            self.assertEqual(shown.stderr.decode(), '')
            text = shown.stdout.decode()
            for told in ('SYNOPSIS', '--jobs', '--quiet', '--json', '--output', '--keep',
                         '--dry-run', 'EXIT STATUS', 'kestrune-partial',
                         'AppleSingle', 'disk image', '--rebuild'):
                self.assertIn(told, text)


if __name__ == '__main__':
    parser = argparse.ArgumentParser()
    parser.add_argument('--build-dir', required=True)
    args, rest = parser.parse_known_args()
    BUILD_DIR = os.path.abspath(args.build_dir)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
