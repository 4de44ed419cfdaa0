#!/usr/bin/python3
"""Proves the release's bill, licence and notices checks (check_sbom.py, check_licences.py,
check_notices.py) refuse what is wrong: each fault in PLANTS is planted in a copy of the
genuine release, and the check it belongs to must fail on that copy with a message that names
the file and the fault. The genuine release must pass each check first, or the refusals prove
nothing.

  release_checks_test.py RELEASE_DIR BUILD [ROOT...]   (as for the checks themselves)

Run by Debian's own Python, as check_licences.py is. Ends with "N passed, N failed"; exit
status 0 when every plant was refused as it must be."""

import copy
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

import check_licences
import check_notices
import check_sbom

VERSION = check_notices.project_version()
NAMES = {"tarball": "ratecalc-%s-linux-x86_64.tar.gz" % VERSION,
         "amd64": "ratecalc_%s_amd64.deb" % VERSION, "arm64": "ratecalc_%s_arm64.deb" % VERSION,
         "msi": "ratecalc-%s-x64.msi" % VERSION, "page": "ratecalc-%s.html" % VERSION,
         "bill": "ratecalc-%s.cdx.json" % VERSION, "version": VERSION}
HAND_NAMED = check_licences.BY_HAND
RULE = check_notices.RULE


def entry(bill, file, name=None):
    """A release file's entry in the bill, or the entry of a component inside it."""
    (found,) = [f for f in bill["components"] if f["name"] == NAMES[file]]
    if name is None:
        return found
    (inner,) = [c for c in found["components"] if c["name"] == name]
    return inner


def bill_edit(change):
    def plant(release):
        path = release / NAMES["bill"]
        bill = json.loads(path.read_text())
        change(bill)
        path.write_text(json.dumps(bill, indent=2) + "\n")
    return plant


def components_twice(release):
    """A components list with a false ratecalc in it ahead of the bill's own, under the same
    name: a reader that keeps the first of the two sees only the false one."""
    path = release / NAMES["bill"]
    text = path.read_text()
    false = '"components": [{"type": "application", "name": "ratecalc", "version": "0.9"}],\n  '
    path.write_text(text.replace('"version": 1,', '"version": 1,\n  ' + false, 1))


def licence(file, name, expression):
    return bill_edit(lambda bill: entry(bill, file, name).update(
        licenses=[{"expression": expression}]))


def notices_edit(arch, change):
    """A change to one .deb's THIRD-PARTY-NOTICES, the package built again around it."""
    def plant(release):
        deb = release / NAMES[arch]
        with tempfile.TemporaryDirectory() as tree:
            subprocess.run(["dpkg-deb", "-R", deb, tree], check=True)
            notices = pathlib.Path(tree, "usr/share/doc/ratecalc/THIRD-PARTY-NOTICES")
            changed = change(notices.read_text())
            assert changed != notices.read_text(), "the plant changed nothing"
            notices.write_text(changed)
            subprocess.run(["dpkg-deb", "--root-owner-group", "-b", tree, deb], check=True,
                           capture_output=True)
    return plant


def section_dropped(package):
    def change(text):
        parts = text.split("\n%s\n" % RULE)
        return ("\n%s\n" % RULE).join(p for p in parts if not p.startswith(package + " "))
    return change


def section_changed(package, change_section):
    def change(text):
        parts = text.split("\n%s\n" % RULE)
        return ("\n%s\n" % RULE).join(change_section(p) if p.startswith(package + " ") else p
                                      for p in parts)
    return change


def duplicate_tarball(bill):
    second = copy.deepcopy(entry(bill, "tarball"))
    second.update(hashes=[{"alg": "SHA-256", "content": "0" * 64}], components=[])
    bill["components"].append(second)


def package_twice(bill):
    inside = entry(bill, "amd64")["components"]
    inside.append(copy.deepcopy(entry(bill, "amd64", "libc6-dev")))


def bom_ref_twice(bill):
    entry(bill, "amd64", "libc6-dev")["bom-ref"] = entry(bill, "amd64", "ratecalc")["bom-ref"]


