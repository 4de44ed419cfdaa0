#!/usr/bin/env bash
# Builds the release again from this checkout's commit, in a fresh clone in another folder, at
# a later time, under umask 027, another time zone and another locale (and, run as root, by
# another user on another kind of file system), with SOURCE_DATE_EPOCH taken from the commit
# as `make package` takes it, and compares it with PACKAGE_DIR byte for byte. A difference is
# named down to the member; diffoscope shows it, where it is installed.
# Usage: reproducible_test.sh PACKAGE_DIR
set -euo pipefail
packages=$(realpath "$1")
here=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d /tmp/ratecalc-rebuild.XXXXXX)
trap 'rm -rf "$scratch"' EXIT

if ! git -C "$here" diff --quiet HEAD; then
    echo "note: the rebuild is of the last commit; this checkout has changes beyond it"
fi
# As root, the rebuild is another user's (nobody's) on another kind of file system (a tmpfs in
# a mount namespace of its own, gone with it), so that owners and directory order that leak
# from the builder into an archive show as a difference. Otherwise it is this user's.
another=$scratch/another
mkdir -p "$another"
chmod 755 "$scratch"
as_root=$([ "$(id -u)" = 0 ] && echo yes || true)
rebuild() {
    set -euo pipefail
    local clone=$another/folder/ratecalc builder=() who
    who=$(id -un)
    if [ -n "$as_root" ]; then
        mount -t tmpfs -o mode=755 tmpfs "$another"
        builder=(setpriv --reuid=65534 --regid=65534 --clear-groups)
        who=nobody
    fi
    git clone --quiet --no-hardlinks "$here" "$clone"
    mkdir "$another/home"
    [ -z "$as_root" ] || chown -R 65534:65534 "$another"
    echo "rebuilding in $clone as $who, on $(stat -f -c %T "$clone")"
    (
        cd "$clone"
        umask 027
        # The unsigned release is the one that is the same bytes anywhere.
        unset SOURCE_DATE_EPOCH $(compgen -v RATECALC_SIGN_) $(compgen -v RATECALC_GPG)
        export TZ=XYZ-14 LC_ALL=C.UTF-8 LANG=C.UTF-8 HOME=$another/home
        "${builder[@]}" make package BUILD=build >"$scratch/rebuild.log" 2>&1
    )
    cp -r "$clone/build-packages" "$scratch/rebuilt"
}
# In a shell of its own, where a failing step stops it (a function called with || would not).
export -f rebuild
export here scratch another as_root
namespace=()
[ -z "$as_root" ] || namespace=(unshare --mount --propagation private)
if ! "${namespace[@]}" bash -c rebuild; then
    tail -40 "$scratch/rebuild.log" 2>/dev/null
    echo "FAILED: the rebuild did not finish"
    exit 1
fi

if python3 "$here/tests/compare_release.py" "$packages" "$scratch/rebuilt"; then
    echo "ok: every release file is the same, bit for bit"
    exit 0
fi
if command -v diffoscope >/dev/null; then
    for file in "$packages"/*; do
        cmp -s "$file" "$scratch/rebuilt/$(basename "$file")" ||
            diffoscope "$file" "$scratch/rebuilt/$(basename "$file")" || true
    done
fi
echo "FAILED: the release is not reproducible"
exit 1
