#!/usr/bin/env python3
"""ratecalc.exe in a Windows console window, as a student meets it: Wine opens a real console
window on a virtual display (Xvfb), and each case is typed into it key by key (xdotool).

Each case, tests/console/NAME.keys, is run twice in a console of its own:
- standard output to a file, which must equal NAME.out byte for byte (CR LF line ends);
- standard output to the console, whose screen buffer, read by console_screen.exe in the same
  window, must equal NAME.screen: prompts, echoed input and results, as the user saw them.
Both runs must exit with status 0.

In NAME.keys each line is typed and then Enter pressed; {KEY} presses an xdotool key, such as
{ctrl+z} or {BackSpace}. The Xvfb and the wineserver started here are stopped by their process
ids whatever the outcome.

Usage: windows_console_test.py BUILD_WINDOWS_DIR [--screenshot PNG]"""

import argparse
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
CASES = HERE / "console"
WAIT_S = 60
# Without address-space randomisation, Wine never finds its fixed pages taken as a process
# starts (see cmake/x86_64-w64-mingw32.cmake).
WINE = ["setarch", "x86_64", "-R", "wine"]

# The batch file each console runs: ratecalc, its status, then the screen read in place.
RUN_BAT = "\r\n".join([
    "@if \"%1\"==\"file\" (ratecalc.exe > out.txt) else (ratecalc.exe)",
    "@echo %errorlevel%> status.txt",
    "@console_screen.exe screen.txt release.txt",
    "",
])


def wait_for(predicate, what, seconds=WAIT_S):
    deadline = time.monotonic() + seconds
    while not predicate():
        if time.monotonic() > deadline:
            raise TimeoutError("waited %d s for %s" % (seconds, what))
        time.sleep(0.05)


def stop(process):
    if process and process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def keystrokes(line):
    """xdotool commands for one line of a .keys file, Enter included."""
    commands = []
    for text, key in re.findall(r"([^{]+)|\{([^}]+)\}", line):
        commands.append(["type", "--delay", "20", text] if text else ["key", key])
    commands.append(["key", "Return"])
    return commands


class Console:
    """Wine with its own prefix and server on its own virtual display."""

    def __init__(self, workdir):
        self.workdir = workdir
        self.env = dict(os.environ, WINEDEBUG="-all", WINEPREFIX=str(workdir / "prefix"))
        self.xvfb = None
        self.server = None

    def __enter__(self):
        try:
            return self.start()
        except BaseException:
            self.__exit__()
            raise

    def start(self):
        # Xvfb picks a free display itself and says which once it is ready, so that two
        # runs at once never share one.
        ready, told = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(told), "-screen", "0",
                                      "1024x768x24", "-nolisten", "tcp"], pass_fds=(told,),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(told)
        with os.fdopen(ready) as answer:
            display = answer.readline().strip()
        if not display:
            raise RuntimeError("Xvfb did not start")
        self.env["DISPLAY"] = ":" + display
        (self.workdir / "prefix").mkdir()
        self.server = subprocess.Popen(["wineserver", "-f", "-p"], env=self.env)
        # The prefix is made on first use; a screen buffer long enough for a whole session,
        # so that nothing scrolls out before it is read.
        self.wine("cmd", "/c", "exit")
        self.wine("reg", "add", "HKCU\\Console", "/v", "ScreenBufferSize", "/t", "REG_DWORD",
                  "/d", "0x01f40050", "/f")
        return self

    def __exit__(self, *exc):
        # Killing the server alone would leave the prefix's own processes (explorer.exe,
        # winedevice.exe, ...) running; -k ends them and then the server.
        if self.server and self.server.poll() is None:
            subprocess.run(["wineserver", "-k"], env=self.env, timeout=WAIT_S,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        stop(self.server)
        stop(self.xvfb)

    def wine(self, *args):
        subprocess.run([*WINE, *args], env=self.env, check=True, cwd=self.workdir,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=WAIT_S * 2)

    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], env=self.env, check=True, timeout=WAIT_S,
                       capture_output=True)

    def console_windows(self):
        """The console windows on the display now (xdotool fails when there is none)."""
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "conhost"],
                               env=self.env, capture_output=True, text=True, timeout=WAIT_S)
        return set(found.stdout.split())

    def play(self, keys, mode, screenshot=None):
        """Runs ratecalc in a new console window and types `keys`; returns (status, stdout file
        bytes or None, screen text)."""
        run = self.workdir / "run"
        for name in ("out.txt", "status.txt", "screen.txt", "release.txt"):
            (run / name).unlink(missing_ok=True)
        # The last run's window must be gone first: its X window id can come back for the next
        # console, so only an empty display tells a new window from an old one.
        wait_for(lambda: not self.console_windows(), "the last console window to close")
        start = subprocess.Popen([*WINE, "start", "/wait", "cmd", "/c", "run.bat", mode],
                                 env=self.env, cwd=run, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        try:
            wait_for(self.console_windows, "the console window")
            window = self.console_windows().pop()
            self.xdotool("windowfocus", "--sync", window)
            for line in keys.splitlines():
                for command in keystrokes(line):
                    self.xdotool(*command)
            wait_for((run / "screen.txt").exists, "the program to end and its screen")
            if screenshot:
                subprocess.run(["import", "-window", window, str(screenshot)],
                               env=self.env, check=True, timeout=WAIT_S)
            (run / "release.txt").write_text("")
            start.wait(WAIT_S)
        finally:
            stop(start)
        out = (run / "out.txt").read_bytes() if mode == "file" else None
        return ((run / "status.txt").read_text().strip(), out, (run / "screen.txt").read_text())


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build", type=pathlib.Path)
    parser.add_argument("--screenshot", type=pathlib.Path,
                        help="where to keep a picture of the finished session's window")
    args = parser.parse_args()

    failures = 0
    with tempfile.TemporaryDirectory(prefix="ratecalc-console-") as scratch:
        workdir = pathlib.Path(scratch)
        run = workdir / "run"
        run.mkdir()
        shutil.copy(args.build / "ratecalc.exe", run)
        shutil.copy(args.build / "tests" / "console_screen.exe", run)
        (run / "run.bat").write_bytes(RUN_BAT.encode())
        with Console(workdir) as console:
            for keys_path in sorted(CASES.glob("*.keys")):
                name = keys_path.stem
                keys = keys_path.read_text()
                status, out, _ = console.play(keys, "file")
                expected_out = keys_path.with_suffix(".out").read_bytes()
                shot = args.screenshot if name == "session" else None
                screen_status, _, screen = console.play(keys, "console", shot)
                expected_screen = keys_path.with_suffix(".screen").read_text()
                problems = []
                if status != "0" or screen_status != "0":
                    problems.append("exit status %s and %s, not 0" % (status, screen_status))
                if out != expected_out:
                    problems.append("standard output differs:\n  expected %r\n  got      %r"
                                    % (expected_out, out))
                if screen != expected_screen:
                    problems.append("the screen differs:\n--- expected\n%s--- got\n%s"
                                    % (expected_screen, screen))
                print("%s: %s" % ("FAILED" if problems else "ok", name))
                for problem in problems:
                    print("  " + problem)
                failures += bool(problems)
    print("%d cases, %d failed" % (len(list(CASES.glob("*.keys"))), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
