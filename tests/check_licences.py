#!/usr/bin/python3
"""Checks each third-party package's licence in the release's bill of materials against the
package's own copyright file, read with python3-debian's parser (debian.copyright): every
licence that a License: field of the file's Files paragraphs names must be in the expression,
in SPDX form (Debian's short names translated below; names SPDX does not have as
LicenseRef-NAME). A copyright file that is not machine-readable cannot be checked so: the
notices must say that its licence is named by hand.

  check_licences.py RELEASE_DIR [ROOT...]

A package linked from a Debian root of its own (ROOT: the amd64 and arm64 packages' Debian 11
root) is checked against that root's copyright file, found by the release its package URL names.

Run by Debian's own Python, which has python3-debian. Exit status 0 when every package passes;
otherwise each licence missing is named, with its package."""

import json
import pathlib
import re
import sys

from debian import copyright as debian_copyright

from check_notices import release_of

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


def spdx_ids(synopsis):
    """The SPDX licence identifiers a License: synopsis names: "GPL-2 or BSD-2-clause" names
    two, each of which the expression must hold."""
    ids = set()
    for name in re.split(r"\s+(?:or|and)\s+|\s*,\s*", synopsis.strip()):
        if not name:
            continue
        spdx = SPDX.get(name, "LicenseRef-" + re.sub(r"[^A-Za-z0-9.-]", "-", name))
        ids.update(word for word in re.split(r"[\s()]+", spdx)
                   if word and word not in ("AND", "OR", "WITH"))
    return ids


def required(copyright_path):
    """The SPDX identifiers the copyright file's Files paragraphs name, or None when it is not
    machine-readable."""
    try:
        parsed = debian_copyright.Copyright(copyright_path.open(), strict=False)
    except debian_copyright.NotMachineReadableError:
        return None
    ids = set()
    for paragraph in parsed.all_files_paragraphs():
        if paragraph.license is not None:
            ids |= spdx_ids(paragraph.license.synopsis)
    return ids




def main():
    release = pathlib.Path(sys.argv[1])
    roots = {}
    for root in ["/"] + sys.argv[2:]:
        roots.setdefault(release_of(root)[1], []).append(pathlib.Path(root))
    (bill,) = release.glob("ratecalc-*.cdx.json")
    faults, checked = [], {}
    for file in json.loads(bill.read_text())["components"]:
        for component in file.get("components", []):
            distro = re.search(r"[?&]distro=([^&]+)", component.get("purl", ""))
            key = (component["name"], distro and distro.group(1))
            if component["name"] == "ratecalc" or key in checked:
                continue
            copyrights = [root / "usr/share/doc" / component["name"] / "copyright"
                          for root in roots.get(key[1], [])]
            copyrights = [path for path in copyrights if path.is_file()]
            if not copyrights:
                faults.append("%s: from %s, and no root of that release given has its "
                              "copyright file" % (component["name"], key[1]))
                continue
            expression = component["licenses"][0]["expression"]
            copyright_path = copyrights[0]
            needed = required(copyright_path)
            checked[key] = needed
            if needed is None:
                print("not machine-readable: %s (%s); its licence is named by hand: %s"
                      % (component["name"], copyright_path, expression))
                continue
            have = set(re.split(r"[\s()]+", expression))
            missing = sorted(needed - have)
            if missing:
                faults.append("%s: its licence %r lacks %s, which %s names" % (
                    component["name"], expression, ", ".join(missing), copyright_path))
            else:
                print("ok: %s: %s holds every licence %s names" % (
                    component["name"], expression, copyright_path))
    if not checked:
        faults.append("the bill names no third-party package")
    for fault in faults:
        print("FAILED: " + fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
