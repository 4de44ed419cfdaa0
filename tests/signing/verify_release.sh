#!/usr/bin/env bash
# Proves a release as an auditor would (make verify-release): this checkout's commit cloned
# afresh, its release built there without keys, and each file of the release proven by the
# publisher's key and certificate and by that rebuild (verify_release.py). The source archive,
# the same bytes in both, shows that the commit is the release's.
# Usage: verify_release.sh RELEASE_DIR [--fpr FPR] [--cert CERT.pem] [--ca CA.pem]
set -euo pipefail
release=$(realpath "$1")
shift
here=$(cd "$(dirname "$0")/../.." && pwd)
# Asked first, so that a missing fingerprint or certificate costs no rebuild: verify_release.py
# stops on those before it reads the rebuild.
scratch=$(mktemp -d /tmp/ratecalc-verify.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/none"
status=0
python3 "$here/tests/signing/verify_release.py" --claims-only "$release" "$scratch/none" \
  "$scratch/none" "$@" || status=$?
[ "$status" = 0 ] || exit "$status"
git clone --quiet --no-hardlinks "$here" "$scratch/clone"
# At the release's own time, which its source archive's members carry: the commit's, unless
# its publisher set SOURCE_DATE_EPOCH, as a release made from the unpacked archive must.
epoch=$(python3 -c 'import sys, tarfile
with tarfile.open(sys.argv[1]) as tar:
    print(tar.next().mtime)' "$release"/ratecalc-*-src.tar.gz) ||
  { echo "FAILED: the release has no source archive to take its time from"; exit 1; }
echo "rebuilding $(git -C "$scratch/clone" rev-parse --short HEAD) without keys in $scratch/clone, at $epoch"
(
  cd "$scratch/clone"
  unset $(compgen -v RATECALC_SIGN_) $(compgen -v RATECALC_GPG)
  SOURCE_DATE_EPOCH=$epoch make package BUILD=build >"$scratch/rebuild.log" 2>&1
) || { tail -30 "$scratch/rebuild.log"; echo "FAILED: the rebuild did not finish"; exit 1; }
python3 "$here/tests/signing/verify_release.py" "$release" "$scratch/clone/build-packages" \
  "$scratch/clone/build-stage/windows" "$@"
