#!/usr/bin/env python3
"""Proves every file of a release, as an auditor would: by the publisher's OpenPGP key and
Authenticode certificate, both taken from somewhere other than the download, and by a rebuild
of the release's commit made without keys.

  verify_release.py RELEASE REBUILT WINDOWS_STAGE [--fpr FPR] [--cert CERT.pem] [--ca CA.pem]

RELEASE is the release's folder; REBUILT the unsigned release of the same commit, and
WINDOWS_STAGE that build's staged Windows files. FPR is the publisher's OpenPGP fingerprint,
CERT their Authenticode certificate (PEM), and CA the authority that issued it, where it is not
one this machine trusts already.

- OpenPGP: ratecalc-archive-keyring.gpg holds FPR's key and no other; SHA256SUMS.asc is a
  signature by it of SHA256SUMS, which lists every file of the release but itself and its
  signature, each with its own hash.
- apt/: InRelease and Release.gpg are signatures by the same key, of the same Release; each
  index that Release lists has its size and hash, and the compressed ones hold the plain one;
  each package in the pool is named by an index with its size and hash, and is the rebuilt
  package byte for byte; nothing else is in apt/.
- Authenticode: ratecalc.exe in the zip and in the installer, and the installer itself, each
  carry one signature, which verifies and is made by CERT's certificate (its SHA-256 fingerprint).
  Their timestamps are reported.
- Against the rebuild: each file the same bytes, but for the signatures. The zip is compared as
  the ordered list of its members (name, time, mode, bytes), duplicates included, and its
  ratecalc.exe with its signature removed must be the rebuilt one. The installer must be the one
  rebuilt around its signed ratecalc.exe, table by table and stream by stream. The bill of
  materials may differ only by the signed files' hashes and its serial number.
- A release signed with OpenPGP alone must have the rebuild's Windows files, byte for byte; an
  unsigned one must be the rebuild, byte for byte, with no signature, key or apt/ at all.

A release that holds OpenPGP signatures needs FPR, and one that holds Authenticode signatures
needs CERT: without them it stops (status 2), saying what to give. Each file is printed with
what proved it; exit status 0 only when every file is proven, 1 otherwise, naming each fault."""

import argparse
import gzip
import hashlib
import json
import lzma
import os
import pathlib
import re
import subprocess
import sys
import tempfile
import zipfile

HERE = pathlib.Path(__file__).resolve().parent
PROJECT = HERE.parent.parent
KEYRING = "ratecalc-archive-keyring.gpg"
MSI_SIGNATURE_STREAMS = {"DigitalSignature", "MsiDigitalSignatureEx"}
# Where publishers are told to publish what this needs (doc/releasing.md).
PUBLISHED = "as the publisher publishes it apart from the download (their web site, the release notes)"


class Release:
    """What has been proven of each file, and what is wrong."""

    def __init__(self, folder):
        self.folder = folder
        self.files = sorted(p.relative_to(folder).as_posix() for p in folder.rglob("*")
                            if not p.is_dir())
        self.proofs = {name: [] for name in self.files}
        self.faults = []

    def prove(self, name, how):
        self.proofs[name].append(how)

    def fault(self, name, why):
        self.faults.append("%s: %s" % (name, why))

    def path(self, name):
        return self.folder / name


def stop(message):
    """What must be given before anything can be proven: status 2, not a fault found."""
    print("verify_release.py: " + message, file=sys.stderr)
    sys.exit(2)


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def first_error(text):
    lines = [line.strip() for line in text.splitlines() if line.strip()]
    errors = [line for line in lines if re.search(r"error|fail|bad|not|invalid", line, re.I)]
    return (errors or lines or ["no message"])[0]


# OpenPGP.

def keyring_keys(keyring, home):
    """The primary fingerprints of the keys a keyring file holds."""
    listed = subprocess.run(["gpg", "--homedir", str(home), "--batch", "--show-keys",
                             "--with-colons", str(keyring)], capture_output=True, text=True)
    keys, primary = [], False
    for fields in (line.split(":") for line in listed.stdout.splitlines()):
        if fields[0] == "pub":
            primary = True
        elif fields[0] == "fpr" and primary:
            keys.append(fields[9])
            primary = False
    return keys


