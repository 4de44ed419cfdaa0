"""Starts Orca with its debug file written line by line, so that what it has sent to speech can
be read while it runs (Orca leaves the file block-buffered, and a test would see speech late)."""

import builtins
import runpy
import sys

real_open = builtins.open


def line_buffered_open(file, mode="r", buffering=-1, *args, **kwargs):
    if "w" in mode and "b" not in mode and buffering == -1:
        buffering = 1
    return real_open(file, mode, buffering, *args, **kwargs)


builtins.open = line_buffered_open
sys.argv[0] = "/usr/bin/orca"
runpy.run_path("/usr/bin/orca", run_name="__main__")
