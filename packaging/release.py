#!/usr/bin/env python3
"""Writes ratecalc's release files from staged install trees, so that the same trees give the
same bytes whoever builds them, wherever and whenever: every time stamp is SOURCE_DATE_EPOCH,
every owner is root, every mode is 0755 (directories and programs) or 0644, and members go in
in name order.

  release.py tar OUT.tar.gz TREE      TREE's contents under one folder named as OUT
  release.py zip OUT.zip TREE         the same as a zip
  release.py deb OUT.deb ROOT ARCH CONTROL
                                      ROOT (laid out as installed, under usr/) as a .deb for
                                      ARCH, its control file from the template CONTROL
  release.py msi OUT.msi TREE VERSION WXS
                                      TREE (ratecalc.exe, LICENSE.txt, README.txt and
                                      THIRD-PARTY-NOTICES.txt) as the
                                      Windows installer that WXS describes, as VERSION
  release.py src OUT.tar.gz CHECKOUT [COMMIT | --uncommitted]
                                      the source: the commit checked out in CHECKOUT (the files
                                      git tracks, as stored in it, whatever the checkout's
                                      settings or attributes), as OUT.tar.gz, with a MANIFEST
                                      that lists them; in an unpacked source archive, exactly
                                      the files its MANIFEST lists. Any other tree is refused,
                                      and so is a checkout whose tracked files are staged or
                                      changed, unless --uncommitted asks for them as they stand
                                      (a test of the tree being worked on; never a release).
                                      Untracked files are never packed. With COMMIT (an id
                                      that check-source printed), refused too unless CHECKOUT
                                      still has that commit checked out.
  release.py check-source CHECKOUT    only that refusal, before a release builds anything; in a
                                      checkout, prints the id of the commit it checked
  release.py sums DIR                 DIR/SHA256SUMS over every other file in DIR
"""

import gzip
import hashlib
import io
import os
import pathlib
import re
import shutil
import stat
import struct
import subprocess
import sys
import tarfile
import tempfile
import time
import uuid
import zipfile


def source_date_epoch():
    value = os.environ.get("SOURCE_DATE_EPOCH", "")
    if not value.isdigit():
        sys.exit("release.py: SOURCE_DATE_EPOCH must be set to a time in seconds")
    return int(value)


def walk(tree):
    """Every path under tree, directories before what they hold, in byte order of name."""
    paths = []
    for path in sorted(tree.rglob("*"), key=lambda p: p.relative_to(tree).as_posix().encode()):
        if path.is_symlink() or not (path.is_dir() or path.is_file()):
            sys.exit("release.py: %s: only plain files and folders are released" % path)
        paths.append(path)
    return paths


def mode_of(path):
    if path.is_dir() or path.stat().st_mode & stat.S_IXUSR:
        return 0o755
    return 0o644


def normalise(tree, epoch):
    """Gives the tree itself the modes and times the release records."""
    paths = [tree] + walk(tree)
    for path in paths:
        os.chmod(path, mode_of(path))
    # Deepest first: setting a folder's time must come after its contents are touched.
    for path in reversed(paths):
        os.utime(path, (epoch, epoch))


def write_tar(out, tree, epoch):
    top = out.name[: -len(".tar.gz")]
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.GNU_FORMAT) as tar:
        for path in [tree] + walk(tree):
            relative = path.relative_to(tree).as_posix()
            info = tarfile.TarInfo(top if relative == "." else top + "/" + relative)
            info.mtime, info.mode = epoch, mode_of(path)
            info.uid = info.gid = 0
            info.uname = info.gname = "root"
            if path.is_dir():
                info.type = tarfile.DIRTYPE
                tar.addfile(info)
            else:
                info.size = path.stat().st_size
                with path.open("rb") as data:
                    tar.addfile(info, data)
    # gzip's header would carry the time and the file's name: neither, here.
    with out.open("wb") as file, gzip.GzipFile(
        filename="", mode="wb", fileobj=file, mtime=0, compresslevel=9
    ) as packed:
        packed.write(raw.getvalue())


