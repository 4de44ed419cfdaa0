#!/usr/bin/env python3
"""Checks that each release file that holds third-party code carries the notices of all of it:
for every archive and start-up object that the link of its program took (read from the
linker's map here, apart from notices.py), the notices inside the file name it, give its
package's copyright file whole, and give the whole text of every licence that copyright file
points to in /usr/share/common-licenses, under a heading with its package's version (and,
from a root other than this machine, the root's release). A file linked from a Debian root
of its own (the amd64 and arm64 packages' Debian 11 root) is named by its path inside the
root, and its copyright file is the root's. The Linux programs' notices (the tarball's and each package's)
must also say how to relink them from the source archive, which must be in the release.

  check_notices.py RELEASE_DIR BUILD    (BUILD, BUILD-deb-ARCH, BUILD-windows and BUILD-web
                                         hold the maps)

Exit status 0 when every file passes; otherwise each fault is named."""

import html
import io
import pathlib
import re
import subprocess
import sys
import tarfile
import tempfile
import zipfile

faults = []


def linked(map_path):
    """Every absolute .a (a member of which was taken) and .o path in a GNU ld or lld map
    that still exists (the compiler's temporary objects are the program's own)."""
    text = map_path.read_text(errors="replace")
    paths = set(re.findall(r"(/[^\s():]+\.a)\(", text))
    paths |= set(re.findall(r"(/[^\s():]+\.o)(?=$|[\s:])", text, re.M))
    return sorted({str(pathlib.Path(p).resolve()) for p in paths if pathlib.Path(p).exists()})


def root_of(path):
    """The Debian root a file is in: the nearest folder above it with a dpkg database of its
    own, or / (this machine)."""
    for parent in pathlib.Path(path).parents:
        if parent != pathlib.Path("/") and (parent / "var/lib/dpkg/status").is_file():
            return str(parent)
    return "/"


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


def dpkg_query(root, *args):
    admin = [] if root == "/" else ["--admindir=%s/var/lib/dpkg" % root]
    return subprocess.run(["dpkg-query"] + admin + list(args), capture_output=True, text=True)


def package_of(path):
    """(the package that installed path, as dpkg -S names it, its copyright file, and the
    heading the notices must give it: the package, its version and, for a root other than this
    machine, the release it is of), or None."""
    root, named = root_of(path), inside(path)
    for candidate in [named, named.replace("/usr", "", 1)]:
        result = dpkg_query(root, "-S", candidate)
        if result.returncode == 0:
            package = result.stdout.split(": ", 1)[0]
            name = package.split(":")[0]
            version = dpkg_query(root, "-W", "-f=${Version}", package).stdout
            heading = "%s %s" % (name, version)
            if root != "/":
                heading += ", of " + os_release(root)["PRETTY_NAME"]
            return pathlib.Path(root) / "usr/share/doc" / name / "copyright", heading
    return None


def check_text(what, text, map_path, source_archive=None):
    text = text.replace("\r\n", "\n")
    files = linked(map_path)
    if not files:
        faults.append("%s: the map %s names no third-party file" % (what, map_path))
    for path in files:
        if inside(path) not in text:
            faults.append("%s: no notice for %s, which was linked" % (what, path))
        owner = package_of(path)
        if owner is None:
            faults.append("%s: %s belongs to no package" % (what, path))
            continue
        notice, heading = owner
        if "\n%s\n" % heading not in text:
            faults.append("%s: %s is not named as \"%s\"" % (what, path, heading))
        body = notice.read_text()
        if body.rstrip("\n") not in text:
            faults.append("%s: %s is not there whole" % (what, notice))
        for name in re.findall(r"/usr/share/common-licenses/([A-Za-z0-9+-]+(?:\.\d+)*)", body):
            licence = pathlib.Path("/usr/share/common-licenses") / name
            if licence.is_file() and licence.read_text().rstrip("\n") not in text:
                faults.append("%s: the text of %s is missing" % (what, licence.resolve()))
    if source_archive and source_archive not in text:
        faults.append("%s: does not say that %s is the source to relink from"
                      % (what, source_archive))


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
    found = re.search(r'<details id="licences">.*?<pre[^>]*>(.*?)</pre>', page, re.S)
    return html.unescape(found.group(1)) if found else None


def from_msi(msi):
    with tempfile.TemporaryDirectory() as scratch:
        subprocess.run(["msiextract", "-C", scratch, str(msi)], check=True, capture_output=True)
        found = list(pathlib.Path(scratch).rglob("THIRD-PARTY-NOTICES.txt"))
        return found[0].read_text() if found else None


def main():
    release, build = pathlib.Path(sys.argv[1]), sys.argv[2]
    linux_map = pathlib.Path(build) / "ratecalc.map"
    windows_map = pathlib.Path(build + "-windows") / "ratecalc.map"
    web_map = pathlib.Path(build + "-web") / "ratecalc.map"
    (source,) = [p.name for p in release.glob("ratecalc-*-src.tar.gz")] or [None]
    if source is None:
        faults.append("the release has no source archive")
    cases = []
    for tarball in release.glob("ratecalc-*-linux-x86_64.tar.gz"):
        cases.append((tarball.name, member(tarball.read_bytes(), "tar",
                                           "/share/doc/ratecalc/THIRD-PARTY-NOTICES"),
                      linux_map, source))
    for arch in ("amd64", "arm64", "armhf"):
        for deb in release.glob("ratecalc_*_%s.deb" % arch):
            cases.append((deb.name, from_deb(deb),
                          pathlib.Path(build + "-deb-" + arch) / "ratecalc.map", source))
    for zipped in release.glob("ratecalc-*-win64.zip"):
        cases.append((zipped.name, member(zipped.read_bytes(), "zip",
                                          "/THIRD-PARTY-NOTICES.txt"), windows_map, None))
    for msi in release.glob("ratecalc-*-x64.msi"):
        cases.append((msi.name, from_msi(msi), windows_map, None))
    for page in release.glob("ratecalc-*[0-9].html"):
        cases.append((page.name, from_page(page.read_text()), web_map, None))
    for site in release.glob("ratecalc-*-web.zip"):
        index = member(site.read_bytes(), "zip", "/index.html")
        cases.append((site.name, from_page(index or ""), web_map, None))
    if len(cases) != 8:
        faults.append("expected 8 release files with third-party code, found %d" % len(cases))
    for what, text, map_path, source_archive in cases:
        if text is None:
            faults.append("%s: carries no third-party notices" % what)
            continue
        check_text(what, text, map_path, source_archive)
        print("checked: %s against %s" % (what, map_path))
    # A file's fault is named once, however many of its archives point to it.
    for fault in dict.fromkeys(faults):
        print("FAILED: " + fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
