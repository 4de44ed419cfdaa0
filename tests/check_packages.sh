#!/usr/bin/env bash
# Checks each package the way a user meets it: every archive's members as the release promises
# them (owner, time, mode, order); each .deb (amd64, arm64, armhf) through lintian,
# unpacked and played on the oldest processor it claims under qemu-user (arm64 with Debian 11's
# own C library; armhf's program, linked statically, also read for its build attributes), the
# amd64 and arm64 programs asking for no symbol newer than Debian 11 has;
# the tarball and the Windows zip unpacked and played (the zip under Wine); the Windows
# installer installed, upgraded and removed under Wine; SHA256SUMS checked; the manual rendered
# from the package; the page opened from disk in headless Chromium and the session typed into
# it; and `cmake --install` of the build into a scratch prefix. Each file with third-party code
# carries the notices of everything its link took (check_notices.py), each package's licence is
# its copyright file's (check_licences.py), and the bill of materials lists every file with each
# component at the version installed (check_sbom.py); each of those three must refuse the faults
# planted in copies of the release (release_checks_test.py).
# Usage: check_packages.sh PACKAGE_DIR BUILD_DIR
set -euo pipefail
packages=$(realpath "$1")
build=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
fixture=$here/transcripts/hard_sessions
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# The Debian roots the packages were linked against: Debian 11's for amd64 and arm64, Debian
# 12's armel port for armhf.
roots=("$build-sysroot-amd64" "$build-sysroot-arm64" "$build-sysroot-armel")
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

tarball=$(ls "$packages"/ratecalc-*-linux-x86_64.tar.gz)
zip=$(ls "$packages"/ratecalc-*-win64.zip)
msi=$(ls "$packages"/ratecalc-*-x64.msi)
page=$(ls "$packages"/ratecalc-*[0-9].html)
site_zip=$(ls "$packages"/ratecalc-*-web.zip)
ls -l "$packages"

# The source archive is the commit it was made from: in a clone, a file staged by mistake (a
# PIN) and a tracked file changed each stop it, named; an untracked file is never packed.
source_is_the_commit() {
    local clone=$scratch/source-clone said
    git clone --quiet "$here/.." "$clone"
    printf '1234\n' >"$clone/pin" && git -C "$clone" add pin
    printf '\n' >>"$clone/README.md"
    ! said=$(python3 "$here/../packaging/release.py" src "$scratch/staged.tar.gz" "$clone" 2>&1) &&
        grep -qF "these tracked files differ from it: README.md (changed), pin (staged)." \
            <<<"$said" || { echo "  said: $said"; return 1; }
    git -C "$clone" reset --quiet --hard
    git -C "$clone" update-index --skip-worktree LICENSE
    ! said=$(python3 "$here/../packaging/release.py" src "$scratch/hidden.tar.gz" "$clone" 2>&1) &&
        grep -qF "LICENSE (marked so that git does not see its changes: skip-worktree)" \
            <<<"$said" || { echo "  said: $said"; return 1; }
    git -C "$clone" update-index --no-skip-worktree LICENSE && printf 'secret\n' >"$clone/untracked-key"
    python3 "$here/../packaging/release.py" src "$scratch/clean.tar.gz" "$clone" &&
        ! tar -tzf "$scratch/clean.tar.gz" | grep -E '/(pin|untracked-key)$'
}
check "the source archive is the commit: staged, changed and hidden files stop it, untracked ones stay out" \
    source_is_the_commit