def signed_by(keyring, signature, data, fpr, output=None):
    """None when SIGNATURE is a good signature of DATA (or, without DATA, a clearsigned file
    whose text goes to OUTPUT) by a key whose primary is FPR; otherwise why not."""
    command = ["gpgv", "--status-fd", "1", "--keyring", str(keyring.resolve())]
    if output:
        command += ["--output", str(output)]
    command += [str(signature)] + ([str(data)] if data else [])
    result = subprocess.run(command, capture_output=True, text=True)
    valid = [line.split() for line in result.stdout.splitlines()
             if line.startswith("[GNUPG:] VALIDSIG ")]
    if result.returncode != 0 or not valid:
        return first_error(result.stderr)
    primaries = {fields[-1] for fields in valid}
    if primaries != {fpr}:
        return "signed by %s, not by %s" % (", ".join(sorted(primaries)), fpr)
    return None


def prove_openpgp(release, fpr, home):
    """The keyring and the signed sums; returns the sums' table (name -> hash), or None."""
    keyring = release.path(KEYRING)
    if KEYRING not in release.proofs:
        release.fault(KEYRING, "absent: the release has OpenPGP signatures but not its key")
        return None
    keys = keyring_keys(keyring, home)
    if keys != [fpr]:
        release.fault(KEYRING, "it holds %s; the publisher's key is %s alone"
                      % (", ".join(keys) or "no key", fpr))
        return None
    release.prove(KEYRING, "holds the key %s alone" % fpr)
    if "SHA256SUMS.asc" not in release.proofs:
        release.fault("SHA256SUMS.asc", "absent: SHA256SUMS is not signed")
        return None
    why = signed_by(keyring, release.path("SHA256SUMS.asc"), release.path("SHA256SUMS"), fpr)
    if why:
        release.fault("SHA256SUMS.asc", why)
        return None
    release.prove("SHA256SUMS.asc", "a good signature of SHA256SUMS by %s" % fpr)
    release.prove("SHA256SUMS", "signed by %s (SHA256SUMS.asc)" % fpr)
    return prove_sums(release, "signed")


def prove_sums(release, how):
    """Each file of the release but the sums themselves, listed once with its own hash."""
    sums, faults = {}, 0
    for number, line in enumerate(release.path("SHA256SUMS").read_text().splitlines(), 1):
        match = re.fullmatch(r"([0-9a-f]{64})  ([^/]+)", line)
        if not match or match.group(2) in sums:
            release.fault("SHA256SUMS", "line %d is not a hash and a new file's name: %r"
                          % (number, line))
            return None
        sums[match.group(2)] = match.group(1)
    top = [name for name in release.files if "/" not in name
           and name not in ("SHA256SUMS", "SHA256SUMS.asc")]
    for name in sorted(set(sums) | set(top)):
        if name not in top:
            release.fault("SHA256SUMS", "it lists %s, which the release does not hold" % name)
        elif name not in sums:
            release.fault(name, "SHA256SUMS does not list it")
        elif sha256(release.path(name).read_bytes()) != sums[name]:
            release.fault(name, "its SHA-256 is not the one SHA256SUMS lists")
        else:
            release.prove(name, "its hash is in the %s SHA256SUMS" % how)
            continue
        faults += 1
    return None if faults else sums


# apt/.

def release_hashes(text):
    """Release's SHA256 section: path -> (size, hash)."""
    listed, inside = {}, False
    for line in text.splitlines():
        if not line.startswith(" "):
            inside = line.rstrip() == "SHA256:"
            continue
        if inside:
            digest, size, name = line.split()
            listed[name] = (int(size), digest)
    return listed


def stanzas(text):
    for block in text.strip().split("\n\n"):
        if block.strip():
            yield dict(line.split(": ", 1) for line in block.splitlines()
                       if not line.startswith(" ") and ": " in line)


