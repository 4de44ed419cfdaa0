#!/usr/bin/env python3
"""Proves every file of a release, as an auditor would: by the publisher's OpenPGP key and
Authenticode certificate, both taken from somewhere other than the download, and by a rebuild
of the release's commit made without keys.

  verify_release.py RELEASE REBUILT WINDOWS_STAGE [--fpr FPR] [--cert CERT.pem] [--ca CA.pem]

RELEASE is the release's folder; REBUILT the unsigned release of the same commit, and
WINDOWS_STAGE that build's staged Windows files (the release's time is the rebuild's). FPR is the publisher's OpenPGP fingerprint,
CERT their Authenticode certificate (PEM), and CA the authority that issued it, where it is not
one this machine trusts already.

- Every path is a plain file of at most 64 MiB: a link, a device, a pipe, an empty folder or
  a larger file is a fault.
- OpenPGP: ratecalc-archive-keyring.gpg holds FPR's key and no other; SHA256SUMS.asc is one
  good signature by it (not by a key revoked or expired) of SHA256SUMS, which lists every file
  of the release's top folder but itself and its signature, each once with its own hash.
  Every OpenPGP signature is armoured as gpg writes it, with no header or comment, and is one
  signature packet made with SHA-256 or stronger whose unsigned part names its issuer alone,
  and which ends with the signature's numbers.
- apt/ (which the apt signatures cover, not SHA256SUMS) is there when the release is signed
  with OpenPGP: InRelease is Release clearsigned and nothing more, and Release.gpg a detached
  signature of it, each one good signature by the same key; every other file is the one that
  reprepro (apt_repository.py's settings) makes again from the rebuilt packages, byte for
  byte, Release but for its Date line. Nothing else is in apt/.
- Authenticode: ratecalc.exe in the zip and in the installer (the same signed program), and
  the installer, each carry one signature, which verifies and is made by CERT's certificate
  (its SHA-256 fingerprint); its signed attributes are those sign.py has signed (the name
  "ratecalc", no address); its only unsigned attribute may be one RFC 3161 timestamp, which
  must verify too and is reported, and which holds one signer, no attribute of its own and no
  certificate but its signer's chain; no certificate is beside the signature but CERT and the
  authorities above it. Each is the rebuilt file with that signature attached, byte for byte:
  the program the rebuilt one, the installer the one rebuilt around the signed program, and
  the zip the one rebuilt around it.
- Against the rebuild: every other file the same bytes; the bill of materials is the
  rebuild's, byte for byte, but for the signed files' hashes and the serial number made from
  them.
- A release signed with OpenPGP alone must have the rebuild's Windows files, byte for byte; an
  unsigned one must be the rebuild, byte for byte, with no signature, key or apt/ at all.

A release that holds OpenPGP signatures needs FPR, and one that holds Authenticode signatures
needs CERT: without them it stops (status 2), saying what to give. Each file is printed with
what proved it; exit status 0 only when every file is proven, 1 otherwise, naming each fault."""

import argparse
import base64
import hashlib
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import zipfile
import zlib

HERE = pathlib.Path(__file__).resolve().parent
PROJECT = HERE.parent.parent
sys.path.insert(0, str(PROJECT / "packaging"))
import apt_repository  # noqa: E402 (the release's own tools)
import sbom  # noqa: E402
from sign import HASHES, first_error, keyring_fingerprints, weak_hash  # noqa: E402
KEYRING = "ratecalc-archive-keyring.gpg"
# Where publishers are told to publish what this needs (doc/releasing.md).
PUBLISHED = "as the publisher publishes it apart from the download (their web site, the release notes)"


# Every file is read whole: a release's largest is well under a megabyte.
LARGEST = 64 << 20


class Release:
    """What has been proven of each file, and what is wrong."""

    def __init__(self, folder):
        self.folder = folder
        self.files, self.proofs, self.faults = [], {}, []
        # Links are never followed: a link to a folder would serve whatever it points at.
        for top, folders, files in os.walk(folder):
            for name in folders + files:
                path = pathlib.Path(top) / name
                relative = path.relative_to(folder).as_posix()
                if path.is_symlink():
                    self.fault(relative, "a link, not a file")
                elif name in files and not path.is_file():
                    self.fault(relative, "not a plain file")
                elif name in files and path.stat().st_size > LARGEST:
                    self.fault(relative, "%d bytes, more than any file of a release holds"
                               % path.stat().st_size)
                elif name in files:
                    self.files.append(relative)
                elif not any(path.iterdir()):
                    self.fault(relative + "/", "an empty folder")
        self.files.sort()
        self.proofs = {name: [] for name in self.files}

    def prove(self, name, how):
        self.proofs[name].append(how)

    def fault(self, name, why):
        self.faults.append("%s: %s" % (name, why))

    def faulted(self, name):
        return any(fault.startswith(name + ": ") for fault in self.faults)

    def path(self, name):
        return self.folder / name


def stop(message):
    """What must be given before anything can be proven: status 2, not a fault found."""
    print("verify_release.py: " + message, file=sys.stderr)
    sys.exit(2)


def sha256(data):
    return hashlib.sha256(data).hexdigest()


# OpenPGP.

ARMOUR = {"detached": ("-----BEGIN PGP SIGNATURE-----\n", "-----END PGP SIGNATURE-----\n"),
          "clearsigned": ("-----BEGIN PGP SIGNED MESSAGE-----\n",
                          "-----END PGP SIGNATURE-----\n")}


