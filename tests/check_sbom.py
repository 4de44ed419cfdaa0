#!/usr/bin/env python3
"""Checks the release's bill of materials against the release and the machine that built it:
every release file (but SHA256SUMS and its signature) is listed once, with its SHA-256, and
no bom-ref is given twice; ratecalc itself, in each file and as the bill's subject, is at the
release's version (CMakeLists.txt's, which the bill's own name carries too), under the
project's licence (LICENSE's) and without a package URL (no registry holds it); each Debian
package in a file is listed once, at the version that dpkg reports on this machine, for its
architecture, or in the Debian root it was linked from (the amd64 and arm64 packages' Debian
11 root), whose release its package URL names, with the supplier of its URL's namespace; each
file lists exactly the packages that its program's own link took, worked out here from the
link map and the compiler's dependency files, each with the release it came from; its time
is SOURCE_DATE_EPOCH. Then CycloneDX's own validator (check_sbom.mjs) checks it against the
1.6 schema.

  check_sbom.py RELEASE_DIR BUILD   (BUILD, BUILD-deb-ARCH, BUILD-windows and BUILD-web hold
                                    the programs' link maps and dependency files)

Exit status 0 when it all holds; otherwise each fault is named."""

import collections
import functools
import hashlib
import json
import os
import pathlib
import re
import subprocess
import sys
import time
import urllib.parse

from check_notices import (dpkg_query, headers, kind_of, linked, owners, package_facts,
                           project_version, release_of, root_of)

HERE = pathlib.Path(__file__).resolve().parent

# The supplier of each system's packages, by the package URL's namespace (os-release's ID).
SUPPLIERS = {
    "debian": {"name": "Debian", "url": ["https://www.debian.org"]},
    "ubuntu": {"name": "Ubuntu", "url": ["https://www.ubuntu.com"]},
    "raspbian": {"name": "Raspbian", "url": ["http://www.raspbian.org"]},
}

# LICENSE's first line, and the SPDX identifier of the licence it begins.
PROJECT_LICENCES = {"MIT License": "MIT"}


def project_licence():
    first = (HERE.parent / "LICENSE").read_text().split("\n", 1)[0]
    return PROJECT_LICENCES.get(first, "unknown: LICENSE begins %r" % first)


def ratecalc(version, ref):
    """ratecalc's own entry, as the bill must give it."""
    return {"type": "application", "bom-ref": ref, "name": "ratecalc", "version": version,
            "supplier": {"name": "the ratecalc authors"},
            "licenses": [{"license": {"id": project_licence()}}]}


def differences(what, got, expected):
    """Each field of an entry that is not as expected, named."""
    return ["%s has %s %s, not %s" % (what, key, json.dumps(got.get(key)),
                                      json.dumps(expected.get(key)) if key in expected
                                      else "none")
            for key in sorted(set(got) | set(expected)) if got.get(key) != expected.get(key)]


def bom_refs(entry):
    """Every bom-ref in an entry and the entries inside it."""
    refs = [entry["bom-ref"]] if "bom-ref" in entry else []
    for inner in entry.get("components", []):
        refs += bom_refs(inner)
    return refs


@functools.lru_cache(maxsize=None)
def packages_linked(build_dir):
    """The Debian packages (release/name:arch, or release/name for arch all) of every archive
    member and object the link map names, and of every system header the program's dependency
    files name, each from the root that holds it; and the roots of each release."""
    paths = linked(pathlib.Path(build_dir) / "ratecalc.map") + headers(build_dir)
    owner = owners(paths)
    found, roots = set(), {}
    for path in paths:
        root = root_of(path)
        release = release_of(root)[1]
        roots.setdefault(release, set()).add(root)
        if path not in owner:
            found.add("%s/no package: %s" % (release, path))
            continue
        name, _, arch = package_facts(*owner[path])
        found.add("%s/%s" % (release, name if arch == "all" else "%s:%s" % (name, arch)))
    return frozenset(found), {k: frozenset(v) for k, v in roots.items()}


