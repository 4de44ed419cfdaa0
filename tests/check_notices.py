#!/usr/bin/env python3
"""Checks that each release file that holds third-party code carries the notices of all of it:
for every archive and start-up object that the link of its program took (read from the
linker's map here, apart from notices.py) and every system header its program's dependency
files name, the notices inside the file give the package that installed it a section of its
own, headed by a line with its version (and, from a root other than this machine, the root's
release), that names each file linked from it and says how many of its headers are compiled
in, and that gives the package's copyright file whole (or points to the section above that
gives it, when packages share one); and give the whole text of every licence that copyright
file points to in /usr/share/common-licenses. A file linked from a Debian root of its own (the
amd64 and arm64 packages' Debian 11 root) is named by its path inside the root, and its
copyright file is the root's. The notices' first line names the release file's kind and the
release's version (CMakeLists.txt's). The Linux programs' notices (the tarball's and each
package's) must also say how to relink them from the source archive, which must be in the
release.

  check_notices.py RELEASE_DIR BUILD    (BUILD, BUILD-deb-ARCH, BUILD-windows and BUILD-web
                                         hold the maps and dependency files)

Exit status 0 when every file passes; otherwise each fault is named."""

import functools
import html
import io
import os
import pathlib
import re
import subprocess
import sys
import tarfile
import tempfile
import zipfile

HERE = pathlib.Path(__file__).resolve().parent
RULE = "=" * 78

# The notices' first line for each release file, by the file's name, and the build whose link
# map and dependency files say what its program holds.
KINDS = [
    (r"-linux-x86_64\.tar\.gz$", "", "ratecalc {version} for Linux (x86-64): third-party notices"),
    (r"_(amd64|arm64|armhf)\.deb$", "-deb-{arch}",
     "ratecalc {version}, Debian package for {arch}: third-party notices"),
    (r"-win64\.zip$|-x64\.msi$", "-windows",
     "ratecalc {version} for Windows (x86-64): third-party notices"),
    (r"[0-9]\.html$|-web\.zip$", "-web", "ratecalc {version} in the browser: third-party notices"),
]


def project_version():
    """The release's version, as CMakeLists.txt's project() gives it."""
    text = (HERE.parent / "CMakeLists.txt").read_text()
    return re.search(r"^project\(ratecalc VERSION ([0-9.]+)", text, re.M).group(1)


def kind_of(name, build):
    """(the build folder of a release file's program, the first line its notices must have),
    or None for a file with no program in it."""
    for pattern, suffix, title in KINDS:
        found = re.search(pattern, name)
        if found:
            arch = found.group(1) if found.groups() else None
            return (pathlib.Path(str(build) + suffix.format(arch=arch)),
                    title.format(version=project_version(), arch=arch))
    return None


def linked(map_path):
    """Every absolute .a (a member of which was taken) and .o path in a GNU ld or lld map
    that still exists (the compiler's temporary objects are the program's own)."""
    text = map_path.read_text(errors="replace")
    paths = set(re.findall(r"(/[^\s():]+\.a)\(", text))
    paths |= set(re.findall(r"(/[^\s():]+\.o)(?=$|[\s:])", text, re.M))
    return sorted({str(pathlib.Path(p).resolve()) for p in paths if pathlib.Path(p).exists()})


def headers(build_dir):
    """Every system header (under /usr, or in a Debian root) that the dependency files of the
    program's objects name: their inline code is compiled in."""
    found = set()
    for folder in ("ratecalc.dir", "ratecalc_core.dir"):
        for depfile in (pathlib.Path(build_dir) / "CMakeFiles" / folder).rglob("*.d"):
            found |= {w for w in depfile.read_text().replace("\\\n", " ").split()
                      if w.startswith("/usr/") or w.startswith("/") and root_of(w) != "/"}
    return sorted({os.path.realpath(p) for p in found if os.path.exists(p)})


@functools.lru_cache(maxsize=None)
def _root_of(folder):
    for parent in [pathlib.Path(folder)] + list(pathlib.Path(folder).parents):
        if parent != pathlib.Path("/") and (parent / "var/lib/dpkg/status").is_file():
            return str(parent)
    return "/"


def root_of(path):
    """The Debian root a file is in: the nearest folder above it with a dpkg database of its
    own, or / (this machine)."""
    return _root_of(os.path.dirname(path))


def os_release(root):
    """A root's os-release, as a dict."""
    text = (pathlib.Path(root) / "etc/os-release").read_text()
    return dict(re.findall(r"^(\w+)=\"?([^\"\n]*)", text, re.M))


def release_of(root):
    """A root's ID and its release as a deb package URL's distro names it (debian-11)."""
    facts = os_release(root)
    return facts["ID"], "%s-%s" % (facts["ID"], facts.get("VERSION_ID")
                                   or facts.get("VERSION_CODENAME"))