def crc24(data):
    """The checksum of OpenPGP's armour (RFC 4880, 6.1) over DATA."""
    crc = 0xB704CE
    for byte in data:
        crc ^= byte << 16
        for _ in range(8):
            crc <<= 1
            if crc & 0x1000000:
                crc ^= 0x1864CFB
    return crc & 0xFFFFFF


# How many numbers (MPIs) a signature is, by OpenPGP's public-key algorithm: RSA (and RSA
# for signing only), DSA, ECDSA and EdDSA.
NUMBERS = {1: 1, 3: 1, 17: 2, 19: 2, 22: 2}


def signature_packet(packets, key_id):
    """The hash algorithm of PACKETS when they are one OpenPGP v4 signature packet, nothing
    else, whose unsigned part is empty or names its issuer (KEY_ID) once and no more, and which
    ends with the signature's numbers; otherwise None."""
    if len(packets) < 2 or not packets[0] & 0x80:
        return None
    first = packets[1]
    if not packets[0] & 0x40:  # the old format, which gpg writes signatures in
        tag, size = packets[0] >> 2 & 0x0F, {0: 1, 1: 2, 2: 4}.get(packets[0] & 3)
        if size is None:
            return None  # an indeterminate length
        length, offset = int.from_bytes(packets[1:1 + size], "big"), 1 + size
    elif first < 192:
        tag, length, offset = packets[0] & 0x3F, first, 2
    elif first < 224:
        tag, length, offset = packets[0] & 0x3F, (first - 192 << 8) + packets[2] + 192, 3
    elif first == 255:
        tag, length, offset = packets[0] & 0x3F, int.from_bytes(packets[2:6], "big"), 6
    else:
        return None  # partial lengths: a stream, not one signature
    body = packets[offset:]
    if tag != 2 or len(body) != length or len(body) < 10 or body[0] != 4:
        return None
    at = 6 + int.from_bytes(body[4:6], "big")
    unhashed_end = at + 2 + int.from_bytes(body[at:at + 2], "big")
    unhashed = body[at + 2:unhashed_end]
    # Anything here is covered by no signature: the issuer's key ID alone may be, once, in
    # the one form gpg writes it.
    if unhashed not in (b"", b"\x09\x10" + key_id):
        return None
    # Then two bytes of the hash, and the signature's numbers, as many as the key's algorithm
    # makes; gpg reads no further, so nothing may follow them.
    offset = unhashed_end + 2
    for _ in range(NUMBERS.get(body[2], 0)):
        bits = int.from_bytes(body[offset:offset + 2], "big")
        offset += 2 + (bits + 7) // 8
    if body[2] not in NUMBERS or offset != len(body):
        return None
    return body[3]


def armoured(packets, crc):
    """PACKETS armoured as gpg writes a signature, with its checksum line or without."""
    text = base64.b64encode(packets).decode()
    lines = [text[i:i + 64] for i in range(0, len(text), 64)]
    if crc:
        lines.append("=" + base64.b64encode(crc24(packets).to_bytes(3, "big")).decode())
    return "%s\n%s\n%s" % (ARMOUR["detached"][0], "\n".join(lines), ARMOUR["detached"][1])


def dash_escaped(text):
    """TEXT as gpg clearsigns it: a line that starts with a dash, or with "From " (which mail
    would change), gets a dash and a blank before it."""
    return b"".join(b"- " + line if line.startswith((b"-", b"From ")) else line
                    for line in text.splitlines(keepends=True))


def signature_form(text, key_id, signed=None):
    """None when TEXT (bytes) is one armoured signature as gpg writes it, made with a digest
    sign.py allows (clearsigned, SIGNED's text before it under its Hash line) by the key whose ID
    is KEY_ID, with nothing in it that no signature covers: no header, no comment, no other
    packet; otherwise why not."""
    start = text.find(ARMOUR["detached"][0].encode())
    body = text[start + len(ARMOUR["detached"][0]):].split(b"\n")
    encoded = b"".join(line for line in body[1:] if line and not line.startswith((b"=", b"-")))
    try:
        packets = base64.b64decode(encoded, validate=True)
    except ValueError:
        return "not one armoured signature and nothing else"
    digest = signature_packet(packets, key_id)
    if digest is None:
        return "not one armoured signature and nothing else: its packets are not one " \
            "signature with nothing unsigned in it but its issuer's key ID"
    if weak_hash(digest):
        return weak_hash(digest)
    before = b"" if signed is None else ("%sHash: %s\n\n" % (
        ARMOUR["clearsigned"][0], HASHES[digest])).encode() + dash_escaped(signed)
    if text not in (before + armoured(packets, True).encode(),
                    before + armoured(packets, False).encode()):
        return "not one armoured signature and nothing else"
    return None