def msi_given_linux_components(bill):
    """The MSI's components replaced by the Linux tarball's, with the MSI's own bom-refs."""
    linux = copy.deepcopy(entry(bill, "tarball")["components"])
    for component in linux:
        component["bom-ref"] = component["bom-ref"].replace(NAMES["tarball"], NAMES["msi"])
    entry(bill, "msi")["components"] = linux


def libssl_on_ratecalc(bill):
    entry(bill, "amd64", "ratecalc")["purl"] = (
        "pkg:deb/debian/libssl3@3.0.15-1~deb12u1?arch=amd64&distro=debian-12&upstream=openssl")


def linux_headers_dropped(bill):
    inside = entry(bill, "amd64")["components"]
    inside.remove(entry(bill, "amd64", "linux-libc-dev"))


LINUX_HEADERS = None  # the genuine expression, read from the bill in main()

# What is planted, the check that must refuse it, the change, and words the refusal must hold.
PLANTS = [
    # The bill of materials.
    ("a second components list ahead of the bill's own", "bill", components_twice,
     "{bill} names components twice in one object"),
    ("a second tarball entry, its hash zeros and nothing in it", "bill", bill_edit(duplicate_tarball),
     "{bill}: {tarball} is listed 2 times"),
    ("libc6-dev listed twice in the amd64 package", "bill", bill_edit(package_twice),
     "{bill}: {amd64}: it lists libc6-dev 2 times"),
    ("libc6-dev given ratecalc's bom-ref", "bill", bill_edit(bom_ref_twice),
     "{bill}: the bom-ref file:{amd64}#ratecalc is given 2 times"),
    ("ratecalc at 0.9 in the amd64 package", "bill",
     bill_edit(lambda bill: entry(bill, "amd64", "ratecalc").update(version="0.9")),
     "{bill}: {amd64}: ratecalc's own entry has version \"0.9\", not \"{version}\""),
    ("ratecalc under GPL-3.0-only in the page", "bill",
     bill_edit(lambda bill: entry(bill, "page", "ratecalc").update(
         licenses=[{"license": {"id": "GPL-3.0-only"}}])),
     "{bill}: {page}: ratecalc's own entry has licenses [{{\"license\": {{\"id\": \"GPL-3.0-only\"}}}}], "
     "not [{{\"license\": {{\"id\": \"MIT\"}}}}]"),
    ("the bill's subject at 0.9", "bill",
     bill_edit(lambda bill: bill["metadata"]["component"].update(version="0.9")),
     "{bill}: the bill's subject has version \"0.9\", not \"{version}\""),
    ("libssl3's package URL on ratecalc", "bill", bill_edit(libssl_on_ratecalc),
     "{bill}: {amd64}: ratecalc's own entry has purl \"pkg:deb/debian/libssl3@"),
    ("the MSI given the Linux link's components", "bill", bill_edit(msi_given_linux_components),
     "{bill}: {msi}: the bill lists ['debian-"),
    ("linux-libc-dev (headers only, from the Debian 11 root) left out of the amd64 package",
     "bill", bill_edit(linux_headers_dropped), "{bill}: {amd64}: the bill lists"),
    ("a supplier other than the namespace's", "bill",
     bill_edit(lambda bill: entry(bill, "arm64", "libc6-dev").update(
         supplier={"name": "Ubuntu", "url": ["https://www.ubuntu.com"]})),
     "{bill}: {arm64}: libc6-dev's supplier is {{\"name\": \"Ubuntu\""),
    # The licences.
    ("linux-libc-dev's ANDs turned to ORs", "licences",
     lambda release: licence("amd64", "linux-libc-dev", LINUX_HEADERS.replace(" AND ", " OR "))(
         release),
     "{amd64}: linux-libc-dev: its licence 'GPL-2.0-only WITH Linux-syscall-note OR"),
    ("an expression that does not parse", "licences",
     licence("page", "libc++-22-dev-wasm32", "LLVM-exception AND AND (Apache-2.0 MIT"),
     "{page}: libc++-22-dev-wasm32: its licence 'LLVM-exception AND AND (Apache-2.0 MIT' does "
     "not parse"),
    ("a licence SPDX does not have", "licences", licence("page", "wasi-libc", "Foo-1.0 AND MIT"),
     "{page}: wasi-libc: its licence 'Foo-1.0 AND MIT' names Foo-1.0, which SPDX does not have"),
    ("linux-libc-dev under MIT where the bill names it a second time (arm64)", "licences",
     licence("arm64", "linux-libc-dev", "MIT"),
     "{arm64}: linux-libc-dev: its licence 'MIT' does not join with AND"),
    ("libc6-dev's licence, named by hand, changed", "licences",
     licence("amd64", "libc6-dev", "MIT"),
     "{amd64}: libc6-dev: its licence is 'MIT'; read by hand from"),
    ("the notices no longer say libc6-dev's licence was named by hand", "licences",
     notices_edit("amd64", section_changed("libc6-dev", lambda s: s.replace(HAND_NAMED, ""))),
     "{amd64}: libc6-dev: its section of the notices does not say that its licence was named "
     "by hand"),
    # The notices.
    ("linux-libc-dev's section dropped from the amd64 package's notices", "notices",
     notices_edit("amd64", section_dropped("linux-libc-dev")),
     "{amd64}: no sections are headed \"linux-libc-dev "),
    ("linux-libc-dev's copyright cut short in the amd64 package's notices", "notices",
     notices_edit("amd64", section_changed("linux-libc-dev", lambda s: s[:len(s) // 2])),
     "{amd64}: " + "{root}/usr/share/doc/linux-libc-dev/copyright is not there whole"),
    ("linux-libc-dev's heading given another version", "notices",
     notices_edit("amd64", section_changed("linux-libc-dev",
                                           lambda s: s.replace(" ", " 1:", 1))),
     "{amd64}: no sections are headed \"linux-libc-dev "),
    ("linux-libc-dev's heading a line below the rule, not the first", "notices",
     notices_edit("amd64", section_changed("linux-libc-dev", lambda s: "\n" + s)),
     "{amd64}: no sections are headed \"linux-libc-dev "),
    ("the notices' first line names another release", "notices",
     notices_edit("arm64", lambda text: text.replace("ratecalc %s," % VERSION, "ratecalc 0.9,",
                                                     1)),
     "{arm64}: its notices begin 'ratecalc 0.9, Debian package for arm64"),
]


def main():
    global LINUX_HEADERS
    release, build, roots = pathlib.Path(sys.argv[1]), sys.argv[2], sys.argv[3:]
    bill = json.loads((release / NAMES["bill"]).read_text())
    LINUX_HEADERS = entry(bill, "amd64", "linux-libc-dev")["licenses"][0]["expression"]
    # The amd64 package's root, as the checks name the files in it.
    names = dict(NAMES, root=os.path.realpath([r for r in roots if r.endswith("amd64")][0]))
    checks = {
        "bill": lambda copy: check_sbom.check(copy, build, validate=False),
        "licences": lambda copy: check_licences.check(copy, roots)[0],
        "notices": lambda copy: check_notices.check(copy, build)[0],
    }
    passed, failed = 0, 0
    with tempfile.TemporaryDirectory() as scratch:
        for name, run in checks.items():
            faults = run(release)
            if faults:
                print("FAILED: the genuine release fails the %s check: %s" % (name, faults))
                failed += 1
            else:
                print("ok: the genuine release passes the %s check" % name)
                passed += 1
        for i, (what, check, plant, words) in enumerate(PLANTS):
            planted = pathlib.Path(scratch) / str(i)
            shutil.copytree(release, planted)
            plant(planted)
            words = words.format(**names)
            faults = checks[check](planted)
            said = [f for f in faults if words in f]
            if said:
                print("ok: %s: the %s check says: %s" % (what, check, said[0]))
                passed += 1
            else:
                print("FAILED: %s: the %s check does not say %r; it says %s"
                      % (what, check, words, faults or "nothing"))
                failed += 1
            shutil.rmtree(planted)
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