def inside(path):
    """The path as the root that holds it names it."""
    root = root_of(path)
    return path if root == "/" else "/" + str(pathlib.Path(path).relative_to(root))


@functools.lru_cache(maxsize=None)
def dpkg_query(root, *args):
    """dpkg-query's answer in a root, asked once: nothing here changes a dpkg database."""
    admin = [] if root == "/" else ["--admindir=%s/var/lib/dpkg" % root]
    return subprocess.run(["dpkg-query"] + admin + list(args), capture_output=True, text=True)


def owners(paths):
    """The (root, package) that installed each path, as dpkg -S names the package
    (libc6-dev:amd64); a path no package installed is left out."""
    by_root, owner = {}, {}
    for path in paths:
        by_root.setdefault(root_of(path), []).append(path)
    for root, in_root in by_root.items():
        # One query for them all; a merged /usr installs what the realpath names /usr/lib as
        # /lib.
        for variant in (lambda p: p, lambda p: p[len("/usr"):] if p.startswith("/usr/") else p):
            asked = {variant(inside(p)): p for p in in_root if p not in owner}
            result = dpkg_query(root, "-S", *sorted(asked)) if asked else None
            for line in result.stdout.splitlines() if result else []:
                package, _, path = line.partition(": ")
                if path in asked and not package.startswith("diversion by"):
                    owner[asked[path]] = (root, package.split(", ")[0])
    return owner


@functools.lru_cache(maxsize=None)
def package_facts(root, package):
    """(name, version, architecture) of an installed package, as its root's dpkg records it."""
    name, version, arch = dpkg_query(
        root, "-W", "-f=${Package}\t${Version}\t${Architecture}", package).stdout.split("\t")
    return name, version, arch


def heading_of(root, package):
    """The line that must head a package's section: its name, its version and, for a root
    other than this machine, the release the root is of."""
    name, version, _ = package_facts(root, package)
    heading = "%s %s" % (name, version)
    if root != "/":
        heading += ", of " + os_release(root)["PRETTY_NAME"]
    return heading


def sections(text):
    """The notices' sections, each the lines between two rules: (its heading line, the rest)."""
    return [tuple(piece.split("\n", 1)) if "\n" in piece else (piece, "")
            for piece in text.split("\n%s\n" % RULE)[1:]]


def common_licences(body):
    """The licence files in /usr/share/common-licenses that a copyright file points to."""
    return [pathlib.Path("/usr/share/common-licenses") / name for name in
            re.findall(r"/usr/share/common-licenses/([A-Za-z0-9+-]+(?:\.\d+)*)", body)]


def check_text(what, text, build_dir, title, source_archive=None):
    """Each fault of one release file's notices."""
    faults = []
    text = text.replace("\r\n", "\n")
    if text.split("\n", 1)[0] != title:
        faults.append("%s: its notices begin %r, not %r"
                      % (what, text.split("\n", 1)[0], title))
    map_path = build_dir / "ratecalc.map"
    files, compiled = linked(map_path), headers(build_dir)
    if not files:
        faults.append("%s: the map %s names no third-party file" % (what, map_path))
    owner = owners(files + compiled)
    for path in files + compiled:
        if path not in owner:
            faults.append("%s: %s belongs to no package" % (what, path))
    packages = {}
    for path in files + compiled:
        if path in owner:
            packages.setdefault(owner[path], ([], []))[path in compiled].append(path)
    found = sections(text)
    headed = {}
    for heading, body in found:
        headed.setdefault(heading, []).append(body)
    expected = set()
    for (root, package), (linked_here, compiled_here) in sorted(packages.items()):
        heading = heading_of(root, package)
        expected.add(heading)
        bodies = headed.get(heading, [])
        if len(bodies) != 1:
            faults.append("%s: %s sections are headed \"%s\" (%s, whose files its program "
                          "holds), not one" % (what, len(bodies) or "no", heading, package))
            continue
        body = bodies[0]
        lines = body.split("\n")
        for path in linked_here:
            if "  " + inside(path) not in lines:
                faults.append("%s: %s's section does not name %s, which was linked"
                              % (what, package, inside(path)))
        if compiled_here:
            said = "Compiled in from %d of its headers, under %s" % (
                len(compiled_here), inside(os.path.commonpath(compiled_here)))
            if said not in lines:
                faults.append("%s: %s's section does not say \"%s\"" % (what, package, said))
        copyright_path = pathlib.Path(root) / "usr/share/doc" / package.split(":")[0] / "copyright"
        copyright_text = copyright_path.read_text()
        # Packages that share a copyright file give it once, and point back to it after.
        shared = re.search(r"^Copyright and licence: as for (\S+) above\.$", body, re.M)
        if shared:
            given = [b for h, bs in headed.items() if h.startswith(shared.group(1) + " ")
                     for b in bs]
            body = given[0] if given else ""
        if "\n\n%s\n" % copyright_text.rstrip("\n") not in body + "\n":
            faults.append("%s: %s is not there whole in %s's section"
                          % (what, copyright_path, package))
        for licence in common_licences(copyright_text):
            given = headed.get(str(licence.resolve()), [""])[0]
            if licence.is_file() and given.rstrip("\n") != "\n" + licence.read_text().rstrip("\n"):
                faults.append("%s: the text of %s is missing" % (what, licence.resolve()))
    for heading in headed:
        if heading not in expected and not heading.startswith("/usr/share/common-licenses/") \
                and not heading.startswith("The full text of each licence"):
            faults.append("%s: a section is headed \"%s\", which its link did not take"
                          % (what, heading))
    if source_archive and source_archive not in text:
        faults.append("%s: does not say that %s is the source to relink from"
                      % (what, source_archive))
    return faults