def prove_apt(release, fpr, rebuilt):
    keyring = release.path(KEYRING)
    apt = [name for name in release.files if name.startswith("apt/")]
    dists = "apt/dists/stable/"
    if release.path("apt/" + KEYRING).is_file():
        if release.path("apt/" + KEYRING).read_bytes() == keyring.read_bytes():
            release.prove("apt/" + KEYRING, "the same bytes as " + KEYRING)
        else:
            release.fault("apt/" + KEYRING, "not the same key as " + KEYRING)
    with tempfile.TemporaryDirectory() as scratch:
        inline = pathlib.Path(scratch) / "InRelease.text"
        why = signed_by(keyring, release.path(dists + "InRelease"), None, fpr, inline) \
            if dists + "InRelease" in release.proofs else "absent"
        if why:
            release.fault(dists + "InRelease", why)
            return
        if dists + "Release" not in release.proofs or \
                inline.read_bytes() != release.path(dists + "Release").read_bytes():
            release.fault(dists + "InRelease", "it does not sign the same text as Release")
            return
    release.prove(dists + "InRelease", "a good signature of Release by %s" % fpr)
    why = signed_by(keyring, release.path(dists + "Release.gpg"), release.path(dists + "Release"),
                    fpr) if dists + "Release.gpg" in release.proofs else "absent"
    if why:
        release.fault(dists + "Release.gpg", why)
        return
    release.prove(dists + "Release.gpg", "a good signature of Release by %s" % fpr)
    release.prove(dists + "Release", "signed by %s (InRelease, Release.gpg)" % fpr)
    indices = release_hashes(release.path(dists + "Release").read_text())
    for name in sorted(indices):
        path, (size, digest) = dists + name, indices[name]
        if path not in release.proofs:
            release.fault(path, "Release lists it, but it is not there")
        elif release.path(path).stat().st_size != size or \
                sha256(release.path(path).read_bytes()) != digest:
            release.fault(path, "its size or SHA-256 is not the one the signed Release lists")
        else:
            release.prove(path, "its size and hash are in the signed Release")
    pool = {}
    for name in sorted(indices):
        if not name.endswith("/Packages"):
            continue
        plain = release.path(dists + name).read_bytes()
        for packed, opener in ((".gz", gzip.decompress), (".xz", lzma.decompress)):
            if name + packed in indices and opener(
                    release.path(dists + name + packed).read_bytes()) != plain:
                release.fault(dists + name + packed, "it does not hold the same index as "
                              + name)
        architecture = name.split("/")[-2].replace("binary-", "")
        for stanza in stanzas(plain.decode()):
            filename = "apt/" + stanza.get("Filename", "")
            pool.setdefault(filename, []).append(dists + name)
            if stanza.get("Architecture") not in (architecture, "all"):
                release.fault(dists + name, "it offers %s for %s"
                              % (stanza.get("Filename"), stanza.get("Architecture")))
            if filename not in release.proofs:
                release.fault(dists + name, "it names %s, which is not in the pool" % filename)
            elif release.path(filename).stat().st_size != int(stanza.get("Size", -1)) or \
                    sha256(release.path(filename).read_bytes()) != stanza.get("SHA256"):
                release.fault(filename, "its size or SHA-256 is not the one %s lists" % name)
            else:
                release.prove(filename, "its size and hash are in the signed index " + name)
    for name in apt:
        if not name.startswith("apt/pool/"):
            continue
        if name not in pool:
            release.fault(name, "no index names it")
            continue
        twin = rebuilt / pathlib.PurePosixPath(name).name
        if twin.is_file() and twin.read_bytes() == release.path(name).read_bytes():
            release.prove(name, "the rebuilt package, byte for byte")
        else:
            release.fault(name, "it is not the rebuilt package")


# Authenticode.

def certificate_fingerprint(cert):
    result = subprocess.run(["openssl", "x509", "-in", str(cert), "-noout", "-fingerprint",
                             "-sha256"], capture_output=True, text=True)
    if result.returncode != 0:
        stop("CERT is not a PEM certificate: %s" % first_error(result.stderr))
    return result.stdout.strip().split("=", 1)[1].replace(":", "").lower()


def authenticode(data, cert_fpr, ca, scratch):
    """(None, timestamp) when DATA carries one signature, which verifies and is made by the
    certificate with that fingerprint; otherwise (why not, None)."""
    path = scratch / "signed"
    path.write_bytes(data)
    command = ["osslsigncode", "verify", "-in", str(path), "-require-leaf-hash",
               "sha256:" + cert_fpr]
    if ca:
        command += ["-CAfile", str(ca), "-TSA-CAfile", str(ca)]
    result = subprocess.run(command, capture_output=True, text=True)
    output = result.stdout + result.stderr
    count = len(re.findall(r"^Signature Index: ", output, re.M))
    if count == 0:
        return "it carries no Authenticode signature", None
    if count > 1:
        return "it carries %d Authenticode signatures, not one" % count, None
    if "Leaf hash match: failed" in output:
        subject = re.search(r"Signer #0:\s*Subject: (.*)", output)
        return ("its signer's certificate is not CERT (SHA-256 %s)%s" % (
            cert_fpr, ", though its subject is " + subject.group(1) if subject else ""), None)
    if result.returncode != 0 or "Signature verification: ok" not in output:
        return "osslsigncode verify: " + first_error(output), None
    timestamp = re.search(r"^\s*Timestamp time: (.*)$", output, re.M)
    return None, timestamp.group(1).strip() if timestamp else None


