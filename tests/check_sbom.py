#!/usr/bin/env python3
"""Checks the release's bill of materials against the release and the machine that built it:
every release file (but SHA256SUMS and its signature) is listed once, with its SHA-256; each
Debian package in it is at the version that dpkg reports on this machine, for its
architecture, or in the Debian root it was linked from (the amd64 and arm64 packages' Debian
11 root), whose release its package URL names; each file lists exactly the packages that its
program's own link took, worked out here from the link map and the compiler's dependency
files, each with the release it came from; its time
is SOURCE_DATE_EPOCH. Then CycloneDX's own validator (check_sbom.mjs) checks it against the
1.6 schema.

  check_sbom.py RELEASE_DIR BUILD   (BUILD, BUILD-deb-ARCH, BUILD-windows and BUILD-web hold
                                    the programs' link maps and dependency files)

Exit status 0 when it all holds; otherwise each fault is named."""

import hashlib
import json
import os
import pathlib
import re
import subprocess
import sys
import time
import urllib.parse

from check_notices import dpkg_query, inside, linked, release_of, root_of

HERE = pathlib.Path(__file__).resolve().parent


# The roots of each release a package was taken from, by the distro of its package URL: this
# machine, and each root that a link took files from (one for each architecture).
ROOTS = {release_of("/")[1]: ["/"]}

# Which build made the program in each release file, by the file's name.
LINKS = [(r"linux-x86_64\.tar\.gz$", ""), (r"_amd64\.deb$", "-deb-amd64"),
         (r"_arm64\.deb$", "-deb-arm64"), (r"_armhf\.deb$", "-deb-armhf"),
         (r"win64\.zip$|x64\.msi$", "-windows"), (r"[0-9]\.html$|web\.zip$", "-web")]


def packages_linked(build_dir):
    """The Debian packages (release/name:arch, or release/name for arch all) of every archive
    member and object the link map names, and of every system header the program's dependency
    files name, each from the root that holds it."""
    paths = set(linked(build_dir / "ratecalc.map"))
    for folder in ("ratecalc.dir", "ratecalc_core.dir"):
        for depfile in (build_dir / "CMakeFiles" / folder).rglob("*.d"):
            paths |= {w for w in depfile.read_text().replace("\\\n", " ").split()
                      if w.startswith("/usr/") or w.startswith("/") and root_of(w) != "/"}
    paths = sorted({os.path.realpath(p) for p in paths if os.path.exists(p)})
    by_root = {}
    for path in paths:
        by_root.setdefault(root_of(path), []).append(path)
    found = set()
    for root, in_root in by_root.items():
        release = release_of(root)[1]
        ROOTS.setdefault(release, [])
        if root not in ROOTS[release]:
            ROOTS[release].append(root)
        owner = {}
        # One query for them all; a merged /usr installs what the realpath names /usr/lib as
        # /lib.
        for variant in (lambda p: p, lambda p: p[len("/usr"):] if p.startswith("/usr/") else p):
            asked = {variant(inside(p)): p for p in in_root if p not in owner}
            result = dpkg_query(root, "-S", *sorted(asked)) if asked else None
            for line in result.stdout.splitlines() if result else []:
                package, _, path = line.partition(": ")
                if path in asked and not package.startswith("diversion by"):
                    owner[asked[path]] = package.split(", ")[0]
        for path in in_root:
            if path not in owner:
                found.add("%s/no package: %s" % (release, path))
        for package in set(owner.values()):
            if ":" not in package:
                arch = dpkg_query(root, "-W", "-f=${Architecture}", package).stdout
                package = package if arch == "all" else "%s:%s" % (package, arch)
            found.add("%s/%s" % (release, package))
    return found


def purl_package(purl):
    found = re.match(r"pkg:deb/[^/]+/([^@]+)@[^?]+\?arch=([^&]+)&distro=([^&]+)", purl)
    if not found:
        return purl
    name, arch, release = found.groups()
    return "%s/%s" % (release, name if arch == "all" else "%s:%s" % (name, arch))


