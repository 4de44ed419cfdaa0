#!/usr/bin/env bash
# Builds the release again from this checkout's commit, in a fresh clone in another folder, at
# a later time, under umask 027, another time zone and another locale, with SOURCE_DATE_EPOCH
# taken from the commit as `make package` takes it, and compares it with PACKAGE_DIR byte for
# byte. A difference is named down to the member; diffoscope shows it, where it is installed.
# Usage: reproducible_test.sh PACKAGE_DIR
set -euo pipefail
packages=$(realpath "$1")
here=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d /tmp/ratecalc-rebuild.XXXXXX)
trap 'rm -rf "$scratch"' EXIT

if ! git -C "$here" diff --quiet HEAD; then
    echo "note: the rebuild is of the last commit; this checkout has changes beyond it"
fi
clone=$scratch/another/folder/ratecalc
git clone --quiet --no-hardlinks "$here" "$clone"
echo "rebuilding in $clone"
(
    cd "$clone"
    umask 027
    unset SOURCE_DATE_EPOCH
    export TZ=XYZ-14 LC_ALL=C.UTF-8 LANG=C.UTF-8
    make package BUILD=build >"$scratch/rebuild.log" 2>&1
) || { tail -40 "$scratch/rebuild.log"; echo "FAILED: the rebuild did not finish"; exit 1; }

if python3 "$here/tests/compare_release.py" "$packages" "$clone/build-packages"; then
    echo "ok: every release file is the same, bit for bit"
    exit 0
fi
if command -v diffoscope >/dev/null; then
    for file in "$packages"/*; do
        cmp -s "$file" "$clone/build-packages/$(basename "$file")" ||
            diffoscope "$file" "$clone/build-packages/$(basename "$file")" || true
    done
fi
echo "FAILED: the release is not reproducible"
exit 1