def write_zip(out, tree, epoch):
    top = out.name[: -len(".zip")]
    # A zip's times are local times without a zone; UTC keeps them the builder's zone's too.
    when = time.gmtime(max(epoch, 315532800))[:6]
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as archive:
        for path in walk(tree):
            name = top + "/" + path.relative_to(tree).as_posix()
            info = zipfile.ZipInfo(name + "/" if path.is_dir() else name, when)
            info.create_system = 3  # Unix, so that the modes below are read
            info.external_attr = ((stat.S_IFDIR if path.is_dir() else stat.S_IFREG)
                                  | mode_of(path)) << 16
            if path.is_dir():
                info.external_attr |= 0x10  # the MS-DOS directory flag
                archive.writestr(info, b"")
            else:
                info.compress_type = zipfile.ZIP_DEFLATED
                archive.writestr(info, path.read_bytes(), compresslevel=9)


def write_deb(out, root, arch, control_template, epoch):
    with tempfile.TemporaryDirectory() as scratch:
        stage = pathlib.Path(scratch) / "root"
        shutil.copytree(root, stage)
        paths = walk(stage)
        files = [p for p in paths if p.is_file()]
        # As dpkg-gencontrol counts it: each file in whole KiB, each folder one.
        size = sum((p.stat().st_size + 1023) // 1024 for p in files) + len(paths) - len(files)
        programs = [p for p in files if p.parent.name == "bin"]
        control = control_template.read_text()
        control = control.replace("%ARCH%", arch).replace("%INSTALLED_SIZE%", str(size))
        # A program linked statically carries its libraries and depends on no package.
        dynamic = [p for p in programs if is_dynamic(p)]
        depends = shared_library_depends(dynamic, arch) if dynamic else ""
        control = control.replace("Depends: %DEPENDS%\n", "Depends: %s\n" % depends
                                  if depends else "")
        meta = stage / "DEBIAN"
        meta.mkdir()
        (meta / "control").write_text(control)
        (meta / "md5sums").write_text("".join(
            "%s  %s\n" % (hashlib.md5(p.read_bytes()).hexdigest(), p.relative_to(stage).as_posix())
            for p in files))
        normalise(stage, epoch)
        # dpkg-deb stamps the ar members and clamps every member's time to SOURCE_DATE_EPOCH,
        # and sorts the members by name.
        subprocess.run(["dpkg-deb", "--root-owner-group", "-Zxz", "-z9", "--build", str(stage),
                        str(out)], check=True, stdout=subprocess.DEVNULL)


def is_dynamic(program):
    """Whether an ELF program has a dynamic section (PT_DYNAMIC), that is, loads libraries."""
    data = program.read_bytes()
    wide, order = data[4] == 2, "<" if data[5] == 1 else ">"
    if wide:
        phoff, = struct.unpack_from(order + "Q", data, 0x20)
        size, count = struct.unpack_from(order + "HH", data, 0x36)
    else:
        phoff, = struct.unpack_from(order + "I", data, 0x1C)
        size, count = struct.unpack_from(order + "HH", data, 0x2A)
    return any(struct.unpack_from(order + "I", data, phoff + i * size)[0] == 2
               for i in range(count))


def shared_library_depends(programs, arch):
    """The Depends line that dpkg-shlibdeps works out for the programs.

    For arm64 and armhf it reads the libraries of that architecture installed alongside
    (multiarch: libc6:armhf and so on) with their own symbols files, as a cross build in
    Debian does. The cross compilers' copies under /usr/TRIPLET would name their -cross
    packages, and libstdc++'s with no minimum version."""
    with tempfile.TemporaryDirectory() as scratch:
        # dpkg-shlibdeps wants to run in a source tree with a control file.
        (pathlib.Path(scratch) / "debian").mkdir()
        (pathlib.Path(scratch) / "debian" / "control").write_text(
            "Source: ratecalc\n\nPackage: ratecalc\nArchitecture: any\n")
        result = subprocess.run(["dpkg-shlibdeps", "-O"] + [str(p) for p in programs],
                                cwd=scratch, env=dict(os.environ, DEB_HOST_ARCH=arch),
                                check=True, capture_output=True, text=True)
    line = result.stdout.strip()
    prefix = "shlibs:Depends="
    if not line.startswith(prefix):
        sys.exit("release.py: dpkg-shlibdeps said: " + line + result.stderr)
    return line[len(prefix):]


# Names the installer's product and package codes: the same version gives the same product
# code, and the same contents the same package code, as Windows Installer expects.
CODES = uuid.UUID("58C588D8-6B40-4536-9C73-F79ECF8D9D62")


def write_msi(out, tree, version, wxs, epoch):
    contents = hashlib.sha256(version.encode())
    for path in walk(tree):
        contents.update(path.name.encode() + b"\0" + path.read_bytes())
    product = str(uuid.uuid5(CODES, "ratecalc product " + version)).upper()
    package = "{%s}" % str(uuid.uuid5(CODES, "ratecalc package " + contents.hexdigest())).upper()
    # wixl writes the time of the build into the summary information and takes no
    # SOURCE_DATE_EPOCH: it runs with the clock stopped at that time instead.
    env = dict(os.environ, TZ="UTC")
    faketime = ["faketime", "-f", time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(epoch))]
    # wixl takes the files' names relative to the folder it runs in.
    variables = {"Version": version, "ProductCode": product, "Exe": "ratecalc.exe",
                 "Licence": "LICENSE.txt", "Readme": "README.txt",
                 "Notices": "THIRD-PARTY-NOTICES.txt"}
    defines = [arg for name, value in variables.items() for arg in ("-D", "%s=%s" % (name, value))]
    out = out.resolve()
    if out.exists():
        out.unlink()
    with tempfile.TemporaryDirectory() as scratch:
        # The cabinet keeps each file's time.
        files = pathlib.Path(scratch) / "files"
        shutil.copytree(tree, files)
        normalise(files, epoch)
        subprocess.run(faketime + ["wixl", "-a", "x64", "-o", str(out)] + defines
                       + [str(wxs.resolve())], env=env, check=True, cwd=files)
    subprocess.run(faketime + ["msibuild", str(out), "-s", "ratecalc " + version,
                               "the ratecalc authors", "x64;1033", package], env=env, check=True)