def purl_package(purl):
    found = re.match(r"pkg:deb/[^/]+/([^@]+)@[^?]+\?arch=([^&]+)&distro=([^&]+)", purl)
    if not found:
        return purl
    name, arch, release = found.groups()
    return "%s/%s" % (release, name if arch == "all" else "%s:%s" % (name, arch))


def check_library(name, inner, roots):
    """Each fault of one third-party package's entry in the release file name."""
    purl = inner.get("purl", "")
    found = re.fullmatch(r"pkg:deb/([^/]+)/([^@]+)@([^?]+)\?arch=([^&]+)"
                         r"&distro=(([^&-]+)-[^&]+)&upstream=([^&]+)", purl)
    if not found:
        return ["%s: %s has no Debian package URL" % (name, inner.get("name"))]
    faults = []
    system, package, version, arch, distro, distro_system, upstream = found.groups()
    version = urllib.parse.unquote(version)
    if inner.get("name") != package or inner.get("type") != "library":
        faults.append("%s: the %s %s has the package URL of %s" % (
            name, inner.get("type"), inner.get("name"), package))
    if inner.get("bom-ref") != "file:%s#%s" % (name, purl):
        faults.append("%s: %s's bom-ref is %s, not its file's and package URL's"
                      % (name, package, inner.get("bom-ref")))
    # The namespace is the system the package came from: this machine's, or a root's.
    if system != distro_system:
        faults.append("%s: %s's URL has the namespace %s for %s"
                      % (name, package, system, distro))
    supplier = SUPPLIERS.get(system)
    if not inner.get("supplier", {}).get("name"):
        faults.append("%s: %s has no supplier" % (name, package))
    elif supplier and inner["supplier"] != supplier:
        faults.append("%s: %s's supplier is %s; %s packages come from %s" % (
            name, package, json.dumps(inner["supplier"]), system, json.dumps(supplier)))
    if not inner.get("licenses"):
        faults.append("%s: %s has no licence" % (name, package))
    qualified = package if arch == "all" else "%s:%s" % (package, arch)
    held = [r for r in sorted(roots.get(distro, []))
            if dpkg_query(r, "-W", qualified).returncode == 0]
    if not held:
        return faults + ["%s: %s is from %s, where no root the release was linked from has it"
                         % (name, qualified, distro)]
    root = held[0]
    source = dpkg_query(root, "-W", "-f=${source:Package}", qualified).stdout
    if urllib.parse.unquote(upstream) != source:
        faults.append("%s: %s's upstream is %s in the bill, its source package is %s"
                      % (name, package, upstream, source or "unknown"))
    installed = dpkg_query(root, "-W", "-f=${Version}", qualified).stdout
    if not (inner.get("version") == version == installed):
        faults.append("%s: %s is %s in the bill (%s in its URL), %s in %s"
                      % (name, package, inner.get("version"), version, installed or "none",
                         "this machine" if root == "/" else root))
    return faults


