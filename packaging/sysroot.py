#!/usr/bin/env python3
"""Makes the Debian 11 (bullseye) root that the amd64 and arm64 packages are linked against, so
that they run on every release since: Debian 11, Ubuntu 20.04, Raspberry Pi OS bullseye.

  sysroot.py ARCH DIR

DIR gets Debian 11's C library for ARCH (libc6-dev, with what it depends on), unpacked by
mmdebstrap from bullseye's main suite, which is closed since its last point release: every
machine that makes the root gets the same packages, signed by Debian's archive key. The root
records what it holds as dpkg does, in DIR/var/lib/dpkg (status and file lists), so that the
notices and the bill name the versions linked from it; its absolute links are made relative, so
that they point inside it. The C++ library and GCC's runtime are the compiler's own, linked
statically (CMake's RATECALC_SYSROOT); only the C library is loaded from the machine that runs
the program, which keeps taking its fixes from that machine's own updates.

Fails when mmdebstrap does, or when the root is not Debian 11's; DIR is then left as it was."""

import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

SUITE, RELEASE = "bullseye", "11"
MIRROR = "http://deb.debian.org/debian"
PACKAGES = ["libc6-dev", "base-files"]


def control(deb):
    return subprocess.run(["dpkg-deb", "-f", str(deb)], check=True, capture_output=True,
                          text=True).stdout


def field(text, name):
    for line in text.splitlines():
        key, _, value = line.partition(":")
        if key == name:
            return value.strip()
    return ""


def record(root):
    """Writes dpkg's status and file lists for the packages mmdebstrap left in apt's cache,
    as if dpkg had installed them, then empties the cache."""
    admin = root / "var/lib/dpkg"
    (admin / "info").mkdir(parents=True, exist_ok=True)
    cache = root / "var/cache/apt/archives"
    entries = []
    for deb in sorted(cache.glob("*.deb")):
        text = control(deb).rstrip("\n")
        name, arch = field(text, "Package"), field(text, "Architecture")
        lines = text.splitlines()
        entries.append("\n".join(lines[:1] + ["Status: install ok installed"] + lines[1:]))
        listing = subprocess.run(["dpkg-deb", "--fsys-tarfile", str(deb)], check=True,
                                 capture_output=True).stdout
        names = subprocess.run(["tar", "-t"], input=listing, check=True,
                               capture_output=True).stdout.decode().splitlines()
        paths = ["/." if n in ("./", ".") else "/" + n.removeprefix("./").rstrip("/")
                 for n in names]
        same = field(text, "Multi-Arch") == "same"
        (admin / "info" / ("%s:%s.list" % (name, arch) if same else name + ".list")).write_text(
            "".join(p + "\n" for p in paths))
        deb.unlink()
    (admin / "status").write_text("\n\n".join(entries) + "\n")
    # The database's layout, in which a Multi-Arch: same package's list is NAME:ARCH.list.
    (admin / "info" / "format").write_text("1\n")


def relative_links(root):
    """Makes each absolute link point to its target inside root, not on the building machine."""
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            link = pathlib.Path(folder) / name
            if link.is_symlink() and os.readlink(link).startswith("/"):
                target = root / os.readlink(link).lstrip("/")
                relative = os.path.relpath(target, link.parent)
                link.unlink()
                link.symlink_to(relative)


def os_release(root):
    facts = {}
    for line in (root / "etc/os-release").read_text().splitlines():
        key, _, value = line.partition("=")
        facts[key] = value.strip('"')
    return facts


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    arch, out = sys.argv[1], pathlib.Path(sys.argv[2]).absolute()
    out.parent.mkdir(parents=True, exist_ok=True)
    scratch = pathlib.Path(tempfile.mkdtemp(prefix=out.name + ".", dir=out.parent))
    try:
        # Nothing is run inside the root, so it needs no chroot: a publisher who is not root,
        # without user namespaces, makes the same root.
        subprocess.run(["mmdebstrap", "--quiet", "--mode=chrootless", "--variant=extract",
                        "--architectures=" + arch,
                        "--include=" + ",".join(PACKAGES), "--skip=cleanup/apt/cache", SUITE,
                        str(scratch), "deb %s %s main" % (MIRROR, SUITE)], check=True)
        facts = os_release(scratch)
        if (facts.get("ID"), facts.get("VERSION_ID")) != ("debian", RELEASE):
            sys.exit("sysroot.py: the root made of %s says it is %s %s, not Debian %s" % (
                SUITE, facts.get("ID"), facts.get("VERSION_ID"), RELEASE))
        record(scratch)
        relative_links(scratch)
        shutil.rmtree(out, ignore_errors=True)
        scratch.rename(out)
    except subprocess.CalledProcessError as error:
        sys.exit("sysroot.py: %s failed (%s)" % (error.cmd[0], error.returncode))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
