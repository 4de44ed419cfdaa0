#!/usr/bin/env python3
"""Compares two release folders byte for byte. For each file that differs it names the member
that differs, looking inside .deb (ar, then its tar members), .tar.gz and .zip files, and
for the .msi the tables and streams that msiinfo lists. Exit status 0 when every file is
the same, 1 otherwise."""

import io
import lzma
import subprocess
import sys
import tarfile
import tempfile
import zipfile
from pathlib import Path


def ar_members(data):
    if not data.startswith(b"!<arch>\n"):
        return {"(not an ar archive)": data}
    members, pos = {}, 8
    while pos + 60 <= len(data):
        header = data[pos:pos + 60]
        name = header[:16].decode().strip().rstrip("/")
        size = int(header[48:58])
        members[name] = (header, data[pos + 60:pos + 60 + size])
        pos += 60 + size + (size & 1)
    return members


def tar_members(data):
    members = {}
    with tarfile.open(fileobj=io.BytesIO(data)) as tar:
        for info in tar:
            content = tar.extractfile(info).read() if info.isfile() else b""
            members[info.name] = ((info.mode, info.uid, info.gid, info.uname, info.gname,
                                   info.mtime, info.type), content)
    return members


def zip_members(data):
    with zipfile.ZipFile(io.BytesIO(data)) as archive:
        return {i.filename: ((i.date_time, i.external_attr, i.create_system),
                             archive.read(i)) for i in archive.infolist()}


def msi_members(data):
    with tempfile.TemporaryDirectory() as scratch:
        path = Path(scratch) / "a.msi"
        path.write_bytes(data)

        def run(*args):
            return subprocess.run(["msiinfo", *args], capture_output=True).stdout

        members = {"summary information": run("suminfo", str(path))}
        for table in run("tables", str(path)).decode().split():
            members["table " + table] = run("export", str(path), table)
        for stream in run("streams", str(path)).decode().split():
            members["stream " + stream] = run("extract", str(path), stream)
        return members


def differing_members(name, a, b):
    """Names of the members that differ between two versions of one file, nested with ' > '."""
    if name.endswith(".deb"):
        split = ar_members
    elif name.endswith(".tar.gz") or name.endswith(".tar.xz") or name.endswith(".tar"):
        split = tar_members
    elif name.endswith(".zip"):
        split = zip_members
    elif name.endswith(".msi"):
        split = msi_members
    else:
        return []
    try:
        ma, mb = split(a), split(b)
    except (OSError, tarfile.TarError, zipfile.BadZipFile, lzma.LZMAError, ValueError) as error:
        return ["(cannot be read: %s)" % error]
    found = []
    for member in sorted(set(ma) | set(mb)):
        if member not in ma or member not in mb:
            found.append("%s (only in %s)" % (member, "the first" if member in ma else "the second"))
        elif ma[member] != mb[member]:
            inner = []
            if isinstance(ma[member], tuple):
                if ma[member][0] != mb[member][0]:
                    inner.append("%s: its header or metadata %r against %r"
                                 % (member, ma[member][0], mb[member][0]))
                inner += ["%s > %s" % (member, m)
                          for m in differing_members(member, ma[member][1], mb[member][1])]
            found += inner or [member]
    return found


def main():
    first, second = Path(sys.argv[1]), Path(sys.argv[2])
    names = sorted({p.name for p in first.iterdir()} | {p.name for p in second.iterdir()})
    failures = 0
    for name in names:
        a, b = first / name, second / name
        if not a.exists() or not b.exists():
            print("DIFFERS: %s is only in %s" % (name, first if a.exists() else second))
            failures += 1
            continue
        data_a, data_b = a.read_bytes(), b.read_bytes()
        if data_a == data_b:
            print("same: %s" % name)
            continue
        failures += 1
        print("DIFFERS: %s" % name)
        for member in differing_members(name, data_a, data_b):
            print("  member: %s" % member)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
