#!/usr/bin/env python3
"""Compares a signed release with an unsigned build of the same commit, byte for byte, and says
why each file that differs does: a signed release must be the unsigned one plus signatures.

  compare_signed.py SIGNED_DIR UNSIGNED_DIR WINDOWS_STAGE

- A file the signing does not touch must be the same bytes.
- ratecalc.exe, in the zip and in the installer: with its Authenticode signature removed
  (osslsigncode remove-signature), the unsigned program.
- The zip: every member the same, name, time, mode and bytes, but ratecalc.exe, as above.
- The installer: the same as an installer built (release.py msi) from WINDOWS_STAGE, the
  unsigned build's staged files, with the signed ratecalc.exe in them, table by table and
  stream by stream (msidump), but for its own two signature streams.
- SHA256SUMS: the same lines, but for the zip and the installer, whose sums are the signed
  files'. The bill of materials: the same, but for those two files' hashes and its serial
  number. SHA256SUMS.asc, apt/ and the keyring are signatures and keys, not compared.
Exit status 0 when every file is as it must be; otherwise each file at fault is named."""

import hashlib
import json
import pathlib
import subprocess
import sys
import tempfile
import zipfile

HERE = pathlib.Path(__file__).resolve().parent
SIGNATURES_AND_KEYS = {"SHA256SUMS.asc", "ratecalc-archive-keyring.gpg", "apt"}
MSI_SIGNATURE_STREAMS = {"DigitalSignature", "MsiDigitalSignatureEx"}


def unsigned_program(data, scratch):
    """The program's bytes with its Authenticode signature removed, or None if it has none."""
    signed, bare = scratch / "signed.exe", scratch / "bare.exe"
    signed.write_bytes(data)
    done = subprocess.run(["osslsigncode", "remove-signature", "-in", str(signed), "-out",
                           str(bare)], capture_output=True)
    return bare.read_bytes() if done.returncode == 0 and bare.is_file() else None


def zip_members(path):
    with zipfile.ZipFile(path) as archive:
        return {info.filename: ((info.date_time, info.external_attr, info.compress_type),
                                archive.read(info)) for info in archive.infolist()}


def compare_zip(signed, unsigned, scratch):
    ours, theirs = zip_members(signed), zip_members(unsigned)
    if sorted(ours) != sorted(theirs):
        return "its members are %s, the rebuild's %s" % (sorted(ours), sorted(theirs))
    for name in ours:
        if ours[name][0] != theirs[name][0]:
            return "%s has another time, mode or compression" % name
        if ours[name][1] == theirs[name][1]:
            continue
        if not name.endswith("/ratecalc.exe"):
            return "%s differs" % name
        if unsigned_program(ours[name][1], scratch) != theirs[name][1]:
            return "%s, with its signature removed, is not the rebuilt program" % name
    return None


def msi_dump(path, folder):
    folder.mkdir()
    subprocess.run(["msidump", "-s", "-t", "-d", str(folder), str(path)], check=True,
                   capture_output=True)
    return {p.relative_to(folder).as_posix(): p.read_bytes()
            for p in sorted(folder.rglob("*")) if p.is_file()}


def compare_msi(signed, unsigned_exe, stage, version, scratch):
    tree = scratch / "windows"
    subprocess.run(["cp", "-r", str(stage), str(tree)], check=True)
    extracted = scratch / "extracted"
    subprocess.run(["msiextract", "-C", str(extracted), str(signed)], check=True,
                   capture_output=True)
    found = list(extracted.rglob("ratecalc.exe"))
    if len(found) != 1:
        return "it holds %d ratecalc.exe" % len(found)
    if unsigned_program(found[0].read_bytes(), scratch) != unsigned_exe:
        return "its ratecalc.exe, with its signature removed, is not the rebuilt program"
    (tree / "ratecalc.exe").write_bytes(found[0].read_bytes())
    around = scratch / "around.msi"
    subprocess.run([sys.executable, str(HERE.parent / "packaging" / "release.py"), "msi",
                    str(around), str(tree), version,
                    str(HERE.parent / "packaging" / "windows" / "ratecalc.wxs")], check=True)
    ours, theirs = msi_dump(signed, scratch / "ours"), msi_dump(around, scratch / "theirs")
    # Stream names may keep their leading control character (\x05).
    signatures = {name for name in ours
                  if name.split("/")[-1].lstrip("\x05") in MSI_SIGNATURE_STREAMS}
    if not signatures:
        return "it carries no signature"
    for name in sorted(set(ours) | set(theirs)):
        if name not in signatures and ours.get(name) != theirs.get(name):
            return "its %s differs from the installer rebuilt around the signed program" % name
    return None


