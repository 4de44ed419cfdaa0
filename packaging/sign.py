#!/usr/bin/env python3
"""Signs release files with the publisher's keys, when the environment names them, and does
nothing otherwise: a release built without keys claims no signature. A key named in part, or
named wrongly, stops the release before anything is written: never half a signed release. An
Authenticode key comes with an OpenPGP key, which signs the sums that name the signed files.

  sign.py check               checks the keys the environment names, before a release: each
                              is made to sign a scratch file, through the tools and with the
                              settings that the release uses (the timestamp too), and an
                              OpenPGP signature is read back: one, by the key, in SHA-256 or
                              stronger. Exit status 0 with none named, or with every one
                              signing; otherwise one line that says what is missing or wrong,
                              or the tool's first error.
  sign.py authenticode FILE   FILE (a Windows program or installer) signed in place with
                              osslsigncode, with the key that one of these names:
                                RATECALC_SIGN_PKCS12: a PKCS#12 file, its password (if any) in
                                  the file that RATECALC_SIGN_PASSWORD_FILE names;
                                RATECALC_SIGN_PKCS11_URI: a PKCS#11 key, in the token that
                                  RATECALC_SIGN_PKCS11_MODULE drives, with its certificates in
                                  the PEM file RATECALC_SIGN_CERTS and the token's PIN in
                                  RATECALC_SIGN_PASSWORD_FILE (or the URI's pin-source=file:).
                              Timestamped by RATECALC_SIGN_TIMESTAMP_URL, when that is set.
  sign.py openpgp FILE        FILE.asc: an armoured detached signature in SHA-512 by the key
                              whose fingerprint is RATECALC_GPG_KEY (its signing subkey, if it
                              has one), from GNUPGHOME, whatever its gpg.conf asks for; a key
                              with a passphrase takes it from the file that
                              RATECALC_GPG_PASSPHRASE_FILE names (gpg asks no one: a release
                              runs without a terminal).
  sign.py apt-release FILE INLINE DETACHED
                              reprepro's signing hook: FILE (an apt Release file) signed
                              with the same key as INLINE (InRelease, clearsigned) and as
                              DETACHED (Release.gpg), each where its argument is not empty.
  sign.py has-openpgp         succeeds when RATECALC_GPG_KEY is set.
  sign.py summary DIR         says what the release in DIR is signed with, read from its
                              files alone: the key's fingerprint from its keyring, checked
                              against SHA256SUMS.asc and apt's InRelease and Release.gpg, and
                              each Authenticode signer and timestamp.

Secrets never appear on a command line, where other users could read them: passwords and PINs
go to osslsigncode and gpg as files, and a PIN written into the PKCS#11 URI is refused."""

import calendar
import difflib
import os
import pathlib
import re
import struct
import subprocess
import sys
import tempfile
import time
import urllib.parse
import zipfile

AUTHENTICODE = ["RATECALC_SIGN_PKCS12", "RATECALC_SIGN_PKCS11_URI", "RATECALC_SIGN_PKCS11_MODULE",
                "RATECALC_SIGN_CERTS", "RATECALC_SIGN_PASSWORD_FILE",
                "RATECALC_SIGN_TIMESTAMP_URL"]
OPENPGP = ["RATECALC_GPG_KEY", "RATECALC_GPG_PASSPHRASE_FILE"]
# The words of a name that make it a signing setting, misspelt if it is none of the above.
SIGNING_WORDS = {"SIGN", "SIGNING", "GPG", "PGP", "OPENPGP", "KEY", "KEYID", "KEYS", "CERT",
                 "CERTS", "CERTIFICATE", "PKCS", "PKCS11", "PKCS12", "P12", "PASS", "PASSWORD",
                 "PASSPHRASE", "PIN", "TIMESTAMP", "TSA"}
# gpg with GNUPGHOME's keys and agent but without its gpg.conf, whose digest-algo, local-user or
# default-key would change what the release signs with, and how.
GPG = ["gpg", "--no-options", "--batch"]
# OpenPGP's hashes by their numbers (RFC 4880, 9.4), named as a clearsigned file's Hash line
# names them. A release's signatures may use SHA-256 or stronger; apt refuses the first three,
# which an old key's preferences or a line of gpg.conf can still ask for.
HASHES = {1: "MD5", 2: "SHA1", 3: "RIPEMD160", 8: "SHA256", 9: "SHA384", 10: "SHA512",
          11: "SHA224"}
