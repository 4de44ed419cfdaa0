#!/usr/bin/env bash
# The amd64 package and the signed apt repository as a school's machines use them, in a fresh
# root of a Debian release (made by `make roots`: mmdebstrap, apt and unattended-upgrades),
# which must say it is that release. There:
#   apt-get install ./ratecalc_1.0_amd64.deb, and the installed program plays every transcript;
#   then, with the repository as the only source, served over http://127.0.0.1 with the deb822
#   entry the README gives:
#   apt-get update, without a warning, and apt-get install ratecalc, which plays a session;
#   a 1.0.1 added to the same repository is taken by unattended-upgrade, configured with the
#   README's own lines, and a 1.0.2 by apt-get upgrade;
#   an arm64 machine is offered the arm64 package;
#   a Packages file changed after signing is refused.
# Usage: apt_repository_test.sh REPO STATE TRANSCRIPTS ROOT.tar SUITE
#   (as root; STATE is reprepro's, for REPO; SUITE the code name ROOT.tar must be of)
# Needs RATECALC_GPG_KEY and GNUPGHOME, as make_keys.sh gives them. Neither REPO, STATE nor the
# root is changed: the test works on copies.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)

if [ "${1:-}" = inside ]; then
  # $2 is the root, with /proc, /sys and /dev mounted.
  root=$2
  failures=0
  check() {
    local what=$1
    shift
    if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
  }
  in_root() { chroot "$root" env DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8 "$@"; }
  FIXTURE=$TRANSCRIPTS/hard_sessions
  plays() {
    in_root ratecalc <"$FIXTURE.in" >"$SCRATCH/got" && cmp "$FIXTURE.out" "$SCRATCH/got"
  }
  version() { in_root dpkg-query -W -f='${Version}' ratecalc; }
  is_release() {
    local said
    said=$(. "$root/etc/os-release" && echo "$PRETTY_NAME ($VERSION_CODENAME)")
    echo "the root says: $said; apt $(in_root dpkg-query -W -f='${Version}' apt)," \
      "verifying with $(basename "$(in_root sh -c 'command -v sqv || command -v gpgv')")"
    [[ $said == *"($SUITE)" ]]
  }
  check "the root is $SUITE's" is_release
  [ "$failures" = 0 ] || exit 1

  plays_every_transcript() {
    local input failed=0
    for input in "$TRANSCRIPTS"/*.in; do
      in_root ratecalc <"$input" >"$SCRATCH/got" && cmp -s "${input%.in}.out" "$SCRATCH/got" ||
        { echo "differs: $(basename "$input")"; failed=1; }
    done
    return "$failed"
  }
  cp "$REPO"/pool/main/r/ratecalc/ratecalc_1.0_amd64.deb "$root/tmp/"
  check "apt-get install ./ratecalc_1.0_amd64.deb" \
    in_root apt-get install -y -q /tmp/ratecalc_1.0_amd64.deb
  check "the installed program plays every transcript" plays_every_transcript
  check "apt-get purge ratecalc" in_root apt-get purge -y -q ratecalc
  # Debian's own sources go: everything comes from the repository or was there already.
  rm -f "$root"/etc/apt/sources.list "$root"/etc/apt/sources.list.d/*
  # The keyring and the source, put in place by the README's own lines, on this machine (the
  # root has no gpg), its own apt steps left to the test: not when the fingerprint published
  # is another's, then when it is the key's, written as gpg shows it (spaced, and in lower case).
  mkdir "$SCRATCH/download"
  cp "$REPO/ratecalc-archive-keyring.gpg" "$SCRATCH/download/"
  sed "s|https://ratecalc.example.org/apt/|$URL|" "$here/packaging/ratecalc.sources" \
    >"$SCRATCH/download/ratecalc.sources"
  readme_sets_up() {
    (cd "$SCRATCH/download" && sed -n '/^expected=/,/^fi$/p' "$here/README.md" |
      sed "s|^expected=.*|expected='$1'|; s| /usr/share/keyrings/| $root/usr/share/keyrings/|
           s| /etc/apt/sources.list.d/| $root/etc/apt/sources.list.d/|
           s|^\( *\)apt-get update && apt-get install ratecalc$|\1:|" | bash) &&
      [ -s "$root/usr/share/keyrings/ratecalc-archive-keyring.gpg" ] &&
      [ -s "$root/etc/apt/sources.list.d/ratecalc.sources" ]
  }
  refuses_another_key() {
    ! readme_sets_up 0123456789ABCDEF0123456789ABCDEF01234567 2>"$SCRATCH/refused" &&
      grep "not the publisher's key: $RATECALC_GPG_KEY" "$SCRATCH/refused" &&
      [ ! -e "$root/etc/apt/sources.list.d/ratecalc.sources" ]
  }
  check "the README's lines refuse a keyring whose key is not the one published, and add no source" \
    refuses_another_key
  spaced=$(sed 's/..../& /g; s/ $//' <<<"$RATECALC_GPG_KEY" | tr A-F a-f)
  check "the README's lines install the keyring and the source for the published key ($spaced)" \
    readme_sets_up "$spaced"

  installed_plays() { [ "$(version)" = "$1" ] && plays; }
  # apt 3.0 verifies with sqv, which warns of a weak key or digest; apt 2.2 warns of others.
  updates_silently() {
    local output
    output=$(in_root apt-get update -q 2>&1) || { echo "$output"; return 1; }
    ! grep -E "^(W|E|N):" <<<"$output"
  }
  check "apt-get update reads the signed repository, with no warning" updates_silently
  check "apt-get install ratecalc" in_root apt-get install -y -q ratecalc
  check "the installed ratecalc is 1.0, and plays a session" installed_plays 1.0

  # A newer version: the same package with another version, put into the same repository,
  # where it replaces the one before in the pool.
  cp "$REPO"/pool/main/r/ratecalc/ratecalc_1.0_amd64.deb "$SCRATCH/ratecalc_1.0_amd64.deb"
  publish() {
    rm -rf "$SCRATCH/newer"
    dpkg-deb -R "$SCRATCH/ratecalc_1.0_amd64.deb" "$SCRATCH/newer"
    sed -i "s/^Version: .*/Version: $1/" "$SCRATCH/newer/DEBIAN/control"
    dpkg-deb --root-owner-group -b "$SCRATCH/newer" "$SCRATCH/ratecalc_$1_amd64.deb" >/dev/null
    python3 "$here/packaging/apt_repository.py" "$REPO" "$STATE" \
      "$SCRATCH/ratecalc_$1_amd64.deb" >/dev/null
  }
  # unattended-upgrades itself, configured with the README's own lines, takes 1.0.1.
  sed -n '/^Unattended-Upgrade::Origins-Pattern {$/,/^};$/p' "$here/README.md" \
    >"$root/etc/apt/apt.conf.d/51ratecalc"
  echo "the README's configuration: $(tr -s ' \n' ' ' <"$root/etc/apt/apt.conf.d/51ratecalc")"
  publish 1.0.1
  unattended() {
    in_root apt-get update -q >/dev/null && in_root unattended-upgrade -v >"$SCRATCH/unattended.log" 2>&1
    [ "$(version)" = 1.0.1 ] && plays || { tail -15 "$SCRATCH/unattended.log"; return 1; }
  }
  check "unattended-upgrade, configured as the README says, takes 1.0.1 by itself" unattended
  publish 1.0.2
  upgrades() { in_root apt-get update -q && in_root apt-get upgrade -y -q && installed_plays 1.0.2; }
  check "apt-get upgrade takes 1.0.2 from the same repository, and it plays a session" upgrades

  arm64=(-o APT::Architecture=arm64 -o APT::Architectures::=arm64
    -o Dir::State::Lists=/var/tmp/arm64-lists)
  mkdir -p "$root/var/tmp/arm64-lists/partial"
  uris=$(in_root apt-get "${arm64[@]}" update -q >/dev/null &&
    in_root apt-get "${arm64[@]}" --print-uris download ratecalc)
  echo "an arm64 machine would fetch: $uris"
  check "an arm64 machine gets the arm64 package" \
    grep -q "^'$URL\\(pool/main/r/ratecalc/ratecalc_1.0_arm64.deb\\)' " <<<"$uris"

  # Someone who can change the files on the web host, but has not the key.
  packages=$REPO/dists/stable/main/binary-amd64/Packages
  sed -i 's/^Description: .*/Description: something else/' "$packages"
  gzip -9nc "$packages" >"$packages.gz"
  xz -9c "$packages" >"$packages.xz"
  rm -rf "$root"/var/lib/apt/lists/*
  refused() {
    local output
    if output=$(in_root apt-get update -q 2>&1); then
      echo "$output"
      return 1
    fi
    grep -E "Hash Sum mismatch|unexpected size" <<<"$output" | head -2
  }
  check "a Packages file changed after signing is refused" refused
  exit "$failures"
fi

repo=$(realpath "$1")
state=$(realpath "$2")
transcripts=$(realpath "$3")
tarball=$(realpath "$4")
suite=$5
[ "$(id -u)" = 0 ] || { echo "apt_repository_test: run as root (chroot)" >&2; exit 2; }
SCRATCH=$(mktemp -d /var/tmp/ratecalc-apt.XXXXXX)
trap 'kill "$server" 2>/dev/null || true; rm -rf "$SCRATCH"' EXIT
cp -r "$repo" "$SCRATCH/repo"
cp -r "$state" "$SCRATCH/state"
REPO=$SCRATCH/repo
STATE=$SCRATCH/state

python3 -u -m http.server --bind 127.0.0.1 --directory "$REPO" 0 >"$SCRATCH/server.log" 2>&1 &
server=$!
for _ in $(seq 100); do
  port=$(sed -n 's/.* port \([0-9]*\) .*/\1/p' "$SCRATCH/server.log")
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "FAILED: the web server did not start"; exit 1; }
URL=http://127.0.0.1:$port/

export REPO STATE SCRATCH URL TRANSCRIPTS=$transcripts SUITE=$suite
mkdir "$SCRATCH/root"
tar -xf "$tarball" -C "$SCRATCH/root" --numeric-owner
# The mounts are the new mount namespace's, and go with it.
unshare --mount --propagation private -- bash -c 'mount -t proc proc "$1/proc" &&
  mount --rbind /dev "$1/dev" && mount -t sysfs sysfs "$1/sys" &&
  bash "$2" inside "$1"' _ "$SCRATCH/root" "$here/tests/signing/apt_repository_test.sh"
