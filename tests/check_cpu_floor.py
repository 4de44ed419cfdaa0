#!/usr/bin/env python3
"""Checks that a 32-bit ARM program asks for no more than the ARM1176JZF-S of the Raspberry Pi 1
and Zero has: ARMv6 at most, no Thumb-2, no NEON, VFPv2 at most. It reads the build attributes
that the linker merged from every object in the link (`readelf -A`), so an ARMv7 start-up file
or library member shows as well as a flag of the program's own.
Usage: check_cpu_floor.py PROGRAM; exit status 0 when it fits, 1 with the reasons when not."""

import re
import subprocess
import sys

# The attributes' values that an ARMv6 core with VFPv2 can run, as readelf spells them.
ALLOWED = {
    "Tag_CPU_arch": {"v4", "v4T", "v5T", "v5TE", "v5TEJ", "v6", "v6KZ", "v6K"},
    "Tag_THUMB_ISA_use": {"Thumb-1"},
    "Tag_FP_arch": {"VFPv1", "VFPv2"},
}
# Attributes whose presence alone asks for more: NEON, and the ARMv7 profiles.
FORBIDDEN = ("Tag_Advanced_SIMD_arch", "Tag_CPU_arch_profile")


def reasons(attributes):
    found = dict(re.findall(r"^\s*(Tag_\w+): (.*)$", attributes, re.M))
    if "Tag_CPU_arch" not in found:
        return ["no build attributes: not a 32-bit ARM program?"]
    problems = []
    for tag, allowed in ALLOWED.items():
        if tag in found and found[tag] not in allowed:
            problems.append("%s: %s (an ARM1176 has %s at most)" % (tag, found[tag],
                                                                    " or ".join(sorted(allowed))))
    problems += ["%s: %s (an ARM1176 has none)" % (tag, found[tag])
                 for tag in FORBIDDEN if tag in found]
    return problems


def main():
    attributes = subprocess.run(["readelf", "-A", sys.argv[1]], check=True, capture_output=True,
                                text=True).stdout
    problems = reasons(attributes)
    for problem in problems:
        print("FAILED: %s: %s" % (sys.argv[1], problem))
    if not problems:
        print("ok: %s fits an ARM1176 (ARMv6, VFPv2): %s" % (sys.argv[1], "; ".join(
            line.strip() for line in attributes.splitlines() if "arch" in line or "ISA" in line)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
