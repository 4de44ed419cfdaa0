#!/usr/bin/env bash
# Rehearses CI on a new machine: a fresh Debian root, a clean clone, `.ci/run` as CI runs it.
#
# Usage: tests/fresh_ci/fresh_ci.sh [COMMIT]     (as root; `make fresh-ci` runs it on HEAD)
#
# The root is built by mmdebstrap from this machine's own apt sources, with the Debian packages
# a new machine of this kind has (new_machine_packages.txt) and this machine's Node.js and npm,
# which come from NodeSource, not Debian. A clean clone of COMMIT is put in it, and
# `bash .ci/run` runs there with CI=true and no standard input, in a mount and PID namespace of
# its own, so that nothing it mounts or starts outlives it. Each step's time is reported.
# Everything is removed afterwards, pass or fail. Exits with .ci/run's status.
#
# What differs from a new machine, and why it does not matter here: the kernel, processors,
# network and its proxy are this machine's, shared; Python is Debian's 3.11.2, where the
# machine also has pyenv's 3.11.7 with pip packages first on its PATH (the tests use only the
# standard library, and CI's own PATH may name either); the machine's tools from outside
# Debian (Rust, CUDA, the Docker client, the Google Cloud CLI) are missing, and nothing here
# uses them; no services run (systemd does not start in a chroot; no test needs one).
#
# FRESH_CI_BASE=FILE.tar keeps the root as it is before CI in FILE.tar and starts from there
# next time (for working on this script; a real rehearsal builds the root anew).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(git -C "$here" rev-parse --show-toplevel)
commit=$(git -C "$repo" rev-parse --verify "${1:-HEAD}^{commit}")
fail() {
  echo "fresh_ci: $1" >&2
  exit 2
}
[ "$(id -u)" = 0 ] || fail "run as root (mmdebstrap, chroot and mounts need it)"
for tool in mmdebstrap unshare chroot findmnt; do
  command -v "$tool" >/dev/null || fail "$tool is missing (apt-get install mmdebstrap util-linux)"
done

work=$(mktemp -d /var/tmp/fresh-ci.XXXXXX)
root=$work/root
log=$work/ci.log
cleanup() {
  local status=$?
  [ -z "${ci:-}" ] || kill -KILL "$ci" 2>/dev/null || true
  # The namespace's mounts are private to it and end with it. Never delete through a mount
  # into the host all the same.
  if findmnt -rno TARGET | grep -qF "$root"; then
    echo "fresh_ci: mounts remain under $root; left in place" >&2
  else
    rm -rf --one-file-system "$work"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

ci=
clock() { date +%s; }
began=$(clock)

# The machine's own sources: the same mirror, suites and snapshot as its apt uses.
sources=()
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list; do
  [ -s "$f" ] && grep -qv '^\s*\(#\|$\)' "$f" && sources+=("$f")
done
[ ${#sources[@]} -gt 0 ] || fail "no apt sources found on this machine"

if [ -n "${FRESH_CI_BASE:-}" ] && [ -f "$FRESH_CI_BASE" ]; then
  echo "== root from $FRESH_CI_BASE"
  mkdir "$root" && tar -C "$root" -xf "$FRESH_CI_BASE"
else
  echo "== building a new machine's root with mmdebstrap"
  packages=$(grep -v '^#' "$here/new_machine_packages.txt" | paste -sd, -)
  mmdebstrap --quiet --variant=apt --architectures=amd64 --include="$packages" \
    bookworm "$root" "${sources[@]}"
  # Node.js and npm as the machine has them (NodeSource's build, npm upgraded at start).
  tar -C / -cf - usr/bin/node usr/bin/npm usr/bin/npx usr/bin/corepack usr/lib/node_modules \
    | tar -C "$root" -xf -
  [ -z "${FRESH_CI_BASE:-}" ] || tar -C "$root" -cf "$FRESH_CI_BASE" .
fi
cp /etc/resolv.conf "$root/etc/resolv.conf"
# The machine's own trust, as its CI has it: the certificate authorities it adds to Debian's
# (a network's intercepting proxy, say), npm's settings that name them, and the variables of
# the environment that point programs at them.
if compgen -G "/usr/local/share/ca-certificates/*.crt" >/dev/null; then
  cp /usr/local/share/ca-certificates/*.crt "$root/usr/local/share/ca-certificates/"
  chroot "$root" update-ca-certificates >/dev/null
fi
for file in /etc/npmrc /usr/etc/npmrc; do
  [ ! -f "$file" ] || { mkdir -p "$root$(dirname "$file")" && cp "$file" "$root$file"; }
done
trust=()
for name in NODE_EXTRA_CA_CERTS SSL_CERT_FILE SSL_CERT_DIR CURL_CA_BUNDLE GIT_SSL_CAINFO \
  REQUESTS_CA_BUNDLE; do
  [ -z "${!name:-}" ] || trust+=("$name=${!name}")
done
based=$(clock)

git clone --quiet --no-local "$repo" "$root/root/ratecalc"
git -C "$root/root/ratecalc" checkout --quiet --detach "$commit"
echo "== $(git -C "$root/root/ratecalc" log -1 --format='%h %s' | cut -c1-100)"

# CI's own conditions: CI=true, no standard input, a minimal environment (with the trust
# above), HOME and a run directory of its own. /proc, /sys and /dev, and a fresh /dev/shm and
# /tmp, are mounted in the namespace and go with it. It runs in the background, so that an
# interrupt reaches the trap at once; killing unshare kills everything in its PID namespace.
unshare --mount --propagation private --pid --fork --kill-child bash -c '
  set -e
  root=$1
  # A root that is a mount point of its own, as on a machine.
  mount --bind "$root" "$root"
  mount -t proc proc "$root/proc"
  mount --rbind /sys "$root/sys"
  mount --rbind /dev "$root/dev"
  mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
  mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
  shift
  exec chroot "$root" /usr/bin/env -i HOME=/root CI=true TERM=dumb LANG=C.UTF-8 \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@" \
    bash -c "cd /root/ratecalc && bash .ci/run"' fresh-ci "$root" "${trust[@]}" \
  </dev/null >"$log" 2>&1 &
ci=$!
tail --pid="$ci" -n +1 -f "$log" &
status=0
wait "$ci" || status=$?
wait
ended=$(clock)

# Each step's time and processor time, from the lines .ci/run prints as each step ends (two
# lanes run side by side, so the steps' times add up to more than the whole).
echo "== fresh CI: the root in $((based - began)) s;" \
  ".ci/run in $((ended - based)) s, status $status"
sed -n -e 's/^== installed /  installed /p' \
  -e 's/^== done in \([0-9]*\) s, \([0-9]*\) CPU-s (at [0-9]*s): /\1 \2 /p' \
  -e 's/^== FAILED after \([0-9]*\) s (at [0-9]*s): /\1 FAILED /p' \
  -e 's/^== CI done in .*s), \([0-9]*\) CPU-s$/CPU \1/p' "$log" |
  awk '$1 == "installed" { print; next }
       $1 == "CPU" { printf "  %d CPU-s in all\n", $2; next }
       { t = $1; c = $2; $1 = $2 = ""; printf "%6d s %6s CPU-s  %s\n", t, c, substr($0, 3) }'
exit "$status"