def check(release, build, validate=True):
    """Each fault of the release's bill of materials."""
    faults = []
    version = project_version()
    bills = sorted(release.glob("ratecalc-*.cdx.json"))
    if [p.name for p in bills] != ["ratecalc-%s.cdx.json" % version]:
        return ["the release's bills are %s, not ratecalc-%s.cdx.json alone"
                % ([p.name for p in bills], version)]
    sbom_path = bills[0]
    # A name given twice in one object is read as its last by some readers and its first by
    # others: what the bill says would depend on who reads it.
    twice = []

    def pairs(items):
        names = [name for name, _ in items]
        twice.extend(sorted({name for name in names if names.count(name) > 1}))
        return dict(items)

    sbom = json.loads(sbom_path.read_text(), object_pairs_hook=pairs)
    if twice:
        return ["%s names %s twice in one object" % (sbom_path.name, ", ".join(twice))]
    files = sbom.get("components", [])
    for ref, count in collections.Counter(
            bom_refs(sbom["metadata"].get("component", {}))
            + [r for f in files for r in bom_refs(f)]).items():
        if count > 1:
            faults.append("the bom-ref %s is given %d times" % (ref, count))
    faults += differences("the bill's subject", sbom["metadata"].get("component", {}),
                          ratecalc(version, "ratecalc"))
    expected = sorted(p.name for p in release.iterdir() if p.is_file()
                      and p.name not in ("SHA256SUMS", "SHA256SUMS.asc",
                                         "ratecalc-archive-keyring.gpg", sbom_path.name))
    names = collections.Counter(f.get("name") for f in files)
    for name, count in sorted(names.items()):
        if count > 1:
            faults.append("%s is listed %d times" % (name, count))
    if sorted(names) != expected:
        faults.append("it lists %s, the release holds %s" % (sorted(names), expected))
    # Each file's packages, worked out here from its own program's link map and the
    # compiler's dependency files, apart from notices.py and sbom.py (which finds the roots).
    derived, roots = {}, {release_of("/")[1]: {"/"}}
    for name in expected:
        kind = kind_of(name, build)
        derived[name] = set()
        if kind:
            derived[name], linked_roots = packages_linked(str(kind[0]))
            for release_name, held in linked_roots.items():
                roots[release_name] = roots.get(release_name, set()) | held
            if not derived[name]:
                faults.append("%s: its link map %s names no third-party file" % (name, kind[0]))
    for component in files:
        name = component.get("name")
        path = release / name
        digest = hashlib.sha256(path.read_bytes()).hexdigest() if path.is_file() else None
        if component.get("hashes") != [{"alg": "SHA-256", "content": digest}]:
            faults.append("%s: its SHA-256 is not the file's" % name)
        for key, value in (("type", "file"), ("bom-ref", "file:" + name), ("version", version)):
            if component.get(key) != value:
                faults.append("%s: its %s is %s, not %s" % (name, key, component.get(key), value))
        inside = component.get("components", [])
        for package, count in collections.Counter(c.get("name") for c in inside).items():
            if count > 1:
                faults.append("%s: it lists %s %d times" % (name, package, count))
        own = [c for c in inside if c.get("name") == "ratecalc"]
        if not own:
            faults.append("%s: ratecalc itself is not listed in it" % name)
        for entry in own:
            faults += differences("%s: ratecalc's own entry" % name, entry,
                                  ratecalc(version, "file:%s#ratecalc" % name))
        for inner in inside:
            if inner.get("name") != "ratecalc":
                faults += check_library(name, inner, roots)
        # The bill must list exactly the packages the file's link took, no more and no fewer;
        # a file without third-party code, none.
        billed = {purl_package(c.get("purl", "")) for c in inside if c.get("name") != "ratecalc"}
        if name in derived and billed != derived[name]:
            faults.append("%s: the bill lists %s; its link took %s" % (
                name, sorted(billed) or "nothing", sorted(derived[name]) or "nothing"))
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH", "0"))
    if sbom["metadata"]["timestamp"] != time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(epoch)):
        faults.append("its time is %s, not SOURCE_DATE_EPOCH" % sbom["metadata"]["timestamp"])
    if validate:
        validator = subprocess.run(["node", str(HERE / "check_sbom.mjs"), str(sbom_path)],
                                   capture_output=True, text=True)
        print(validator.stdout, end="")
        if validator.returncode != 0:
            faults.append("CycloneDX's validator refuses it: " + validator.stdout
                          + validator.stderr)
    return ["%s: %s" % (sbom_path.name, fault) for fault in faults]


def main():
    release = pathlib.Path(sys.argv[1])
    faults = check(release, sys.argv[2])
    for fault in faults:
        print("FAILED: " + fault)
    if not faults:
        sbom = json.loads(next(release.glob("ratecalc-*.cdx.json")).read_text())
        print("ok: the bill lists %d release files, %d components in them, each at the "
              "version installed" % (len(sbom["components"]),
                                     sum(len(c.get("components", []))
                                         for c in sbom["components"])))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
