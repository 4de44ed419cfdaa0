#!/usr/bin/env python3
"""Signs release files with the publisher's keys, when the environment names them, and does
nothing otherwise: a release built without keys claims no signature. A key named in part, or
named wrongly, stops the release before anything is written: never half a signed release.

  sign.py check               checks the keys the environment names, before a release: exit
                              status 0 with none named, or with every one complete and usable;
                              otherwise one line that says what is missing or wrong.
  sign.py authenticode FILE   FILE (a Windows program or installer) signed in place with
                              osslsigncode, with the key that one of these names:
                                RATECALC_SIGN_PKCS12: a PKCS#12 file, its password (if any) in
                                  the file that RATECALC_SIGN_PASSWORD_FILE names;
                                RATECALC_SIGN_PKCS11_URI: a PKCS#11 key, in the token that
                                  RATECALC_SIGN_PKCS11_MODULE drives, with its certificates in
                                  the PEM file RATECALC_SIGN_CERTS and the token's PIN in
                                  RATECALC_SIGN_PASSWORD_FILE (or the URI's pin-source=file:).
                              Timestamped by RATECALC_SIGN_TIMESTAMP_URL, when that is set.
  sign.py openpgp FILE        FILE.asc: an armoured detached signature by the key whose
                              fingerprint is RATECALC_GPG_KEY (its signing subkey, if it has
                              one), from GNUPGHOME.
  sign.py has-openpgp         succeeds when RATECALC_GPG_KEY is set.
  sign.py summary DIR         says what the release in DIR is signed with, read from its files.

Secrets never appear on a command line, where other users could read them: passwords and PINs
go to osslsigncode as files, and a PIN written into the PKCS#11 URI is refused."""

import difflib
import os
import pathlib
import re
import subprocess
import sys
import tempfile
import zipfile

AUTHENTICODE = ["RATECALC_SIGN_PKCS12", "RATECALC_SIGN_PKCS11_URI", "RATECALC_SIGN_PKCS11_MODULE",
                "RATECALC_SIGN_CERTS", "RATECALC_SIGN_PASSWORD_FILE",
                "RATECALC_SIGN_TIMESTAMP_URL"]
OPENPGP = ["RATECALC_GPG_KEY"]


def env(name):
    return os.environ.get(name, "")


def fail(message):
    sys.exit("sign.py: " + message)


def last_line(text):
    lines = [line for line in text.splitlines() if line.strip()]
    return lines[-1].strip() if lines else "no message"


def unknown_names():
    """Variables that look like signing settings and are none: a misspelt one would otherwise
    be passed over in silence, and the release go out with less signed than was asked."""
    for name in sorted(os.environ):
        if re.match(r"RATECALC_\w*(SIGN|GPG|PGP|KEY|CERT|PKCS|PASS|PIN|TIMESTAMP)", name, re.I) \
                and name not in AUTHENTICODE + OPENPGP:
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
    if re.search(r"[;?]pin-value=", pkcs11) or pkcs11.startswith("pkcs11:pin-value="):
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
    listing = subprocess.run(["gpg", "--batch", "--with-colons", "--list-secret-keys", key],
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


def check():
    key = key_arguments()
    if key and key[0] == "-pkcs12":
        opened = False
        password = env("RATECALC_SIGN_PASSWORD_FILE")
        # OpenSSL 3 opens older PKCS#12 files (RC2, 3DES) only with its legacy provider.
        for legacy in ([], ["-legacy"]):
            result = subprocess.run(
                ["openssl", "pkcs12", "-in", key[1], "-noout", "-passin",
                 "file:" + password if password else "pass:"] + legacy,
                stdin=subprocess.DEVNULL, capture_output=True)
            opened = opened or result.returncode == 0
        if not opened:
            fail("RATECALC_SIGN_PKCS12: %s does not open with %s" % (
                key[1], "the password in " + password if password else "no password "
                "(name its password file with RATECALC_SIGN_PASSWORD_FILE)"))
    timestamp = env("RATECALC_SIGN_TIMESTAMP_URL")
    if timestamp and not re.match(r"https?://[^\s/]+", timestamp):
        fail("RATECALC_SIGN_TIMESTAMP_URL is not an http:// or https:// address: " + timestamp)
    openpgp_key()


def authenticode(path):
    key = key_arguments()
    if key is None:
        return
    timestamp = env("RATECALC_SIGN_TIMESTAMP_URL")
    with tempfile.TemporaryDirectory(dir=path.parent) as scratch:
        signed = pathlib.Path(scratch) / path.name
        # An installer's signature also covers its streams' metadata (MsiDigitalSignatureEx).
        command = (["osslsigncode", "sign"] + key + ["-h", "sha256", "-n", "ratecalc"]
                   + (["-add-msi-dse"] if path.suffix == ".msi" else [])
                   + (["-ts", timestamp] if timestamp else [])
                   + ["-in", str(path), "-out", str(signed)])
        result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True,
                                text=True)
        if result.returncode != 0:
            fail("osslsigncode could not sign %s: %s" % (
                path.name, last_line(result.stderr + result.stdout)))
        # Signed, it is the same kind of file: a program stays a program in the archives.
        os.chmod(signed, path.stat().st_mode & 0o777)
        os.replace(signed, path)
    print("sign.py: %s signed (Authenticode)" % path.name)


