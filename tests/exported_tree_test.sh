#!/usr/bin/env bash
# The source archive of the release, ratecalc-<version>-src.tar.gz as `make package` writes it
# (release.py src), unpacked outside any git repository, as a distribution, a user who relinks
# the static program or a forge's "Download ZIP" gives the source: no .git, no commit time.
# `make test` and `make web-test` must pass there, `make package` must stop at once and ask
# for SOURCE_DATE_EPOCH, and the source archive made there again must be the same bytes, with
# none of the files added to the tree; without MANIFEST too, as a forge's "Download ZIP" gives
# it, the tree is refused.
# Usage: exported_tree_test.sh [MAKE_ARGUMENT...]   (passed to `make test` and `make web-test`)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d /tmp/ratecalc-exported.XXXXXX)
trap 'rm -rf "$scratch"' EXIT

# The tracked files as they stand, changes not yet committed included.
version=$(grep -om1 'ratecalc VERSION [0-9.]*' "$here/CMakeLists.txt" | cut -d' ' -f3)
archive=$scratch/ratecalc-$version-src.tar.gz
SOURCE_DATE_EPOCH=$(git -C "$here" log -1 --format=%ct) \
  python3 "$here/packaging/release.py" src "$archive" "$here" --uncommitted
tar -xzf "$archive" -C "$scratch"
tree=$scratch/ratecalc-$version-src
cd "$tree"
if git rev-parse --git-dir >/dev/null 2>&1; then
  echo "FAILED: $tree is inside a git repository; this test needs a tree outside any" >&2
  exit 1
fi
unset SOURCE_DATE_EPOCH

if output=$(make package 2>&1); then
  echo "FAILED: make package went ahead without a commit time" >&2
  exit 1
fi
grep -q 'set SOURCE_DATE_EPOCH' <<<"$output" ||
  { echo "FAILED: make package did not ask for SOURCE_DATE_EPOCH: $output" >&2; exit 1; }
[ ! -e build-deb-amd64 ] ||
  { echo "FAILED: make package built before asking for SOURCE_DATE_EPOCH" >&2; exit 1; }
echo "ok: make package asks for SOURCE_DATE_EPOCH before building anything"

# The source archive made again here holds what it held, and nothing added to the tree since:
# a publisher's key, a keyring, a log. The same bytes, with the same commit time.
touch signer.p12 package.log
mkdir -p gnupg && echo "private" >gnupg/secring
again=$scratch/again/$(basename "$archive")
mkdir "$scratch/again"
SOURCE_DATE_EPOCH=$(git -C "$here" log -1 --format=%ct) \
  python3 "$here/packaging/release.py" src "$again" "$tree"
if tar -tzf "$again" | grep -E 'signer\.p12|package\.log|gnupg'; then
  echo "FAILED: the source archive made from the unpacked tree holds files added to it" >&2
  exit 1
fi
cmp "$archive" "$again" ||
  { echo "FAILED: the source archive made from the unpacked tree is not the same bytes" >&2; exit 1; }
echo "ok: the source archive made again from it is the same bytes, without the files added"

# A forge's "Download ZIP" has neither .git nor MANIFEST: nothing says which of its files are
# the source, so no archive is made from it, the key beside them least of all.
mv MANIFEST "$scratch/MANIFEST"
zipped=$scratch/zipped/$(basename "$archive")
mkdir "$scratch/zipped"
if output=$(SOURCE_DATE_EPOCH=$(git -C "$here" log -1 --format=%ct) \
  python3 "$here/packaging/release.py" src "$zipped" "$tree" 2>&1) || [ -e "$zipped" ]; then
  echo "FAILED: a tree without .git or MANIFEST was packed: $output" >&2
  exit 1
fi
grep -q "is neither a git checkout nor an unpacked source archive (which has a MANIFEST)" \
  <<<"$output" || { echo "FAILED: the refusal does not say why: $output" >&2; exit 1; }
mv "$scratch/MANIFEST" MANIFEST
rm -r signer.p12 package.log gnupg
echo "ok: a tree without .git or MANIFEST (a forge's Download ZIP) is refused"

echo "make test in $tree"
make test "$@"
echo "ok: the program builds and passes its tests from the source archive"
echo "make web-test in $tree"
make web-test "$@"
echo "ok: the page builds and passes its tests from the source archive"