STRONG_HASHES = (8, 9, 10)


def weak_hash(number):
    """None when a signature made with OpenPGP's hash NUMBER is one a release may carry;
    otherwise why not."""
    if number in STRONG_HASHES:
        return None
    return "signed with %s%s: %s only" % (
        HASHES.get(number, "OpenPGP's hash %d" % number), ", which apt refuses"
        if number in (1, 2, 3) else "", ", ".join(HASHES[n] for n in STRONG_HASHES))


def env(name):
    return os.environ.get(name, "")


def fail(message):
    sys.exit("sign.py: " + message)


def first_error(text):
    """A tool's first line that says what went wrong, not its progress or its trust
    database's chatter; its first line, if none does."""
    lines = [line.strip() for line in text.splitlines() if line.strip()]
    errors = [line for line in lines if re.search(
        r"fail|error|sorry|\bbad\b|\bnot\b|\bno\b|can't|cannot|unusable|expired|revoked|"
        r"invalid|incorrect",
        line, re.I) and not line.startswith("gpg: checking the trustdb")]
    return (errors or lines or ["no message"])[0]


def unknown_names():
    """Variables that look like signing settings and are none: a misspelt one would otherwise
    be passed over in silence, and the release go out with less signed than was asked."""
    for name in sorted(os.environ):
        words = set(name.upper().split("_")[1:]) if name.upper().startswith("RATECALC_") \
            else set()
        if words & SIGNING_WORDS and name not in AUTHENTICODE + OPENPGP:
            near = difflib.get_close_matches(name, AUTHENTICODE + OPENPGP, n=1)
            fail("%s is not a setting sign.py knows%s; unset it or correct its name"
                 % (name, " (did you mean %s?)" % near[0] if near else ""))


def key_arguments():
    """osslsigncode's arguments for the key the environment names, or None when no
    Authenticode setting is given at all."""
    unknown_names()
    given = [name for name in AUTHENTICODE if env(name)]
    if not given:
        return None
    pkcs12, pkcs11 = env("RATECALC_SIGN_PKCS12"), env("RATECALC_SIGN_PKCS11_URI")
    password = env("RATECALC_SIGN_PASSWORD_FILE")
    if not pkcs12 and not pkcs11:
        fail("%s %s set, but no key: name one with RATECALC_SIGN_PKCS12 (a PKCS#12 file) or "
             "RATECALC_SIGN_PKCS11_URI (a key in a token)"
             % (" and ".join(given), "is" if len(given) == 1 else "are"))
    if pkcs12 and pkcs11:
        fail("RATECALC_SIGN_PKCS12 and RATECALC_SIGN_PKCS11_URI are both set; name one key")
    if password and not pathlib.Path(password).is_file():
        fail("RATECALC_SIGN_PASSWORD_FILE names no file: " + password)
    readpass = ["-readpass", password] if password else []
    if pkcs12:
        for name in ("RATECALC_SIGN_PKCS11_MODULE", "RATECALC_SIGN_CERTS"):
            if env(name):
                fail("%s is for a PKCS#11 key, and RATECALC_SIGN_PKCS12 names a PKCS#12 file; "
                     "unset one" % name)
        if not pathlib.Path(pkcs12).is_file():
            fail("RATECALC_SIGN_PKCS12 names no file: " + pkcs12)
        return ["-pkcs12", pkcs12] + readpass
    # Anywhere: in the path (;pin-value=), the query (?pin-value= or &pin-value=), or spelt
    # with escapes.
    if "pin-value" in urllib.parse.unquote(pkcs11).lower():
        fail("RATECALC_SIGN_PKCS11_URI holds the PIN (pin-value), which osslsigncode's command "
             "line would show every user of this machine: put the PIN in a file and name it "
             "with RATECALC_SIGN_PASSWORD_FILE, or with pin-source=file:PATH in the URI")
    missing = [name for name in ("RATECALC_SIGN_PKCS11_MODULE", "RATECALC_SIGN_CERTS")
               if not env(name)]
    if missing:
        fail("a PKCS#11 key needs %s too" % " and ".join(missing))
    for name in ("RATECALC_SIGN_PKCS11_MODULE", "RATECALC_SIGN_CERTS"):
        if not pathlib.Path(env(name)).is_file():
            fail("%s names no file: %s" % (name, env(name)))
    return (["-pkcs11module", env("RATECALC_SIGN_PKCS11_MODULE"), "-certs",
             env("RATECALC_SIGN_CERTS"), "-key", pkcs11] + readpass)


