#!/usr/bin/env python3
"""Keys named in part or wrongly stop a release at once, each with its own one-line message,
and leave no release folder (the earlier one moved aside, saying so): `make -j2 package` run with each configuration in a table, with the
throwaway keys of make_keys.sh in the environment (KEYS_ENV, as it prints them), after a
command of the case's own where it has one (a signature by hand). Then both
OpenPGP layouts sign, and gpgv accepts each: a key whose primary certifies only and whose
subkey signs, and a key whose primary signs; and so does a key with a passphrase, given in its
file, and a key whose GnuPG home's gpg.conf asks for SHA-1 and a second signer. Each signature
must be one, by the key, in SHA-512.

  refused_keys_test.py KEYS_ENV SCRATCH

Exit status 0 when every case holds; otherwise each failure is named."""

import os
import pathlib
import re
import shutil
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent.parent
SIGN = [sys.executable, str(ROOT / "packaging" / "sign.py")]


def tiny_deb(scratch):
    """A package to put in the apt repositories made here: any that reprepro takes."""
    tree = scratch / "tiny"
    (tree / "DEBIAN").mkdir(parents=True, exist_ok=True)
    (tree / "DEBIAN" / "control").write_text(
        "Package: ratecalc\nVersion: 1.0\nArchitecture: amd64\nSection: science\n"
        "Priority: optional\nMaintainer: test "
        "<test@example.org>\nDescription: a package to sign\n")
    subprocess.run(["dpkg-deb", "--root-owner-group", "-b", str(tree),
                    str(scratch / "ratecalc_1.0_amd64.deb")], check=True, capture_output=True)
    return scratch / "ratecalc_1.0_amd64.deb"


def keys_from(path):
    return dict(re.findall(r"^export (\w+)='([^']*)'$", pathlib.Path(path).read_text(), re.M))