def signed_by(keyring, signature, data, fpr, output=None):
    """None when SIGNATURE is one good signature of DATA (or, without DATA, a clearsigned file
    whose text goes to OUTPUT) by a key whose primary is FPR, neither revoked nor expired, in
    one armoured block as gpg writes it, with nothing before or after it; otherwise why
    not."""
    text = signature.read_bytes().decode("ascii", "replace")
    begin, end = ARMOUR["detached" if data else "clearsigned"]
    if not text.startswith(begin) or not text.endswith(end) or \
            text.count("-----BEGIN PGP SIGNATURE-----") != 1:
        return "not one armoured signature and nothing else"
    command = ["gpgv", "--status-fd", "1", "--keyring", str(keyring.resolve())]
    if output:
        command += ["--output", str(output)]
    command += [str(signature)] + ([str(data)] if data else [])
    result = subprocess.run(command, capture_output=True, text=True)
    status = [line.split() for line in result.stdout.splitlines()
              if line.startswith("[GNUPG:] ")]
    words = [fields[1] for fields in status]
    refused = {"BADSIG", "ERRSIG", "EXPSIG", "EXPKEYSIG", "REVKEYSIG", "KEYREVOKED",
               "KEYEXPIRED", "NO_PUBKEY"} & set(words)
    if refused:
        return "gpgv says %s: not a good signature by a key that is valid now" % ", ".join(
            sorted(refused))
    valid = [fields for fields in status if fields[1] == "VALIDSIG"]
    if result.returncode != 0 or words.count("NEWSIG") != 1 or words.count("GOODSIG") != 1 \
            or len(valid) != 1:
        return first_error(result.stderr) if result.returncode != 0 else \
            "not one good signature (%s)" % " ".join(words)
    if valid[0][-1] != fpr:
        return "signed by %s, not by %s" % (valid[0][-1], fpr)
    # VALIDSIG names the key that signed (a subkey, maybe) first.
    return signature_form(signature.read_bytes(), bytes.fromhex(valid[0][2])[-8:],
                          output.read_bytes() if output else None)


def prove_keyring(release, fpr):
    """Whether the release's keyring holds the publisher's key alone."""
    if KEYRING not in release.proofs:
        release.fault(KEYRING, "absent: the release has OpenPGP signatures but not its key")
        return False
    keys = keyring_fingerprints(release.path(KEYRING))
    if keys != [fpr]:
        release.fault(KEYRING, "it holds %s; the publisher's key is %s alone"
                      % (", ".join(keys) or "no key", fpr))
        return False
    release.prove(KEYRING, "holds the key %s alone" % fpr)
    return True


def prove_signed_sums(release, fpr):
    if "SHA256SUMS.asc" not in release.proofs:
        release.fault("SHA256SUMS.asc", "absent: SHA256SUMS is not signed")
        return
    why = signed_by(release.path(KEYRING), release.path("SHA256SUMS.asc"),
                    release.path("SHA256SUMS"), fpr)
    if why:
        release.fault("SHA256SUMS.asc", why)
        return
    release.prove("SHA256SUMS.asc", "a good signature of SHA256SUMS by %s" % fpr)
    release.prove("SHA256SUMS", "signed by %s (SHA256SUMS.asc)" % fpr)
    prove_sums(release, "signed")


def prove_sums(release, how):
    """Each file of the release but the sums themselves, listed once with its own hash."""
    sums, faults = {}, 0
    text = release.path("SHA256SUMS").read_bytes().decode("utf-8", "replace")
    if not text.endswith("\n"):
        release.fault("SHA256SUMS", "its last line has no line end")
        return None
    # Split at line feeds alone, as sha256sum reads it.
    for number, line in enumerate(text[:-1].split("\n"), 1):
        match = re.fullmatch(r"([0-9a-f]{64})  ([^/\x00-\x1f\x7f]+)", line)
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
    # The rest is what apt reads: it must be the repository that reprepro makes from the
    # rebuilt packages, file for file and byte for byte, but for the time in Release's Date.
    with tempfile.TemporaryDirectory() as scratch:
        ours = rebuilt_repository(rebuilt, pathlib.Path(scratch))
        theirs = {p.relative_to(ours).as_posix(): p for p in ours.rglob("*") if p.is_file()}
        for name in sorted(set(theirs) | {n[len("apt/"):] for n in apt}):
            path = "apt/" + name
            if name == KEYRING or name in ("dists/stable/InRelease", "dists/stable/Release.gpg"):
                continue
            if name not in theirs:
                release.fault(path, "not in the apt repository made again from the rebuilt "
                              "packages")
            elif path not in release.proofs:
                if not release.faulted(path):
                    release.fault(path, "absent, though the repository made again has it")
            elif without_date(release.path(path).read_bytes(), name) != \
                    without_date(theirs[name].read_bytes(), name):
                release.fault(path, "not the one the repository made again from the rebuilt "
                              "packages has%s" % (" (but for its Date)"
                                                  if name == "dists/stable/Release" else ""))
            else:
                release.prove(path, "the one the repository made again from the rebuilt "
                              "packages has, byte for byte%s" % (
                                  " but for its Date" if name == "dists/stable/Release" else ""))


def without_date(data, name):
    """Release's text but its one Date line, which says when it was made; any other file as
    it is."""
    if name != "dists/stable/Release":
        return data
    lines = data.split(b"\n")
    dated = [i for i, line in enumerate(lines) if line.startswith(b"Date: ")]
    if len(dated) != 1 or not re.fullmatch(rb"Date: [A-Z][a-z]{2}, \d{2} [A-Z][a-z]{2} \d{4} "
                                          rb"\d{2}:\d{2}:\d{2} UTC", lines[dated[0]]):
        return data
    return b"\n".join(lines[:dated[0]] + lines[dated[0] + 1:])