def openpgp_key():
    """The fingerprint RATECALC_GPG_KEY names, checked to be a secret key here that can sign
    (itself or through a subkey); None when it is not set."""
    key = env("RATECALC_GPG_KEY")
    if not key:
        return None
    if not re.fullmatch(r"[0-9A-F]{40}|[0-9A-F]{64}", key.upper()):
        fail("RATECALC_GPG_KEY must be the key's whole fingerprint (40 or 64 hex digits), "
             "not %r" % key)
    listing = subprocess.run(GPG + ["--with-colons", "--list-secret-keys", key],
                             stdin=subprocess.DEVNULL, capture_output=True, text=True)
    primary = [line.split(":") for line in listing.stdout.splitlines()
               if line.startswith("sec:")]
    if listing.returncode != 0 or not primary:
        fail("RATECALC_GPG_KEY: no secret key %s in %s" % (
            key, env("GNUPGHOME") or "the default GnuPG home (~/.gnupg)"))
    # The primary's twelfth field is the whole key's usable capabilities: S if it, or a
    # subkey of it, can sign now (not expired, not revoked).
    if "S" not in primary[0][11]:
        fail("RATECALC_GPG_KEY: key %s has no usable signing key (expired, revoked, or made "
             "to certify only, with no signing subkey)" % key)
    return key


def gpg_sign_command(key, path, output, how="--detach-sign"):
    """gpg's command that signs PATH into OUTPUT with KEY, as the release signs: a detached
    signature, or, with how="--clearsign", the text with its signature inline."""
    passphrase = env("RATECALC_GPG_PASSPHRASE_FILE")
    # The key by its fingerprint, without "!": gpg signs with its signing subkey where it has
    # one, as a key whose primary certifies only and stays offline does. Loopback, so that a
    # key with a passphrase fails at once without one, and never waits on a terminal. The
    # hash named, as an old key's preferences (a DSA key's SHA-1) would otherwise choose it.
    return (GPG + ["--yes", "--pinentry-mode", "loopback"]
            + (["--passphrase-file", passphrase] if passphrase else [])
            + ["--local-user", key, "--digest-algo", "SHA512", "--armor", how,
               "--output", str(output), str(path)])


def openpgp_signer(keyring, key, signature, document=None):
    """(the fingerprint of the key or subkey that made it, None) when SIGNATURE, detached over
    DOCUMENT or clearsigned without one, is one good signature and no other, by the key whose
    primary fingerprint is KEY, as gpgv finds it with KEYRING, in SHA-256 or stronger; else
    (None, why not)."""
    checked = subprocess.run(["gpgv", "--status-fd", "1", "--keyring", str(keyring.resolve()),
                              str(signature)] + ([str(document)] if document else []),
                             stdin=subprocess.DEVNULL, capture_output=True, text=True)
    status = [line.split()[1:] for line in checked.stdout.splitlines()
              if line.startswith("[GNUPG:] ")]
    words = [fields[0] for fields in status if fields]
    if words.count("NEWSIG") > 1:
        return None, "it holds %d signatures, where the release makes one" % words.count("NEWSIG")
    valid = [fields for fields in status if fields[0] == "VALIDSIG" and len(fields) >= 11]
    if checked.returncode != 0 or words.count("GOODSIG") != 1 or len(valid) != 1:
        return None, "not a good signature by the key in %s: %s" % (
            keyring.name, first_error(checked.stderr))
    signer, hashed, primary = valid[0][1], valid[0][8], valid[0][-1]
    if primary != key.upper():
        return None, "signed by the key %s, not %s" % (primary, key)
    why = weak_hash(int(hashed)) if hashed.isdigit() else "signed with OpenPGP's hash %r" % hashed
    return (None, why) if why else (signer, None)