# The source archive is the commit's files as stored, whatever a checkout's settings would have
# git show instead. trick NAME: the clone ($clone) set up so.
trick() {
    case $1 in
    autocrlf) git -C "$clone" config core.autocrlf true ;;
    export-ignore) echo "LICENSE export-ignore" >"$clone/.git/info/attributes" ;;
    replace) git -C "$clone" replace "$(git -C "$clone" rev-parse HEAD:LICENSE)" \
        "$(echo "not the licence" | git -C "$clone" hash-object -w --stdin)" ;;
    silent-fsmonitor)
        # A file-system monitor that never reports a change: git status, once it has asked
        # it, sees none, and README.md is changed after.
        printf '#!/bin/sh\nexit 0\n' >"$clone/.git/silent-monitor" &&
            chmod +x "$clone/.git/silent-monitor" &&
            git -C "$clone" config core.fsmonitor .git/silent-monitor &&
            git -C "$clone" config core.fsmonitorHookVersion 1 &&
            git -C "$clone" status --porcelain >/dev/null && printf '\n' >>"$clone/README.md" ;;
    commit) git -C "$clone" -c user.name=test -c user.email=test@example.org commit --quiet \
        --allow-empty -m "made while the release builds" ;;
    filemode-off) git -C "$clone" config core.fileMode false && chmod -x "$clone/.ci/run" ;;
    link | two-lines | submodule)
        case $1 in
        link) ln -s README.md "$clone/read-me" ;;
        two-lines) echo "a name on two lines" >"$clone/two"$'\n'"lines" ;;
        submodule)
            rm -rf "$scratch/sub" && git init --quiet "$scratch/sub" &&
                git -C "$scratch/sub" -c user.name=test -c user.email=test@example.org commit \
                    --quiet --allow-empty -m "a module" &&
                git -C "$clone" -c protocol.file.allow=always submodule --quiet add \
                    "$scratch/sub" module ;;
        esac &&
            git -C "$clone" add -A &&
            git -C "$clone" -c user.name=test -c user.email=test@example.org commit --quiet \
                -m "$1" ;;
    esac
}
# What | the trick | when: before check-source, or after it, while the release builds | the
# message that must stop the release, or "the commit" where it goes on and its archive must be
# a plain clone's, byte for byte.
source_tricks=(
    "git's line-end conversion on (core.autocrlf)|autocrlf|before|the commit"
    "LICENSE export-ignore in .git/info/attributes|export-ignore|before|the commit"
    "a replacement for LICENSE's blob (git replace)|replace|before|the commit"
    "README.md changed, behind a monitor that reports nothing (core.fsmonitor)|silent-fsmonitor|before|these tracked files differ from it: README.md (changed)."
    "a commit made while the release builds|commit|during|but $scratch/trick now has"
    "the execute bit lost where the checkout keeps none (core.fileMode false)|filemode-off|before|the commit"
    "a link committed|link|before|read-me (a link; the source archive carries plain files only)"
    "a name on two lines committed|two-lines|before|(a name that is not UTF-8 text on one line)"
    "a submodule committed|submodule|before|module (a submodule, whose files the source archive does not carry)"
)
source_despite_tricks() {
    local what name when expected clone=$scratch/trick commit said status failed=0
    local release=$here/../packaging/release.py
    rm -rf "$scratch/plain" && git clone --quiet "$here/.." "$scratch/plain" &&
        mkdir -p "$scratch/plain-out" &&
        python3 "$release" src "$scratch/plain-out/src.tar.gz" "$scratch/plain" || return 1
    for row in "${source_tricks[@]}"; do
        IFS='|' read -r what name when expected <<<"$row"
        rm -rf "$clone" "$scratch/trick-out" && mkdir "$scratch/trick-out" &&
            git clone --quiet "$here/.." "$clone" || return 1
        if [ "$when" = before ]; then trick "$name" || return 1; fi
        # As make package runs them: check-source prints the commit it checked, which src packs.
        commit=$(python3 "$release" check-source "$clone" 2>"$scratch/said") &&
            { [ "$when" = before ] || trick "$name"; } &&
            python3 "$release" src "$scratch/trick-out/src.tar.gz" "$clone" "$commit" \
                2>>"$scratch/said"
        status=$? said=$(cat "$scratch/said")
        if [ "$status" = 0 ]; then
            if [ "$expected" = "the commit" ] &&
                cmp -s "$scratch/plain-out/src.tar.gz" "$scratch/trick-out/src.tar.gz"; then
                echo "    $what: the archive is the commit's"
                continue
            fi
            said="it went on"
            [ "$expected" = "the commit" ] && said="its archive is not the commit's"
        elif [ "$expected" != "the commit" ] && grep -qF "$expected" <<<"$said"; then
            echo "    $what: stopped: $said"
            continue
        fi
        echo "    $what: ${said:-no message} (not: $expected)"
        failed=1
    done
    return "$failed"
}
check "the source archive is the commit's files as stored, whatever the checkout's settings" \
    source_despite_tricks
