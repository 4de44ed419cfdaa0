#!/usr/bin/env python3
"""Runs a command and fails if it fails or writes anything at all: for linters and renderers
whose warnings do not change their exit status."""

import subprocess
import sys

done = subprocess.run(sys.argv[1:], capture_output=True, text=True)
sys.stdout.write(done.stdout + done.stderr)
sys.exit(1 if done.returncode != 0 or done.stdout or done.stderr else 0)