def sums(path):
    return dict(reversed(line.split("  ", 1)) for line in path.read_text().splitlines())


def main():
    signed, unsigned, stage = (pathlib.Path(a) for a in sys.argv[1:4])
    (zip_name,) = [p.name for p in unsigned.glob("ratecalc-*-win64.zip")]
    (msi_name,) = [p.name for p in unsigned.glob("ratecalc-*-x64.msi")]
    version = zip_name.split("-")[1]
    with zipfile.ZipFile(unsigned / zip_name) as archive:
        (exe,) = [n for n in archive.namelist() if n.endswith("/ratecalc.exe")]
        unsigned_exe = archive.read(exe)
    signed_files = {zip_name, msi_name}
    faults, names = [], sorted({p.name for p in signed.iterdir()} | {p.name for p in
                                                                    unsigned.iterdir()})
    for name in names:
        if name in SIGNATURES_AND_KEYS:
            continue
        ours, theirs = signed / name, unsigned / name
        if not ours.is_file() or not theirs.is_file():
            faults.append("%s: only in %s" % (name, signed if ours.is_file() else unsigned))
            continue
        if ours.read_bytes() == theirs.read_bytes():
            if name in signed_files:
                faults.append("%s: the same as the unsigned file: it is not signed" % name)
            else:
                print("same bytes: %s" % name)
            continue
        with tempfile.TemporaryDirectory() as scratch:
            scratch = pathlib.Path(scratch)
            if name == zip_name:
                why, reason = compare_zip(ours, theirs, scratch), "ratecalc.exe's signature"
            elif name == msi_name:
                try:
                    why = compare_msi(ours, unsigned_exe, stage, version, scratch)
                except subprocess.CalledProcessError as error:
                    why = "it cannot be read as an installer (%s failed)" % error.cmd[0]
                reason = "its own signature and ratecalc.exe's"
            elif name == "SHA256SUMS":
                # The bill names the signed files' hashes, so its own sum differs too.
                naming = signed_files | {p.name for p in signed.glob("*.cdx.json")}
                mine, rebuilt = sums(ours), sums(theirs)
                why = next((n for n in set(mine) | set(rebuilt) if n not in naming
                            and mine.get(n) != rebuilt.get(n)), None)
                why = why and "its line for %s differs" % why or next(
                    ("its sum for %s is not the signed file's" % n for n in naming
                     if mine.get(n) != hashlib.sha256((signed / n).read_bytes()).hexdigest()),
                    None)
                reason = "the sums of the signed zip, installer and bill"
            elif name.endswith(".cdx.json"):
                mine, rebuilt = json.loads(ours.read_text()), json.loads(theirs.read_text())
                digest = {n: hashlib.sha256((signed / n).read_bytes()).hexdigest()
                          for n in signed_files}
                for bill in (mine, rebuilt):
                    bill.pop("serialNumber")
                for component in mine["components"]:
                    if component["name"] in signed_files:
                        if component["hashes"][0]["content"] != digest[component["name"]]:
                            faults.append("%s: its hash of %s is not the signed file's"
                                          % (name, component["name"]))
                        component["hashes"] = None
                for component in rebuilt["components"]:
                    if component["name"] in signed_files:
                        component["hashes"] = None
                why = None if mine == rebuilt else "it differs in more than those hashes"
                reason = "the hashes of the signed zip and installer, and its serial number"
            else:
                why, reason = "it differs, and signing does not touch it", None
        if why:
            faults.append("%s: %s" % (name, why))
        else:
            print("differs only by %s: %s" % (reason, name))
    for fault in faults:
        print("FAILED: " + fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