def cases(keys, scratch):
    """(what, settings, the message that must stop the release[, a command to run first])."""
    wrong_password = scratch / "wrong-password"
    wrong_password.write_text("not the password\n")
    module, certs = keys["TEST_PKCS11_MODULE"], keys["TEST_SIGNER_CERT"]
    # Beside each Authenticode key that must get as far as signing: without it, the release
    # stops first for the want of an OpenPGP key.
    openpgp = {"RATECALC_GPG_KEY": keys["RATECALC_GPG_KEY"]}
    return [
        ("only a password file", {"RATECALC_SIGN_PASSWORD_FILE": keys["TEST_PKCS11_PIN_FILE"]},
         "RATECALC_SIGN_PASSWORD_FILE is set, but no key"),
        ("only a module and certificates",
         {"RATECALC_SIGN_PKCS11_MODULE": module, "RATECALC_SIGN_CERTS": certs},
         "RATECALC_SIGN_PKCS11_MODULE and RATECALC_SIGN_CERTS are set, but no key"),
        ("a URI with pin-value",
         {"RATECALC_SIGN_PKCS11_URI": keys["TEST_PKCS11_URI"] + ";pin-value=1234",
          "RATECALC_SIGN_PKCS11_MODULE": module, "RATECALC_SIGN_CERTS": certs},
         "RATECALC_SIGN_PKCS11_URI holds the PIN (pin-value)"),
        ("only a timestamp URL", {"RATECALC_SIGN_TIMESTAMP_URL": "http://127.0.0.1:9/"},
         "RATECALC_SIGN_TIMESTAMP_URL is set, but no key"),
        ("a PKCS#12 file that does not open with its password",
         {**openpgp, "RATECALC_SIGN_PKCS12": keys["RATECALC_SIGN_PKCS12"],
          "RATECALC_SIGN_PASSWORD_FILE": str(wrong_password)},
         "osslsigncode could not sign with %s: Failed to parse PKCS#12 file: %s (Wrong "
         "password?)" % ((keys["RATECALC_SIGN_PKCS12"],) * 2)),
        ("a GPG fingerprint that is not in the keyring",
         {"RATECALC_GPG_KEY": "0123456789ABCDEF0123456789ABCDEF01234567"},
         "RATECALC_GPG_KEY: no secret key 0123456789ABCDEF0123456789ABCDEF01234567"),
        ("a misspelt OpenPGP setting", {"RATECALC_GPG_KEYID": keys["RATECALC_GPG_KEY"]},
         "RATECALC_GPG_KEYID is not a setting sign.py knows (did you mean RATECALC_GPG_KEY?)"),
        ("an OpenPGP setting by another name", {"RATECALC_OPENPGP_KEY": keys["RATECALC_GPG_KEY"]},
         "RATECALC_OPENPGP_KEY is not a setting sign.py knows (did you mean RATECALC_GPG_KEY?)"),
        ("a PKCS#11 module beside a PKCS#12 file",
         {"RATECALC_SIGN_PKCS12": keys["RATECALC_SIGN_PKCS12"],
          "RATECALC_SIGN_PASSWORD_FILE": keys["RATECALC_SIGN_PASSWORD_FILE"],
          "RATECALC_SIGN_PKCS11_MODULE": module},
         "RATECALC_SIGN_PKCS11_MODULE is for a PKCS#11 key, and RATECALC_SIGN_PKCS12 names a "
         "PKCS#12 file; unset one"),
        ("a certificate chain beside a PKCS#12 file",
         {"RATECALC_SIGN_PKCS12": keys["RATECALC_SIGN_PKCS12"],
          "RATECALC_SIGN_PASSWORD_FILE": keys["RATECALC_SIGN_PASSWORD_FILE"],
          "RATECALC_SIGN_CERTS": certs},
         "RATECALC_SIGN_CERTS is for a PKCS#11 key, and RATECALC_SIGN_PKCS12 names a PKCS#12 "
         "file; unset one"),
        ("an OpenPGP key that certifies only",
         {"RATECALC_GPG_KEY": keys["TEST_GPG_CERTIFY_ONLY"]},
         "RATECALC_GPG_KEY: key %s has no usable signing key" % keys["TEST_GPG_CERTIFY_ONLY"]),
        ("an OpenPGP key whose signing subkey's secret is not here",
         {"RATECALC_GPG_KEY": keys["TEST_GPG_SUBKEY_ELSEWHERE"]},
         "gpg could not sign with %s: gpg: skipped \"%s\": Unusable secret key"
         % ((keys["TEST_GPG_SUBKEY_ELSEWHERE"],) * 2)),
        ("an OpenPGP key with a passphrase, not given",
         {"RATECALC_GPG_KEY": keys["TEST_GPG_WITH_PASSPHRASE"]},
         "gpg could not sign with %s: gpg: Sorry, we are in batchmode - can't get input (its "
         "passphrase goes in a file that RATECALC_GPG_PASSPHRASE_FILE names)"
         % keys["TEST_GPG_WITH_PASSPHRASE"]),
        # A publisher who has just signed something by hand: gpg-agent remembers the
        # passphrase now, and would have forgotten it by the end of the build.
        ("an OpenPGP key with a passphrase that gpg-agent remembers, not given",
         {"RATECALC_GPG_KEY": keys["TEST_GPG_WITH_PASSPHRASE"]},
         "RATECALC_GPG_KEY: key %s signs with a passphrase, which gpg-agent remembers now but "
         "not for the length of a build: put it in a file and name that with "
         "RATECALC_GPG_PASSPHRASE_FILE" % keys["TEST_GPG_WITH_PASSPHRASE"],
         ["gpg", "--batch", "--yes", "--pinentry-mode", "loopback", "--passphrase-file",
          keys["TEST_GPG_PASSPHRASE_FILE"], "--local-user", keys["TEST_GPG_WITH_PASSPHRASE"],
          "--detach-sign", "--output", str(wrong_password) + ".sig", str(wrong_password)]),
        ("an OpenPGP key with a passphrase, the wrong one given",
         {"RATECALC_GPG_KEY": keys["TEST_GPG_WITH_PASSPHRASE"],
          "RATECALC_GPG_PASSPHRASE_FILE": str(wrong_password)},
         "gpg could not sign with %s: gpg: signing failed: Bad passphrase (with the passphrase "
         "in %s)" % (keys["TEST_GPG_WITH_PASSPHRASE"], wrong_password)),
        ("a PKCS#11 token with a wrong PIN",
         {**openpgp, "RATECALC_SIGN_PKCS11_URI": keys["TEST_PKCS11_URI"],
          "RATECALC_SIGN_PKCS11_MODULE": module, "RATECALC_SIGN_CERTS": certs,
          "RATECALC_SIGN_PASSWORD_FILE": keys["TEST_PKCS11_WRONG_PIN_FILE"]},
         "osslsigncode could not sign with %s: Login failed" % keys["TEST_PKCS11_URI"]),
        ("a URI with pin-value in its query, after &",
         {"RATECALC_SIGN_PKCS11_URI": keys["TEST_PKCS11_URI"]
          + "?module-name=softhsm2&pin-value=1234",
          "RATECALC_SIGN_PKCS11_MODULE": module, "RATECALC_SIGN_CERTS": certs},
         "RATECALC_SIGN_PKCS11_URI holds the PIN (pin-value)"),
        ("a URI with pin-value spelt with an escape",
         {"RATECALC_SIGN_PKCS11_URI": keys["TEST_PKCS11_URI"] + ";pin%2Dvalue=1234",
          "RATECALC_SIGN_PKCS11_MODULE": module, "RATECALC_SIGN_CERTS": certs},
         "RATECALC_SIGN_PKCS11_URI holds the PIN (pin-value)"),
    ] + [
        # Certificates Windows would not take, each in a PKCS#12 file without a password.
        (what, {**openpgp, "RATECALC_SIGN_PKCS12": keys[name]},
         "%s signs with a certificate that %s" % (keys[name], why))
        for what, name, why in [
            ("an expired certificate", "TEST_SIGN_PKCS12_EXPIRED", "expired ("),
            ("a certificate not for code signing", "TEST_SIGN_PKCS12_NOT_CODE",
             "is not for code signing"),
            ("a certificate not valid yet", "TEST_SIGN_PKCS12_NOT_YET", "is not valid yet"),
            ("a certificate for Microsoft's individual code signing alone",
             "TEST_SIGN_PKCS12_MS_ONLY", "is not for code signing")]
    ] + [
        ("a timestamp server's password in its address",
         {**openpgp, "RATECALC_SIGN_PKCS12": keys["RATECALC_SIGN_PKCS12"],
          "RATECALC_SIGN_PASSWORD_FILE": keys["RATECALC_SIGN_PASSWORD_FILE"],
          "RATECALC_SIGN_TIMESTAMP_URL": "http://user:secret@127.0.0.1:9/"},
         "RATECALC_SIGN_TIMESTAMP_URL holds a user name or password"),
        ("a timestamp server that does not answer",
         {**openpgp, "RATECALC_SIGN_PKCS12": keys["RATECALC_SIGN_PKCS12"],
          "RATECALC_SIGN_PASSWORD_FILE": keys["RATECALC_SIGN_PASSWORD_FILE"],
          "RATECALC_SIGN_TIMESTAMP_URL": "http://127.0.0.1:9/"},
         "osslsigncode could not sign with %s: " % keys["RATECALC_SIGN_PKCS12"]),
        # The Windows files' signatures, which no rebuild has, proven by nothing signed.
        ("a PKCS#12 file without an OpenPGP key",
         {"RATECALC_SIGN_PKCS12": keys["RATECALC_SIGN_PKCS12"],
          "RATECALC_SIGN_PASSWORD_FILE": keys["RATECALC_SIGN_PASSWORD_FILE"]},
         "RATECALC_SIGN_PKCS12 names an Authenticode key, but RATECALC_GPG_KEY no OpenPGP key"),
        ("a PKCS#11 key without an OpenPGP key",
         {"RATECALC_SIGN_PKCS11_URI": keys["TEST_PKCS11_URI"],
          "RATECALC_SIGN_PKCS11_MODULE": module, "RATECALC_SIGN_CERTS": certs,
          "RATECALC_SIGN_PASSWORD_FILE": keys["TEST_PKCS11_PIN_FILE"]},
         "RATECALC_SIGN_PKCS11_URI names an Authenticode key, but RATECALC_GPG_KEY no OpenPGP "
         "key"),
        ("a misspelt variable beside a right one",
         {"RATECALC_GPG_KEY": keys["RATECALC_GPG_KEY"],
          "RATECALC_SIGN_PKCS11_URL": keys["TEST_PKCS11_URI"],
          "RATECALC_SIGN_PKCS11_MODULE": module, "RATECALC_SIGN_CERTS": certs},
         "RATECALC_SIGN_PKCS11_URL is not a setting sign.py knows (did you mean "
         "RATECALC_SIGN_PKCS11_URI?)"),
    ]


