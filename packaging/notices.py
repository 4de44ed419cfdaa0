#!/usr/bin/env python3
"""Works out what third-party code a build of ratecalc holds, from the linker's map, and writes
the notices that must travel with it and the list of components for the bill of materials.

  notices.py MAP TITLE NOTICES COMPONENTS [--depfiles DIR...] [--source-archive NAME]
             [--relink TEXT] [--crlf]
  notices.py --forget-stale --depfiles DIR...

Every archive member and start-up object named in MAP (the link map of the program) is traced
to the Debian package that installed it (dpkg -S), and so is every system header that the
compiler's dependency files (*.d) under each DIR name: their inline code is compiled in too.
A file inside a Debian root of its own (packaging/sysroot.py's, which the amd64 and arm64
packages link against) is traced through that root's dpkg database, and named by its path
inside the root, with the release the root is of.
For each such package NOTICES gets its version, the files linked from it, where its headers
are, and its copyright file, whole; then the whole text of every
licence in /usr/share/common-licenses that those copyright files point to. COMPONENTS gets the
same packages as JSON (name, version, architecture, source package, licence, files), for
sbom.py. When a component is under the LGPL, NOTICES says how to relink the program against a
changed library: build it from the source archive NAME, with the command TEXT names.

Fails, naming the file, when a linked file belongs to no package or a package's source is not
in LICENCES below; naming the package when dpkg installed it after the link that MAP records;
and naming the object when one under a DIR was compiled before dpkg installed a package whose
headers it includes: the notices and the bill of materials are never written incomplete, nor
name a version that the program does not hold. With --forget-stale, it only removes such
objects, so that the build after compiles them again."""

import argparse
import json
import os
import pathlib
import functools
import re
import subprocess
import sys

# The licence of each source package that a build links from, as an SPDX expression. A new
# toolchain that brings in another package stops the release until it is named here. Where the
# package's copyright file is machine-readable, the expression is the licences its Files
# paragraphs give, for any file of the source package, joined with AND, with OR only where a
# License: line says "or" (tests/check_licences.py holds it to that), so it can name more than
# the part linked holds; Debian's names that SPDX lacks are LicenseRef-NAME. glibc's and GCC's
# copyright files are not machine-readable: theirs are named by hand from the files, the
# notices say so, and tests/check_licences.py pins them (HAND_NAMED).
LINUX_HEADERS = ("GPL-2.0-only WITH Linux-syscall-note AND (GPL-2.0-only OR BSD-2-Clause) AND "
                 "(GPL-2.0-or-later OR X11) AND LGPL-2.1-only AND (LGPL-2.1-only OR BSD-2-Clause)"
                 " AND LicenseRef-CRYPTOGAMS AND LicenseRef-Unicode-data AND "
                 "LicenseRef-Xen-interface")
LICENCES = {
    "glibc": "LGPL-2.1-or-later",
    "gcc-12": "GPL-3.0-or-later WITH GCC-exception-3.1",
    "gcc-mingw-w64": "GPL-3.0-or-later WITH GCC-exception-3.1",
    "mingw-w64": "ZPL-2.1 AND MIT AND BSD-3-Clause AND ISC AND GPL-2.0-or-later AND "
                 "GPL-3.0-or-later AND LGPL-2.0-or-later AND LGPL-2.1-or-later AND "
                 "LicenseRef-BSD-2-clause-NetBSD AND LicenseRef-BSD-3-clause-Lockless AND "
                 "LicenseRef-BSD-3-clause-MinGW-w64 AND LicenseRef-Cygwin AND "
                 "LicenseRef-David-Gay AND LicenseRef-Keith-Marshall AND LicenseRef-Lucent AND "
                 "LicenseRef-Permissive-Sun AND LicenseRef-public-domain AND "
                 "LicenseRef-public-domain-Vizzini",
    "wasi-libc": "CC0-1.0 AND Apache-2.0 AND MIT AND BSD-2-Clause AND BSD-3-Clause AND ISC AND "
                 "LicenseRef-permissive AND LicenseRef-public-domain",
    "llvm-toolchain-22": "Apache-2.0 WITH LLVM-exception AND MIT AND BSD-3-Clause AND "
                         "LicenseRef-solar-public-domain",
    "linux": LINUX_HEADERS,
}

# The arm64 program's C++ library and GCC's runtime are the cross compiler's, whose source
# package is GCC's under another name.
LICENCES["gcc-12-cross"] = LICENCES["gcc-12"]