def protection(fingerprint):
    """How gpg-agent keeps the secret of the key or subkey FINGERPRINT: "P" under a passphrase,
    "C" in clear, "-" not known (a card's); None when gpg or the agent does not say."""
    listing = subprocess.run(GPG + ["--with-colons", "--with-keygrip", "--list-secret-keys",
                                    fingerprint],
                             stdin=subprocess.DEVNULL, capture_output=True, text=True)
    grip, ours = None, False
    for fields in (line.split(":") for line in listing.stdout.splitlines()):
        if fields[0] == "fpr":
            ours = fields[9].upper() == fingerprint.upper()
        elif fields[0] == "grp" and ours:
            grip = fields[9]
            break
    if not grip:
        return None
    answer = subprocess.run(["gpg-connect-agent", "KEYINFO " + grip, "/bye"],
                            stdin=subprocess.DEVNULL, capture_output=True, text=True)
    # S KEYINFO <keygrip> <type> <serial number> <id> <cached> <protection> ...
    for fields in (line.split() for line in answer.stdout.splitlines()):
        if fields[:3] == ["S", "KEYINFO", grip] and len(fields) > 7:
            return fields[7]
    return None


def gpg_failure(key, stderr):
    reason = first_error(stderr)
    if re.search(r"passphrase|can't get input|ioctl|pinentry", reason, re.I):
        reason += (" (its passphrase goes in a file that RATECALC_GPG_PASSPHRASE_FILE names)"
                   if not env("RATECALC_GPG_PASSPHRASE_FILE") else
                   " (with the passphrase in %s)" % env("RATECALC_GPG_PASSPHRASE_FILE"))
    return "gpg could not sign with %s: %s" % (key, reason)


def osslsigncode_command(key, path, output):
    timestamp = env("RATECALC_SIGN_TIMESTAMP_URL")
    # An installer's signature also covers its streams' metadata (MsiDigitalSignatureEx).
    return (["osslsigncode", "sign"] + key + ["-h", "sha256", "-n", "ratecalc"]
            + (["-add-msi-dse"] if path.suffix == ".msi" else [])
            + (["-ts", timestamp] if timestamp else [])
            + ["-in", str(path), "-out", str(output)])


def scratch_program():
    """The smallest Windows program that every osslsigncode signs (scripts only the newer
    ones): its headers and one section, which returns at once."""
    dos = bytearray(0x40)
    dos[0:2] = b"MZ"
    struct.pack_into("<I", dos, 0x3C, len(dos))
    # x86-64, one section, a PE32+ optional header of 0xF0 bytes; an executable image.
    coff = struct.pack("<HHIIIHH", 0x8664, 1, 0, 0, 0, 0xF0, 0x0022)
    optional = bytearray(0xF0)
    struct.pack_into("<H", optional, 0, 0x20B)
    struct.pack_into("<II", optional, 16, 0x1000, 0x1000)  # entry point, base of code
    struct.pack_into("<QII", optional, 24, 0x140000000, 0x1000, 0x200)  # base, alignments
    struct.pack_into("<HH", optional, 40, 6, 0)  # operating system version
    struct.pack_into("<HH", optional, 48, 6, 0)  # subsystem version
    struct.pack_into("<II", optional, 56, 0x2000, 0x200)  # image and headers' sizes
    struct.pack_into("<H", optional, 68, 3)  # the console subsystem
    struct.pack_into("<QQQQ", optional, 72, 0x100000, 0x1000, 0x100000, 0x1000)
    struct.pack_into("<I", optional, 108, 16)  # data directories, the certificates' among them
    section = struct.pack("<8sIIIIIIHHI", b".text", 0x200, 0x1000, 0x200, 0x200, 0, 0, 0, 0,
                          0x60000020)
    headers = bytes(dos) + b"PE\0\0" + coff + bytes(optional) + section
    return headers + bytes(0x200 - len(headers)) + b"\xc3" + bytes(0x1FF)


