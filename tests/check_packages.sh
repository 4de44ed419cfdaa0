#!/usr/bin/env bash
# Checks each package the way a user meets it: the .deb through lintian, unpacked and played;
# the tarball and the Windows zip unpacked and played (the zip under Wine); the manual rendered
# from the package; the page opened from disk in headless Chromium and the session typed into it;
# and `cmake --install` of the build into a scratch prefix.
# Usage: check_packages.sh PACKAGE_DIR BUILD_DIR
set -euo pipefail
packages=$(realpath "$1")
build=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
fixture=$here/transcripts/hard_sessions
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

check() {  # what, then a command that must succeed
    local what=$1
    shift
    if "$@"; then
        echo "ok: $what"
    else
        echo "FAILED: $what"
        failures=$((failures + 1))
    fi
}

plays_fixture() {  # a program (with its runner, if any), expected line ends: lf or crlf
    local expected=$scratch/expected
    python3 -c 'import sys; data = open(sys.argv[1], "rb").read()
sys.stdout.buffer.write(data.replace(b"\n", b"\r\n") if sys.argv[2] == "crlf" else data)' \
        "$fixture.out" "${!#}" >"$expected"
    "${@:1:$#-1}" <"$fixture.in" >"$scratch/got" && cmp "$expected" "$scratch/got"
}

renders_silently() {  # a manual page file, gzipped or not
    local warnings
    warnings=$(MANWIDTH=80 man --warnings -l "$1" 2>&1 >/dev/null)
    [ -z "$warnings" ] || { echo "$warnings"; return 1; }
}

deb=$(ls "$packages"/ratecalc_*_amd64.deb)
tarball=$(ls "$packages"/ratecalc-*-linux-x86_64.tar.gz)
zip=$(ls "$packages"/ratecalc-*-win64.zip)
page=$(ls "$packages"/ratecalc-*.html)
ls -l "$deb" "$tarball" "$zip" "$page"

# lintian: no error and no warning (it says it would rather not run as root; that is no tag).
lintian_clean() {
    local output status=0
    output=$(lintian --fail-on error,warning "$deb" 2>&1) || status=$?
    output=$(grep -v '^running with root privileges' <<<"$output" || true)
    echo "lintian: ${output:-no tags}"
    return "$status"
}
check "lintian is silent on $(basename "$deb")" lintian_clean
dpkg -x "$deb" "$scratch/deb"
check ".deb: usr/bin/ratecalc plays the fixture" plays_fixture "$scratch/deb/usr/bin/ratecalc" lf
check ".deb: its manual page renders without warnings" \
    renders_silently "$scratch/deb/usr/share/man/man1/ratecalc.1.gz"
check ".deb: copyright and changelog are where Debian wants them" \
    test -f "$scratch/deb/usr/share/doc/ratecalc/copyright" -a \
    -f "$scratch/deb/usr/share/doc/ratecalc/changelog.gz"

mkdir "$scratch/tar"
tar -xzf "$tarball" -C "$scratch/tar"
top=$scratch/tar/$(basename "$tarball" .tar.gz)
check "tarball: bin/ratecalc plays the fixture" plays_fixture "$top/bin/ratecalc" lf
needs_no_library() {  # an ELF program that names no shared library
    ! readelf -d "$1" | grep -q NEEDED
}
check "tarball: bin/ratecalc is linked statically" needs_no_library "$top/bin/ratecalc"
check "tarball: manual page, README and LICENSE" test -f "$top/share/man/man1/ratecalc.1" -a \
    -f "$top/share/doc/ratecalc/README.md" -a -f "$top/share/doc/ratecalc/LICENSE"

python3 -m zipfile -e "$zip" "$scratch/zip"
top=$scratch/zip/$(basename "$zip" .zip)
check "zip: ratecalc.exe plays the fixture under Wine, CR LF" \
    plays_fixture ${WINE:-wine} "$top/ratecalc.exe" crlf
crlf_only() {  # files whose every line ends in CR LF
    python3 -c 'import sys
for name in sys.argv[1:]:
    data = open(name, "rb").read()
    if data.count(b"\n") != data.count(b"\r\n") or data.count(b"\r") != data.count(b"\r\n"):
        sys.exit(name + ": a line end other than CR LF")' "$@"
}
check "zip: README.txt and LICENSE.txt have CR LF line ends" \
    crlf_only "$top/README.txt" "$top/LICENSE.txt"

# The page as a teacher hands it out: one file, opened from disk.
check "page: $(basename "$page") plays the fixture in headless Chromium" \
    node --test-name-pattern="typed line by line" "$here/web/browser_test.js" "$page"

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
check "cmake --install: bin/ratecalc plays the fixture" plays_fixture "$scratch/prefix/bin/ratecalc" lf
check "cmake --install: share/man/man1/ratecalc.1 renders without warnings" \
    renders_silently "$scratch/prefix/share/man/man1/ratecalc.1"

echo "$failures failed"
[ "$failures" -eq 0 ]