# The source archive's list of its own files.
MANIFEST = "MANIFEST"
# git as the release reads a checkout: the objects as stored, never replacements for them
# (refs/replace), with no line-end conversion and no file-system monitor's word for what
# changed, whatever the checkout's configuration asks.
GIT_SETTINGS = ["-c", "core.autocrlf=false", "-c", "core.fsmonitor=false"]


def git(checkout, *arguments, env=None, **options):
    """git ARGUMENTS run in CHECKOUT as the release reads it, with ENV's variables added to the
    environment, its output captured."""
    return subprocess.run(["git", "-C", str(checkout)] + GIT_SETTINGS + list(arguments),
                          env=dict(os.environ, GIT_NO_REPLACE_OBJECTS="1", **(env or {})),
                          capture_output=True, **options)


def is_checkout(checkout):
    """Whether CHECKOUT is the top of a git work tree (not a folder inside another's)."""
    inside_git = subprocess.run(["git", "-C", str(checkout), "rev-parse", "--show-toplevel"],
                                capture_output=True, text=True)
    return inside_git.returncode == 0 and \
        pathlib.Path(inside_git.stdout.strip()).resolve() == checkout.resolve()


def blob_id(data, algorithm):
    """The id git gives a blob that holds DATA, in the repository's object format ALGORITHM
    (sha1 or sha256), as `git hash-object --no-filters` gives it."""
    return hashlib.new(algorithm, b"blob %d\0" % len(data) + data).hexdigest().encode()


def entries(listing, stages=False):
    """{name: [(mode, object id, stage)]} from `git ls-tree -r -z` or, with STAGES, from
    `git ls-files --stage -z`, where an unfinished merge lists a name once for each stage."""
    found = {}
    for entry in filter(None, listing.split(b"\0")):
        info, name = entry.split(b"\t", 1)
        mode, second, third = info.split()
        found.setdefault(name, []).append((mode, second, third) if stages
                                          else (mode, third, b"0"))
    return found


