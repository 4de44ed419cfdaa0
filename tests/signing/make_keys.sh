#!/usr/bin/env bash
# Makes throwaway signing keys in DIR, as a publisher would hold real ones, and prints the
# environment that hands them to `make package`: a certificate authority and a code-signing
# certificate issued by it, as a PKCS#12 file with a password in a file of its own (in the
# legacy algorithms that older tools export, and in OpenSSL 3's own); a
# time-stamp authority's certificate; the same signing key in a SoftHSM2 token, for the PKCS#11
# route, its PIN in a file; and OpenPGP keys in a GNUPGHOME of their own, one with a signing
# subkey (RATECALC_GPG_KEY), one whose primary signs, one that cannot sign, one whose signing
# subkey's secret is elsewhere, and one with a passphrase.
# Usage: eval "$(make_keys.sh DIR)"
set -euo pipefail
dir=$(mkdir -p "$1" && cd "$1" && pwd)
cd "$dir"
quiet() { "$@" >/dev/null 2>&1 || { echo "make_keys: $* failed" >&2; "$@" >&2; exit 1; }; }

# The authority.
quiet openssl req -x509 -newkey rsa:3072 -nodes -keyout ca.key -out ca.pem -days 30 \
  -subj "/CN=ratecalc throwaway test CA" -addext basicConstraints=critical,CA:TRUE \
  -addext keyUsage=critical,keyCertSign,cRLSign
# issue NAME SUBJECT USAGE: NAME.key and NAME.pem, a certificate from the authority for USAGE.
issue() {
  quiet openssl req -newkey rsa:3072 -nodes -keyout "$1.key" -out "$1.csr" -subj "$2"
  printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature" \
    "extendedKeyUsage=$3" >"$1.ext"
  quiet openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial \
    -out "$1.pem" -days 30 -extfile "$1.ext"
}
# Authenticode wants the code-signing usage; a time-stamp authority (tsa_server.py serves
# it) a critical time-stamping one.
issue signer "/CN=ratecalc test publisher/O=the ratecalc authors" codeSigning
issue tsa "/CN=ratecalc test time-stamp authority" critical,timeStamping
printf 'a throwaway password\n' >password
# The password file's line end is not part of the password.
quiet openssl pkcs12 -export -inkey signer.key -in signer.pem -certfile ca.pem \
  -passout "pass:a throwaway password" -out signer.p12
# The same, as older Windows tools and many authorities still export it (RC2 and 3DES, which
# OpenSSL 3 opens only with its legacy provider): the release is signed through this one.
quiet openssl pkcs12 -export -legacy -inkey signer.key -in signer.pem -certfile ca.pem \
  -passout "pass:a throwaway password" -out signer-legacy.p12

# Certificates Windows would not take, each in a PKCS#12 file without a password: one that
# has expired, and one that is not for code signing.
quiet faketime -f -40d openssl req -x509 -newkey rsa:2048 -nodes -keyout expired.key \
  -out expired.pem -days 30 -subj "/CN=ratecalc test, expired" \
  -addext extendedKeyUsage=codeSigning
quiet openssl pkcs12 -export -inkey expired.key -in expired.pem -out expired.p12 -passout pass:
quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout not-code.key -out not-code.pem \
  -days 30 -subj "/CN=ratecalc test, not for code" -addext extendedKeyUsage=serverAuth
quiet openssl pkcs12 -export -inkey not-code.key -in not-code.pem -out not-code.p12 -passout pass:
# ...one valid from next week, and one for Microsoft's individual code signing alone.
quiet faketime -f +7d openssl req -x509 -newkey rsa:2048 -nodes -keyout not-yet.key \
  -out not-yet.pem -days 30 -subj "/CN=ratecalc test, not yet" \
  -addext extendedKeyUsage=codeSigning
quiet openssl pkcs12 -export -inkey not-yet.key -in not-yet.pem -out not-yet.p12 -passout pass:
quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout ms-only.key -out ms-only.pem -days 30 \
  -subj "/CN=ratecalc test, Microsoft's usage only" -addext extendedKeyUsage=msCodeInd
quiet openssl pkcs12 -export -inkey ms-only.key -in ms-only.pem -out ms-only.p12 -passout pass:

# The same key in a software token, as it would sit in a hardware one.
mkdir tokens
printf 'directories.tokendir = %s/tokens\nobjectstore.backend = file\n' "$dir" >softhsm2.conf
export SOFTHSM2_CONF=$dir/softhsm2.conf
quiet softhsm2-util --init-token --free --label ratecalc --pin 1234 --so-pin 123456
openssl pkcs8 -topk8 -nocrypt -in signer.key -out signer.p8
quiet softhsm2-util --import signer.p8 --token ratecalc --label signer --id 01 --pin 1234