def one_strong_signature(keyring, key, signature, document=None):
    """None when gpgv finds SIGNATURE (over DOCUMENT, or clearsigned) one good signature by
    KEY's primary fingerprint, made with SHA-512 (OpenPGP's hash 10) as the release asks;
    otherwise why not."""
    checked = subprocess.run(["gpgv", "--status-fd", "1", "--keyring", str(keyring),
                              str(signature)] + ([str(document)] if document else []),
                             capture_output=True, text=True)
    status = [line.split()[1:] for line in checked.stdout.splitlines()
              if line.startswith("[GNUPG:] ")]
    valid = [fields for fields in status if fields[0] == "VALIDSIG"]
    if checked.returncode != 0 or [f[0] for f in status].count("NEWSIG") != 1 or \
            len(valid) != 1:
        return "gpgv: %s%s" % (checked.stderr, " ".join(f[0] for f in status))
    if valid[0][-1] != key or valid[0][8] != "10":
        return "signed by %s with OpenPGP hash %s, not by %s with SHA-512 (10)" % (
            valid[0][-1], valid[0][8], key)
    return None


def base_environment(keys):
    """This process's environment with no signing setting, and the keys' homes."""
    env = {k: v for k, v in os.environ.items() if not k.upper().startswith("RATECALC_")}
    env.update(GNUPGHOME=keys["GNUPGHOME"], SOFTHSM2_CONF=keys["SOFTHSM2_CONF"])
    return env