def main():
    release, build = pathlib.Path(sys.argv[1]), sys.argv[2]
    faults = []
    (sbom_path,) = release.glob("ratecalc-*.cdx.json")
    sbom = json.loads(sbom_path.read_text())
    listed = {c["name"]: c for c in sbom["components"]}
    expected = sorted(p.name for p in release.iterdir() if p.is_file()
                      and p.name not in ("SHA256SUMS", "SHA256SUMS.asc",
                                         "ratecalc-archive-keyring.gpg", sbom_path.name))
    if sorted(listed) != expected:
        faults.append("it lists %s, the release holds %s" % (sorted(listed), expected))
    # Each file's packages, worked out here from its own program's link map and the
    # compiler's dependency files, apart from notices.py and sbom.py (which finds the roots).
    derived = {}
    for name in expected:
        build_dir = next((build + suffix for pattern, suffix in LINKS
                          if re.search(pattern, name)), None)
        derived[name] = packages_linked(pathlib.Path(build_dir)) if build_dir else set()
        if build_dir and not derived[name]:
            faults.append("%s: its link map %s names no third-party file" % (name, build_dir))
    for name, component in listed.items():
        path = release / name
        digest = hashlib.sha256(path.read_bytes()).hexdigest() if path.is_file() else None
        if component.get("hashes") != [{"alg": "SHA-256", "content": digest}]:
            faults.append("%s: its SHA-256 is not the file's" % name)
        for inner in component.get("components", []):
            purl = inner.get("purl", "")
            found = re.fullmatch(r"pkg:deb/([^/]+)/([^@]+)@([^?]+)\?arch=([^&]+)"
                                 r"&distro=(([^&-]+)-[^&]+)&upstream=([^&]+)", purl)
            if inner["name"] == "ratecalc":
                continue
            if not found:
                faults.append("%s: %s has no Debian package URL" % (name, inner["name"]))
                continue
            system, package, version, arch, distro, distro_system, upstream = found.groups()
            version = urllib.parse.unquote(version)
            # The namespace is the system the package came from: this machine's, or a root's.
            if system != distro_system:
                faults.append("%s: %s's URL has the namespace %s for %s"
                              % (name, package, system, distro))
            qualified = package if arch == "all" else "%s:%s" % (package, arch)
            roots = [r for r in ROOTS.get(distro, [])
                     if dpkg_query(r, "-W", qualified).returncode == 0]
            if not roots:
                faults.append("%s: %s is from %s, where no root the release was linked from "
                              "has it" % (name, qualified, distro))
                continue
            root = roots[0]
            source = dpkg_query(root, "-W", "-f=${source:Package}", qualified).stdout
            if urllib.parse.unquote(upstream) != source:
                faults.append("%s: %s's upstream is %s in the bill, its source package is %s"
                              % (name, package, upstream, source or "unknown"))
            installed = dpkg_query(root, "-W", "-f=${Version}", qualified).stdout
            if not (inner["version"] == version == installed):
                faults.append("%s: %s is %s in the bill (%s in its URL), %s in %s"
                              % (name, package, inner["version"], version, installed or "none",
                                 "this machine" if root == "/" else root))
            if not inner.get("licenses") or not inner.get("supplier"):
                faults.append("%s: %s has no licence or supplier" % (name, package))
    # The bill must list exactly the packages each file's link took, no more and no fewer; a
    # file without third-party code, none.
    for name in expected:
        billed = {purl_package(inner.get("purl", ""))
                  for inner in listed.get(name, {}).get("components", [])
                  if inner["name"] != "ratecalc"}
        if billed != derived[name]:
            faults.append("%s: the bill lists %s; its link took %s" % (
                name, sorted(billed) or "nothing", sorted(derived[name]) or "nothing"))
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH", "0"))
    if sbom["metadata"]["timestamp"] != time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(epoch)):
        faults.append("its time is %s, not SOURCE_DATE_EPOCH" % sbom["metadata"]["timestamp"])
    validator = subprocess.run(["node", str(HERE / "check_sbom.mjs"), str(sbom_path)],
                               capture_output=True, text=True)
    print(validator.stdout, end="")
    if validator.returncode != 0:
        faults.append("CycloneDX's validator refuses it: " + validator.stdout + validator.stderr)
    for fault in faults:
        print("FAILED: " + fault)
    if not faults:
        print("ok: %s lists %d release files, %d components in them, each at the version "
              "installed" % (sbom_path.name, len(listed),
                             sum(len(c.get("components", [])) for c in listed.values())))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