def has_authenticode(data):
    with tempfile.TemporaryDirectory() as scratch:
        path = pathlib.Path(scratch) / "file"
        path.write_bytes(data)
        return subprocess.run(["osslsigncode", "extract-signature", "-in", str(path), "-out",
                               str(path) + ".sig"], capture_output=True).returncode == 0


def signature_words(timestamp):
    return "signed by CERT's certificate, " + (
        "timestamped " + timestamp if timestamp else "not timestamped")


def unsigned_program(data, scratch):
    """The program's bytes with its Authenticode signature removed, or None if it has none."""
    signed, bare = scratch / "signed.exe", scratch / "bare.exe"
    signed.write_bytes(data)
    done = subprocess.run(["osslsigncode", "remove-signature", "-in", str(signed), "-out",
                           str(bare)], capture_output=True)
    return bare.read_bytes() if done.returncode == 0 and bare.is_file() else None


# Against the rebuild.

def zip_members(path):
    """The ordered list of a zip's members: a name given twice is there twice."""
    with zipfile.ZipFile(path) as archive:
        return [(info.filename, (info.date_time, info.external_attr, info.compress_type),
                 archive.read(info)) for info in archive.infolist()]


def compare_zip(ours, theirs, cert_fpr, ca, scratch):
    """(why it is not the rebuild plus a signature, or None; how its program is signed)."""
    mine, rebuilt = zip_members(ours), zip_members(theirs)
    if [m[0] for m in mine] != [m[0] for m in rebuilt]:
        return "its members are %s, the rebuild's %s" % (
            [m[0] for m in mine], [m[0] for m in rebuilt]), None
    signed = None
    for (name, meta, data), (_, their_meta, their_data) in zip(mine, rebuilt):
        if meta != their_meta:
            return "%s has another time, mode or compression" % name, None
        if data == their_data and not name.endswith("/ratecalc.exe"):
            continue
        if not name.endswith("/ratecalc.exe"):
            return "%s differs" % name, None
        why, timestamp = authenticode(data, cert_fpr, ca, scratch)
        if why:
            return "%s: %s" % (name, why), None
        if unsigned_program(data, scratch) != their_data:
            return "%s, with its signature removed, is not the rebuilt program" % name, None
        signed = signature_words(timestamp)
    return None, signed


def msi_dump(path, folder):
    folder.mkdir()
    subprocess.run(["msidump", "-s", "-t", "-d", str(folder), str(path)], check=True,
                   capture_output=True)
    return {p.relative_to(folder).as_posix(): p.read_bytes()
            for p in sorted(folder.rglob("*")) if p.is_file()}


