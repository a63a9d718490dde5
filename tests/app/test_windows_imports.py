"""The Windows program needs no DLL beside it: every DLL it imports is one that every Windows has
(the system's own), so that the zip's kestrune.exe starts on a bare Windows. A library linked
through its import library (zlib's libz.dll.a, which -static does not override) would show here
as zlib1.dll. And it carries its application manifest where the loader looks for it (resource
type RT_MANIFEST, ID 1): UTF-8 as its code page, and long-path aware, which the walk needs to
enter a folder past MAX_PATH by its relative name on a real Windows (Wine needs neither).

Run: python3 test_windows_imports.py --objdump OBJDUMP PROGRAM.exe [unittest options]
"""

import argparse
import re
import struct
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


RT_MANIFEST = 24
CREATEPROCESS_MANIFEST_RESOURCE_ID = 1


def resource_section(program):
    """The bytes of the program's .rsrc section and its virtual address (objdump -h)."""
    listing = subprocess.run([OBJDUMP, '-h', program], stdout=subprocess.PIPE, check=True,
                             universal_newlines=True).stdout
    found = re.search(r'^\s*\d+\s+\.rsrc\s+([0-9a-f]+)\s+([0-9a-f]+)\s+[0-9a-f]+\s+([0-9a-f]+)',
                      listing, re.MULTILINE)
    if not found:
        return None, 0
    size, vma, offset = (int(g, 16) for g in found.groups())
    with open(program, 'rb') as f:
        f.seek(offset)
        return f.read(size), vma


def manifest(program):
    """The text of the resource the loader reads the manifest from, or None: the resource
    directory's entry of type RT_MANIFEST, ID 1, its first language."""
    section, vma = resource_section(program)
    if section is None:
        return None
    listing = subprocess.run([OBJDUMP, '-p', program], stdout=subprocess.PIPE, check=True,
                             universal_newlines=True).stdout
    base = re.search(r'^ImageBase\s+([0-9a-f]+)', listing, re.MULTILINE)
    image_base = int(base.group(1), 16) if base else 0

    def entries(at):
        named, ids = struct.unpack_from('<HH', section, at + 12)
        for i in range(named + ids):
            name, target = struct.unpack_from('<II', section, at + 16 + 8 * i)
            yield name, target

    def find(at, wanted):
        for name, target in entries(at):
            if wanted is None or name == wanted:
                return target
        return None

    # The type's and the ID's entries lead to directories, the language's to a data entry (its
    # address relative to the image, and its size).
    level = 0
    for wanted in (RT_MANIFEST, CREATEPROCESS_MANIFEST_RESOURCE_ID):
        target = find(level, wanted)
        if target is None or not target & 0x80000000:
            return None
        level = target & 0x7fffffff
    data = find(level, None)
    if data is None or data & 0x80000000:
        return None
    rva, size = struct.unpack_from('<II', section, data)
    start = rva - (vma - image_base)
    return section[start:start + size].decode('utf-8')


class ManifestTest(unittest.TestCase):
    def test_the_manifest_is_embedded_with_utf8_and_long_paths(self):
        text = manifest(PROGRAM)
        self.assertIsNotNone(text, 'no RT_MANIFEST resource of ID 1')
        self.assertRegex(text, r'<activeCodePage\b[^>]*>\s*UTF-8\s*</activeCodePage>')
        self.assertRegex(text, r'<longPathAware\b[^>]*>\s*true\s*</longPathAware>')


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
