#!/usr/bin/env python3
"""Checks that a 32-bit ARM program is made for the ARM1176JZF-S of the Raspberry Pi 1 and Zero,
no more and no less. No more: ARMv6 at most, no Thumb-2, no NEON, VFPv2 at most, or the Pi
cannot run it. No less: ARMv6 with VFPv2 asked for, and VFP arithmetic really in the code, or
the Pi runs it in software floating point (a flag dropped from the link, which compiles the
code under LTO), with the same results, only slower. It reads the build attributes that the
linker merged from every object in the link (`readelf -A`), so an ARMv7 start-up file or
library member shows as well as a flag of the program's own, and counts the VFP arithmetic
instructions in the disassembly (OBJDUMP, arm-linux-gnueabi-objdump unless given).
Usage: check_cpu_floor.py PROGRAM [OBJDUMP]; exit status 0 when it fits, 1 with the reasons
when not."""

import collections
import re
import subprocess
import sys

# The attributes' values that an ARMv6 core with VFPv2 can run, as readelf spells them.
CEILING = {
    "Tag_CPU_arch": {"v4", "v4T", "v5T", "v5TE", "v5TEJ", "v6", "v6KZ", "v6K"},
    "Tag_THUMB_ISA_use": {"Thumb-1"},
    "Tag_FP_arch": {"VFPv1", "VFPv2"},
}
# Attributes whose presence alone asks for more: NEON, and the ARMv7 profiles.
FORBIDDEN = ("Tag_Advanced_SIMD_arch", "Tag_CPU_arch_profile")
# What the program must ask for, to use what the ARM1176 has.
FLOOR = {
    "Tag_CPU_arch": {"v6", "v6KZ", "v6K"},
    "Tag_FP_arch": {"VFPv2"},
}
# VFP's arithmetic, which only code compiled for VFP holds: the C library's own VFP code
# (setjmp, the floating-point environment) only moves registers, and is there either way.
ARITHMETIC = ("vadd", "vsub", "vmul", "vnmul", "vdiv", "vmla", "vmls", "vneg", "vsqrt", "vcvt")
# The condition codes an ARM instruction's name may end with.
CONDITIONS = {"eq", "ne", "cs", "cc", "hs", "lo", "mi", "pl", "vs", "vc", "hi", "ls", "ge", "lt",
              "gt", "le", "al"}


def reasons(attributes, mnemonics):
    found = dict(re.findall(r"^\s*(Tag_\w+): (.*)$", attributes, re.M))
    if "Tag_CPU_arch" not in found:
        return ["no build attributes: not a 32-bit ARM program?"]
    problems = []
    for tag, allowed in CEILING.items():
        if tag in found and found[tag] not in allowed:
            problems.append("%s: %s (an ARM1176 has %s at most)" % (tag, found[tag],
                                                                    " or ".join(sorted(allowed))))
    problems += ["%s: %s (an ARM1176 has none)" % (tag, found[tag])
                 for tag in FORBIDDEN if tag in found]
    for tag, wanted in FLOOR.items():
        if found.get(tag) not in wanted:
            problems.append("%s: %s (an ARM1176 has %s: asked for less, it goes unused)" % (
                tag, found.get(tag, "absent"), " or ".join(sorted(wanted))))
    if not any(mnemonics[name] for name in ARITHMETIC):
        problems.append("no VFP arithmetic in the code: it computes in software floating point")
    return problems


def vfp_mnemonics(program, objdump):
    """How often each VFP arithmetic instruction occurs, by its name without type suffixes."""
    listing = subprocess.run([objdump, "-d", program], check=True, capture_output=True,
                             text=True).stdout
    counts = collections.Counter()
    for line in listing.splitlines():
        fields = line.split("\t")
        if len(fields) >= 3:
            name = fields[2].strip().split(".")[0]
            for op in ARITHMETIC:
                # With a condition code, as vdivne or vmoveq.
                if name == op or (name.startswith(op) and name[len(op):] in CONDITIONS):
                    counts[op] += 1
    return counts


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    program = sys.argv[1]
    objdump = sys.argv[2] if len(sys.argv) == 3 else "arm-linux-gnueabi-objdump"
    attributes = subprocess.run(["readelf", "-A", program], check=True, capture_output=True,
                                text=True).stdout
    mnemonics = vfp_mnemonics(program, objdump)
    problems = reasons(attributes, mnemonics)
    for problem in problems:
        print("FAILED: %s: %s" % (program, problem))
    if not problems:
        print("ok: %s is made for an ARM1176 (ARMv6, VFPv2): %s; VFP arithmetic: %s" % (
            program, "; ".join(line.strip() for line in attributes.splitlines()
                               if "arch" in line or "ISA" in line),
            ", ".join("%s %d" % (op, n) for op, n in sorted(mnemonics.items()))))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
