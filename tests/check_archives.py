#!/usr/bin/env python3
"""Checks what the release promises of every archive in a release folder, member by member:
the .tar.gz, each .deb's control and data archives, and the zips. Every member is owned by
root (ids 0, names root, where the format records them), stamped with SOURCE_DATE_EPOCH, has
mode 0755 (folders and programs) or 0644, and comes in name order, each folder before what it
holds; a gzip header carries no time and no name. Two builds by the same user on the same
file system agree even where these are wrong, so they are checked here, not by comparison.
Usage: check_archives.py RELEASE_DIR (with SOURCE_DATE_EPOCH set). Exit status 1 on a fault."""

import io
import lzma
import os
import stat
import sys
import tarfile
import time
import zipfile
from pathlib import Path

faults = []


def fault(where, what):
    faults.append("%s: %s" % (where, what))


def in_name_order(where, names):
    # A folder's own name, without its slash, sorts before the names inside it.
    keys = [name.rstrip("/").encode() for name in names]
    for before, after, name in zip(keys, keys[1:], names[1:]):
        if after <= before:
            fault(where, "%s is out of name order" % name)
            return


def mode_allowed(where, name, mode, is_dir):
    if mode not in ((0o755,) if is_dir else (0o755, 0o644)):
        fault(where, "%s has mode %o" % (name, mode))


def check_tar(where, data, epoch):
    with tarfile.open(fileobj=io.BytesIO(data)) as tar:
        members = tar.getmembers()
    for info in members:
        owner = (info.uid, info.gid, info.uname, info.gname)
        if owner != (0, 0, "root", "root"):
            fault(where, "%s is owned by %s" % (info.name, owner))
        if info.mtime != epoch:
            fault(where, "%s is stamped %d, not %d" % (info.name, info.mtime, epoch))
        mode_allowed(where, info.name, info.mode, info.isdir())
    in_name_order(where, [info.name for info in members])


def check_gzip_header(where, data):
    # RFC 1952: flags at 3 (bit 3: a name follows), the time in 4..7.
    if data[3] & 0x08 or data[4:8] != b"\0\0\0\0":
        fault(where, "its gzip header records a name or a time")


def ar_members(data):
    members, pos = [], 8
    while pos + 60 <= len(data):
        header = data[pos:pos + 60]
        size = int(header[48:58])
        members.append((header[:16].decode().strip().rstrip("/"), data[pos + 60:pos + 60 + size]))
        pos += 60 + size + (size & 1)
    return members


def check_deb(where, data, epoch):
    for name, content in ar_members(data):
        if name.endswith(".tar.xz"):
            check_tar(where + ": " + name, lzma.decompress(content), epoch)
        elif name.endswith(".tar.gz"):
            check_tar(where + ": " + name, content, epoch)


def check_zip(where, data, epoch):
    stamp = time.gmtime(max(epoch, 315532800))[:6]
    # A zip keeps its times in MS-DOS form, to the even second below.
    stamp = stamp[:5] + (stamp[5] - stamp[5] % 2,)
    with zipfile.ZipFile(io.BytesIO(data)) as archive:
        infos = archive.infolist()
    for info in infos:
        if info.date_time != stamp:
            fault(where, "%s is stamped %s, not %s" % (info.filename, info.date_time, stamp))
        mode = info.external_attr >> 16
        if info.create_system != 3 or not mode:
            fault(where, "%s records no Unix mode" % info.filename)
        else:
            mode_allowed(where, info.filename, stat.S_IMODE(mode), info.is_dir())
    in_name_order(where, [info.filename for info in infos])


def main():
    folder = Path(sys.argv[1])
    epoch = int(os.environ["SOURCE_DATE_EPOCH"])
    checked = 0
    for path in sorted(folder.iterdir()):
        data = path.read_bytes()
        if path.name.endswith(".tar.gz"):
            check_gzip_header(path.name, data)
            check_tar(path.name, data, epoch)
        elif path.name.endswith(".deb"):
            check_deb(path.name, data, epoch)
        elif path.name.endswith(".zip"):
            check_zip(path.name, data, epoch)
        else:
            continue
        checked += 1
    for line in faults:
        print(line)
    print("%d archives checked, %d faults" % (checked, len(faults)))
    return 1 if faults or not checked else 0


if __name__ == "__main__":
    sys.exit(main())
