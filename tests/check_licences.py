#!/usr/bin/python3
"""Checks each third-party package's licence in the release's bill of materials, at every
place the bill names it, against the package's own copyright file. Each expression must parse
as SPDX (Debian's python3-license-expression), in SPDX's own spelling, with no licence or
exception SPDX lacks but as LicenseRef-NAME. Where the copyright file is machine-readable (read
with python3-debian's parser, debian.copyright), the expression is the licences of its Files
paragraphs joined with AND, each License: synopsis in SPDX form (Debian's short names
translated below; names SPDX does not have as LicenseRef-NAME) with OR only where the synopsis
says "or": no licence missing, none added, no AND turned to OR. Where it is not, the licence
was named by hand: it must be the one HAND_NAMED below pins, the copyright file must still say
what that was read from, and the notices of each release file that holds the package must say
it was named by hand. The notices' list of packages must give each the bill's licence.

  check_licences.py RELEASE_DIR [ROOT...]

A package linked from a Debian root of its own (ROOT: the amd64 and arm64 packages' Debian 11
root) is checked against that root's copyright file, found by the release its package URL names.

Run by Debian's own Python, which has python3-debian and python3-license-expression. Exit
status 0 when every package passes; otherwise each fault is named, with its release file."""

import functools
import json
import pathlib
import re
import sys

from debian import copyright as debian_copyright
from license_expression import AND, OR, ExpressionError, get_spdx_licensing

from check_notices import dpkg_query, notices_in, release_of, sections

LICENSING = get_spdx_licensing()

# Debian's short names that SPDX has under another name, or as an expression.
SPDX = {
    "APACHE-2-LLVM-EXCEPTIONS": "Apache-2.0 WITH LLVM-exception",
    "Apache-2.0": "Apache-2.0",
    "BSD-2-clause": "BSD-2-Clause",
    "BSD-3-clause": "BSD-3-Clause",
    "BSD-3-Clause": "BSD-3-Clause",
    "CC0-1.0": "CC0-1.0",
    "expat": "MIT",
    "MIT": "MIT",
    "X11": "X11",
    "ISC": "ISC",
    "GPL-2": "GPL-2.0-only",
    "GPL-2+": "GPL-2.0-or-later",
    "GPL-3+": "GPL-3.0-or-later",
    "GPL-2+-or-X11": "GPL-2.0-or-later OR X11",
    "LGPL-2+": "LGPL-2.0-or-later",
    "LGPL-2.1": "LGPL-2.1-only",
    "LGPL-2.1+": "LGPL-2.1-or-later",
    "ZPL-2.1": "ZPL-2.1",
}

# A whole License: synopsis that a package's files say more precisely than its copyright file.
# The kernel's headers for user space (Files: *, "GPL-2") each carry the Linux-syscall-note
# exception in their SPDX line, which the copyright file leaves out.
SYNOPSES = {
    ("linux-libc-dev", "GPL-2"): "GPL-2.0-only WITH Linux-syscall-note",
}

# The licence of each package whose copyright file is not machine-readable (glibc's and GCC's),
# read from that file by hand, with the words it was read from (compared with the file's,
# however they are spaced): the library's licence, not that of the tools or the manuals that
# the same file covers.
GLIBC = ("LGPL-2.1-or-later", "The GNU C Library is free software; you can redistribute it "
         "and/or modify it under the terms of the GNU Lesser General Public License as "
         "published by the Free Software Foundation; either version 2.1 of the License, or (at "
         "your option) any later version.")
GCC_RUNTIME = ("GPL-3.0-or-later WITH GCC-exception-3.1", "GNU General Public License (v3 or "
               "later) with version 3.1 of the GCC Runtime Library Exception")
HAND_NAMED = {
    "libc6-dev": GLIBC,
    "libgcc-12-dev": GCC_RUNTIME,
    "libstdc++-12-dev": GCC_RUNTIME,
    "libgcc-12-dev-arm64-cross": GCC_RUNTIME,
    "libstdc++-12-dev-arm64-cross": GCC_RUNTIME,
    "gcc-mingw-w64-x86-64-posix": GCC_RUNTIME,
    "g++-mingw-w64-x86-64-posix": GCC_RUNTIME,
}