def differs(checkout, name, mode, oid, algorithm, file_mode=True):
    """Whether the file NAME in CHECKOUT is not the blob OID with MODE, read as it is on disk;
    its execute bit counts only with FILE_MODE (core.fileMode, false where the file system
    keeps none)."""
    path = os.path.join(os.fsencode(checkout), name)
    try:
        status = os.lstat(path)
        if mode == b"160000":
            # A submodule: the commit names its own commit, which is not packed.
            return not stat.S_ISDIR(status.st_mode)
        if mode == b"120000":
            return not stat.S_ISLNK(status.st_mode) or \
                blob_id(os.readlink(path), algorithm) != oid
        if not stat.S_ISREG(status.st_mode) or \
                file_mode and bool(status.st_mode & stat.S_IXUSR) != (mode == b"100755"):
            return True
        with open(path, "rb") as file:
            return blob_id(file.read(), algorithm) != oid
    except OSError:
        return True


def uncommitted(checkout, commit="HEAD"):
    """The tracked files of a checkout that differ from COMMIT, each with how: a release
    built from them would carry programs that no commit holds, and a file staged by mistake (a
    PIN, a key) would go out in the source archive. Read from the commit, the index and each
    file's bytes, as git status would say it but without what may hide a change from git
    status: its file-system monitor, its line-end conversion, a stale index."""
    committed = entries(git(checkout, "ls-tree", "-r", "-z", "--full-tree", commit,
                            check=True).stdout)
    index = entries(git(checkout, "ls-files", "--stage", "-z", check=True).stdout, stages=True)
    algorithm = git(checkout, "rev-parse", "--show-object-format", check=True,
                    text=True).stdout.strip()
    # A file marked so that git does not look at it (assume-unchanged, skip-worktree) may have
    # changed without git saying so; named for its mark, whatever it holds.
    marked = {entry[2:]: "skip-worktree" if entry[:1] in b"Ss" else "assume-unchanged"
              for entry in git(checkout, "ls-files", "-v", "-z",
                               check=True).stdout.split(b"\0")
              if entry and (entry[:1].islower() or entry[:1] == b"S")}
    file_mode = git(checkout, "config", "--bool", "core.fileMode", text=True).stdout.strip() \
        != "false"
    found = []
    for name in sorted(set(committed) | set(index)):
        # Staged: the index is not the commit there (an unfinished merge never is).
        staged = [(mode, oid) for mode, oid, _ in committed.get(name, [])] != \
            [(mode, oid) for mode, oid, stage in index.get(name, []) if stage == b"0"] or \
            any(stage != b"0" for _, _, stage in index.get(name, []))
        changed = name in index and name not in marked and len(index[name]) == 1 and \
            differs(checkout, name, index[name][0][0], index[name][0][1], algorithm, file_mode)
        how = [word for flag, word in ((staged, "staged"), (changed, "changed")) if flag]
        if how:
            found.append("%s (%s)" % (name.decode(errors="replace"), " and ".join(how)))
    for name, mark in marked.items():
        found.append("%s (marked so that git does not see its changes: %s)" % (
            name.decode(errors="replace"), mark))
    # Nor through a filter, which may show git the commit's content whatever the file holds:
    # the project sets none.
    names = git(checkout, "ls-files", "-z", check=True).stdout
    filters = git(checkout, "check-attr", "-z", "--stdin", "filter", input=names,
                  check=True).stdout
    fields = filters.split(b"\0")
    for name, _, value in zip(fields[0::3], fields[1::3], fields[2::3]):
        if value not in (b"unspecified", b"unset"):
            found.append("%s (passed through git's filter %s, which may hide its changes)"
                         % (name.decode(errors="replace"), value.decode(errors="replace")))
    return found


def unreleasable(checkout, commit):
    """What of COMMIT its source archive cannot carry as it is: found before the build, not
    after it."""
    found = []
    for name, listed in sorted(entries(git(checkout, "ls-tree", "-r", "-z", "--full-tree",
                                           commit, check=True).stdout).items()):
        try:
            text = name.decode()
        except UnicodeDecodeError:
            text = None
        if text is None or any(ord(c) < 32 or ord(c) == 127 for c in text):
            found.append("%r (a name that is not UTF-8 text on one line)" % name)
        elif listed[0][0] == b"160000":
            found.append("%s (a submodule, whose files the source archive does not carry)"
                         % text)
        elif listed[0][0] == b"120000":
            found.append("%s (a link; the source archive carries plain files only)" % text)
    return found