def member(archive_bytes, kind, suffix):
    if kind == "tar":
        with tarfile.open(fileobj=io.BytesIO(archive_bytes)) as tar:
            names = [n for n in tar.getnames() if n.endswith(suffix)]
            return tar.extractfile(names[0]).read().decode() if names else None
    with zipfile.ZipFile(io.BytesIO(archive_bytes)) as archive:
        names = [n for n in archive.namelist() if n.endswith(suffix)]
        return archive.read(names[0]).decode() if names else None


def from_deb(deb):
    unpacked = subprocess.run(["dpkg-deb", "--fsys-tarfile", str(deb)], check=True,
                              capture_output=True).stdout
    return member(unpacked, "tar", "/usr/share/doc/ratecalc/THIRD-PARTY-NOTICES")


def from_page(page):
    """The page's third-party notices: its licences, after ratecalc's own (LICENSE)."""
    found = re.search(r'<details id="licences">.*?<pre[^>]*>(.*?)</pre>', page, re.S)
    if not found:
        return None
    text = html.unescape(found.group(1))
    own = (HERE.parent / "LICENSE").read_text().rstrip("\n") + "\n\n\n"
    return text[len(own):] if text.startswith(own) else text


def from_msi(msi):
    with tempfile.TemporaryDirectory() as scratch:
        subprocess.run(["msiextract", "-C", scratch, str(msi)], check=True, capture_output=True)
        found = list(pathlib.Path(scratch).rglob("THIRD-PARTY-NOTICES.txt"))
        return found[0].read_text() if found else None


def notices_in(release):
    """The notices each release file with third-party code carries (None where it carries
    none), by the file's name, with line ends as Linux has them."""
    readers = [
        ("ratecalc-*-linux-x86_64.tar.gz",
         lambda p: member(p.read_bytes(), "tar", "/share/doc/ratecalc/THIRD-PARTY-NOTICES")),
        ("ratecalc_*_*.deb", from_deb),
        ("ratecalc-*-win64.zip",
         lambda p: member(p.read_bytes(), "zip", "/THIRD-PARTY-NOTICES.txt")),
        ("ratecalc-*-x64.msi", from_msi),
        ("ratecalc-*[0-9].html", lambda p: from_page(p.read_text())),
        ("ratecalc-*-web.zip",
         lambda p: from_page(member(p.read_bytes(), "zip", "/index.html") or "")),
    ]
    found = {}
    for pattern, read in readers:
        for path in sorted(release.glob(pattern)):
            text = read(path)
            found[path.name] = text.replace("\r\n", "\n") if text is not None else None
    return found


def check(release, build):
    """Each fault of the release's notices, and the files checked."""
    faults, checked = [], []
    (source,) = [p.name for p in release.glob("ratecalc-*-src.tar.gz")] or [None]
    if source is None:
        faults.append("the release has no source archive")
    carried = notices_in(release)
    if len(carried) != 8:
        faults.append("expected 8 release files with third-party code, found %d"
                      % len(carried))
    for what, text in carried.items():
        if text is None:
            faults.append("%s: carries no third-party notices" % what)
            continue
        build_dir, title = kind_of(what, build)
        linux = re.search(r"\.deb$|-linux-x86_64\.tar\.gz$", what)
        faults += check_text(what, text, build_dir, title, source if linux else None)
        checked.append("%s against %s" % (what, build_dir))
    # A file's fault is named once, however many of its archives point to it.
    return list(dict.fromkeys(faults)), checked


def main():
    faults, checked = check(pathlib.Path(sys.argv[1]), sys.argv[2])
    for what in checked:
        print("checked: " + what)
    for fault in faults:
        print("FAILED: " + fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
