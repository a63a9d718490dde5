"""Runs each test program twice at the same time, as two builds testing at once do: both runs
must pass, so no two runs share a temporary file or folder.

Run: python3 run_twice_at_once.py [--emulator WINE] PROGRAM[:GTEST_FILTER] ...
"""

import argparse
import os
import subprocess
import sys


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--emulator', default='')
    parser.add_argument('programs', nargs='+')
    args = parser.parse_args()
    emulator = [args.emulator] if args.emulator else []
    env = dict(os.environ, WINEDEBUG='-all')
    failed = 0
    for spec in args.programs:
        program, _, test_filter = spec.partition(':')
        command = emulator + [program, '--gtest_color=no']
        if test_filter:
            command.append('--gtest_filter=' + test_filter)
        runs = [subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                 env=env) for _ in range(2)]
        for number, run in enumerate(runs, 1):
            out, _ = run.communicate(timeout=600)
            if run.returncode != 0:
                failed += 1
                print('%s (run %d of 2 at once) failed:\n%s'
                      % (os.path.basename(program), number, out.decode('utf-8', 'replace')))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