def head_commit(checkout):
    """The id of the commit checked out in CHECKOUT, or None when it has none."""
    head = git(checkout, "rev-parse", "--verify", "--quiet", "HEAD^{commit}", text=True)
    return head.stdout.strip() if head.returncode == 0 else None


def checked_source(checkout, commit=None):
    """The id of the commit checked out in CHECKOUT, once its tracked files are found to be
    that commit's, and it to be COMMIT where that is given (the one found before the build):
    (id, None); (None, None) for a folder that is no checkout; else (None, why not)."""
    if not is_checkout(checkout):
        return None, None
    head = head_commit(checkout)
    if head is None:
        return None, "%s has no commit checked out" % checkout
    if commit is not None and commit != head:
        return None, ("the release was checked at commit %s, but %s now has %s checked out: a "
                      "commit made or checked out while it built, whose source and programs "
                      "may be either's. Make the release again." % (commit, checkout, head))
    found = unreleasable(checkout, head)
    if found:
        return None, ("the source archive cannot carry these files of commit %s: %s. Take "
                      "them out of the commit, and make the release again." % (
                          head, ", ".join(found)))
    found = uncommitted(checkout, head)
    if found:
        return None, ("a release is its commit, and these tracked files differ from it: %s. "
                      "Commit them, or set them aside (git stash), and make the release again."
                      % ", ".join(found))
    return head, None


def write_commit(tree, checkout, commit):
    """COMMIT's files written into TREE, each its blob's bytes as stored, with its mode's
    execute bit; None, or why they cannot be. Nothing that a checkout's settings or attributes
    would change on the way (git archive's line ends, export-ignore, export-subst, a
    replacement object): the archive is the commit, whoever's checkout it is made in."""
    listed = git(checkout, "ls-tree", "-r", "-z", "--full-tree", commit)
    if listed.returncode != 0:
        return "git ls-tree %s: %s" % (commit, listed.stderr.decode(errors="replace").strip())
    files = []
    for name, [(mode, oid, _)] in entries(listed.stdout).items():
        path = pathlib.PurePosixPath(os.fsdecode(name))
        if path.is_absolute() or ".." in path.parts:
            return "%s names %s, outside the source" % (commit, path)
        if mode == b"160000":
            # A submodule: a folder, empty, as git archive gives it.
            (tree / path).mkdir(parents=True, exist_ok=True)
        elif mode not in (b"100644", b"100755"):
            return "%s: only plain files and folders are released (mode %s)" % (
                path, mode.decode())
        else:
            files.append((path, mode, oid))
    blobs = git(checkout, "cat-file", "--batch", input=b"".join(oid + b"\n"
                                                              for _, _, oid in files))
    if blobs.returncode != 0:
        return "git cat-file: " + blobs.stderr.decode(errors="replace").strip()
    output, at = blobs.stdout, 0
    for path, mode, oid in files:
        # Each "OID blob SIZE", a line feed, the bytes, a line feed.
        end = output.index(b"\n", at)
        header = output[at:end].split()
        if header[:2] != [oid, b"blob"]:
            return "git cat-file gave %s for %s" % (b" ".join(header).decode(), path)
        size = int(header[2])
        (tree / path).parent.mkdir(parents=True, exist_ok=True)
        (tree / path).write_bytes(output[end + 1:end + 1 + size])
        os.chmod(tree / path, 0o755 if mode == b"100755" else 0o644)
        at = end + 1 + size + 1
    return None


