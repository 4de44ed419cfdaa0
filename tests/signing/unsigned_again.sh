#!/usr/bin/env bash
# A signature adds to ratecalc.exe and changes nothing else: the unsigned program from the
# release's zip, signed with throwaway keys through each route a publisher may use (a PKCS#12
# file, and a PKCS#11 token in SoftHSM2 with its PIN in a file), verifies, and with the
# signature removed again (osslsigncode remove-signature) is the unsigned program byte for byte.
# So a signed release is the reproducible unsigned one plus signatures, which anyone can check.
# Usage: unsigned_again.sh RELEASE_DIR   (an unsigned release)
set -euo pipefail
release=$(realpath "$1")
here=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d /tmp/ratecalc-unsigned.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
failures=0

eval "$(bash "$here/tests/signing/make_keys.sh" "$scratch/keys")"
python3 -m zipfile -e "$(ls "$release"/ratecalc-*-win64.zip)" "$scratch/zip"
unsigned=$(ls "$scratch"/zip/*/ratecalc.exe)
if osslsigncode extract-signature -in "$unsigned" -out "$scratch/none" >/dev/null 2>&1; then
  echo "FAILED: $unsigned is signed already; this needs an unsigned release"
  exit 1
fi

for route in pkcs12 pkcs11; do
  exe=$scratch/$route.exe
  cp "$unsigned" "$exe"
  if [ "$route" = pkcs12 ]; then
    python3 "$here/packaging/sign.py" authenticode "$exe" >/dev/null
  else
    env -u RATECALC_SIGN_PKCS12 RATECALC_SIGN_PKCS11_URI="pkcs11:token=ratecalc;object=signer" \
      RATECALC_SIGN_PKCS11_MODULE="$TEST_PKCS11_MODULE" RATECALC_SIGN_CERTS="$TEST_SIGNER_CERT" \
      RATECALC_SIGN_PASSWORD_FILE="$TEST_PKCS11_PIN_FILE" \
      python3 "$here/packaging/sign.py" authenticode "$exe" >/dev/null
  fi
  if osslsigncode verify -CAfile "$TEST_CA" -in "$exe" 2>&1 | grep -q "^Signature verification: ok"; then
    echo "ok: ratecalc.exe signed through $route verifies"
  else
    echo "FAILED: ratecalc.exe signed through $route does not verify"
    failures=$((failures + 1))
  fi
  osslsigncode remove-signature -in "$exe" -out "$scratch/$route-removed.exe" >/dev/null
  if cmp "$unsigned" "$scratch/$route-removed.exe"; then
    echo "ok: signed through $route, with the signature removed, it is the unsigned ratecalc.exe"
  else
    echo "FAILED: signed through $route, with the signature removed, it differs from the unsigned"
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ]