def main():
    keys, scratch = keys_from(sys.argv[1]), pathlib.Path(sys.argv[2])
    scratch.mkdir(parents=True, exist_ok=True)
    failures = []
    for what, settings, expected, *first in cases(keys, scratch):
        packages = scratch / ("release-" + re.sub(r"\W+", "-", what))
        # Yesterday's release, which must not stay where the new one goes.
        packages.mkdir()
        (packages / "SHA256SUMS").write_text("yesterday's\n")
        env = dict(base_environment(keys), **settings)
        # No passphrase the agent remembers from an earlier case.
        subprocess.run(["gpgconf", "--kill", "gpg-agent"], env=env, capture_output=True)
        for command in first:
            subprocess.run(command, env=env, check=True, capture_output=True)
        done = subprocess.run(["make", "-j2", "-C", str(ROOT), "--no-print-directory", "package",
                               "BUILD=" + str(scratch / "build"), "PACKAGES=" + str(packages),
                               "STAGE=" + str(scratch / "stage")],
                              env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True)
        said = [line for line in done.stderr.splitlines() if line.startswith("sign.py: ")]
        left = [p.name for p in scratch.iterdir() if p.name.startswith("release-")
                and not p.name.endswith(".previous")]
        aside = "make package: the earlier release is now %s.previous" % packages
        if done.returncode == 0 or len(said) != 1 or expected not in said[0]:
            failures.append("%s: exit %d, said %r, not %r" % (what, done.returncode, said,
                                                             expected))
        elif left or (scratch / "build").exists():
            failures.append("%s: left %s behind" % (what, left or ["a build tree"]))
        elif aside not in done.stdout or not (scratch / (packages.name + ".previous") /
                                              "SHA256SUMS").is_file():
            failures.append("%s: the earlier release was not moved aside, saying so" % what)
        else:
            print("ok: %s stops the release: %s" % (what, said[0]))
    # Both exports of a PKCS#12 file open: OpenSSL 3's own, and the legacy one (the release
    # is signed through that).
    for what, pkcs12 in [("OpenSSL 3's", keys["TEST_SIGN_PKCS12_MODERN"]),
                         ("the legacy", keys["RATECALC_SIGN_PKCS12"])]:
        env = dict(base_environment(keys), RATECALC_SIGN_PKCS12=pkcs12,
                   RATECALC_SIGN_PASSWORD_FILE=keys["RATECALC_SIGN_PASSWORD_FILE"],
                   RATECALC_GPG_KEY=keys["RATECALC_GPG_KEY"])
        checked = subprocess.run(SIGN + ["check"], env=env, capture_output=True, text=True)
        if checked.returncode != 0:
            failures.append("a PKCS#12 file in %s algorithms: %s" % (what, checked.stderr))
        else:
            print("ok: a PKCS#12 file in %s algorithms opens" % what)
    # Both layouts of an OpenPGP key sign, and gpgv takes the signature. The publisher's
    # gpg.conf, which gpg would read, has no say in what signs nor in how.
    document = scratch / "SHA256SUMS"
    document.write_text("0" * 64 + "  ratecalc.txt\n")
    conf = pathlib.Path(keys["GNUPGHOME"]) / "gpg.conf"
    for what, key, more, options in [
            ("a signing subkey", keys["RATECALC_GPG_KEY"], {}, ""),
            ("a primary that signs", keys["TEST_GPG_PRIMARY_SIGNS"], {}, ""),
            ("a passphrase in its file", keys["TEST_GPG_WITH_PASSPHRASE"],
             {"RATECALC_GPG_PASSPHRASE_FILE": keys["TEST_GPG_PASSPHRASE_FILE"]}, ""),
            ("a gpg.conf that asks for SHA-1, a second signer and armour",
             keys["RATECALC_GPG_KEY"], {},
             "digest-algo SHA1\nlocal-user %s\narmor\n" % keys["TEST_GPG_PRIMARY_SIGNS"])]:
        if options:
            conf.write_text(options)
        else:
            conf.unlink(missing_ok=True)
        env = dict(base_environment(keys), RATECALC_GPG_KEY=key, **more)
        subprocess.run(["gpgconf", "--kill", "gpg-agent"], env=env, capture_output=True)
        if subprocess.run(SIGN + ["check"], env=env, capture_output=True).returncode != 0:
            failures.append("a key with %s: sign.py check refused it" % what)
        keyring = scratch / "keyring.gpg"
        keyring.write_bytes(subprocess.run(["gpg", "--no-options", "--batch", "--export", key],
                                           env=env, check=True, capture_output=True).stdout)
        signed = subprocess.run(SIGN + ["openpgp", str(document)], env=env,
                                capture_output=True, text=True)
        verified = one_strong_signature(keyring, key, str(document) + ".asc", document)
        if signed.returncode != 0 or verified:
            failures.append("a key with %s: %s%s" % (what, signed.stderr, verified or ""))
        else:
            print("ok: a key with %s signs, and gpgv accepts it" % what)
        # The apt repository too, signed through reprepro's hook, with nothing the agent
        # remembers from the signing above.
        subprocess.run(["gpgconf", "--kill", "gpg-agent"], env=env, capture_output=True)
        repository = scratch / ("apt-" + re.sub(r"\W+", "-", what))
        for folder in (repository, pathlib.Path(str(repository) + "-state")):
            shutil.rmtree(folder, ignore_errors=True)
        made = subprocess.run([sys.executable, str(ROOT / "packaging" / "apt_repository.py"),
                               str(repository), str(repository) + "-state"]
                              + [str(tiny_deb(scratch))], env=env, capture_output=True,
                              text=True)
        release = repository / "dists" / "stable"
        inline = one_strong_signature(keyring, key, release / "InRelease") or \
            one_strong_signature(keyring, key, release / "Release.gpg", release / "Release")
        # apt reads a keyring named .gpg as OpenPGP's binary form only.
        published = repository / "ratecalc-archive-keyring.gpg"
        if not inline and (not published.is_file() or
                           published.read_bytes() != keyring.read_bytes()):
            inline = "its keyring is not the key in OpenPGP's binary form"
        if made.returncode != 0 or inline:
            failures.append("a key with %s: its apt repository: %s%s" % (
                what, made.stderr, inline or ""))
        else:
            print("ok: a key with %s signs the apt repository, and gpgv accepts it" % what)
    conf.unlink(missing_ok=True)
    for failure in failures:
        print("FAILED: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