def compare_msi(ours, unsigned_exe, stage, version, cert_fpr, ca, scratch):
    """(why it is not the rebuild plus signatures, or None; how it is signed)."""
    why, timestamp = authenticode(ours.read_bytes(), cert_fpr, ca, scratch)
    if why:
        return why, None
    extracted = scratch / "extracted"
    subprocess.run(["msiextract", "-C", str(extracted), str(ours)], check=True,
                   capture_output=True)
    found = list(extracted.rglob("ratecalc.exe"))
    if len(found) != 1:
        return "it holds %d ratecalc.exe" % len(found), None
    why, exe_timestamp = authenticode(found[0].read_bytes(), cert_fpr, ca, scratch)
    if why:
        return "its ratecalc.exe: " + why, None
    if unsigned_program(found[0].read_bytes(), scratch) != unsigned_exe:
        return "its ratecalc.exe, with its signature removed, is not the rebuilt program", None
    tree = scratch / "windows"
    subprocess.run(["cp", "-r", str(stage), str(tree)], check=True)
    (tree / "ratecalc.exe").write_bytes(found[0].read_bytes())
    around = scratch / "around.msi"
    # Stamped as the release was: with its commit's time, this checkout's.
    epoch = os.environ.get("SOURCE_DATE_EPOCH") or subprocess.run(
        ["git", "-C", str(PROJECT), "log", "-1", "--format=%ct"], capture_output=True,
        text=True, check=True).stdout.strip()
    subprocess.run([sys.executable, str(PROJECT / "packaging" / "release.py"), "msi",
                    str(around), str(tree), version,
                    str(PROJECT / "packaging" / "windows" / "ratecalc.wxs")], check=True,
                   env=dict(os.environ, SOURCE_DATE_EPOCH=epoch), capture_output=True)
    mine, rebuilt = msi_dump(ours, scratch / "ours"), msi_dump(around, scratch / "theirs")
    # Stream names may keep their leading control character (\x05).
    signatures = {name for name in mine
                  if name.split("/")[-1].lstrip("\x05") in MSI_SIGNATURE_STREAMS}
    for name in sorted(set(mine) | set(rebuilt)):
        if name not in signatures and mine.get(name) != rebuilt.get(name):
            return "its %s differs from the installer rebuilt around its program" % name, None
    return None, "%s; its ratecalc.exe %s" % (signature_words(timestamp),
                                              signature_words(exe_timestamp))


def compare_bill(ours, theirs, signed_files, release):
    mine, rebuilt = json.loads(ours.read_text()), json.loads(theirs.read_text())
    for bill in (mine, rebuilt):
        bill.pop("serialNumber", None)
    for bill, folder in ((mine, release.folder), (rebuilt, None)):
        for component in bill.get("components", []):
            if component.get("name") in signed_files:
                if folder and component["hashes"][0]["content"] != sha256(
                        (folder / component["name"]).read_bytes()):
                    return "its hash of %s is not the file's" % component["name"]
                component["hashes"] = None
    return None if mine == rebuilt else "it differs from the rebuild's in more than those hashes"