# What the notices say in the section of a package whose licence was named by hand.
BY_HAND = ("This copyright file is not in Debian's machine-readable format: the licence named "
           "above\nfor the package was read from it by hand.")

LICENCE_REF = re.compile(r"LicenseRef-[A-Za-z0-9.-]+")


def parse(expression):
    """(the parsed expression, None) or (None, why it is not a valid SPDX expression)."""
    try:
        parsed = LICENSING.parse(expression, validate=False, strict=True)
    except ExpressionError as error:
        return None, "does not parse: %s" % error
    if parsed is None:
        return None, "is empty"
    unknown = [key for key in LICENSING.unknown_license_keys(parsed)
               if not LICENCE_REF.fullmatch(key)]
    if unknown:
        return None, "names %s, which SPDX does not have (name it LicenseRef-NAME)" % (
            ", ".join(unknown))
    if parsed.render() != expression:
        return None, "is not as SPDX spells it: %s" % parsed.render()
    return parsed, None


def alternatives(node):
    """The licences an OR offers, each as SPDX writes it."""
    if isinstance(node, OR):
        return frozenset().union(*(alternatives(arg) for arg in node.args))
    return frozenset([node.render()])


def terms(node):
    """An expression as the licences that all apply (the terms of its ANDs), each the set of
    licences it offers a choice of: the structure the copyright file must give it."""
    if isinstance(node, AND):
        return set().union(*(terms(arg) for arg in node.args))
    return {alternatives(node)}


def spdx(name):
    return SPDX.get(name, "LicenseRef-" + re.sub(r"[^A-Za-z0-9.-]", "-", name))


def from_synopsis(package, synopsis):
    """A License: synopsis as an SPDX expression. Debian's "and" binds tighter than "or", as
    SPDX's AND does; a comma ends a clause, looser than either."""
    synopsis = " ".join(synopsis.split())
    if (package, synopsis) in SYNOPSES:
        return SYNOPSES[(package, synopsis)]
    clauses = re.split(r",\s*(and|or)\s+", synopsis)
    out = []
    for i, clause in enumerate(clauses):
        if i % 2:
            out.append(clause.upper())
            continue
        words = re.split(r"\s+(and|or)\s+", clause)
        out.append("(%s)" % " ".join(w.upper() if j % 2 else "(%s)" % spdx(w)
                                     for j, w in enumerate(words)))
    return " ".join(out)


@functools.lru_cache(maxsize=None)
def required(package, copyright_path):
    """The terms the copyright file's Files paragraphs give (see terms), or None when it is not
    machine-readable."""
    try:
        with open(copyright_path) as text:
            parsed = debian_copyright.Copyright(text, strict=False)
    except debian_copyright.NotMachineReadableError:
        return None
    found = set()
    for paragraph in parsed.all_files_paragraphs():
        if paragraph.license is not None:
            found |= terms(LICENSING.parse(from_synopsis(package, paragraph.license.synopsis),
                                           validate=False, strict=True))
    return frozenset(found)


def written(term):
    return " OR ".join(sorted(term)) if len(term) > 1 else next(iter(term))


def section_of(text, package):
    """The body of a package's section in the notices, following a pointer to the section
    above whose copyright file it shares; None when it has none."""
    bodies = {heading.split(" ", 1)[0]: body for heading, body in sections(text)}
    body = bodies.get(package)
    shared = re.search(r"^Copyright and licence: as for (\S+) above\.$", body or "", re.M)
    return bodies.get(shared.group(1)) if shared else body


