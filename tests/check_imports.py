#!/usr/bin/env python3
"""Checks that a Windows executable imports only DLLs that every Windows 10 and 11 has, so that
the one file can be copied and run: no C++ runtime, libgcc or winpthread DLL beside it."""

import re
import subprocess
import sys

# Part of Windows itself: the kernel, the system C runtime and the universal CRT's API sets.
SYSTEM = re.compile(r"(kernel32|ntdll|msvcrt|ucrtbase|api-ms-win-[a-z0-9-]+)\.dll", re.IGNORECASE)

def main():
    if len(sys.argv) != 3:
        sys.exit("usage: check_imports.py OBJDUMP EXE")
    objdump, exe = sys.argv[1:]
    dump = subprocess.run([objdump, "-p", exe], capture_output=True, text=True, check=True).stdout
    dlls = re.findall(r"DLL Name: (\S+)", dump)
    foreign = [dll for dll in dlls if not SYSTEM.fullmatch(dll)]
    print("%s imports: %s" % (exe, ", ".join(dlls) or "nothing"))
    if not dlls or foreign:
        print("not a system DLL: %s" % ", ".join(foreign) if foreign else "no import table found")
        return 1
    return 0

if __name__ == "__main__":
    sys.exit(main())
