#!/usr/bin/env bash
# Checks a signed release against a rebuild of its commit, as an auditor would: this checkout's
# commit cloned afresh, its release built there without keys, and the two compared file by file
# (compare_signed.py): the same bytes, but for the signatures and the sums and bill that name
# the signed files. The source archive, the same bytes in both, shows that the commit is the
# release's. Usage: verify_release.sh SIGNED_RELEASE_DIR
set -euo pipefail
signed=$(realpath "$1")
here=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d /tmp/ratecalc-verify.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
git clone --quiet --no-hardlinks "$here" "$scratch/clone"
echo "rebuilding $(git -C "$scratch/clone" rev-parse --short HEAD) without keys in $scratch/clone"
(
  cd "$scratch/clone"
  unset SOURCE_DATE_EPOCH $(compgen -v RATECALC_SIGN_) $(compgen -v RATECALC_GPG)
  make package BUILD=build >"$scratch/rebuild.log" 2>&1
) || { tail -30 "$scratch/rebuild.log"; echo "FAILED: the rebuild did not finish"; exit 1; }
python3 "$here/tests/compare_signed.py" "$signed" "$scratch/clone/build-packages" \
  "$scratch/clone/build-stage/windows"