def write_source(out, checkout, epoch, allow_uncommitted=False, commit=None):
    """OUT, the source archive of CHECKOUT (see `src` above); with COMMIT, only while CHECKOUT
    still has that commit checked out."""
    with tempfile.TemporaryDirectory() as scratch:
        tree = pathlib.Path(scratch) / "tree"
        tree.mkdir()
        inside = is_checkout(checkout)
        if commit is not None and not inside:
            sys.exit("release.py: %s is not a git checkout, so it has no commit %s"
                     % (checkout, commit))
        if inside:
            snapshot, why = (head_commit(checkout), None) if allow_uncommitted else \
                checked_source(checkout, commit)
            if why or not snapshot:
                sys.exit("release.py: " + (why or "%s has no commit checked out" % checkout))
            # The commit, or, for a test of the tree being worked on, `git stash create`: a
            # commit of the tracked files as they stand, made without touching the checkout.
            # Only its tree is used, so whoever builds needs no git identity of their own.
            if allow_uncommitted and uncommitted(checkout, snapshot):
                who = {"GIT_%s_%s" % (role, field): value for role in ("AUTHOR", "COMMITTER")
                       for field, value in (("NAME", "release.py"),
                                            ("EMAIL", "release.py@localhost"))}
                snapshot = git(checkout, "stash", "create", env=who, text=True,
                               check=True).stdout.strip() or snapshot
            why = write_commit(tree, checkout, snapshot)
            if why:
                sys.exit("release.py: " + why)
        elif (checkout / MANIFEST).is_file():
            # An unpacked source archive: exactly the files it was made with, never one added
            # to the tree since (a key, a log, a build's leftovers).
            for name in (checkout / MANIFEST).read_text().splitlines():
                source = checkout / name
                if name.startswith("/") or ".." in pathlib.PurePosixPath(name).parts or \
                        not source.is_file() or source.is_symlink():
                    sys.exit("release.py: %s lists %s, which is not a file in %s"
                             % (MANIFEST, name, checkout))
                (tree / name).parent.mkdir(parents=True, exist_ok=True)
                shutil.copy2(source, tree / name)
        else:
            sys.exit("release.py: %s is neither a git checkout nor an unpacked source archive "
                     "(which has a %s): make a release from a clone of the repository, or from "
                     "ratecalc's source archive unpacked" % (checkout, MANIFEST))
        # What the archive holds, so that a release made from it unpacked holds the same.
        (tree / MANIFEST).write_text("".join(
            path.relative_to(tree).as_posix() + "\n" for path in walk(tree)
            if path.is_file() and path.relative_to(tree).as_posix() != MANIFEST))
        write_tar(out, tree, epoch)


def write_sums(folder):
    names = sorted(p.name for p in folder.iterdir() if p.is_file() and p.name != "SHA256SUMS")
    (folder / "SHA256SUMS").write_text("".join(
        "%s  %s\n" % (hashlib.sha256((folder / n).read_bytes()).hexdigest(), n) for n in names))


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    verb, out = sys.argv[1], pathlib.Path(sys.argv[2])
    if verb == "tar" and len(sys.argv) == 4:
        write_tar(out, pathlib.Path(sys.argv[3]), source_date_epoch())
    elif verb == "zip" and len(sys.argv) == 4:
        write_zip(out, pathlib.Path(sys.argv[3]), source_date_epoch())
    elif verb == "deb" and len(sys.argv) == 6:
        write_deb(out, pathlib.Path(sys.argv[3]), sys.argv[4], pathlib.Path(sys.argv[5]),
                  source_date_epoch())
    elif verb == "msi" and len(sys.argv) == 6:
        write_msi(out, pathlib.Path(sys.argv[3]), sys.argv[4], pathlib.Path(sys.argv[5]),
                  source_date_epoch())
    elif verb == "src" and len(sys.argv) in (4, 5):
        extra = sys.argv[4] if len(sys.argv) == 5 else None
        if extra not in (None, "--uncommitted") and \
                not re.fullmatch(r"[0-9a-f]{40}|[0-9a-f]{64}", extra):
            sys.exit("release.py: src takes a commit's whole id, as check-source prints it, or "
                     "--uncommitted; not %r" % extra)
        write_source(out, pathlib.Path(sys.argv[3]), source_date_epoch(),
                     extra == "--uncommitted", None if extra == "--uncommitted" else extra)
    elif verb == "check-source" and len(sys.argv) == 3:
        commit, why = checked_source(out)
        if why:
            sys.exit("release.py: " + why)
        if commit:
            print(commit)
        return
    elif verb == "sums" and len(sys.argv) == 3:
        write_sums(out)
    else:
        sys.exit(__doc__)
    # Whatever the umask, what a user unpacks is readable.
    if out.is_file():
        os.chmod(out, 0o644)


if __name__ == "__main__":
    main()