def compare_with_rebuild(release, rebuilt, stage, cert_fpr, ca, openpgp):
    zip_names = [p.name for p in rebuilt.glob("ratecalc-*-win64.zip")]
    msi_names = [p.name for p in rebuilt.glob("ratecalc-*-x64.msi")]
    if len(zip_names) != 1 or len(msi_names) != 1:
        sys.exit("verify_release.py: %s is not a whole release (one zip, one installer)"
                 % rebuilt)
    zip_name, msi_name = zip_names[0], msi_names[0]
    version = zip_name.split("-")[1]
    with zipfile.ZipFile(rebuilt / zip_name) as archive:
        (exe,) = [n for n in archive.namelist() if n.endswith("/ratecalc.exe")]
        unsigned_exe = archive.read(exe)
    signed_files = {zip_name, msi_name} if cert_fpr else set()
    naming = {"SHA256SUMS"} | {p.name for p in rebuilt.glob("*.cdx.json")}
    top = {name for name in release.files if "/" not in name}
    for name in sorted(top | {p.name for p in rebuilt.iterdir()}):
        if name in (KEYRING, "SHA256SUMS.asc"):
            continue
        ours, theirs = release.path(name), rebuilt / name
        if name not in top or not theirs.is_file():
            release.fault(name, "only in %s" % ("the release" if name in top else "the rebuild"))
            continue
        if ours.read_bytes() == theirs.read_bytes():
            if name in signed_files:
                release.fault(name, "the rebuild's unsigned bytes, though CERT was given")
            elif name in naming and signed_files:
                release.fault(name, "the unsigned rebuild's, though it should name signed files")
            else:
                release.prove(name, "the rebuild's bytes")
            continue
        with tempfile.TemporaryDirectory() as scratch:
            scratch = pathlib.Path(scratch)
            how = None
            if not signed_files and name in (zip_name, msi_name):
                why = "it differs from the rebuild, and no CERT names a signer"
            elif name == zip_name:
                why, how = compare_zip(ours, theirs, cert_fpr, ca, scratch)
                how = how and "the rebuild's members, in order; its ratecalc.exe " + how
            elif name == msi_name:
                try:
                    why, how = compare_msi(ours, unsigned_exe, stage, version, cert_fpr, ca,
                                           scratch)
                except subprocess.CalledProcessError as error:
                    why = "it cannot be read as an installer (%s failed)" % error.cmd[0]
                how = how and "the rebuild's tables and streams; " + how
            elif name == "SHA256SUMS" and openpgp:
                # Signed, each of its lines was proven against the file it names, and each
                # of those files against the rebuild.
                why = None if release.proofs["SHA256SUMS"] else \
                    "its signature is not proven, and it is not the rebuild's"
                how = "each line the hash of a file proven here"
            elif name.endswith(".cdx.json") and signed_files:
                why = compare_bill(ours, theirs, signed_files, release)
                how = "the rebuild's but for the signed files' hashes and its serial number"
            else:
                why = "it differs from the rebuild, and signing does not touch it"
        if why:
            release.fault(name, why)
        else:
            release.prove(name, how)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("release", type=pathlib.Path)
    parser.add_argument("rebuilt", type=pathlib.Path)
    parser.add_argument("stage", type=pathlib.Path)
    parser.add_argument("--fpr", default="")
    parser.add_argument("--cert", type=pathlib.Path)
    parser.add_argument("--ca", type=pathlib.Path)
    # Only what the release claims against what was given, before a rebuild is made for it.
    parser.add_argument("--claims-only", action="store_true")
    args = parser.parse_args()
    release = Release(args.release)
    fpr = re.sub(r"\s", "", args.fpr).upper()
    if fpr and not re.fullmatch(r"[0-9A-F]{40}|[0-9A-F]{64}", fpr):
        stop("FPR must be a whole OpenPGP fingerprint (40 or 64 hex digits), not %r" % args.fpr)
    for name in release.files:
        if release.path(name).is_symlink() or not release.path(name).is_file():
            release.fault(name, "not a plain file")
    openpgp = [name for name in release.files
               if name in (KEYRING, "SHA256SUMS.asc") or name.startswith("apt/")]
    if openpgp and not fpr:
        stop("this release holds OpenPGP signatures (%s): give FPR=, the publisher's "
             "fingerprint %s" % (", ".join(openpgp[:3]), PUBLISHED))
    windows = [p.read_bytes() for p in args.release.glob("ratecalc-*-x64.msi")]
    for zipped in args.release.glob("ratecalc-*-win64.zip"):
        with zipfile.ZipFile(zipped) as archive:
            windows += [archive.read(info) for info in archive.infolist()
                        if info.filename.endswith("/ratecalc.exe")]
    if any(has_authenticode(data) for data in windows) and not args.cert:
        stop("this release holds Authenticode signatures: give CERT=, the publisher's "
             "code-signing certificate (PEM), %s" % PUBLISHED)
    cert_fpr = certificate_fingerprint(args.cert) if args.cert else None
    if args.claims_only:
        return 0

    if fpr:
        with tempfile.TemporaryDirectory() as home:
            if "SHA256SUMS.asc" not in release.proofs and not openpgp:
                release.fault("SHA256SUMS.asc", "absent: nothing here is signed by %s" % fpr)
            elif prove_openpgp(release, fpr, pathlib.Path(home)) is not None and \
                    any(name.startswith("apt/") for name in release.files):
                prove_apt(release, fpr, args.rebuilt)
    elif "SHA256SUMS" in release.proofs:
        # An unsigned release claims no signature: its sums are only the rebuild's.
        if release.path("SHA256SUMS").read_bytes() == (args.rebuilt / "SHA256SUMS").read_bytes():
            prove_sums(release, "rebuild's")
    compare_with_rebuild(release, args.rebuilt, args.stage, cert_fpr, args.ca, bool(fpr))

    for name in release.files:
        if release.proofs[name] and not any(f.startswith(name + ":") for f in release.faults):
            print("proven: %s: %s" % (name, "; ".join(release.proofs[name])))
        elif not any(f.startswith(name + ":") for f in release.faults):
            release.fault(name, "nothing explains it")
    print("release: %s" % ("signed with OpenPGP by %s%s" % (
        fpr, " and Authenticode by the certificate with SHA-256 %s" % cert_fpr if cert_fpr
        else ", with no Authenticode signature") if fpr else "unsigned: it is proven to be "
        "this commit's rebuild, and nothing proves who published it"))
    for fault in release.faults:
        print("FAILED: " + fault)
    return 1 if release.faults else 0


if __name__ == "__main__":
    sys.exit(main())