check "SHA256SUMS names every file, and every file matches it" \
    bash -c 'cd "$1" && [ "$(ls | grep -vx SHA256SUMS)" = "$(cut -c67- SHA256SUMS)" ] &&
        sha256sum --check --quiet SHA256SUMS' - "$packages"

check "every archive's members: root's, at SOURCE_DATE_EPOCH, 0755 or 0644, in name order" \
    python3 "$here/check_archives.py" "$packages"

# lintian: no tag at all (it says it would rather not run as root; that is no tag).
lintian_silent() {
    local output status=0
    output=$(lintian -I -E --pedantic --fail-on error,warning,info,pedantic "$1" 2>&1) || status=$?
    output=$(grep -v '^running with root privileges' <<<"$output" || true)
    echo "lintian: ${output:-no tags}"
    [ "$status" -eq 0 ] && [ -z "$output" ]
}
# Each architecture's program, run as that machine runs it, on the oldest processor it claims:
# amd64 on a baseline x86-64 (no SSE4, no AVX), arm64 on a Cortex-A53 (Raspberry Pi 3 and Zero
# 2 W), with the oldest C library the package claims (Debian 11's, from the root it was linked
# against), and armhf, linked statically, on an ARM1176 (ARMv6: Raspberry Pi 1 and Zero).
declare -A runner=([amd64]="qemu-x86_64-static -cpu qemu64" [arm64]="qemu-aarch64-static -cpu cortex-a53"
                   [armhf]="qemu-arm-static -cpu arm1176")
declare -A libraries=([amd64]="/" [arm64]="$build-sysroot-arm64" [armhf]="/")
# Debian 11's C library, which Ubuntu 20.04 and Raspberry Pi OS bullseye also have, and the C++
# library of its GCC 10.
OLDEST_GLIBC=2.31
OLDEST_GLIBCXX=3.4.28
depends_on_c_library() {  # a .deb whose Depends is Debian 11's C library, or an older one
    local depends
    depends=$(dpkg-deb -f "$1" Depends)
    [[ $depends =~ ^libc6\ \(\>=\ (2\.[0-9]+)\)$ ]] && at_most "${BASH_REMATCH[1]}" "$OLDEST_GLIBC"
}
at_most() { [ "$(printf '%s\n' "$1" "$2" | sort -V | tail -1)" = "$2" ]; }
# symbols_at_most PROGRAM: the highest GLIBC_ and GLIBCXX_ versions the program asks for.
symbols_at_most() {
    local symbols glibc glibcxx
    symbols=$(objdump -T "$1") || return 1
    glibc=$(grep -o 'GLIBC_[0-9.]*[0-9]' <<<"$symbols" | cut -d_ -f2 | sort -V | tail -1)
    glibcxx=$(grep -o 'GLIBCXX_[0-9.]*[0-9]' <<<"$symbols" | cut -d_ -f2 | sort -V | tail -1)
    echo "GLIBC_${glibc:-none}, GLIBCXX_${glibcxx:-none}"
    [ -n "$glibc" ] && at_most "$glibc" "$OLDEST_GLIBC" &&
        { [ -z "$glibcxx" ] || at_most "$glibcxx" "$OLDEST_GLIBCXX"; }
}
depends_on_nothing() {  # a .deb with no Depends, and a program linked statically
    [ -z "$(dpkg-deb -f "$1" Depends)" ] && ! readelf -d "$2" | grep -q NEEDED
}
for arch in amd64 arm64 armhf; do
    deb=$(ls "$packages"/ratecalc_*_"$arch".deb)
    check "lintian is silent on $(basename "$deb")" lintian_silent "$deb"
    check "$(basename "$deb") is for $arch" test "$(dpkg-deb -f "$deb" Architecture)" = "$arch"
    dpkg -x "$deb" "$scratch/deb-$arch"
    program=$scratch/deb-$arch/usr/bin/ratecalc
    if [ "$arch" = armhf ]; then
        check "$(basename "$deb"): linked statically, depends on nothing" \
            depends_on_nothing "$deb" "$program"
        check ".deb ($arch): usr/bin/ratecalc asks for no more than an ARM1176 has" \
            python3 "$here/check_cpu_floor.py" "$program"
    else
        check "$(basename "$deb"): depends on $(dpkg-deb -f "$deb" Depends), which Debian 11 has" \
            depends_on_c_library "$deb"
        check "$(basename "$deb"): asks for no GLIBC_ above $OLDEST_GLIBC, no GLIBCXX_ above $OLDEST_GLIBCXX" \
            symbols_at_most "$program"
    fi
    # shellcheck disable=SC2086 # the runner is a command with its options
    check ".deb ($arch): usr/bin/ratecalc plays the fixture under ${runner[$arch]}" \
        plays_fixture env QEMU_LD_PREFIX="${libraries[$arch]}" ${runner[$arch]} "$program" lf
    check ".deb ($arch): its manual page renders without warnings" \
        renders_silently "$scratch/deb-$arch/usr/share/man/man1/ratecalc.1.gz"
    check ".deb ($arch): copyright and changelog are where Debian wants them" \
        test -f "$scratch/deb-$arch/usr/share/doc/ratecalc/copyright" -a \
        -f "$scratch/deb-$arch/usr/share/doc/ratecalc/changelog.gz"