# OpenPGP keys that sign without asking, in the usual layout: a primary key that only
# certifies (a publisher keeps it offline) with a subkey that signs. And one whose primary
# signs itself, the other layout a publisher may have.
mkdir -m 700 gnupg
export GNUPGHOME=$dir/gnupg
# fingerprint_of UID: the primary key's fingerprint.
fingerprint_of() {
  gpg --batch --with-colons --list-secret-keys "$1" 2>/dev/null | awk -F: '$1 == "fpr" {print $10; exit}'
}
quiet gpg --batch --pinentry-mode loopback --passphrase '' --quick-generate-key \
  "ratecalc test archive <ratecalc@example.org>" rsa3072 cert 30d
fingerprint=$(fingerprint_of "ratecalc test archive <ratecalc@example.org>")
quiet gpg --batch --pinentry-mode loopback --passphrase '' --quick-add-key "$fingerprint" \
  rsa3072 sign 30d
quiet gpg --batch --pinentry-mode loopback --passphrase '' --quick-generate-key \
  "ratecalc test archive, primary signs <primary@example.org>" rsa3072 sign 30d
primary_signs=$(fingerprint_of "ratecalc test archive, primary signs <primary@example.org>")
# And one that cannot sign at all: a primary that certifies only, with no subkey.
quiet gpg --batch --pinentry-mode loopback --passphrase '' --quick-generate-key \
  "ratecalc test, certify only <certify@example.org>" ed25519 cert 30d
certify_only=$(fingerprint_of "ratecalc test, certify only <certify@example.org>")
# One whose signing subkey's secret is not here (gpg lists it as ssb#), as on a machine that
# holds only the primary; and one that signs only with its passphrase, kept in a file.
quiet gpg --batch --pinentry-mode loopback --passphrase '' --quick-generate-key \
  "ratecalc test, subkey elsewhere <elsewhere@example.org>" ed25519 cert 30d
subkey_elsewhere=$(fingerprint_of "ratecalc test, subkey elsewhere <elsewhere@example.org>")
quiet gpg --batch --pinentry-mode loopback --passphrase '' --quick-add-key "$subkey_elsewhere" \
  ed25519 sign 30d
subkey=$(gpg --batch --with-colons --list-secret-keys "$subkey_elsewhere" |
  awk -F: '$1 == "fpr" { n++ } $1 == "fpr" && n == 2 { print $10 }')
quiet gpg --batch --yes --delete-secret-keys "$subkey!"
printf 'correct horse battery staple\n' >gpg-passphrase
quiet gpg --batch --pinentry-mode loopback --passphrase-file gpg-passphrase \
  --quick-generate-key "ratecalc test, with a passphrase <passphrase@example.org>" ed25519 sign 30d
with_passphrase=$(fingerprint_of "ratecalc test, with a passphrase <passphrase@example.org>")
printf '1234\n' >pin
printf '4321\n' >wrong-pin

cat <<EOF
export RATECALC_SIGN_PKCS12='$dir/signer-legacy.p12'
export TEST_SIGN_PKCS12_MODERN='$dir/signer.p12'
export RATECALC_SIGN_PASSWORD_FILE='$dir/password'
export RATECALC_GPG_KEY='$fingerprint'
export GNUPGHOME='$dir/gnupg'
export SOFTHSM2_CONF='$dir/softhsm2.conf'
export TEST_CA='$dir/ca.pem'
export TEST_CA_KEY='$dir/ca.key'
export TEST_SIGNER_CERT='$dir/signer.pem'
export TEST_TSA_KEY='$dir/tsa.key'
export TEST_TSA_CERT='$dir/tsa.pem'
export TEST_GPG_PRIMARY_SIGNS='$primary_signs'
export TEST_GPG_CERTIFY_ONLY='$certify_only'
export TEST_PKCS11_URI='pkcs11:token=ratecalc;object=signer;type=private'
export TEST_PKCS11_PIN_FILE='$dir/pin'
export TEST_PKCS11_WRONG_PIN_FILE='$dir/wrong-pin'
export TEST_SIGN_PKCS12_EXPIRED='$dir/expired.p12'
export TEST_SIGN_PKCS12_NOT_CODE='$dir/not-code.p12'
export TEST_SIGN_PKCS12_NOT_YET='$dir/not-yet.p12'
export TEST_SIGN_PKCS12_MS_ONLY='$dir/ms-only.p12'
export TEST_GPG_SUBKEY_ELSEWHERE='$subkey_elsewhere'
export TEST_GPG_WITH_PASSPHRASE='$with_passphrase'
export TEST_GPG_PASSPHRASE_FILE='$dir/gpg-passphrase'
export TEST_PKCS11_MODULE='/usr/lib/softhsm/libsofthsm2.so'
EOF
