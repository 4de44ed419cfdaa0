#!/usr/bin/env bash
# The page built and tested from a tree without git, as a forge's "Download ZIP", a
# distribution's tarball or `git archive` gives it: no .git, no commit time. `make web-test`
# must pass there, and `make package` must stop at once and ask for SOURCE_DATE_EPOCH.
# Usage: exported_tree_test.sh [MAKE_ARGUMENT...]   (passed to `make web-test`)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
tree=$(mktemp -d /tmp/ratecalc-exported.XXXXXX)
trap 'rm -rf "$tree"' EXIT

# The tracked files as they stand, changes not yet committed included: `git stash create`
# makes a commit of them without touching the checkout, and gives nothing when there are none.
snapshot=$(git -C "$here" stash create)
git -C "$here" archive --format=tar "${snapshot:-HEAD}" | tar -x -C "$tree"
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

echo "make web-test in $tree"
make web-test "$@"
echo "ok: the page builds and passes its tests in a tree without git"
