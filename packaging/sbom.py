#!/usr/bin/env python3
"""Writes the release's bill of materials, CycloneDX 1.6 JSON.

  sbom.py OUT.cdx.json RELEASE_DIR VERSION [FILE=COMPONENTS.json]...

Every file in RELEASE_DIR (but SHA256SUMS and its signature) is a component with its SHA-256.
Inside each is ratecalc itself and, for each FILE=COMPONENTS.json given, the third-party
packages that notices.py traced from the link of the program in FILE: name, version as dpkg
reports it, licence, supplier and package URL (whose distro is the release of the root the
package was linked from, where it was not the building machine). Every time in it is SOURCE_DATE_EPOCH and its
serial number is derived from everything else in it, so the same release gives the same bytes."""

import hashlib
import json
import os
import pathlib
import sys
import time
import urllib.parse
import uuid

# Derives the serial number from the contents.
SERIALS = uuid.UUID("4B1B0C4E-0E7A-4C35-9C0A-3E8C2A3B7D11")
NOT_LISTED = {"SHA256SUMS", "SHA256SUMS.asc"}


def distro(root="/"):
    """The system whose packages the build took (the building machine, or a Debian root it
    linked against), from its os-release: its ID (the purl's namespace: debian, ubuntu), the
    qualifier purl's deb type gives the distribution by (debian-12, say), and the supplier of
    its packages (Debian, Ubuntu), with its address."""
    facts = {}
    for line in (pathlib.Path(root) / "etc/os-release").read_text().splitlines():
        name, _, value = line.partition("=")
        facts[name] = value.strip('"')
    system = facts.get("ID", "debian")
    supplier = {"name": facts.get("NAME", system).split(" GNU/Linux")[0]}
    if facts.get("HOME_URL"):
        supplier["url"] = [facts["HOME_URL"].rstrip("/")]
    # Debian's testing and unstable have a code name and no version number.
    release = facts.get("VERSION_ID") or facts.get("VERSION_CODENAME") or "unknown"
    return system, "%s-%s" % (system, release), supplier


def ratecalc(version, ref):
    return {"type": "application", "bom-ref": ref, "name": "ratecalc", "version": version,
            "supplier": {"name": "the ratecalc authors"},
            "licenses": [{"license": {"id": "MIT"}}]}


def package(facts, ref_prefix, where):
    quoted = urllib.parse.quote(facts["version"], safe="")
    # Advisories and the scanners that read a bill go by the source package: the upstream
    # qualifier names it, as syft writes it.
    system, release, supplier = distro(facts["root"]) if "root" in facts else where
    purl = "pkg:deb/%s/%s@%s?arch=%s&distro=%s&upstream=%s" % (
        system, facts["package"], quoted, facts["arch"], release,
        urllib.parse.quote(facts["source"], safe=""))
    return {"type": "library", "bom-ref": ref_prefix + purl, "name": facts["package"],
            "version": facts["version"], "supplier": supplier,
            "licenses": [{"expression": facts["licence"]}], "purl": purl,
            "properties": [{"name": "debian:source", "value": facts["source"]}]
            + [{"name": "ratecalc:linked-from", "value": f} for f in facts["files"]]}


def bom(folder, version, contents, epoch):
    where = distro()
    files = []
    for path in sorted(p for p in folder.iterdir() if p.is_file()):
        if path.name in NOT_LISTED or path.name.endswith(".cdx.json"):
            continue
        ref = "file:" + path.name
        inside = [ratecalc(version, ref + "#ratecalc")]
        for facts in contents.get(path.name, []):
            inside.append(package(facts, ref + "#", where))
        files.append({"type": "file", "bom-ref": ref, "name": path.name, "version": version,
                      "hashes": [{"alg": "SHA-256",
                                  "content": hashlib.sha256(path.read_bytes()).hexdigest()}],
                      "components": inside})
    document = {
        "bomFormat": "CycloneDX",
        "specVersion": "1.6",
        "version": 1,
        "metadata": {
            "timestamp": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(epoch)),
            "tools": {"components": [{"type": "application", "name": "sbom.py",
                                      "description": "ratecalc's packaging/sbom.py"}]},
            "component": ratecalc(version, "ratecalc"),
        },
        "components": files,
    }
    return with_serial(document)


def with_serial(bill):
    """BILL with the serial number made from the rest of it, in its place after the format:
    the same contents, the same number, wherever the bill is made or made again."""
    document = {key: value for key, value in bill.items() if key != "serialNumber"}
    serial = uuid.uuid5(SERIALS, json.dumps(document, sort_keys=True))
    return {"bomFormat": document["bomFormat"], "specVersion": document["specVersion"],
            "serialNumber": "urn:uuid:%s" % serial, **document}


def text(bill):
    """BILL as the file's text."""
    return json.dumps(bill, indent=2) + "\n"


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    out, folder, version = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2]), sys.argv[3]
    contents = {}
    for pair in sys.argv[4:]:
        name, _, path = pair.partition("=")
        contents[name] = json.loads(pathlib.Path(path).read_text())
    missing = [name for name in contents if not (folder / name).is_file()]
    if missing:
        sys.exit("sbom.py: not in %s: %s" % (folder, ", ".join(missing)))
    epoch = os.environ.get("SOURCE_DATE_EPOCH", "")
    if not epoch.isdigit():
        sys.exit("sbom.py: SOURCE_DATE_EPOCH must be set to a time in seconds")
    out.write_text(text(bom(folder, version, contents, int(epoch))))
    os.chmod(out, 0o644)


if __name__ == "__main__":
    main()
