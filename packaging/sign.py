#!/usr/bin/env python3
"""Signs release files with the publisher's keys, when the environment names them, and does
nothing otherwise: a release built without keys claims no signature.

  sign.py authenticode FILE   FILE (a Windows program or installer) signed in place with
                              osslsigncode, with the key that one of these names:
                                RATECALC_SIGN_PKCS12: a PKCS#12 file, its password (if any) in
                                  the file that RATECALC_SIGN_PASSWORD_FILE names;
                                RATECALC_SIGN_PKCS11_URI: a PKCS#11 key, in the token that
                                  RATECALC_SIGN_PKCS11_MODULE drives, with its certificates in
                                  the PEM file RATECALC_SIGN_CERTS and the token's PIN (if the
                                  URI has none) in RATECALC_SIGN_PASSWORD_FILE.
                              Timestamped by RATECALC_SIGN_TIMESTAMP_URL, when that is set.
  sign.py openpgp FILE        FILE.asc: an armoured detached signature by the key whose
                              fingerprint is RATECALC_GPG_KEY, from GNUPGHOME.
  sign.py has-openpgp         succeeds when RATECALC_GPG_KEY is set.

Secrets never appear on a command line, where other users could read them: passwords and PINs
go to osslsigncode as files."""

import os
import pathlib
import subprocess
import sys
import tempfile


def env(name):
    return os.environ.get(name, "")


def fail(message):
    sys.exit("sign.py: " + message)


def key_arguments():
    """osslsigncode's arguments for the key the environment names, or None for no key."""
    pkcs12, pkcs11 = env("RATECALC_SIGN_PKCS12"), env("RATECALC_SIGN_PKCS11_URI")
    password = env("RATECALC_SIGN_PASSWORD_FILE")
    if pkcs12 and pkcs11:
        fail("RATECALC_SIGN_PKCS12 and RATECALC_SIGN_PKCS11_URI are both set; name one key")
    if password and not pathlib.Path(password).is_file():
        fail("RATECALC_SIGN_PASSWORD_FILE names no file: " + password)
    readpass = ["-readpass", password] if password else []
    if pkcs12:
        if not pathlib.Path(pkcs12).is_file():
            fail("RATECALC_SIGN_PKCS12 names no file: " + pkcs12)
        return ["-pkcs12", pkcs12] + readpass
    if pkcs11:
        module, certs = env("RATECALC_SIGN_PKCS11_MODULE"), env("RATECALC_SIGN_CERTS")
        if not module or not certs:
            fail("a PKCS#11 key needs RATECALC_SIGN_PKCS11_MODULE and RATECALC_SIGN_CERTS")
        return ["-pkcs11module", module, "-certs", certs, "-key", pkcs11] + readpass
    return None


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
            fail("osslsigncode could not sign %s:\n%s%s" % (path, result.stdout, result.stderr))
        os.chmod(signed, 0o644)
        os.replace(signed, path)
    print("sign.py: %s signed (Authenticode)" % path.name)


def openpgp(path):
    key = env("RATECALC_GPG_KEY")
    if not key:
        return
    # The trailing ! takes that very key, not whichever of its subkeys gpg would prefer.
    subprocess.run(["gpg", "--batch", "--yes", "--local-user", key + "!", "--armor",
                    "--detach-sign", "--output", str(path) + ".asc", str(path)],
                   stdin=subprocess.DEVNULL, check=True)
    os.chmod(str(path) + ".asc", 0o644)
    print("sign.py: %s.asc written (OpenPGP)" % path.name)


def main():
    verb = sys.argv[1] if len(sys.argv) > 1 else ""
    if verb == "authenticode" and len(sys.argv) == 3:
        authenticode(pathlib.Path(sys.argv[2]))
    elif verb == "openpgp" and len(sys.argv) == 3:
        openpgp(pathlib.Path(sys.argv[2]))
    elif verb == "has-openpgp" and len(sys.argv) == 2:
        sys.exit(0 if env("RATECALC_GPG_KEY") else 1)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
