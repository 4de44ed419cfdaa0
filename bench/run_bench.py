#!/usr/bin/env python3
"""ratecalc against a plain C variant of the same dialogue: batch time, start-up time and peak
memory, each a median over alternated runs and each as a ratio to the C variant."""

import argparse
import hashlib
import os
import statistics
import subprocess
import sys
import tempfile

MARKER = b"Please choose Type of changes \n"
TARGETS = {"a": 0.15, "b": 1.0, "c": 1.0}


def run(spawner, program, stdin_path):
    """Runs program once through the spawning helper; returns (wall seconds, peak KiB)."""
    done = subprocess.run([spawner, stdin_path, program], capture_output=True, check=True)
    wall_ns, peak_kib = done.stdout.split()
    return int(wall_ns) / 1e9, int(peak_kib)


def output_digest(program, stdin_path):
    """A hash of everything from the marker line on."""
    digest = hashlib.sha256()
    with open(stdin_path, "rb") as stdin:
        child = subprocess.Popen([program], stdin=stdin, stdout=subprocess.PIPE)
        head = b""
        while MARKER not in head:
            chunk = child.stdout.read(65536)
            if not chunk:
                break
            head += chunk
        digest.update(head[head.find(MARKER):] if MARKER in head else b"missing marker")
        for chunk in iter(lambda: child.stdout.read(1 << 20), b""):
            digest.update(chunk)
        child.wait()
    return digest.hexdigest()


def alternate(spawner, programs, stdin_path, runs):
    """Median wall time and peak memory of each program, the runs interleaved."""
    walls = {p: [] for p in programs}
    peaks = {p: [] for p in programs}
    for _ in range(runs):
        for p in programs:
            wall, peak = run(spawner, p, stdin_path)
            walls[p].append(wall)
            peaks[p].append(peak)
    return ({p: statistics.median(walls[p]) for p in programs},
            {p: statistics.median(peaks[p]) for p in programs})


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", default="build")
    parser.add_argument("--passes", type=int, default=1_000_000)
    parser.add_argument("--seed", type=int, default=42)
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--startup-runs", type=int, default=300)
    parser.add_argument("--packaged", help="the .deb's dynamically linked ratecalc, to set its"
                        " start-up against the static one's")
    args = parser.parse_args()

    ours = os.path.join(args.build, "ratecalc")
    plain = os.path.join(args.build, "bench", "plain_c_rate")
    spawner = os.path.join(args.build, "spawn_stats")
    with tempfile.TemporaryDirectory() as scratch:
        session = os.path.join(scratch, "session.txt")
        with open(session, "wb") as out:
            subprocess.run([os.path.join(args.build, "bench", "make_session"),
                            str(args.passes), str(args.seed)], stdout=out, check=True)
        short = os.path.join(scratch, "short.txt")
        with open(short, "wb") as out:
            out.write(b"1 10 4 n\n")

        for path in (session, short):
            if output_digest(ours, path) != output_digest(plain, path):
                print("OUTPUT CHECK FAILED: ratecalc and the C variant differ on %s;"
                      " no figures reported" % os.path.basename(path))
                return 1
        print("output check: identical from %r on, %d passes (seed %d)"
              % (MARKER.decode().strip(), args.passes, args.seed))

        batch, _ = alternate(spawner, [plain, ours], session, args.runs)
        extra = [args.packaged] if args.packaged else []
        startup, peak = alternate(spawner, [plain, ours] + extra, short, args.startup_runs)

    rows = [
        ("a", "10^6-pass session, wall", "%.1f ms" % (batch[ours] * 1e3),
         "%.1f ms" % (batch[plain] * 1e3), batch[ours] / batch[plain]),
        ("b", "one-pass session (start-up), wall", "%.0f us" % (startup[ours] * 1e6),
         "%.0f us" % (startup[plain] * 1e6), startup[ours] / startup[plain]),
        ("c", "short session, peak resident", "%d KiB" % peak[ours], "%d KiB" % peak[plain],
         peak[ours] / peak[plain]),
    ]
    print()
    print("%-3s %-36s %12s %12s %7s %7s" % ("", "figure", "ratecalc", "C variant", "ratio",
                                             "target"))
    missed = 0
    for key, name, mine, theirs, ratio in rows:
        ok = ratio <= TARGETS[key]
        missed += not ok
        print("(%s) %-36s %12s %12s %7.3f %s%.2f %s" % (key, name, mine, theirs, ratio, "<=",
                                                      TARGETS[key], "met" if ok else "MISSED"))
    print("medians: (a) over %d runs, (b) and (c) over %d runs, alternated with the C variant"
          % (args.runs, args.startup_runs))
    if args.packaged:
        # Debian asks for the C library to be linked dynamically; this is what that costs.
        print()
        print("the .deb's dynamically linked binary against the static one, one-pass session:")
        print("    start-up %.0f us against %.0f us (%.2fx), peak resident %d KiB against %d KiB"
              % (startup[args.packaged] * 1e6, startup[ours] * 1e6,
                 startup[args.packaged] / startup[ours], peak[args.packaged], peak[ours]))
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