done

mkdir "$scratch/tar"
tar -xzf "$tarball" -C "$scratch/tar"
top=$scratch/tar/$(basename "$tarball" .tar.gz)
check "tarball: bin/ratecalc plays the fixture" plays_fixture "$top/bin/ratecalc" lf
check "tarball: bin/ratecalc plays the fixture on a baseline x86-64 (qemu64)" \
    plays_fixture qemu-x86_64-static -cpu qemu64 "$top/bin/ratecalc" lf
needs_no_library() {  # an ELF program that names no shared library
    ! readelf -d "$1" | grep -q NEEDED
}
check "tarball: bin/ratecalc is linked statically" needs_no_library "$top/bin/ratecalc"
check "tarball: manual page, README, LICENSE and THIRD-PARTY-NOTICES" \
    test -f "$top/share/man/man1/ratecalc.1" -a -f "$top/share/doc/ratecalc/README.md" -a \
    -f "$top/share/doc/ratecalc/LICENSE" -a -f "$top/share/doc/ratecalc/THIRD-PARTY-NOTICES"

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
check "zip: README.txt, LICENSE.txt and THIRD-PARTY-NOTICES.txt have CR LF line ends" \
    crlf_only "$top/README.txt" "$top/LICENSE.txt" "$top/THIRD-PARTY-NOTICES.txt"

# A program made before the install of a library it took (the library upgraded after the
# build): notices.py must refuse it, never name the new version for the old bytes. Its link
# map dated before the C library's install; or, under a fresh link, its objects (Debian installs
# headers with their build's time, so make compiles nothing again, and the link takes the old
# headers' code). `make package` relinks each program and, through notices.py --forget-stale,
# compiles such objects again first, so a release never meets either; the last case is that
# step, which must remove the object dated before the install and keep the others.
# stale_made CASE: map, objects or forget.
stale_made() {
    local case=$scratch/stale-$1 before
    mkdir "$case"
    cp "$build/ratecalc.map" "$case/"
    cp -a "$build/CMakeFiles/ratecalc.dir" "$build/CMakeFiles/ratecalc_core.dir" "$case/"
    before=$(($(stat -c %Y "$(ls /var/lib/dpkg/info/libc6-dev:amd64.list \
        /var/lib/dpkg/info/libc6-dev.list 2>/dev/null | head -1)") - 1))
    local made=(python3 "$here/../packaging/notices.py" "$case/ratecalc.map" title
                "$case/notices" "$case/components.json"
                --depfiles "$case/ratecalc.dir" "$case/ratecalc_core.dir")
    case $1 in
    map)
        touch -d "@$before" "$case/ratecalc.map"
        ! "${made[@]}" 2>"$case/err" &&
            grep -q "^notices.py: libc6-dev .* was installed after the link" "$case/err" ;;
    objects)
        find "$case" -name '*.o' -exec touch -d "@$before" {} +
        ! "${made[@]}" 2>"$case/err" &&
            grep -q "^notices.py: $case/ratecalc.*\.o was compiled before libc6-dev .* was installed" \
                "$case/err" ;;
    forget)
        local objects
        objects=$(find "$case" -name '*.o' | wc -l)
        touch -d "@$before" "$case/ratecalc.dir/src/main.cpp.o"
        python3 "$here/../packaging/notices.py" --forget-stale \
            --depfiles "$case/ratecalc.dir" "$case/ratecalc_core.dir" >"$case/err" &&
            [ ! -e "$case/ratecalc.dir/src/main.cpp.o" ] &&
            [ "$(find "$case" -name '*.o' | wc -l)" = $((objects - 1)) ] &&
            "${made[@]}" 2>>"$case/err" ;;
    esac
    local status=$?
    cat "$case/err"
    [ "$status" = 0 ] && { [ "$1" = forget ] || [ ! -e "$case/notices" ]; }
}
check "a link older than the C library's install is refused, not named with its version" \
    stale_made map