def openpgp(path):
    key = openpgp_key()
    if key is None:
        return
    # The key by its fingerprint, without "!": gpg signs with its signing subkey where it has
    # one, as a key whose primary certifies only and stays offline does.
    result = subprocess.run(["gpg", "--batch", "--yes", "--local-user", key, "--armor",
                             "--detach-sign", "--output", str(path) + ".asc", str(path)],
                            stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if result.returncode != 0:
        fail("gpg could not sign %s with %s: %s" % (path.name, key, last_line(result.stderr)))
    os.chmod(str(path) + ".asc", 0o644)
    print("sign.py: %s.asc written (OpenPGP)" % path.name)


def has_authenticode(data):
    """Whether osslsigncode finds a signature in a program or installer's bytes."""
    with tempfile.TemporaryDirectory() as scratch:
        path = pathlib.Path(scratch) / "file"
        path.write_bytes(data)
        return subprocess.run(["osslsigncode", "extract-signature", "-in", str(path), "-out",
                               str(path) + ".sig"], stdin=subprocess.DEVNULL,
                              capture_output=True).returncode == 0


def summary(folder):
    lines = []
    signed = {}
    for zipped in folder.glob("ratecalc-*-win64.zip"):
        with zipfile.ZipFile(zipped) as archive:
            (exe,) = [n for n in archive.namelist() if n.endswith("/ratecalc.exe")]
            signed["ratecalc.exe (in %s)" % zipped.name] = has_authenticode(archive.read(exe))
    for msi in folder.glob("ratecalc-*-x64.msi"):
        signed[msi.name] = has_authenticode(msi.read_bytes())
    if any(signed.values()):
        timestamp = env("RATECALC_SIGN_TIMESTAMP_URL")
        lines.append("Authenticode: %s; %s" % (
            ", ".join(name for name, yes in signed.items() if yes),
            "timestamped by " + timestamp if timestamp else "not timestamped"))
        unsigned = [name for name, yes in signed.items() if not yes]
        if unsigned:
            fail("%s unsigned beside signed files: not a release to publish"
                 % ", ".join(unsigned))
    asc = folder / "SHA256SUMS.asc"
    if asc.is_file():
        lines.append("OpenPGP: SHA256SUMS.asc, by the key with fingerprint %s" % openpgp_key())
    if (folder / "apt" / "dists" / "stable" / "InRelease").is_file():
        lines.append("apt repository: apt/, signed by the same key (InRelease, Release.gpg); "
                     "its public key is ratecalc-archive-keyring.gpg, here and in apt/")
    if not lines:
        lines.append("unsigned: no key was given, so no file claims a signature")
    for line in lines:
        print("release signatures: " + line)


def main():
    verb = sys.argv[1] if len(sys.argv) > 1 else ""
    if verb == "check" and len(sys.argv) == 2:
        check()
    elif verb == "authenticode" and len(sys.argv) == 3:
        authenticode(pathlib.Path(sys.argv[2]))
    elif verb == "openpgp" and len(sys.argv) == 3:
        openpgp(pathlib.Path(sys.argv[2]))
    elif verb == "has-openpgp" and len(sys.argv) == 2:
        sys.exit(0 if env("RATECALC_GPG_KEY") else 1)
    elif verb == "summary" and len(sys.argv) == 3:
        summary(pathlib.Path(sys.argv[2]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
