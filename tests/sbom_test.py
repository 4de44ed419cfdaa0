#!/usr/bin/env python3
"""The bill of materials names the system that built the release: sbom.py run where
/etc/os-release is another system's (a mount namespace of the test's own, as a builder on
Ubuntu has it) must give that system's purl namespace, distribution and supplier, and the
supplier that check_sbom.py holds a package of that namespace to.
Needs root for the namespace; exits 77 (skipped) without it.
Usage: sbom_test.py SBOM_PY"""

import json
import os
import pathlib
import subprocess
import sys
import tempfile

from check_sbom import SUPPLIERS

SYSTEMS = [
    # os-release, the purl's start, its distro qualifier, the supplier
    ('NAME="Ubuntu"\nVERSION_ID="22.04"\nID=ubuntu\nID_LIKE=debian\n'
     'HOME_URL="https://www.ubuntu.com/"\n',
     "pkg:deb/ubuntu/libc6-dev@", "distro=ubuntu-22.04",
     {"name": "Ubuntu", "url": ["https://www.ubuntu.com"]}),
    ('PRETTY_NAME="Debian GNU/Linux 11 (bullseye)"\nNAME="Debian GNU/Linux"\nVERSION_ID="11"\n'
     'ID=debian\nHOME_URL="https://www.debian.org/"\n',
     "pkg:deb/debian/libc6-dev@", "distro=debian-11",
     {"name": "Debian", "url": ["https://www.debian.org"]}),
    ('PRETTY_NAME="Debian GNU/Linux trixie/sid"\nNAME="Debian GNU/Linux"\n'
     'VERSION_CODENAME=trixie\nID=debian\nHOME_URL="https://www.debian.org/"\n',
     "pkg:deb/debian/libc6-dev@", "distro=debian-trixie",
     {"name": "Debian", "url": ["https://www.debian.org"]}),
    ('NAME="Raspbian GNU/Linux"\nVERSION_ID="12"\nID=raspbian\nID_LIKE=debian\n'
     'HOME_URL="http://www.raspbian.org/"\n',
     "pkg:deb/raspbian/libc6-dev@", "distro=raspbian-12",
     {"name": "Raspbian", "url": ["http://www.raspbian.org"]}),
]

COMPONENTS = [{"package": "libc6-dev", "version": "2.35-0ubuntu3.8", "arch": "armhf",
               "source": "glibc", "licence": "LGPL-2.1-or-later", "files": ["libc.a(printf.o)"]}]


def main():
    sbom_py = pathlib.Path(sys.argv[1]).resolve()
    if os.geteuid() != 0 or subprocess.run(["unshare", "--mount", "true"]).returncode != 0:
        print("skipped: a mount namespace needs root")
        return 77
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        scratch = pathlib.Path(scratch)
        (scratch / "release").mkdir()
        (scratch / "release" / "ratecalc_1.0_armhf.deb").write_bytes(b"a package")
        (scratch / "components.json").write_text(json.dumps(COMPONENTS))
        for text, start, qualifier, supplier in SYSTEMS:
            (scratch / "os-release").write_text(text)
            out = scratch / "bill.cdx.json"
            subprocess.run(
                ["unshare", "--mount", "sh", "-c",
                 'mount --bind "$1" /etc/os-release && exec "$2" "$3" "$4" "$5" 1.0 "$6"', "sh",
                 scratch / "os-release", sys.executable, sbom_py, out, scratch / "release",
                 "ratecalc_1.0_armhf.deb=%s" % (scratch / "components.json")],
                check=True, env={**os.environ, "SOURCE_DATE_EPOCH": "1700000000"})
            (library,) = [c for c in json.loads(out.read_text())["components"][0]["components"]
                          if c["type"] == "library"]
            found = (library["purl"].split("2.35")[0], library["purl"].split("&")[1],
                     library["supplier"])
            namespace = start.split("/")[1]
            if found != (start, qualifier, supplier):
                failures.append("under %s: %s" % (text.split("\n")[0], found))
            elif SUPPLIERS.get(namespace) != supplier:
                failures.append("under %s: check_sbom.py holds %s packages to the supplier %s"
                                % (text.split("\n")[0], namespace, SUPPLIERS.get(namespace)))
            else:
                print("ok: under %s: %s, supplier %s" % (text.split("\n")[0], library["purl"],
                                                        supplier["name"]))
    for failure in failures:
        print("FAILED: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