check "objects compiled before the C library's install are refused, under a fresh link" \
    stale_made objects
check "notices.py --forget-stale removes the object compiled before the C library's install, and no other" \
    stale_made forget
# The Debian roots' files, as their packages gave them: what the notices and the bill say
# the programs were made from.
roots_verify() {
    local root changed failed=0
    for root in "${roots[@]}"; do
        changed=$(dpkg --root="$root" --verify 2>&1)
        [ -z "$changed" ] || { echo "$root: $changed"; failed=1; }
    done
    return "$failed"
}
check "the Debian roots hold their packages' files, unchanged (dpkg --verify)" roots_verify
# The armhf program's C library is Debian's armel build of glibc, which takes its point
# releases, named so that glibc's advisories match it: not a cross toolchain's copy.
armhf_c_library_is_glibc() {
    local version purl
    version=$(dpkg-query --admindir="$build-sysroot-armel/var/lib/dpkg" -W -f='${Version}' \
        libc6-dev:armel) || return 1
    purl="pkg:deb/debian/libc6-dev@${version/+/%2B}?arch=armel&distro=debian-12&upstream=glibc"
    python3 - "$packages" "$purl" <<'PY' || { echo "  not in the armhf package's components: $purl"; return 1; }
import json, pathlib, sys
bill = json.loads(next(pathlib.Path(sys.argv[1]).glob("*.cdx.json")).read_text())
armhf = [c for c in bill["components"] if c["name"].endswith("_armhf.deb")]
sys.exit(0 if [c for c in armhf[0].get("components", []) if c.get("purl") == sys.argv[2]]
         else 1)
PY
}
check "armhf: the bill's C library is glibc, at the armel root's libc6-dev:armel version" \
    armhf_c_library_is_glibc
check "each file with third-party code carries the notices of everything its link took" \
    python3 "$here/check_notices.py" "$packages" "$build"
# Debian's own Python, which has python3-debian's parser of copyright files and
# python3-license-expression's of SPDX expressions.
check "each package's licence, wherever the bill names it, is its copyright file's or the one pinned by hand" \
    /usr/bin/python3 "$here/check_licences.py" "$packages" "${roots[@]}"
check "the bill of materials lists every file, each component at its installed version" \
    python3 "$here/check_sbom.py" "$packages" "$build"
check "the bill, licence and notices checks refuse each fault planted in a copy of the release" \
    /usr/bin/python3 "$here/release_checks_test.py" "$packages" "$build" "${roots[@]}"

# The installer as an IT department deploys it, in a Wine prefix of its own.
check "msi: installed, played, upgraded and removed silently under Wine" \
    python3 "$here/msi_test.py" "$msi" "$fixture"

# The page as a teacher hands it out: one file, opened from disk.
check "page: $(basename "$page") plays the fixture in headless Chromium" \
    node --test-name-pattern="typed line by line" "$here/web/browser_test.js" "$page"

