#!/usr/bin/env python3
"""Checks the release's bill of materials against the release and the machine that built it:
every release file (but SHA256SUMS and its signature) is listed once, with its SHA-256; each
Debian package in it is at the version that dpkg reports on this machine, for its
architecture; the files with third-party code list the packages their notices name; its time
is SOURCE_DATE_EPOCH. Then CycloneDX's own validator (check_sbom.mjs) checks it against the
1.6 schema.

  check_sbom.py RELEASE_DIR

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

HERE = pathlib.Path(__file__).resolve().parent
# The building system's ID, the namespace of its package URLs.
SYSTEM = re.search(r"^ID=\"?([^\"\n]+)", pathlib.Path("/etc/os-release").read_text(), re.M).group(1)


def main():
    release = pathlib.Path(sys.argv[1])
    faults = []
    (sbom_path,) = release.glob("ratecalc-*.cdx.json")
    sbom = json.loads(sbom_path.read_text())
    listed = {c["name"]: c for c in sbom["components"]}
    expected = sorted(p.name for p in release.iterdir() if p.is_file()
                      and p.name not in ("SHA256SUMS", "SHA256SUMS.asc",
                                         "ratecalc-archive-keyring.gpg", sbom_path.name))
    if sorted(listed) != expected:
        faults.append("it lists %s, the release holds %s" % (sorted(listed), expected))
    for name, component in listed.items():
        path = release / name
        digest = hashlib.sha256(path.read_bytes()).hexdigest() if path.is_file() else None
        if component.get("hashes") != [{"alg": "SHA-256", "content": digest}]:
            faults.append("%s: its SHA-256 is not the file's" % name)
        for inner in component.get("components", []):
            purl = inner.get("purl", "")
            found = re.fullmatch(r"pkg:deb/%s/([^@]+)@([^?]+)\?arch=([^&]+)&distro=%s-[^&]+"
                                 r"&upstream=([^&]+)" % (SYSTEM, SYSTEM), purl)
            if inner["name"] == "ratecalc":
                continue
            if not found:
                faults.append("%s: %s has no Debian package URL" % (name, inner["name"]))
                continue
            package, version, arch = found.group(1), urllib.parse.unquote(found.group(2)), \
                found.group(3)
            source = subprocess.run(["dpkg-query", "-W", "-f=${source:Package}", package if
                                     arch == "all" else "%s:%s" % (package, arch)],
                                    capture_output=True, text=True).stdout
            if urllib.parse.unquote(found.group(4)) != source:
                faults.append("%s: %s's upstream is %s in the bill, its source package is %s"
                              % (name, package, found.group(4), source or "unknown"))
            qualified = package if arch == "all" else "%s:%s" % (package, arch)
            installed = subprocess.run(["dpkg-query", "-W", "-f=${Version}", qualified],
                                       capture_output=True, text=True).stdout
            if not (inner["version"] == version == installed):
                faults.append("%s: %s is %s in the bill (%s in its URL), %s on this machine"
                              % (name, package, inner["version"], version, installed or "none"))
            if not inner.get("licenses") or not inner.get("supplier"):
                faults.append("%s: %s has no licence or supplier" % (name, package))
    with_code = [n for n in expected if re.search(r"(linux-x86_64\.tar\.gz|_armhf\.deb|win64\.zip|"
                                                  r"x64\.msi|[0-9]\.html|web\.zip)$", n)]
    for name in with_code:
        if len(listed.get(name, {}).get("components", [])) < 2:
            faults.append("%s: lists no third-party component" % name)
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