def check_package(file, component, roots, notices):
    """Each fault of one third-party package's licence in the release file named file."""
    name = component["name"]
    where = "%s: %s" % (file, name)
    distro = re.search(r"[?&]distro=([^&]+)", component.get("purl", ""))
    distro = distro and distro.group(1)
    arch = re.search(r"[?&]arch=([^&]+)", component.get("purl", ""))
    qualified = name if not arch or arch.group(1) == "all" else "%s:%s" % (name, arch.group(1))
    # The root of that release that has the package for that architecture.
    copyrights = [root / "usr/share/doc" / name / "copyright" for root in roots.get(distro, [])
                  if dpkg_query(str(root), "-W", qualified).returncode == 0]
    copyrights = [path for path in copyrights if path.is_file()]
    if not copyrights:
        return ["%s: from %s, and no root of that release given has %s and its copyright file"
                % (where, distro, qualified)]
    copyright_path = copyrights[0]
    licences = component.get("licenses", [])
    if len(licences) != 1 or set(licences[0]) != {"expression"}:
        return ["%s: its licence is %s, not one SPDX expression" % (where, json.dumps(licences))]
    expression = licences[0]["expression"]
    faults = []
    summary = re.search(r"^  %s [^ ]+ \(source package [^)]*\)+: (.*)$" % re.escape(name),
                        notices or "", re.M)
    if notices is not None and (not summary or summary.group(1) != expression):
        faults.append("%s: the notices' list gives it %s, the bill %r" % (
            where, repr(summary.group(1)) if summary else "no licence", expression))
    parsed, why = parse(expression)
    if parsed is None:
        return faults + ["%s: its licence %r %s" % (where, expression, why)]
    needed = required(name, str(copyright_path))
    if needed is None:
        if name not in HAND_NAMED:
            return faults + ["%s: %s is not machine-readable, and HAND_NAMED does not name the "
                             "licence read from it" % (where, copyright_path)]
        pinned, words = HAND_NAMED[name]
        if expression != pinned:
            faults.append("%s: its licence is %r; read by hand from %s, it is %r" % (
                where, expression, copyright_path, pinned))
        if " ".join(words.split()) not in " ".join(copyright_path.read_text().split()):
            faults.append("%s: %s no longer says %r, which its licence was read from"
                          % (where, copyright_path, words))
        section = section_of(notices or "", name)
        if notices is not None and (section is None or BY_HAND not in section):
            faults.append("%s: its section of the notices does not say that its licence was "
                          "named by hand" % where)
        return faults
    if name in HAND_NAMED:
        faults.append("%s: %s is machine-readable now: drop the package from HAND_NAMED"
                      % (where, copyright_path))
    have = terms(parsed)
    missing, added = sorted(map(written, needed - have)), sorted(map(written, have - needed))
    if missing or added:
        faults.append("%s: its licence %r does not join with AND the licences %s gives (OR only "
                      "where a License: line says \"or\"): %s%s%s" % (
                          where, expression, copyright_path,
                          "it lacks " + "; ".join(missing) if missing else "",
                          ", and " if missing and added else "",
                          "it adds " + "; ".join(added) if added else ""))
    return faults


def check(release, roots_given, notices=None):
    """Each fault of the licences in the release's bill, and a line for each package checked."""
    roots = {}
    for root in ["/"] + list(roots_given):
        roots.setdefault(release_of(root)[1], []).append(pathlib.Path(root))
    (bill,) = release.glob("ratecalc-*.cdx.json")
    notices = notices_in(release) if notices is None else notices
    faults, checked = [], []
    for file in json.loads(bill.read_text())["components"]:
        for component in file.get("components", []):
            if component.get("type") != "library":
                continue
            if file["name"] not in notices:
                faults.append("%s: it holds %s, and no notices were found in it"
                              % (file["name"], component["name"]))
            faults += check_package(file["name"], component, roots, notices.get(file["name"]))
            checked.append("%s: %s" % (file["name"], component["name"]))
    if not checked:
        faults.append("the bill names no third-party package")
    return faults, checked


def main():
    faults, checked = check(pathlib.Path(sys.argv[1]), sys.argv[2:])
    for fault in faults:
        print("FAILED: " + fault)
    if not faults:
        print("ok: %d licences in the bill, each as its copyright file gives it or as pinned "
              "by hand" % len(checked))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