COMMON_LICENCES = pathlib.Path("/usr/share/common-licenses")

# An archive member as both linkers write it, "/path/libc.a(printf.o)", and an object file
# loaded whole, as GNU ld writes it ("LOAD /path/crt1.o") and as lld does ("/path/crt1.o:(...").
MEMBER = re.compile(r"(/[^\s():]+\.a)\([^)\s]+\)")
OBJECT = re.compile(r"(?:^LOAD |\s)(/[^\s():]+\.o)(?=$|:|\s)", re.M)


def linked_files(map_text):
    """The absolute paths of the archives a member was taken from and the objects loaded whole.

    Files that no longer exist (the compiler's own temporary objects of a link-time optimised
    build) are the program's own code, and are left out."""
    paths = set(MEMBER.findall(map_text)) | set(OBJECT.findall(map_text))
    return sorted({os.path.realpath(p) for p in paths if os.path.exists(p)})


@functools.lru_cache(maxsize=None)
def root_of(folder):
    """The Debian root that holds folder: the nearest one above it with a dpkg database of its
    own, or / (the building machine) when there is none."""
    for parent in [pathlib.Path(folder)] + list(pathlib.Path(folder).parents):
        if parent == pathlib.Path("/"):
            break
        if (parent / "var/lib/dpkg/status").is_file():
            return str(parent)
    return "/"


def inside(path):
    """(root, the path as dpkg inside that root names it)."""
    root = root_of(os.path.dirname(path))
    return root, path if root == "/" else "/" + os.path.relpath(path, root)


def dpkg_query(root, *args):
    admin = [] if root == "/" else ["--admindir=" + os.path.join(root, "var/lib/dpkg")]
    return subprocess.run(["dpkg-query"] + admin + list(args), capture_output=True, text=True)


def system_headers(depfile):
    """The system headers (under /usr, or in a Debian root) that a dependency file names."""
    # Make's syntax: "target: prerequisite ...", lines continued by a backslash.
    words = depfile.read_text().replace("\\\n", " ").split()
    return {os.path.realpath(w) for w in words if w.startswith("/")
            and (w.startswith("/usr/") or root_of(os.path.dirname(w)) != "/")
            and os.path.exists(w)}


def included_headers(folders):
    """The system headers that the dependency files under folders name."""
    headers = set()
    for folder in folders:
        for depfile in sorted(pathlib.Path(folder).rglob("*.d")):
            headers |= system_headers(depfile)
    return sorted(headers)


def compiled_objects(folders):
    """Each object file under folders that has a dependency file beside it (main.cpp.o and
    main.cpp.o.d), with the system headers it was compiled from."""
    objects = {}
    for folder in folders:
        for depfile in sorted(pathlib.Path(folder).rglob("*.d")):
            made = depfile.with_suffix("")
            if made.suffix in (".o", ".obj") and made.is_file():
                objects[str(made)] = system_headers(depfile)
    return objects


def owners(paths):
    """The root and package (name:arch, or name) that installed each path, as dpkg -S
    reports it."""
    found = {}
    roots = {}
    for path in paths:
        root, named = inside(path)
        roots.setdefault(root, {})[path] = named
    for root, named in roots.items():
        # A merged /usr installs /lib/... files that the realpath names as /usr/lib/...
        for variant in (lambda p: p, lambda p: p[len("/usr"):] if p.startswith("/usr/") else p):
            asked = {variant(n): p for p, n in named.items() if p not in found}
            if not asked:
                break
            # One query for them all: dpkg reads its whole database each time it starts.
            result = dpkg_query(root, "-S", *sorted(asked))
            for line in result.stdout.splitlines():
                # "libc6-dev:amd64: /usr/lib/x86_64-linux-gnu/libc.a"
                package, _, path = line.partition(": ")
                if path in asked and not package.startswith("diversion by"):
                    found[asked[path]] = (root, package.split(", ")[0])
    for path in paths:
        if path not in found:
            sys.exit("notices.py: %s went into the program, and no Debian package installed it"
                     % path)
    return found


def os_release(root):
    facts = {}
    for line in (pathlib.Path(root) / "etc/os-release").read_text().splitlines():
        key, _, value = line.partition("=")
        facts[key] = value.strip('"')
    return facts