def check():
    key = key_arguments()
    passphrase = env("RATECALC_GPG_PASSPHRASE_FILE")
    if passphrase and not env("RATECALC_GPG_KEY"):
        fail("RATECALC_GPG_PASSPHRASE_FILE is set, but no key: name it with RATECALC_GPG_KEY")
    if passphrase and not pathlib.Path(passphrase).is_file():
        fail("RATECALC_GPG_PASSPHRASE_FILE names no file: " + passphrase)
    # The signed Windows files differ from what anyone can rebuild, so they are proven only
    # through SHA256SUMS, which names them: unsigned, it proves nothing.
    if key and not env("RATECALC_GPG_KEY"):
        fail("%s names an Authenticode key, but RATECALC_GPG_KEY no OpenPGP key: SHA256SUMS "
             "names the signed Windows files, which no unsigned rebuild gives, and only once it "
             "is signed itself (SHA256SUMS.asc) can anyone prove them; name an OpenPGP key "
             "with RATECALC_GPG_KEY too"
             % ("RATECALC_SIGN_PKCS12" if "-pkcs12" in key else "RATECALC_SIGN_PKCS11_URI"))
    timestamp = env("RATECALC_SIGN_TIMESTAMP_URL")
    if timestamp and not re.match(r"https?://[^\s/]+", timestamp):
        fail("RATECALC_SIGN_TIMESTAMP_URL is not an http:// or https:// address: " + timestamp)
    if timestamp and "@" in urllib.parse.urlsplit(timestamp).netloc:
        fail("RATECALC_SIGN_TIMESTAMP_URL holds a user name or password, which osslsigncode's "
             "command line and messages would show: use a time-stamp server that needs none")
    openpgp = openpgp_key()
    # Each key signs a scratch file as it will sign the release: a key that cannot (a PIN or
    # password that is wrong, a secret that is not here, a passphrase not given, a timestamp
    # server that does not answer) stops the release before anything is built.
    with tempfile.TemporaryDirectory() as scratch:
        document = pathlib.Path(scratch) / "scratch.exe"
        document.write_bytes(scratch_program())
        if key:
            signed = document.with_suffix(".signed.exe")
            named = key[key.index("-key") + 1] if "-key" in key else key[1]
            result = subprocess.run(osslsigncode_command(key, document, signed),
                                    stdin=subprocess.DEVNULL, capture_output=True, text=True)
            if result.returncode != 0:
                fail("osslsigncode could not sign with %s: %s" % (
                    named, first_error(result.stderr + result.stdout)))
            why = unfit_certificate(signed.read_bytes())
            if why:
                fail("%s signs with a certificate that %s: Windows would not take its "
                     "signatures" % (named, why))
        if openpgp:
            signature = pathlib.Path(str(document) + ".asc")
            result = subprocess.run(gpg_sign_command(openpgp, document, signature),
                                    stdin=subprocess.DEVNULL, capture_output=True, text=True)
            if result.returncode != 0:
                fail(gpg_failure(openpgp, result.stderr))
            # Checked as apt and a user check it: by the public key alone.
            keyring = pathlib.Path(scratch) / "key.gpg"
            keyring.write_bytes(subprocess.run(GPG + ["--export", openpgp],
                                               stdin=subprocess.DEVNULL,
                                               capture_output=True).stdout)
            signer, why = openpgp_signer(keyring, openpgp, signature, document)
            if why:
                fail("gpg's signature with %s is not one a release can carry: %s"
                     % (openpgp, why))
            # Signed without a passphrase, a key that has one signed from gpg-agent's cache,
            # which forgets it before the release's own signatures, at the end of its build.
            kept = None if passphrase else protection(signer)
            if kept == "P":
                fail("RATECALC_GPG_KEY: key %s signs with a passphrase, which gpg-agent "
                     "remembers now but not for the length of a build: put it in a file and "
                     "name that with RATECALC_GPG_PASSPHRASE_FILE" % openpgp)
            if not passphrase and kept is None:
                fail("RATECALC_GPG_KEY: gpg-agent gave no KEYINFO for the key that signed (%s "
                     "of %s), so whether it has a passphrase is not known: name a file that "
                     "holds it with RATECALC_GPG_PASSPHRASE_FILE" % (signer, openpgp))


def authenticode(path):
    key = key_arguments()
    if key is None:
        return
    with tempfile.TemporaryDirectory(dir=path.parent) as scratch:
        signed = pathlib.Path(scratch) / path.name
        result = subprocess.run(osslsigncode_command(key, path, signed), stdin=subprocess.DEVNULL,
                                capture_output=True, text=True)
        if result.returncode != 0:
            fail("osslsigncode could not sign %s: %s" % (
                path.name, first_error(result.stderr + result.stdout)))
        # Signed, it is the same kind of file: a program stays a program in the archives.
        os.chmod(signed, path.stat().st_mode & 0o777)
        os.replace(signed, path)
    print("sign.py: %s signed (Authenticode)" % path.name)


