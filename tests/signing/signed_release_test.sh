#!/usr/bin/env bash
# The release as a publisher with keys makes it, checked as its users check it: throwaway keys
# (make_keys.sh) sign a release built into BUILD-signed-packages, timestamped by a throwaway
# time-stamp authority (tsa_server.py). Then every signature verifies, ratecalc.exe in the zip
# and in the installer and the installer itself against the throwaway authority, with their
# timestamps (osslsigncode verify), SHA256SUMS.asc against the key (gpgv), and one
# byte changed in each signed file fails its check; the signed installer installs and plays
# under Wine (msi_test.py); and the apt repository serves a fresh Debian root
# (apt_repository_test.sh). The OpenPGP key is in the usual layout, a primary that certifies
# only with a subkey that signs. Before all that, keys named in part or wrongly must stop the
# release (refused_keys_test.py). The PKCS#11 route is unsigned_again.sh's.
# Usage: signed_release_test.sh BUILD   (as root, for the apt repository's root)
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d /tmp/ratecalc-signed.XXXXXX)
trap 'kill "$authority" 2>/dev/null || true; rm -rf "$scratch"' EXIT
failures=0
check() {
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

bash "$here/tests/signing/make_keys.sh" "$scratch/keys" >"$scratch/keys.env"
eval "$(cat "$scratch/keys.env")"
check "each key named in part or wrongly stops the release at once, leaving nothing" \
  python3 "$here/tests/signing/refused_keys_test.py" "$scratch/keys.env" "$scratch/refused"
# Signatures timestamped by a time-stamp authority of the test's own.
python3 "$here/tests/signing/tsa_server.py" "$TEST_TSA_KEY" "$TEST_TSA_CERT" "$TEST_CA" \
  >"$scratch/tsa.url" &
authority=$!
for _ in $(seq 100); do [ -s "$scratch/tsa.url" ] && break; sleep 0.1; done
RATECALC_SIGN_TIMESTAMP_URL=$(head -1 "$scratch/tsa.url")
export RATECALC_SIGN_TIMESTAMP_URL
signed=$build-signed-packages
echo "== the release, signed with throwaway keys, into $signed"
make -C "$here" --no-print-directory package BUILD="$build" PACKAGES="$signed" STAGE="$build-signed-stage" \
  >"$scratch/package.log" 2>&1 || { tail -30 "$scratch/package.log"; exit 1; }
grep '^sign.py\|^release signatures' "$scratch/package.log"
# What it says is read from the files: the certificate's fingerprint, the timestamps, and the
# key's fingerprint, which it asks the publisher to publish.
certificate=$(openssl x509 -in "$TEST_SIGNER_CERT" -noout -fingerprint -sha256 | cut -d= -f2 |
  tr -d : | tr A-F a-f)
says_what_it_signed() {
  grep -qx "release signatures: Authenticode: ratecalc.exe (in ratecalc-[0-9.]*-win64.zip), ratecalc-[0-9.]*-x64.msi; by the certificate /CN=ratecalc test publisher/O=the ratecalc authors, SHA-256 fingerprint $certificate; timestamped [A-Z][a-z][a-z] .* GMT" "$scratch/package.log" &&
    grep -qx "release signatures: OpenPGP: SHA256SUMS.asc, by the key with fingerprint $RATECALC_GPG_KEY, which ratecalc-archive-keyring.gpg holds" "$scratch/package.log" &&
    [ "$(tail -1 "$scratch/package.log")" = "Publish this fingerprint where users find it apart from the download (your web site, the release notes): $RATECALC_GPG_KEY" ]
}
check "the release ends by saying what it signed, and how, read from its files" \
  says_what_it_signed

version=$(cut -d- -f2 <<<"$(basename "$(ls "$signed"/ratecalc-*-win64.zip)")")
zip=$signed/ratecalc-$version-win64.zip
msi=$signed/ratecalc-$version-x64.msi
python3 -m zipfile -e "$zip" "$scratch/zip"
exe=$scratch/zip/ratecalc-$version-win64/ratecalc.exe
msiextract -C "$scratch/msi" "$msi" >/dev/null
msi_exe=$(find "$scratch/msi" -name ratecalc.exe)

# Signed by the throwaway publisher and timestamped by the throwaway authority.
authenticode_ok() {
  local output
  output=$(osslsigncode verify -CAfile "$TEST_CA" -TSA-CAfile "$TEST_CA" -in "$1" 2>&1) &&
    grep -q "^Signature verification: ok" <<<"$output" &&
    grep -q "^Timestamp Server Signature verification: ok" <<<"$output" ||
    { echo "$output" | tail -8; return 1; }
  sed -n 's/^\t*Subject: \(.*\)/    signer: \1/p; s/^\t*Timestamp time: /    timestamp: /p' \
    <<<"$output" | head -2
}
# With the keyring published beside SHA256SUMS, as the README has users check a download.
openpgp_ok() { gpgv --keyring "$signed/ratecalc-archive-keyring.gpg" "$1" "$2" 2>&1; }
# A copy of FILE with one byte changed halfway through, where the signed contents are.
changed() {
  local copy=$scratch/changed-$(basename "$1")
  cp "$1" "$copy"
  python3 -c 'import sys
path = sys.argv[1]
data = bytearray(open(path, "rb").read())
data[len(data) // 2] ^= 0x01
open(path, "wb").write(data)' "$copy"
  echo "$copy"
}

check "ratecalc.exe in the zip: Authenticode and its timestamp verify" authenticode_ok "$exe"
check "ratecalc.exe in the installer: Authenticode and its timestamp verify" \
  authenticode_ok "$msi_exe"
check "the installer: Authenticode and its timestamp verify" authenticode_ok "$msi"
check "SHA256SUMS.asc: gpgv verifies SHA256SUMS with the archive key" \
  openpgp_ok "$signed/SHA256SUMS.asc" "$signed/SHA256SUMS"
check "SHA256SUMS matches every file" bash -c "cd '$signed' && sha256sum --check --quiet SHA256SUMS"
# The keyring users install holds the publisher's release key and nothing else: the publisher's
# GnuPG home holds other keys too (make_keys.sh), and one of them must not be trusted with it.
keyring_holds_the_key_alone() {
  local keyring=$1 listed other=$scratch/other-key.txt
  listed=$(gpg --show-keys --with-colons "$keyring" 2>/dev/null |
    awk -F: '$1 == "pub" { primary = 1; next } primary && $1 == "fpr" { print $10; primary = 0 }')
  [ "$listed" = "$RATECALC_GPG_KEY" ] || { echo "    it holds: $listed"; return 1; }
  echo "signed by another of the publisher's keys" >"$other"
  gpg --batch --yes --local-user "$TEST_GPG_PRIMARY_SIGNS" --detach-sign --output "$other.sig" \
    "$other" 2>/dev/null || { echo "    the other key did not sign"; return 1; }
  ! gpgv --keyring "$keyring" "$other.sig" "$other" 2>/dev/null
}
check "the published keyring holds the release key alone" \
  keyring_holds_the_key_alone "$signed/ratecalc-archive-keyring.gpg"
check "the apt repository's keyring is the same" \
  cmp "$signed/ratecalc-archive-keyring.gpg" "$signed/apt/ratecalc-archive-keyring.gpg"
check "ratecalc.exe with a byte changed fails verification" \
  bash -c "! osslsigncode verify -CAfile '$TEST_CA' -in '$(changed "$exe")' >/dev/null 2>&1"
check "the installer with a byte changed fails verification" \
  bash -c "! osslsigncode verify -CAfile '$TEST_CA' -in '$(changed "$msi")' >/dev/null 2>&1"
check "SHA256SUMS with a byte changed fails gpgv" \
  bash -c "! gpgv --keyring '$signed/apt/ratecalc-archive-keyring.gpg' \
    '$signed/SHA256SUMS.asc' '$(changed "$signed/SHA256SUMS")' >/dev/null 2>&1"
check "a signature by another authority's certificate is not trusted" \
  bash -c "! osslsigncode verify -CAfile /etc/ssl/certs/ca-certificates.crt -in '$exe' \
    >/dev/null 2>&1"

# What make verify-release proves, against the unsigned release of this commit (make package
# has just built it), by the throwaway key and certificate: every file.
check "the signed release is proven, file by file, by the key, the certificate and the rebuild" \
  python3 "$here/tests/signing/verify_release.py" "$signed" "$build-packages" \
  "$build-stage/windows" --fpr "$RATECALC_GPG_KEY" --cert "$TEST_SIGNER_CERT" --ca "$TEST_CA"
check "tampered releases are refused, each naming the file and why; genuine ones are proven" \
  python3 "$here/tests/signing/tampered_releases_test.py" "$signed" "$build-packages" \
  "$build-stage/windows"
check "the signed installer installs, plays, upgrades and uninstalls under Wine" \
  python3 "$here/tests/msi_test.py" "$msi" "$here/tests/transcripts/hard_sessions"

# The amd64 package and the apt repository in a fresh root of each Debian release, from 11
# (apt 2.2) to 13 (apt 3.0, which verifies with sqv), all at once: they mostly wait.
suites=(bullseye bookworm trixie)
declare -A apt_test
for suite in "${suites[@]}"; do
  bash "$here/tests/signing/apt_repository_test.sh" "$signed/apt" "$build-signed-stage/apt-state" \
    "$here/tests/transcripts" "$build-roots/$suite.tar" "$suite" >"$scratch/apt-$suite.log" 2>&1 &
  apt_test[$suite]=$!
done
for suite in "${suites[@]}"; do
  in_root() { local status=0; wait "${apt_test[$1]}" || status=$?; sed 's/^/  /' "$scratch/apt-$1.log"; return "$status"; }
  check "the amd64 package and the apt repository, in a fresh $suite root" in_root "$suite"
done

echo "$failures failed"
[ "$failures" -eq 0 ]