def package_facts(root, package):
    fields = ["Package", "Version", "Architecture", "source:Package"]
    result = dpkg_query(root, "-W", "-f=" + "\t".join("${%s}" % f for f in fields), package)
    result.check_returncode()
    name, version, arch, source = result.stdout.split("\t")
    facts = {"package": name, "version": version, "arch": arch, "source": source}
    if root != "/":
        facts.update(root=root, release=os_release(root)["PRETTY_NAME"])
    return facts


def installed_at(package, root="/"):
    """When dpkg last installed or upgraded a package (name:arch or name): the time of its
    file list, which dpkg writes then. The files themselves keep their build's times."""
    for name in (package, package.split(":")[0]):
        listing = pathlib.Path(root) / "var/lib/dpkg/info" / (name + ".list")
        if listing.is_file():
            return listing.stat().st_mtime
    return None


def refuse_stale(found, linked_at, map_path):
    """Stops when a package the program was made from was installed or upgraded after its
    link: the versions named here would be the new ones, the bytes the old."""
    for c in found:
        when = installed_at(c["package"] + ("" if c["arch"] == "all" else ":" + c["arch"]),
                            c.get("root", "/"))
        if when is not None and when > linked_at:
            sys.exit("notices.py: %s %s was installed after the link that %s records: relink "
                     "the program (make package does), so that the version named is the "
                     "version linked" % (c["package"], c["version"], map_path))


def stale_objects(objects, owner):
    """(object, the package whose headers it was compiled from, that package's version) for
    each object compiled before the install or upgrade of such a package. Debian installs
    headers with the times of their package's build, so make sees nothing newer than the
    object and a relink takes the old headers' code: compiled in, it is the old version's."""
    for made, headers in sorted(objects.items()):
        compiled = os.stat(made).st_mtime
        for root, package in sorted({owner[h] for h in headers}):
            when = installed_at(package, root)
            if when is not None and when > compiled:
                facts = package_facts(root, package)
                yield made, facts["package"], facts["version"]
                break


def refuse_stale_objects(objects, owner):
    """Stops when an object the program was linked from was compiled before the install of a
    package whose headers it includes."""
    for made, package, version in stale_objects(objects, owner):
        sys.exit("notices.py: %s was compiled before %s %s was installed, from whose headers it "
                 "was compiled: compile it again (make package does), so that the version "
                 "named is the version compiled in" % (made, package, version))


def forget_stale(folders):
    """Removes each object under folders compiled before the install of a package whose headers
    it includes, so that the build that follows compiles it again."""
    objects = compiled_objects(folders)
    owner = owners(sorted(set().union(*objects.values()))) if objects else {}
    for made, package, version in stale_objects(objects, owner):
        print("notices.py: %s was compiled before %s %s was installed: compiling it again"
              % (made, package, version))
        os.remove(made)


def components(map_text, header_paths):
    """The packages the map's files and the headers came from, in name order, each with its
    linked files and the folder that holds its headers; and the root and package of each
    file."""
    files = linked_files(map_text)
    owner = owners(files + header_paths)
    by_package, headers = {}, {}
    for path in files:
        by_package.setdefault(owner[path], []).append(path)
    for path in header_paths:
        headers.setdefault(owner[path], []).append(path)
    found = []
    for package in sorted(set(by_package) | set(headers), key=lambda p: (p[1], p[0])):
        files = by_package.get(package, [])
        root = package[0]
        facts = package_facts(*package)
        licence = LICENCES.get(facts["source"])
        if licence is None:
            sys.exit("notices.py: %s (source %s) was linked; name its licence in LICENCES"
                     % (package[1], facts["source"]))
        copyright_file = pathlib.Path(root) / "usr/share/doc" / facts["package"] / "copyright"
        if not copyright_file.is_file():
            sys.exit("notices.py: %s has no %s" % (package[1], copyright_file))
        # Files are named as the root names them: the folder it was made in is the builder's.
        facts.update(licence=licence, files=[inside(f)[1] for f in files],
                     copyright=str(copyright_file))
        if package in headers:
            facts["headers"] = {"count": len(headers[package]),
                                "under": inside(os.path.commonpath(headers[package]))[1]}
        found.append(facts)
    return found, owner


def common_licences(texts):
    """The licence files in /usr/share/common-licenses that the texts point to, one per text."""
    named = set()
    for text in texts:
        for name in re.findall(r"/usr/share/common-licenses/([A-Za-z0-9+-]+(?:\.\d+)*)", text):
            path = COMMON_LICENCES / name
            if path.is_file():
                named.add(path.resolve())
    return sorted(named)