def openpgp(path):
    key = openpgp_key()
    if key is None:
        return
    result = subprocess.run(gpg_sign_command(key, path, str(path) + ".asc"),
                            stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if result.returncode != 0:
        fail(gpg_failure(key, result.stderr) + " (%s)" % path.name)
    os.chmod(str(path) + ".asc", 0o644)
    print("sign.py: %s.asc written (OpenPGP)" % path.name)


def apt_release(path, inline, detached):
    """apt's Release signed as reprepro would, but with the release's own gpg settings (a
    passphrase from its file): reprepro's own signing asks a terminal for it."""
    key = openpgp_key()
    if key is None:
        fail("apt-release: RATECALC_GPG_KEY names no key")
    for output, how in ((inline, "--clearsign"), (detached, "--detach-sign")):
        if not output:
            continue
        result = subprocess.run(gpg_sign_command(key, path, output, how),
                                stdin=subprocess.DEVNULL, capture_output=True, text=True)
        if result.returncode != 0:
            fail(gpg_failure(key, result.stderr) + " (%s)" % pathlib.Path(output).name)


def authenticode_signer(data, suffix=""):
    """What a program or installer's own signature says: (the SHA-256 fingerprint of its
    signer's certificate, that certificate's subject, its timestamp or None), or None when it
    carries no signature."""
    with tempfile.TemporaryDirectory() as scratch:
        # A script is known by its name's ending; programs and installers by their bytes.
        path = pathlib.Path(scratch) / ("file" + suffix)
        path.write_bytes(data)
        # Asked to match a leaf hash that none has, osslsigncode names the signer's.
        output = subprocess.run(["osslsigncode", "verify", "-in", str(path),
                                 "-require-leaf-hash", "sha256:" + "0" * 64],
                                stdin=subprocess.DEVNULL, capture_output=True, text=True)
    text = output.stdout + output.stderr
    if "Signature Index: " not in text:
        return None
    fingerprint = re.search(r"Leaf hash value mismatch: ([0-9A-Fa-f]{64}) computed", text)
    subject = re.search(r"Signer #0:\s*Subject: (.*)", text)
    # osslsigncode 2.9's words, then 2.5's.
    timestamp = re.search(r"^\s*(?:Timestamp time|The signature is timestamped): (.*)$",
                          text, re.M)
    return (fingerprint.group(1).lower() if fingerprint else "unknown",
            subject.group(1).strip() if subject else "unknown",
            timestamp.group(1).strip() if timestamp else None)


def unfit_certificate(data):
    """Why the certificate that signed DATA cannot sign code now (not yet valid, expired, or
    not for code signing), or None."""
    signer = authenticode_signer(data, ".exe")
    with tempfile.TemporaryDirectory() as scratch:
        path, signature = pathlib.Path(scratch) / "signed.exe", pathlib.Path(scratch) / "sig.pem"
        path.write_bytes(data)
        subprocess.run(["osslsigncode", "extract-signature", "-pem", "-in", str(path), "-out",
                        str(signature)], stdin=subprocess.DEVNULL, capture_output=True)
        listed = subprocess.run(["openssl", "pkcs7", "-print_certs", "-in", str(signature)],
                                capture_output=True, text=True).stdout
    for pem in re.findall(r"-----BEGIN CERTIFICATE-----.*?-----END CERTIFICATE-----", listed,
                          re.S):
        facts = subprocess.run(["openssl", "x509", "-noout", "-fingerprint", "-sha256",
                                "-startdate", "-enddate", "-ext", "extendedKeyUsage,keyUsage"],
                               input=pem, capture_output=True, text=True).stdout
        fingerprint = re.search(r"Fingerprint=([0-9A-F:]+)", facts)
        if not signer or not fingerprint or \
                fingerprint.group(1).replace(":", "").lower() != signer[0]:
            continue
        now = subprocess.run(["openssl", "x509", "-noout", "-checkend", "0"], input=pem,
                             capture_output=True, text=True).returncode == 0
        if not now:
            return "expired (%s)" % re.search(r"notAfter=(.*)", facts).group(1)
        begins = re.search(r"notBefore=(.*)", facts).group(1)
        if time.time() < calendar.timegm(time.strptime(begins.replace("  ", " "),
                                                       "%b %d %H:%M:%S %Y GMT")):
            return "is not valid yet (from %s)" % begins
        # Each usage on its own, by its whole name: "Microsoft Individual Code Signing" is
        # not the code signing that Windows asks for.
        usages = re.search(r"Extended Key Usage:.*?\n\s*(.*)", facts)
        if not usages or "Code Signing" not in [u.strip() for u in usages.group(1).split(",")]:
            return "is not for code signing (no Code Signing in its extended key usage)"
        keys = re.search(r"X509v3 Key Usage:.*?\n\s*(.*)", facts)
        if keys and "Digital Signature" not in [u.strip() for u in keys.group(1).split(",")]:
            return "may not make signatures (no Digital Signature in its key usage)"
        return None
    return "is not in its own signature"


def keyring_fingerprints(keyring):
    """The primary fingerprints of the keys in a keyring file."""
    with tempfile.TemporaryDirectory() as home:
        listed = subprocess.run(["gpg", "--homedir", home, "--batch", "--show-keys",
                                 "--with-colons", str(keyring)], stdin=subprocess.DEVNULL,
                                capture_output=True, text=True)
    keys, primary = [], False
    for fields in (line.split(":") for line in listed.stdout.splitlines()):
        if fields[0] == "pub":
            primary = True
        elif fields[0] == "fpr" and primary:
            keys.append(fields[9])
            primary = False
    return keys


def summary(folder):
    lines = []
    signers = {}
    for zipped in folder.glob("ratecalc-*-win64.zip"):
        with zipfile.ZipFile(zipped) as archive:
            (exe,) = [n for n in archive.namelist() if n.endswith("/ratecalc.exe")]
            signers["ratecalc.exe (in %s)" % zipped.name] = authenticode_signer(archive.read(exe))
    for msi in folder.glob("ratecalc-*-x64.msi"):
        signers[msi.name] = authenticode_signer(msi.read_bytes())
    if any(signers.values()):
        unsigned = [name for name, signer in signers.items() if not signer]
        if unsigned:
            fail("%s unsigned beside signed files: not a release to publish"
                 % ", ".join(unsigned))
        certificates = {signer[:2] for signer in signers.values()}
        if len(certificates) != 1:
            fail("the Windows files are signed by different certificates: %s" % ", ".join(
                sorted("%s (%s)" % c for c in certificates)))
        ((fingerprint, subject),) = certificates
        stamps = sorted({signer[2] or "none" for signer in signers.values()})
        lines.append("Authenticode: %s; by the certificate %s, SHA-256 fingerprint %s; %s" % (
            ", ".join(signers), subject, fingerprint,
            "not timestamped" if stamps == ["none"] else "timestamped " + ", ".join(stamps)))
    asc, keyring = folder / "SHA256SUMS.asc", folder / "ratecalc-archive-keyring.gpg"
    if asc.is_file():
        keys = keyring_fingerprints(keyring) if keyring.is_file() else []
        if len(keys) != 1:
            fail("%s holds %s, not the one key that signed: not a release to publish"
                 % (keyring.name, ", ".join(keys) or "no key"))
        # apt's signatures too: made by the same command, they would fail the same way.
        apt = folder / "apt" / "dists" / "stable"
        for signature, document in [(asc, folder / "SHA256SUMS")] + (
                [(apt / "InRelease", None), (apt / "Release.gpg", apt / "Release")]
                if (apt / "InRelease").is_file() else []):
            _, why = openpgp_signer(keyring, keys[0], signature, document)
            if why:
                fail("%s: %s" % (signature.relative_to(folder), why))
        lines.append("OpenPGP: SHA256SUMS.asc, by the key with fingerprint %s, which %s holds"
                     % (keys[0], keyring.name))
    if (folder / "apt" / "dists" / "stable" / "InRelease").is_file():
        lines.append("apt repository: apt/, signed by the same key (InRelease, Release.gpg); "
                     "its public key is ratecalc-archive-keyring.gpg, here and in apt/")
    if not lines:
        lines.append("unsigned: no key was given, so no file claims a signature")
    for line in lines:
        print("release signatures: " + line)
    if asc.is_file():
        print("Publish this fingerprint where users find it apart from the download (your "
              "web site, the release notes): %s" % keys[0])


def main():
    verb = sys.argv[1] if len(sys.argv) > 1 else ""
    if verb == "check" and len(sys.argv) == 2:
        check()
    elif verb == "authenticode" and len(sys.argv) == 3:
        authenticode(pathlib.Path(sys.argv[2]))
    elif verb == "openpgp" and len(sys.argv) == 3:
        openpgp(pathlib.Path(sys.argv[2]))
    elif verb == "apt-release" and len(sys.argv) == 5:
        apt_release(*sys.argv[2:5])
    elif verb == "has-openpgp" and len(sys.argv) == 2:
        sys.exit(0 if env("RATECALC_GPG_KEY") else 1)
    elif verb == "summary" and len(sys.argv) == 3:
        summary(pathlib.Path(sys.argv[2]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
