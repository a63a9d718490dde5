"""The Windows program needs no DLL beside it: every DLL it imports is one that every Windows has
(the system's own), so that the zip's kestrune.exe starts on a bare Windows. A library linked
through its import library (zlib's libz.dll.a, which -static does not override) would show here
as zlib1.dll.

Run: python3 test_windows_imports.py --objdump OBJDUMP PROGRAM.exe [unittest options]
"""

import argparse
import re
import subprocess
import sys
import unittest

# The DLLs of Windows itself the program may import (in upper case).
SYSTEM_DLLS = {'KERNEL32.DLL', 'MSVCRT.DLL', 'USER32.DLL', 'ADVAPI32.DLL', 'SHELL32.DLL'}

OBJDUMP = None
PROGRAM = None


def imported_dlls(program):
    listing = subprocess.run([OBJDUMP, '-p', program], stdout=subprocess.PIPE, check=True,
                             universal_newlines=True).stdout
    return re.findall(r'^\s*DLL Name:\s*(\S+)\s*$', listing, re.MULTILINE)


class ImportsTest(unittest.TestCase):
    def test_only_the_systems_own_dlls_are_imported(self):
        dlls = imported_dlls(PROGRAM)
        self.assertIn('KERNEL32.DLL', [d.upper() for d in dlls], 'no import table read')
        self.assertEqual([d for d in dlls if d.upper() not in SYSTEM_DLLS], [],
                         'DLLs a bare Windows does not have')


def main():
    global OBJDUMP, PROGRAM
    parser = argparse.ArgumentParser()
    parser.add_argument('--objdump', required=True)
    parser.add_argument('program')
    args, rest = parser.parse_known_args()
    OBJDUMP, PROGRAM = args.objdump, args.program
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == '__main__':
    main()