RULE = "=" * 78


def machine_readable(text):
    """Whether a copyright file declares Debian's machine-readable format (its first field)."""
    return re.match(r"Format:\s*https?://www\.debian\.org/doc/packaging-manuals/"
                    r"copyright-format/", text) is not None


def notices(title, found, source_archive, relink):
    copyrights = {c["copyright"]: pathlib.Path(c["copyright"]).read_text() for c in found}
    out = [title, "", "ratecalc itself is under the MIT licence (LICENSE). It also holds code from "
           "the", "components below, each under its own licence, linked in from these Debian "
           "packages.", "Where a package's copyright file is machine-readable, its licence names "
           "every licence", "the file gives for any file of its source package, so it can name "
           "more than the", "part linked here holds:", ""]
    for c in found:
        out.append("  %s %s (source package %s, %s%s): %s" % (
            c["package"], c["version"], c["source"], c["arch"],
            ", " + c["release"] if "release" in c else "", c["licence"]))
    if source_archive and any("LGPL" in c["licence"] for c in found):
        out += ["", "Relinking. A library under the GNU Lesser General Public License is "
                "linked into this", "program statically. To relink the program against a "
                "changed version of it, take", "the complete source of ratecalc, "
                + source_archive + ", released beside this file", "and listed in its "
                "SHA256SUMS. Unpack it, install the changed library where the compiler",
                "looks for it (or name it in CMAKE_FLAGS), and build as its README says under",
                "\"From source\": " + relink + "."]
    # Packages built from one source often share one copyright file: it is given once.
    given = {}
    for c in found:
        out += ["", RULE, "%s %s%s" % (c["package"], c["version"],
                                      ", of " + c["release"] if "release" in c else "")]
        if c["files"]:
            out += ["Linked from:"] + ["  " + f for f in c["files"]]
        if "headers" in c:
            out += ["Compiled in from %d of its headers, under %s" % (
                c["headers"]["count"], c["headers"]["under"])]
        shared = os.path.realpath(c["copyright"])
        if shared in given:
            out += ["", "Copyright and licence: as for %s above." % given[shared]]
            continue
        given[shared] = c["package"]
        if not machine_readable(copyrights[c["copyright"]]):
            out += ["", "This copyright file is not in Debian's machine-readable format: the "
                    "licence named above", "for the package was read from it by hand."]
        out += ["", "Copyright and licence (%s):" % inside(c["copyright"])[1], "",
                copyrights[c["copyright"]].rstrip("\n")]
    licences = common_licences(copyrights.values())
    if licences:
        out += ["", RULE, "The full text of each licence the notices above refer to in "
                "/usr/share/common-licenses."]
    for path in licences:
        out += ["", RULE, str(path), "", path.read_text().rstrip("\n")]
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("map", type=pathlib.Path, nargs="?")
    parser.add_argument("title", nargs="?")
    parser.add_argument("notices", type=pathlib.Path, nargs="?")
    parser.add_argument("components", type=pathlib.Path, nargs="?")
    parser.add_argument("--depfiles", nargs="*", default=[], type=pathlib.Path,
                        help="folders of the compiler's dependency files for the program")
    parser.add_argument("--source-archive")
    parser.add_argument("--crlf", action="store_true", help="CR LF line ends, for Windows")
    parser.add_argument("--relink", default="`make build` makes build/ratecalc",
                        help="the command that relinks this program, and where it puts it")
    parser.add_argument("--forget-stale", action="store_true",
                        help="only remove the objects under the --depfiles folders compiled "
                        "before the install of a package whose headers they include")
    args = parser.parse_args()
    if args.forget_stale:
        forget_stale(args.depfiles)
        return
    if args.components is None:
        parser.error("MAP, TITLE, NOTICES and COMPONENTS are needed")
    found, owner = components(args.map.read_text(errors="replace"),
                              included_headers(args.depfiles))
    # The linker writes the map as it links.
    refuse_stale(found, args.map.stat().st_mtime, args.map)
    refuse_stale_objects(compiled_objects(args.depfiles), owner)
    text = notices(args.title, found, args.source_archive, args.relink)
    if args.crlf:
        text = text.replace("\n", "\r\n")
    args.notices.write_bytes(text.encode())
    args.components.write_text(json.dumps(found, indent=2) + "\n")


if __name__ == "__main__":
    main()
