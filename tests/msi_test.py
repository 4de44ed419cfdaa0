#!/usr/bin/env python3
"""The Windows installer as an IT department uses it, under Wine in a prefix of its own:
a silent install; the installed program plays a transcript fixture (CR LF); the Start-menu
shortcut points at it; the Apps & features entry names the version and the publisher; a
silent uninstall leaves no file, shortcut or entry; an older version (the same files, built as
0.9 with the upgrade code that every release has shipped with) is replaced by this one, and
refuses to install over it.
Usage: msi_test.py RATECALC.msi FIXTURE (FIXTURE.in and FIXTURE.out)"""

import os
import pathlib
import re
import struct
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
INSTALL_DIR = "C:\\Program Files\\ratecalc"
UNINSTALL_KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
# The upgrade code that 1.0 shipped with. Windows replaces an installed ratecalc only with an
# installer of the same code, so it can never change: an installer with another would install
# beside every copy already out there.
SHIPPED_UPGRADE_CODE = "{A5A94161-D014-462A-80AB-EDEF820192CA}"
failures = 0


def check(what, ok, detail=""):
    global failures
    print(("ok: " if ok else "FAILED: ") + what + ("" if ok or not detail else "\n  " + detail))
    failures += 0 if ok else 1


class Prefix:
    def __init__(self, folder):
        self.folder = folder
        self.env = dict(os.environ, WINEPREFIX=str(folder), WINEDEBUG="-all",
                        # No Mono or Gecko prompts, no desktop menu entries outside the prefix.
                        WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d")
        self.wine(["wineboot", "-i"])

    def wine(self, args, **kwargs):
        # Without address-space randomisation: see cmake/x86_64-w64-mingw32.cmake.
        return subprocess.run(["setarch", "x86_64", "-R", "wine"] + args if args[0] != "wineboot"
                              else ["setarch", "x86_64", "-R"] + args,
                              env=self.env, capture_output=True, **kwargs)

    def msiexec(self, verb, msi):
        windows_path = "Z:" + str(msi).replace("/", "\\")
        return self.wine(["msiexec", verb, windows_path, "/qn"]).returncode

    def drive_c(self, windows_path):
        return self.folder / "drive_c" / windows_path[3:].replace("\\", "/")

    def entries(self):
        """The Apps & features entries named ratecalc, each as {value name: data}."""
        text = self.wine(["reg", "query", UNINSTALL_KEY, "/s"]).stdout.decode(errors="replace")
        entries, current = [], None
        for line in text.replace("\r", "").split("\n"):
            if line.startswith("HKEY_"):
                current = {}
                entries.append(current)
            elif current is not None and line.startswith("    "):
                parts = line.strip().split(None, 2)
                current[parts[0]] = parts[2] if len(parts) == 3 else ""
        return [e for e in entries if e.get("DisplayName") == "ratecalc"]

    def shortcuts(self):
        return sorted((self.folder / "drive_c").glob("**/Start Menu/Programs/ratecalc.lnk"))

    def stop(self):
        subprocess.run(["wineserver", "-k"], env=self.env, capture_output=True)


def link_target(path):
    """A .lnk file's local base path and working folder (MS-SHLLINK)."""
    data = path.read_bytes()
    flags = struct.unpack_from("<I", data, 20)[0]
    pos = 76
    if flags & 0x01:  # HasLinkTargetIDList
        pos += 2 + struct.unpack_from("<H", data, pos)[0]
    target = ""
    if flags & 0x02:  # HasLinkInfo
        size, _, _, _, base = struct.unpack_from("<IIIII", data, pos)
        target = data[pos + base:data.index(b"\0", pos + base)].decode("latin-1")
        pos += size
    working = ""
    unicode = flags & 0x80
    for bit in (0x04, 0x08, 0x10):  # name, relative path, working folder, in that order
        if flags & bit:
            count = struct.unpack_from("<H", data, pos)[0]
            width = 2 if unicode else 1
            text = data[pos + 2:pos + 2 + count * width]
            pos += 2 + count * width
            if bit == 0x10:
                working = text.decode("utf-16-le" if unicode else "latin-1").rstrip("\0")
    return target, working


def plays_fixture(prefix, fixture):
    expected = pathlib.Path(str(fixture) + ".out").read_bytes().replace(b"\n", b"\r\n")
    with open(str(fixture) + ".in", "rb") as given:
        got = prefix.wine([INSTALL_DIR + "\\ratecalc.exe"], stdin=given).stdout
    return got == expected


def upgrade_code(msi):
    """The UpgradeCode in the installer's Property table."""
    table = subprocess.run(["msiinfo", "export", str(msi), "Property"], check=True,
                           capture_output=True, text=True).stdout
    codes = [line.split("\t")[1].strip() for line in table.splitlines()
             if line.startswith("UpgradeCode\t")]
    return codes[0] if len(codes) == 1 else None


def older_installer(msi, scratch):
    """This installer's own files, packaged again as version 0.9 as it was released: with the
    upgrade code it shipped with, whatever the installer's source says today."""
    files = scratch / "files"
    subprocess.run(["msiextract", "-C", str(files), str(msi)], check=True, capture_output=True)
    tree = next(files.glob("**/ratecalc.exe")).parent
    wxs = scratch / "ratecalc-0.9.wxs"
    source = (ROOT / "packaging" / "windows" / "ratecalc.wxs").read_text()
    shipped = 'UpgradeCode="%s"' % SHIPPED_UPGRADE_CODE.strip("{}")
    wxs.write_text(re.sub(r'UpgradeCode="[^"]*"', shipped, source))
    older = scratch / "ratecalc-0.9-x64.msi"
    subprocess.run([sys.executable, str(ROOT / "packaging" / "release.py"), "msi", str(older),
                    str(tree), "0.9", str(wxs)],
                   check=True, env=dict(os.environ, SOURCE_DATE_EPOCH="1700000000"))
    return older


def installed_files(prefix):
    return sorted(p.name for p in prefix.drive_c(INSTALL_DIR).glob("*"))


def main():
    msi, fixture = pathlib.Path(sys.argv[1]).resolve(), pathlib.Path(sys.argv[2]).resolve()
    with tempfile.TemporaryDirectory() as scratch_name:
        scratch = pathlib.Path(scratch_name)
        code = upgrade_code(msi)
        check("the upgrade code is the one 1.0 shipped with", code == SHIPPED_UPGRADE_CODE,
              str(code))
        older = older_installer(msi, scratch)
        prefix = Prefix(scratch / "prefix")
        try:
            check("a silent install succeeds", prefix.msiexec("/i", msi) == 0)
            check("it installs the program, licences and README into Program Files\\ratecalc",
                  installed_files(prefix) == ["LICENSE.txt", "README.txt",
                                              "THIRD-PARTY-NOTICES.txt", "ratecalc.exe"],
                  str(installed_files(prefix)))
            check("the installed ratecalc.exe plays the fixture, CR LF",
                  plays_fixture(prefix, fixture))
            links = prefix.shortcuts()
            check("one Start-menu shortcut", len(links) == 1, str(links))
            if links:
                target = link_target(links[0])
                check("the shortcut opens ratecalc.exe in its folder",
                      target == (INSTALL_DIR + "\\ratecalc.exe", INSTALL_DIR + "\\"), str(target))
            entries = prefix.entries()
            check("one Apps & features entry, with the version and the publisher",
                  [(e.get("DisplayVersion"), e.get("Publisher")) for e in entries]
                  == [("1.0", "the ratecalc authors")], str(entries))

            check("a silent uninstall succeeds", prefix.msiexec("/x", msi) == 0)
            check("no file or folder is left", not prefix.drive_c(INSTALL_DIR).exists())
            check("no shortcut is left", prefix.shortcuts() == [], str(prefix.shortcuts()))
            check("no entry is left", prefix.entries() == [], str(prefix.entries()))

            check("0.9 installs", prefix.msiexec("/i", older) == 0)
            check("1.0 installs over it", prefix.msiexec("/i", msi) == 0)
            versions = [e.get("DisplayVersion") for e in prefix.entries()]
            check("one installation is left, of 1.0", versions == ["1.0"], str(versions))
            check("with one shortcut and the program playing the fixture",
                  len(prefix.shortcuts()) == 1 and plays_fixture(prefix, fixture))
            check("0.9 refuses to install over 1.0", prefix.msiexec("/i", older) != 0)
            versions = [e.get("DisplayVersion") for e in prefix.entries()]
            check("and 1.0 stays", versions == ["1.0"], str(versions))
        finally:
            prefix.stop()
    print("%d failed" % failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
