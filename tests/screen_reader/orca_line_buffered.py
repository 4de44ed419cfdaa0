"""Starts Orca for a desktop of the test's own: its debug file written line by line, so that
what it has sent to speech can be read while it runs (Orca leaves the file block-buffered, and
a test would see speech late), and beside any other Orca of this user. Orca allows one per
user, and kills or gives way to the others; each desktop here is a session of its own, with
its own buses, so two test runs on one machine need not meet."""

import builtins
import sys

ORCA = "/usr/bin/orca"
real_open = builtins.open


def line_buffered_open(file, mode="r", buffering=-1, *args, **kwargs):
    if "w" in mode and "b" not in mode and buffering == -1:
        buffering = 1
    return real_open(file, mode, buffering, *args, **kwargs)


builtins.open = line_buffered_open
sys.argv[0] = ORCA
launcher = {"__name__": "orca_launcher", "__file__": ORCA}
with real_open(ORCA) as source:
    exec(compile(source.read(), ORCA, "exec"), launcher)
launcher["otherOrcas"] = lambda: []
sys.exit(launcher["main"]())