# The hosted site as a school uploads it: served over http, installed in Chromium, offline.
python3 -m zipfile -e "$site_zip" "$scratch/site"
check "web zip: the site installs in Chromium, works offline and takes a new version" \
    node --test-name-pattern="hosted site installs" "$here/web/site_test.js" "$page" \
    "$scratch/site/$(basename "$site_zip" .zip)" "$build-web/ratecalc-page.wasm" \
    "$build-web/icons" "$(cut -d- -f2 <<<"$(basename "$site_zip")")"

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
check "cmake --install: bin/ratecalc plays the fixture" plays_fixture "$scratch/prefix/bin/ratecalc" lf
check "cmake --install: share/man/man1/ratecalc.1 renders without warnings" \
    renders_silently "$scratch/prefix/share/man/man1/ratecalc.1"

# The release made again over this build, as a publisher makes the next one: every library the
# release's programs were linked from upgraded since the build (dpkg's record of each package
# the bill names dated now, their own times put back after: this needs root), a failed run's
# leftovers where releases are packed (a signature among them), and STAGE and BUILD given as
# absolute paths. make package must relink every program, compile again every object (each
# was compiled before its headers' package's install, as dpkg now records it), ship nothing it
# did not make, and give the same bytes.
release_again() {
    local again=$scratch/again status=0
    mkdir -p "$again.partial"
    echo "left by a failed run" >"$again.partial/planted.txt"
    echo "a stale signature" >"$again.partial/SHA256SUMS.asc"
    PYTHONPATH=$here python3 - "$packages"/ratecalc-*.cdx.json "$scratch/list-times.json" \
        "${roots[@]}" <<'PY' || return 1
import json, os, sys, urllib.parse
from check_notices import release_of
bill, times, roots = sys.argv[1], sys.argv[2], ["/"] + sys.argv[3:]
# Each release's dpkg records: this machine's, and those of the roots the packages link against
# (one for each architecture).
info = {}
for root in roots:
    info.setdefault(release_of(root)[1], []).append(os.path.join(root, "var/lib/dpkg/info"))
lists = set()
for file in json.load(open(bill))["components"]:
    for c in file.get("components", []):
        if c["type"] == "library":
            query = urllib.parse.parse_qs(c["purl"].split("?")[1])
            arch = query["arch"][0]
            records = [os.path.join(folder, name) for folder in info.get(query["distro"][0], [])
                       for name in ("%s:%s.list" % (c["name"], arch), "%s.list" % c["name"])]
            for record in records:
                if os.path.exists(record):
                    lists.add(record)
                    break
            else:
                sys.exit("no dpkg record of %s (%s)" % (c["name"], arch))
json.dump({path: os.stat(path).st_mtime_ns for path in sorted(lists)}, open(times, "w"))
for path in lists:
    os.utime(path)
print("    upgraded, as dpkg records it: %s" % ", ".join(
    sorted(path[:-5].replace("/var/lib/dpkg/info/", " ") for path in lists)))
PY
    # Every object of every program, each compiled from some package's headers.
    local objects
    objects=$(find "$build"{,-deb-amd64,-deb-arm64,-deb-armhf,-windows,-web}/CMakeFiles/ratecalc{,_core}.dir \
        -name '*.o' -o -name '*.obj' | wc -l)
    make -C "$here/.." --no-print-directory package BUILD="$build" PACKAGES="$again" \
        STAGE="$scratch/again-stage" >"$scratch/again.log" 2>&1 || status=$?
    python3 -c 'import json, os, sys
for path, ns in json.load(open(sys.argv[1])).items():
    os.utime(path, ns=(ns, ns))' "$scratch/list-times.json"
    [ "$status" = 0 ] || { grep -m1 "^notices.py\|Error" "$scratch/again.log"; return 1; }
    local compiled
    compiled=$(grep -c "^notices.py: .* was compiled before .* was installed: compiling it again$" \
        "$scratch/again.log")
    echo "    compiled again: $compiled objects, of $objects"
    [ "$compiled" = "$objects" ] &&
        grep -qx "release signatures: unsigned: no key was given, so no file claims a signature" \
        "$scratch/again.log" && diff -r "$packages" "$again"
}
check "make package again, after its libraries' upgrade and over a failed run's leftovers, with absolute paths: the same release" \
    release_again

echo "$failures failed"
[ "$failures" -eq 0 ]
