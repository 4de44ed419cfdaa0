#!/usr/bin/env python3
"""Puts .deb files into a signed apt repository that any static web host can serve.

  apt_repository.py REPO STATE DEB...

reprepro keeps its database in STATE and writes REPO: dists/stable (InRelease and Release.gpg
signed by the key whose fingerprint is RATECALC_GPG_KEY, from GNUPGHOME), pool/, and the
public key as ratecalc-archive-keyring.gpg, for Signed-By. Run again with the same REPO and
STATE, a DEB of a newer version replaces the one there, and the old file leaves the pool."""

import os
import pathlib
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

from sign import first_error

ARCHITECTURES = "amd64 arm64 armhf"


def distributions(hook):
    """reprepro's conf/distributions: signed through HOOK, or, with None, not signed."""
    # Origin and Codename are what unattended-upgrades matches on (README, "apt").
    return "\n".join([
        "Origin: ratecalc",
        "Label: ratecalc",
        "Suite: stable",
        "Codename: stable",
        "Architectures: " + ARCHITECTURES,
        "Components: main",
        "Description: ratecalc, the rate of a chemical change, for chemistry classes",
        # xz, which apt fetches first, beside the plain and gzip indices reprepro always writes.
        "DebIndices: Packages Release . .gz .xz",
    ] + ([
        # Signed by sign.py, with the release's own gpg settings.
        "SignWith: ! " + str(hook)] if hook else []) + [""])


def run(command):
    """Runs reprepro; its failure is one line here, not a traceback: the first that says what
    went wrong (a signing hook's own, where it failed), not reprepro's summing up."""
    result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if result.returncode != 0:
        output = result.stderr + result.stdout
        hook = [line for line in output.splitlines() if line.startswith("sign.py: ")]
        sys.exit("apt_repository.py: reprepro %s failed: %s" % (
            command[6], hook[0] if hook else first_error(output)))


def publish(state, repo, debs):
    repo.mkdir(parents=True, exist_ok=True)
    reprepro = ["reprepro", "--silent", "--basedir", str(state), "--outdir", str(repo)]
    run(reprepro + ["includedeb", "stable"] + debs)
    # Old versions no other distribution refers to leave the pool.
    run(reprepro + ["deleteunreferenced"])


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    repo, state = pathlib.Path(sys.argv[1]).resolve(), pathlib.Path(sys.argv[2]).resolve()
    debs = [str(pathlib.Path(d).resolve()) for d in sys.argv[3:]]
    key = os.environ.get("RATECALC_GPG_KEY", "")
    if not key:
        sys.exit("apt_repository.py: RATECALC_GPG_KEY names no key to sign the repository with")
    (state / "conf").mkdir(parents=True, exist_ok=True)
    # reprepro reads the hook's path up to a blank or a '#': the hook lives in a folder of
    # this run's own, whose name holds neither.
    hooks = pathlib.Path(tempfile.mkdtemp(prefix="ratecalc-sign-"))
    hook = hooks / "sign-release"
    if not re.fullmatch(r"[A-Za-z0-9._/+-]+", str(hook)):
        hooks.rmdir()
        sys.exit("apt_repository.py: reprepro cannot run a hook at %s (set TMPDIR to a path "
                 "of letters, digits and ._/+-)" % hook)
    hook.write_text("#!/bin/sh\nexec %s %s apt-release \"$@\"\n" % (
        shlex.quote(sys.executable), shlex.quote(str(pathlib.Path(__file__).resolve().parent
                                                     / "sign.py"))))
    hook.chmod(0o755)
    (state / "conf" / "distributions").write_text(distributions(hook))
    try:
        publish(state, repo, debs)
    finally:
        shutil.rmtree(hooks, ignore_errors=True)
    # The publisher's gpg.conf has no say in the form (armour, export options) either.
    keyring = subprocess.run(["gpg", "--no-options", "--batch", "--export", key],
                             capture_output=True).stdout
    if not keyring:
        sys.exit("apt_repository.py: gpg has no public key " + key)
    (repo / "ratecalc-archive-keyring.gpg").write_bytes(keyring)
    # A web host serves what it can read.
    for path in [repo] + list(repo.rglob("*")):
        os.chmod(path, 0o755 if path.is_dir() else 0o644)
    print("apt_repository.py: %s holds %s" % (repo, ", ".join(
        pathlib.Path(d).name for d in debs)))


if __name__ == "__main__":
    main()
