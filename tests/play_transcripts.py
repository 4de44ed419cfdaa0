#!/usr/bin/env python3
"""Plays every transcript fixture (NAME.in) through a command and compares what it writes with
NAME.out byte for byte. Usage: play_transcripts.py TRANSCRIPTS_DIR COMMAND [ARGS...]"""

import pathlib
import subprocess
import sys


def main():
    folder = pathlib.Path(sys.argv[1])
    command = sys.argv[2:]
    inputs = sorted(folder.glob("*.in"))
    failures = 0
    for path in inputs:
        expected = path.with_suffix(".out").read_bytes()
        done = subprocess.run(command, input=path.read_bytes(), capture_output=True, timeout=120)
        if done.returncode != 0 or done.stdout != expected or done.stderr:
            failures += 1
            at = next((i for i, (a, b) in enumerate(zip(done.stdout, expected)) if a != b),
                      min(len(done.stdout), len(expected)))
            print("MISMATCH %s: exit %d, first difference at byte %d, stderr %r\n"
                  "  expected %r\n  got      %r" % (path.name, done.returncode, at, done.stderr,
                                                   expected[at:at + 80], done.stdout[at:at + 80]))
    print("%d fixtures, %d failed" % (len(inputs), failures))
    return 1 if failures or not inputs else 0


if __name__ == "__main__":
    sys.exit(main())