def rebuilt_repository(rebuilt, scratch):
    """The apt repository that the release's own tool makes from the rebuilt packages,
    unsigned."""
    state, out = scratch / "state", scratch / "repository"
    (state / "conf").mkdir(parents=True)
    (state / "conf" / "distributions").write_text(apt_repository.distributions(None))
    subprocess.run(["reprepro", "--silent", "--basedir", str(state), "--outdir", str(out),
                    "includedeb", "stable"] + [str(p) for p in sorted(rebuilt.glob("*.deb"))],
                   check=True, capture_output=True)
    return out


# Authenticode.

def certificate_fingerprint(cert):
    result = subprocess.run(["openssl", "x509", "-in", str(cert), "-noout", "-fingerprint",
                             "-sha256"], capture_output=True, text=True)
    if result.returncode != 0:
        stop("CERT is not a PEM certificate: %s" % first_error(result.stderr))
    return result.stdout.strip().split("=", 1)[1].replace(":", "").lower()


def der_items(data, offset=0, end=None):
    """The DER elements from OFFSET to END: (tag, start of contents, end of contents)."""
    end = len(data) if end is None else end
    while offset < end:
        tag, length = data[offset], data[offset + 1]
        offset += 2
        if length & 0x80:
            count = length & 0x7F
            length = int.from_bytes(data[offset:offset + count], "big")
            offset += count
        yield tag, offset, offset + length
        offset += length


def signed_data(data):
    """The elements of the SignedData inside the PKCS#7 ContentInfo DATA: (tag, start, end)
    with offsets into DATA."""
    _, start, stop = next(der_items(data))  # ContentInfo
    _, start, stop = list(der_items(data, start, stop))[1]  # its [0] EXPLICIT content
    _, start, stop = next(der_items(data, start, stop))  # SignedData
    return list(der_items(data, start, stop))


def set_members(data, start, stop):
    """The DER elements of a SET or an IMPLICIT [n] set, whole, as bytes."""
    found, offset = [], start
    for _, _, end in der_items(data, start, stop):
        found.append(data[offset:end])
        offset = end
    return found


def der_to_pem(certificate, path):
    subprocess.run(["openssl", "x509", "-inform", "DER", "-out", str(path)], input=certificate,
                   check=True, capture_output=True)
    return path


def issues_one_of(issuer, others, scratch):
    """Whether the certificate ISSUER signed one of OTHERS."""
    trusted = der_to_pem(issuer, scratch / "issuer.pem")
    for other in others:
        child = der_to_pem(other, scratch / "child.pem")
        if subprocess.run(["openssl", "verify", "-partial_chain", "-no_check_time",
                           "-no-CAfile", "-no-CApath", "-trusted", str(trusted), str(child)],
                          capture_output=True).returncode == 0:
            return True
    return False


def anchored(certificate, others, authorities, scratch):
    """Whether CERTIFICATE verifies up to one of AUTHORITIES (a PEM file), through OTHERS,
    every signature checked, a self-signed one's too, at any time."""
    pem = der_to_pem(certificate, scratch / "anchored.pem")
    untrusted = scratch / "untrusted.pem"
    untrusted.write_bytes(b"".join(der_to_pem(c, scratch / "other.pem").read_bytes()
                                   for c in others))
    return subprocess.run(["openssl", "verify", "-no_check_time", "-check_ss_sig", "-purpose",
                           "any", "-CAfile", str(authorities)]
                          + (["-untrusted", str(untrusted)] if others else []) + [str(pem)],
                          capture_output=True).returncode == 0


def off_chain(certificates, leaf, authorities, scratch):
    """The fingerprints of CERTIFICATES that are neither LEAF nor an authority above it that
    AUTHORITIES anchor: a place to carry anything, which no signature covers (an authority's
    copy with another signature in it, say)."""
    chain = [c for c in certificates if c == leaf]
    rest = [c for c in certificates if c != leaf]
    # Up from the leaf, one authority at a time.
    while True:
        above = [c for c in rest if issues_one_of(c, chain, scratch)]
        if not above:
            break
        chain += above
        rest = [c for c in rest if c not in above]
    rest += [c for c in chain[1:] if not anchored(c, [o for o in certificates if o != c],
                                                  authorities, scratch)]
    return [hashlib.sha256(c).hexdigest() for c in rest]


