#!/usr/bin/env python3
"""Makes the Debian roots that the Debian packages' programs are linked against.

  sysroot.py ARCH DIR [MIRROR...]

- amd64 and arm64: Debian 11 (bullseye), so that the packages run on every release since
  (Debian 11, Ubuntu 20.04, Raspberry Pi OS bullseye). Its C library's headers, start-up files
  and libc_nonshared.a; the C++ library and GCC's runtime are the compiler's own, linked
  statically (CMake's RATECALC_SYSROOT), and the C library alone is loaded from the machine
  that runs the program, which keeps taking its fixes from that machine's own updates.
- armel: Debian 12 (bookworm)'s armel port, for the armhf package's program, linked statically
  for ARMv6: the C library, the C++ library and GCC's runtime, all from Debian's own builds of
  them, which take Debian's point releases (the cross compilers' copies never do).

DIR gets those packages for ARCH, unpacked by mmdebstrap from the suite's main archive, from
the first MIRROR that has them at the pinned versions (by default Debian's own, then its
archive, where a release goes once its support ends), and last from Debian's snapshot of the
archive when they were pinned; apt checks them against Debian's archive key. So every machine
makes the same root, for as long as the commit that pinned them is built. A point release of
bookworm moves Debian's mirror on: its new versions are named, and moving the pin to them is
how the armhf package takes the fix. The root records what it holds as dpkg does, in
DIR/var/lib/dpkg (status, file lists and md5sums, which `dpkg --root=DIR --verify` checks), so
that the notices and the bill name the versions linked from it; its absolute links are made
relative, so that they point inside it.

Fails when no mirror gives the root of the release with every pinned version; DIR is then
left as it was, and so is it when the run is stopped (SIGTERM, SIGINT)."""

import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile

MIRRORS = ["http://deb.debian.org/debian", "http://archive.debian.org/debian"]
# The last versions of bullseye's main suite, of the packages whose files the program is made
# from (start-up files, libc_nonshared.a, headers) or loads (the C library's ABI).
# Each root: its suite, its release, what it is made of, the pinned versions, and Debian's
# snapshot of the archive at a time when the mirror served those versions, tried after the
# mirrors given: once a point release has moved the mirror on, a release of the commit that
# pinned them is still made the same, from there.
SNAPSHOT = "http://snapshot.debian.org/archive/debian/"
BULLSEYE = ("bullseye", "11", ["libc6-dev", "base-files"],
            {"libc6": "2.31-13+deb11u11", "libc6-dev": "2.31-13+deb11u11",
             "linux-libc-dev": "5.10.223-1"}, SNAPSHOT + "20240901T000000Z")
# bookworm's point release when these were pinned, of everything the static program takes:
# the C library, the kernel's headers, and GCC 12's C++ library and runtime, the version of
# the cross compiler that builds against them. bookworm-security has no armel.
BOOKWORM_ARMEL = ("bookworm", "12",
                  ["libc6-dev", "libstdc++-12-dev", "libgcc-12-dev", "base-files"],
                  {"libc6": "2.36-9+deb12u14", "libc6-dev": "2.36-9+deb12u14",
                   "linux-libc-dev": "6.1.176-1", "libstdc++-12-dev": "12.2.0-14+deb12u1",
                   "libgcc-12-dev": "12.2.0-14+deb12u1"}, SNAPSHOT + "20261218T000000Z")
ROOTS = {"amd64": BULLSEYE, "arm64": BULLSEYE, "armel": BOOKWORM_ARMEL}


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
        stem = "%s:%s" % (name, arch) if same else name
        (admin / "info" / (stem + ".list")).write_text("".join(p + "\n" for p in paths))
        with tempfile.TemporaryDirectory() as meta:
            subprocess.run(["dpkg-deb", "-e", str(deb), meta], check=True)
            if (pathlib.Path(meta) / "md5sums").is_file():
                shutil.copyfile(pathlib.Path(meta) / "md5sums", admin / "info" / (stem + ".md5sums"))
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


def unpack(arch, scratch, mirror):
    """mmdebstrap's extraction from one mirror; whether it could."""
    suite, _, packages, _, snapshot = ROOTS[arch]
    shutil.rmtree(scratch)
    scratch.mkdir()
    # A snapshot's Release files are as old as the snapshot.
    options = "[check-valid-until=no] " if mirror == snapshot else ""
    # Nothing is run inside the root, so it needs no chroot: a publisher who is not root,
    # without user namespaces, makes the same root.
    result = subprocess.run(["mmdebstrap", "--quiet", "--mode=chrootless",
                             "--variant=extract", "--architectures=" + arch,
                             "--include=" + ",".join(packages),
                             "--skip=cleanup/apt/cache", suite, str(scratch),
                             "deb %s%s %s main" % (options, mirror, suite)])
    return result.returncode == 0


def check(scratch, arch):
    """Why the root is not the one pinned, or None."""
    suite, release, _, pinned, _ = ROOTS[arch]
    facts = os_release(scratch)
    if (facts.get("ID"), facts.get("VERSION_ID")) != ("debian", release):
        return "the root made of %s says it is %s %s, not Debian %s" % (
            suite, facts.get("ID"), facts.get("VERSION_ID"), release)
    # The pinned packages of this architecture: a root of another answers with none.
    versions = dict(line.split("\t") for line in subprocess.run(
        ["dpkg-query", "--admindir=%s/var/lib/dpkg" % scratch, "-W",
         "-f=${Package}\t${Version}\n"] + ["%s:%s" % (p, arch) for p in pinned],
        capture_output=True, text=True).stdout.splitlines())
    for package, version in pinned.items():
        if versions.get(package) != version:
            return "the mirror gave %s:%s %s; the root is made of %s (a point release moves " \
                "the pin in packaging/sysroot.py)" % (
                    package, arch, versions.get(package, "nothing"), version)
    return None


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    arch, out = sys.argv[1], pathlib.Path(sys.argv[2]).absolute()
    if arch not in ROOTS:
        sys.exit("sysroot.py: no root is made for %s, only for %s" % (arch, ", ".join(ROOTS)))
    mirrors = sys.argv[3:] or MIRRORS
    out.parent.mkdir(parents=True, exist_ok=True)
    # Hidden, so that a root half made is never taken for one.
    scratch = pathlib.Path(tempfile.mkdtemp(prefix="." + out.name + ".", dir=out.parent))
    # A stopped run (a CI timeout, say) cleans up as a failed one does.
    for stop in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(stop, lambda number, frame: sys.exit("sysroot.py: stopped"))
    try:
        snapshot = ROOTS[arch][4]
        for mirror in mirrors + [snapshot]:
            why = "%s could not be unpacked" % ROOTS[arch][0]
            if unpack(arch, scratch, mirror):
                record(scratch)
                why = check(scratch, arch)
            if not why:
                break
            print("sysroot.py: %s: %s" % (mirror, why), file=sys.stderr)
        else:
            sys.exit("sysroot.py: no mirror gave the pinned root for %s (%s)" % (
                arch, " ".join(mirrors + [snapshot])))
        relative_links(scratch)
        shutil.rmtree(out, ignore_errors=True)
        scratch.rename(out)
    except subprocess.CalledProcessError as error:
        sys.exit("sysroot.py: %s failed (%s)" % (error.cmd[0], error.returncode))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