def der_oid(data):
    """An OBJECT IDENTIFIER's contents in dotted form."""
    first, rest, value, parts = data[0], data[1:], 0, []
    for byte in rest:
        value = value << 7 | byte & 0x7F
        if not byte & 0x80:
            parts.append(str(value))
            value = 0
    return ".".join([str(first // 40), str(first % 40)] + parts)


def attributes(data, start, stop):
    """A SignerInfo's attributes from START to STOP: [(OID, [each value's DER])]."""
    found = []
    for _, one_start, one_stop in der_items(data, start, stop):
        (_, oid_start, oid_stop), (_, values_start, values_stop) = \
            list(der_items(data, one_start, one_stop))
        found.append((der_oid(data[oid_start:oid_stop]),
                      set_members(data, values_start, values_stop)))
    return found


# What sign.py's osslsigncode signs, attribute by attribute: the content is Authenticode's,
# for an individual publisher, under the name "ratecalc" and with no address to follow (a
# name or an address that Windows shows when it asks whether to run the file). The signing
# time (1.2.840.113549.1.9.5) and the digest (1.2.840.113549.1.9.4), which osslsigncode verify
# checks, vary.
SIGNED = {"1.2.840.113549.1.9.3": bytes.fromhex("060a2b060104018237020104"),
          "1.3.6.1.4.1.311.2.1.11": bytes.fromhex("300c060a2b060104018237020115"),
          "1.3.6.1.4.1.311.2.1.12": bytes.fromhex("300ca00a81087261746563616c63")}
VARYING = {"1.2.840.113549.1.9.5", "1.2.840.113549.1.9.4"}
ATTRIBUTE_NAMES = {"1.2.840.113549.1.9.3": "the content type",
                   "1.3.6.1.4.1.311.2.1.11": "the kind of publisher",
                   "1.3.6.1.4.1.311.2.1.12": "the name and address that Windows shows"}
# The one unsigned attribute a signature may carry: an RFC 3161 timestamp, as sign.py has it
# made. A nested signature, a countersignature of the older kind, or a blob that no one
# signed, is refused.
TIMESTAMP = "1.3.6.1.4.1.311.3.3.1"
SYSTEM_CAS = pathlib.Path("/etc/ssl/certs/ca-certificates.crt")


def signer_attributes(signature):
    """(how many signers the PKCS#7 SIGNATURE has, the first one's signed attributes, its
    unsigned ones)."""
    parts = signed_data(signature)
    signers = set_members(signature, parts[-1][1], parts[-1][2]) if parts[-1][0] == 0x31 else []
    if not signers:
        return 0, [], []
    info = signers[0]
    _, start, stop = next(der_items(info))
    pieces = {tag: (a, b) for tag, a, b in der_items(info, start, stop) if tag in (0xA0, 0xA1)}
    return (len(signers), attributes(info, *pieces[0xA0]) if 0xA0 in pieces else [],
            attributes(info, *pieces[0xA1]) if 0xA1 in pieces else [])


def signature_faults(signature, authorities, scratch):
    """None when the PKCS#7 SIGNATURE holds only what sign.py makes: one signer, the signed
    attributes above, no revocation list, and no unsigned attribute but one timestamp, which
    holds one signer, no attribute of its own unsigned, no revocation list and no certificate
    but its signer's chain. Otherwise why not."""
    if any(tag == 0xA1 for tag, _, _ in signed_data(signature)):
        return "its signature carries revocation lists"
    signers, signed, unsigned = signer_attributes(signature)
    if signers != 1:
        return "its signature has %d signers: one is allowed" % signers
    names = [oid for oid, _ in signed]
    wrong = sorted({oid for oid, values in signed + unsigned if len(values) != 1}
                   | {oid for oid in names if names.count(oid) > 1}
                   | (set(SIGNED) ^ set(names)) - VARYING
                   | {oid for oid, values in signed if oid in SIGNED and values[0] != SIGNED[oid]})
    if wrong:
        return "its signed attributes are not those sign.py signs: %s" % ", ".join(
            ATTRIBUTE_NAMES.get(oid, oid) for oid in wrong)
    others = [oid for oid, _ in unsigned if oid != TIMESTAMP]
    if others or len(unsigned) > 1:
        return "its signature has unsigned attributes %s: a timestamp at most is allowed" % (
            ", ".join(oid for oid, _ in unsigned))
    if unsigned:
        token = unsigned[0][1][0]
        try:
            parts = signed_data(token)
        except (StopIteration, ValueError, IndexError):
            return "its timestamp attribute holds no timestamp"
        if any(tag == 0xA1 for tag, _, _ in parts):
            return "its timestamp carries revocation lists"
        signers, _, its_own = signer_attributes(token)
        if signers != 1 or its_own:
            return "its timestamp has %d signers, or unsigned attributes of its own: one " \
                "signer and none are allowed" % signers
        chain = [c for tag, start, stop in parts if tag == 0xA0
                 for c in set_members(token, start, stop)]
        # The time-stamp authority's own certificate is the one that signs none of the others.
        leaves = [c for c in chain if not issues_one_of(c, [o for o in chain if o != c],
                                                        scratch)]
        foreign = off_chain(chain, leaves[0], authorities, scratch) if len(leaves) == 1 else \
            [hashlib.sha256(c).hexdigest() for c in leaves]
        if foreign:
            return "its timestamp carries certificates of no one's chain: %s" % ", ".join(
                foreign)
    return None


def signer_chain_faults(signature, cert_fpr, authorities, scratch):
    """None when the certificates beside SIGNATURE's signer are CERT and the authorities above
    it alone; otherwise why not."""
    chain = [c for tag, start, stop in signed_data(signature) if tag == 0xA0
             for c in set_members(signature, start, stop)]
    leaf = [c for c in chain if hashlib.sha256(c).hexdigest() == cert_fpr]
    foreign = off_chain(chain, leaf[0] if leaf else None, authorities, scratch)
    if foreign:
        return "its signature carries certificates of no one's chain: %s" % ", ".join(foreign)
    return None


def extract_signature(data, suffix, scratch):
    """The PKCS#7 signature a program or installer carries, as DER, or None."""
    path, out = scratch / ("extract" + suffix), scratch / ("extract" + suffix + ".der")
    path.write_bytes(data)
    out.unlink(missing_ok=True)
    done = subprocess.run(["osslsigncode", "extract-signature", "-in", str(path), "-out",
                           str(out)], capture_output=True)
    return out.read_bytes() if done.returncode == 0 and out.is_file() else None


def authenticode(data, suffix, cert_fpr, ca, scratch):
    """(None, timestamp or None) when DATA carries one signature, which verifies and is made by
    the certificate with that fingerprint, with no unsigned attribute but a timestamp, which
    verifies too; otherwise (why not, None)."""
    signature = extract_signature(data, suffix, scratch)
    if signature is None:
        return "it carries no Authenticode signature", None
    # Older osslsigncode extracts a program's signature with its WIN_CERTIFICATE header.
    if signature[4:8] == b"\x00\x02\x02\x00" and signature[8:9] == b"\x30":
        signature = signature[8:]
    # CA, and the authorities this machine trusts: a time-stamp authority may be under
    # another authority than the publisher's.
    authorities = scratch / "authorities.pem"
    authorities.write_bytes((pathlib.Path(ca).read_bytes() + b"\n" if ca else b"")
                            + (SYSTEM_CAS.read_bytes() if SYSTEM_CAS.is_file() else b""))
    try:
        why = signature_faults(signature, authorities, scratch)
    except (StopIteration, ValueError, IndexError, KeyError, subprocess.CalledProcessError):
        why = "its signature is not a PKCS#7 structure this can read"
    if why:
        return why, None
    path = scratch / ("signed" + suffix)
    path.write_bytes(data)
    command = ["osslsigncode", "verify", "-in", str(path), "-require-leaf-hash",
               "sha256:" + cert_fpr]
    if ca:
        command += ["-CAfile", str(ca), "-TSA-CAfile", str(authorities)]
    result = subprocess.run(command, capture_output=True, text=True)
    output = result.stdout + result.stderr
    if "Leaf hash match: failed" in output:
        subject = re.search(r"Signer #0:\s*Subject: (.*)", output)
        return ("its signer's certificate is not CERT (SHA-256 %s)%s" % (
            cert_fpr, ", though its subject is " + subject.group(1) if subject else ""), None)
    if result.returncode != 0 or "Signature verification: ok" not in output:
        return "osslsigncode verify: " + first_error(output), None
    try:
        why = signer_chain_faults(signature, cert_fpr, authorities, scratch)
    except (StopIteration, ValueError, IndexError, subprocess.CalledProcessError):
        why = "its signature's certificates are not ones this can read"
    if why:
        return why, None
    # osslsigncode 2.9's words, then 2.5's.
    timestamp = re.search(r"^\s*(?:Timestamp time|The signature is timestamped): (.*)$",
                          output, re.M)
    if signer_attributes(signature)[2] and not timestamp:
        return "it carries a timestamp attribute that holds no timestamp", None
    if timestamp and "Timestamp Server Signature verification: ok" not in output:
        return "its timestamp does not verify against the authorities given", None
    return None, timestamp.group(1).strip() if timestamp else None


def has_authenticode(data):
    with tempfile.TemporaryDirectory() as scratch:
        return extract_signature(data, "", pathlib.Path(scratch)) is not None


def attached(unsigned, signed, suffix, scratch):
    """Whether SIGNED is UNSIGNED with SIGNED's signature attached, byte for byte: nothing in
    it that the signature does not explain (padding, a stream, a blob)."""
    signature = extract_signature(signed, suffix, scratch)
    bare, out = (scratch / (n + suffix) for n in ("bare", "attached"))
    bare.write_bytes(unsigned)
    sig = scratch / "signature.der"
    sig.write_bytes(signature or b"")
    out.unlink(missing_ok=True)
    # Its status says nothing more than whether it wrote the file, which is compared whole.
    subprocess.run(["osslsigncode", "attach-signature", "-sigin", str(sig)]
                          + (["-add-msi-dse"] if suffix == ".msi" else [])
                          + ["-in", str(bare), "-out", str(out)], capture_output=True)
    return out.is_file() and out.read_bytes() == signed


def signature_words(timestamp):
    return "signed by CERT's certificate, " + (
        "timestamped " + timestamp if timestamp else "not timestamped")


# Against the rebuild.

def release_epoch(rebuilt):
    """The time the rebuild stamped its files with: its source archive's."""
    (source,) = rebuilt.glob("ratecalc-*-src.tar.gz")
    with tarfile.open(source) as tar:
        return str(tar.next().mtime)


def release_tool(scratch, *arguments, epoch):
    """packaging/release.py, as the release ran it; None, or why it failed."""
    done = subprocess.run([sys.executable, str(PROJECT / "packaging" / "release.py")]
                          + [str(a) for a in arguments], capture_output=True, text=True,
                          env=dict(os.environ, SOURCE_DATE_EPOCH=epoch), cwd=scratch)
    return None if done.returncode == 0 else first_error(done.stderr)


# What zipfile raises for a zip, or a member of one, that cannot be read whole.
UNREADABLE_ZIP = (zipfile.BadZipFile, zlib.error, EOFError, OSError, ValueError)


def zipped_programs(path):
    """Each ratecalc.exe in the zip at PATH, in order: its bytes, or, where it says it is
    larger than any file of a release, only that size, unread. Raises UNREADABLE_ZIP's."""
    with zipfile.ZipFile(path) as archive:
        return [archive.read(info) if info.file_size <= LARGEST else info.file_size
                for info in archive.infolist() if info.filename.endswith("/ratecalc.exe")]


def zip_members(path):
    """The ordered list of a zip's members: a name given twice is there twice. A member
    larger than any file of a release is not read."""
    with zipfile.ZipFile(path) as archive:
        return [(info.filename, (info.date_time, info.external_attr, info.compress_type),
                 archive.read(info) if info.file_size <= LARGEST else info.file_size)
                for info in archive.infolist()]


def zip_difference(ours, theirs):
    """Where a zip differs from another, member by member, for the message."""
    try:
        mine, rebuilt = zip_members(ours), zip_members(theirs)
    except UNREADABLE_ZIP as error:
        return "its members cannot be read whole (%s)" % error
    if [m[0] for m in mine] != [m[0] for m in rebuilt]:
        return "its members are %s, the rebuild's %s" % ([m[0] for m in mine],
                                                        [m[0] for m in rebuilt])
    for (name, meta, data), (_, their_meta, their_data) in zip(mine, rebuilt):
        if (meta, data) != (their_meta, their_data):
            return "%s differs" % name
    return "its bytes outside its members (a comment, or data before or after them) differ"


def msi_dump(path, folder):
    folder.mkdir()
    subprocess.run(["msidump", "-s", "-t", "-d", str(folder), str(path)], check=True,
                   capture_output=True)
    return {p.relative_to(folder).as_posix(): p.read_bytes()
            for p in sorted(folder.rglob("*")) if p.is_file()}


def msi_difference(ours, theirs, scratch):
    """Where an installer differs from another, table by table and stream by stream."""
    try:
        mine, rebuilt = msi_dump(ours, scratch / "ours"), msi_dump(theirs, scratch / "theirs")
    except subprocess.CalledProcessError:
        return "it cannot be read as an installer (msidump failed)"
    for name in sorted(set(mine) | set(rebuilt)):
        if mine.get(name) != rebuilt.get(name):
            return "its %s differs from the installer rebuilt around its program" % name
    return "it is not the installer rebuilt around its program with its signature attached"


def prove_windows(release, rebuilt, stage, cert_fpr, ca, zip_name, msi_name):
    """The signed zip and installer: each program and installer signed by CERT, and each file
    the rebuilt one with those signatures attached, byte for byte."""
    epoch = release_epoch(rebuilt)
    with zipfile.ZipFile(rebuilt / zip_name) as archive:
        (exe,) = [n for n in archive.namelist() if n.endswith("/ratecalc.exe")]
        unsigned_exe = archive.read(exe)
    with tempfile.TemporaryDirectory() as scratch:
        scratch = pathlib.Path(scratch)
        signed_exe = None
        if zip_name in release.proofs:
            try:
                found = zipped_programs(release.path(zip_name))
            except UNREADABLE_ZIP as error:
                release.fault(zip_name, "not a zip that can be read (%s)" % error)
                return
            if len(found) != 1:
                why, timestamp = "it holds %d ratecalc.exe" % len(found), None
            elif isinstance(found[0], int):
                why, timestamp = "its ratecalc.exe is of %d bytes, more than any file of a " \
                    "release holds" % found[0], None
            else:
                signed_exe = found[0]
                why, timestamp = authenticode(signed_exe, ".exe", cert_fpr, ca, scratch)
            if not why and not attached(unsigned_exe, signed_exe, ".exe", scratch):
                why = "its ratecalc.exe is not the rebuilt program with its signature attached"
            tree = scratch / "windows"
            if not why:
                shutil.copytree(stage, tree)
                (tree / "ratecalc.exe").write_bytes(signed_exe)
                why = release_tool(scratch, "zip", scratch / zip_name, tree, epoch=epoch)
            if not why and (scratch / zip_name).read_bytes() != \
                    release.path(zip_name).read_bytes():
                why = zip_difference(release.path(zip_name), scratch / zip_name)
            if why:
                release.fault(zip_name, why)
                signed_exe = None
            else:
                release.prove(zip_name, "the rebuilt zip around its ratecalc.exe, which is the "
                              "rebuilt program " + signature_words(timestamp))
        if msi_name not in release.proofs:
            return
        msi = release.path(msi_name).read_bytes()
        why, timestamp = authenticode(msi, ".msi", cert_fpr, ca, scratch)
        if not why:
            extracted = scratch / "extracted"
            done = subprocess.run(["msiextract", "-C", str(extracted),
                                   str(release.path(msi_name))], capture_output=True)
            found = list(extracted.rglob("ratecalc.exe")) if done.returncode == 0 else []
            if len(found) != 1 or signed_exe is None or found[0].read_bytes() != signed_exe:
                why = "its ratecalc.exe is not the signed program of the zip, proven above"
        if not why:
            around = scratch / "around" / msi_name
            around.parent.mkdir()
            why = release_tool(scratch, "msi", around, scratch / "windows", release_version(
                msi_name), PROJECT / "packaging" / "windows" / "ratecalc.wxs", epoch=epoch)
            if not why and not attached(around.read_bytes(), msi, ".msi", scratch):
                why = msi_difference(release.path(msi_name), around, scratch)
        if why:
            release.fault(msi_name, why)
        else:
            release.prove(msi_name, "the installer rebuilt around the zip's signed program, "
                          + signature_words(timestamp))


def release_version(name):
    return name.split("-")[1]


def compare_bill(ours, theirs, signed_files, release):
    """None when the bill OURS is, byte for byte, the rebuild's bill THEIRS with the signed
    files' hashes of the release's files and the serial number sbom.py makes from that;
    otherwise why not."""
    bill = json.loads(theirs.read_text())
    for component in bill.get("components", []):
        if component.get("name") in signed_files:
            component["hashes"] = [{"alg": "SHA-256", "content": sha256(
                release.path(component["name"]).read_bytes())}]
    if ours.read_bytes() != sbom.text(sbom.with_serial(bill)).encode():
        return "it is not the rebuild's with the signed files' hashes, and the serial number " \
            "made from them"
    return None


def compare_with_rebuild(release, rebuilt, stage, cert_fpr, ca, openpgp):
    zip_names = [p.name for p in rebuilt.glob("ratecalc-*-win64.zip")]
    msi_names = [p.name for p in rebuilt.glob("ratecalc-*-x64.msi")]
    if len(zip_names) != 1 or len(msi_names) != 1:
        stop("%s is not a whole release (one zip, one installer)" % rebuilt)
    zip_name, msi_name = zip_names[0], msi_names[0]
    signed_files = {zip_name, msi_name} if cert_fpr else set()
    naming = {"SHA256SUMS"} | {p.name for p in rebuilt.glob("*.cdx.json")}
    top = {name for name in release.files if "/" not in name}
    for name in sorted(top | {p.name for p in rebuilt.iterdir()}):
        if name in (KEYRING, "SHA256SUMS.asc") or name in signed_files:
            continue
        ours, theirs = release.path(name), rebuilt / name
        if name not in top or not theirs.is_file():
            if not release.faulted(name):
                release.fault(name, "only in %s" % (
                    "the release" if name in top else "the rebuild"))
            continue
        if ours.read_bytes() == theirs.read_bytes():
            if name in naming and signed_files:
                release.fault(name, "the unsigned rebuild's, though it should name signed files")
            else:
                release.prove(name, "the rebuild's bytes")
            continue
        if name == "SHA256SUMS" and openpgp:
            # Signed, each of its lines was proven against the file it names, and each of
            # those files against the rebuild.
            if release.proofs["SHA256SUMS"]:
                release.prove(name, "each line the hash of a file proven here")
            else:
                release.fault(name, "its signature is not proven, and it is not the rebuild's")
        elif name.endswith(".cdx.json") and signed_files:
            why = compare_bill(ours, theirs, signed_files, release)
            if why:
                release.fault(name, why)
            else:
                release.prove(name, "the rebuild's, byte for byte, but for the signed files' "
                              "hashes and its serial number")
        else:
            release.fault(name, "it differs from the rebuild, and %s" % (
                "no CERT names a signer" if name in (zip_name, msi_name)
                else "signing does not touch it"))
    if signed_files:
        for name in (zip_name, msi_name):
            if name not in top and not release.faulted(name):
                release.fault(name, "only in the rebuild")
        prove_windows(release, rebuilt, stage, cert_fpr, ca, zip_name, msi_name)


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
    openpgp = [name for name in release.files
               if name in (KEYRING, "SHA256SUMS.asc") or name.startswith("apt/")]
    if openpgp and not fpr:
        stop("this release holds OpenPGP signatures (%s): give FPR=, the publisher's "
             "fingerprint %s" % (", ".join(openpgp[:3]), PUBLISHED))
    # Only files within the bound are read, and only members that say they are within it.
    windows = [release.path(name).read_bytes() for name in release.files
               if re.fullmatch(r"ratecalc-[^/]*-x64\.msi", name)]
    for name in release.files:
        if not re.fullmatch(r"ratecalc-[^/]*-win64\.zip", name):
            continue
        try:
            windows += [data for data in zipped_programs(release.path(name))
                        if isinstance(data, bytes)]
        except UNREADABLE_ZIP:
            pass  # found wanting below, as any other file that is not the rebuild's
    if any(has_authenticode(data) for data in windows) and not args.cert:
        stop("this release holds Authenticode signatures: give CERT=, the publisher's "
             "code-signing certificate (PEM), %s" % PUBLISHED)
    cert_fpr = certificate_fingerprint(args.cert) if args.cert else None
    if args.claims_only:
        return 0

    if fpr:
        if not openpgp:
            release.fault("SHA256SUMS.asc", "absent: nothing here is signed by %s" % fpr)
        elif prove_keyring(release, fpr):
            prove_signed_sums(release, fpr)
            # A release signed with OpenPGP serves its packages from apt/ too: without it,
            # lab machines that update themselves have nothing to take.
            if any(name.startswith("apt/") for name in release.files):
                prove_apt(release, fpr, args.rebuilt)
            else:
                release.fault("apt/", "absent, though the release is signed with OpenPGP")
    elif "SHA256SUMS" in release.proofs:
        # An unsigned release claims no signature: its sums are only the rebuild's.
        if release.path("SHA256SUMS").read_bytes() == (args.rebuilt / "SHA256SUMS").read_bytes():
            prove_sums(release, "rebuild's")
    compare_with_rebuild(release, args.rebuilt, args.stage, cert_fpr, args.ca, bool(fpr))

    for name in release.files:
        if release.faulted(name):
            continue
        if release.proofs[name]:
            print("proven: %s: %s" % (name, "; ".join(release.proofs[name])))
        else:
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
