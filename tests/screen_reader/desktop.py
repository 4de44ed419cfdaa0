"""A desktop of its own for a screen reader: Xvfb, a window manager, a D-Bus session bus with the
accessibility bus behind it, PulseAudio into a null sink, speech-dispatcher with espeak-ng, and
Orca writing what it speaks to a debug file. Everything lives in one temporary folder, with its
own display number and runtime folder, so two runs on one machine never meet."""

import contextlib
import html
import os
import pathlib
import re
import shutil
import signal
import subprocess
import tempfile
import time

from braille import BrailleDisplay
from waiting import wait_for

# What Orca hands speech-dispatcher, each utterance in SSML with a mark before each word: the
# whole record of what is spoken. (Its SPEECH OUTPUT lines leave out what it reads in a Say
# All, as it does when a page loads with no control in focus.) An utterance of several lines
# goes on indented under its first line.
SPOKEN = re.compile(r"^([0-9:.]+) - SPEECH DISPATCHER: Speaking '<speak>(.*?)</speak>'", re.M | re.S)
INDENT = "\n" + " " * 18
# Orca stopping whatever it is saying (speech-dispatcher queues everything else it is handed).
INTERRUPTED = re.compile(r"^([0-9:.]+) - DEFAULT: Interrupting presentation", re.M)


class Desktop:
    # The desktops up now, for stop_all().
    running = set()

    def __init__(self, keep=None):
        self.folder = pathlib.Path(tempfile.mkdtemp(prefix="ratecalc-desktop-"))
        self.keep = keep and pathlib.Path(keep)
        self.processes = []
        self.env = None
        self.braille = None

    def path(self, name):
        return self.folder / name

    def start_process(self, name, command, env=None, **kwargs):
        log = open(self.path(name + ".log"), "wb")
        process = subprocess.Popen(command, env=env or self.env, stdout=log, stderr=subprocess.STDOUT,
                                   stdin=subprocess.DEVNULL, start_new_session=True, **kwargs)
        self.processes.append((name, process))
        return process

    def start(self):
        Desktop.running.add(self)
        home = self.path("home")
        runtime = self.path("run")
        for folder in (home, runtime):
            folder.mkdir(mode=0o700)
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": str(home),
            "XDG_RUNTIME_DIR": str(runtime),
            "XDG_CONFIG_HOME": str(home / ".config"),
            "XDG_DATA_HOME": str(home / ".local/share"),
            "XDG_CACHE_HOME": str(home / ".cache"),
            "LANG": "C.UTF-8",
            # Accessibility on for every toolkit, as a desktop with a screen reader has it.
            "GNOME_ACCESSIBILITY": "1",
            "ACCESSIBILITY_ENABLED": "1",
            "QT_ACCESSIBILITY": "1",
            "GSETTINGS_BACKEND": "memory",
        }
        self.start_display()
        self.start_bus()
        self.start_sound()
        self.start_process("openbox", ["openbox", "--sm-disable"])
        # A braille display, which Orca finds through BRLAPI_HOST and writes to as it speaks.
        self.braille = BrailleDisplay(self.folder, self.env["DISPLAY"][1:], self.env)
        self.braille.start()
        self.env["BRLAPI_HOST"] = self.braille.host
        self.start_orca()
        return self

    def start_display(self):
        read, write = os.pipe()
        self.start_process("xvfb", ["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x900x24",
                                    "-nolisten", "tcp", "-noreset"], pass_fds=(write,))
        os.close(write)
        with os.fdopen(read) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start: " + self.path("xvfb.log").read_text())
        self.env["DISPLAY"] = ":" + number

    def start_bus(self):
        address = "unix:path=%s" % self.path("run/bus")
        self.start_process("dbus", ["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                    "--address=" + address])
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        wait_for(lambda: self.path("run/bus").exists(), 10, "the session bus")
        # The accessibility bus, as a desktop session starts it, and accessibility switched on
        # where Orca and the browsers look for it.
        self.start_process("atspi", ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
        wait_for(lambda: self.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
                                   "/org/a11y/bus", "org.a11y.Bus.GetAddress"]).returncode == 0,
                 10, "the accessibility bus")

    def start_sound(self):
        script = self.path("default.pa")
        script.write_text("load-module module-null-sink sink_name=silence\n"
                          "set-default-sink silence\n"
                          "load-module module-native-protocol-unix\n")
        self.start_process("pulseaudio", ["pulseaudio", "--daemonize=no", "--exit-idle-time=-1",
                                          "--disallow-exit", "-n", "-F", str(script)])
        wait_for(lambda: self.path("run/pulse/native").exists(), 20, "PulseAudio")
        # speech-dispatcher with Debian's configuration, speaking through PulseAudio, started
        # here rather than by Orca's client so that it stops with the rest.
        config = self.path("home/.config/speech-dispatcher")
        shutil.copytree("/etc/speech-dispatcher", config)
        with open(config / "speechd.conf", "a") as conf:
            conf.write('AudioOutputMethod "pulse"\nDefaultModule espeak-ng\n')
        self.path("speechd").mkdir()
        self.start_process("speech-dispatcher", ["speech-dispatcher", "--run-single", "--timeout", "0",
                                                 "--config-dir", str(config),
                                                 "--log-dir", str(self.path("speechd"))])
        wait_for(lambda: self.path("run/speech-dispatcher/speechd.sock").exists(), 20,
                 "speech-dispatcher")

    def start_orca(self):
        prefs = self.path("orca")
        prefs.mkdir()
        self.debug = self.path("orca-debug.txt")
        launcher = pathlib.Path(__file__).with_name("orca_line_buffered.py")
        self.start_process("orca", ["/usr/bin/python3", str(launcher), "--user-prefs",
                                    str(prefs), "--debug-file", str(self.debug)])
        # Orca notes what it says (SPEECH OUTPUT) a moment before it hands it to
        # speech-dispatcher, and only the latter is what was spoken.
        wait_for(self.spoken, 60, "Orca's first words")

    def debug_size(self):
        """How far Orca's debug file has been written, in bytes: a mark for debug_text()."""
        try:
            return self.debug.stat().st_size
        except FileNotFoundError:
            return 0

    def debug_text(self, start=0):
        """Orca's debug file from byte `start` on. The file grows by megabytes in a session and
        is read many times a second, so only what follows the mark is read."""
        try:
            with open(self.debug, "rb") as debug:
                debug.seek(start)
                return debug.read().decode(errors="replace")
        except FileNotFoundError:
            return ""

    def spoken(self, start=0):
        """What Orca has sent to speech since byte `start` of its debug file, in order."""
        return [said for _, said in self.speech_events(start) if said is not None]

    def speech_events(self, start=0):
        """What Orca sent to speech since byte `start`, and each time it stopped speech, in order:
        (seconds of the day, text), with None as the text of a stop."""
        text = self.debug_text(start)
        events = [(match.start(), time_of_day(match.group(1)), None)
                  for match in INTERRUPTED.finditer(text)]
        events += [(match.start(), time_of_day(match.group(1)),
                    html.unescape(re.sub(r"<[^>]*>", "", match.group(2).replace(INDENT, "\n"))))
                   for match in SPOKEN.finditer(text)]
        return [(at, said) for _, at, said in sorted(events)]

    def run(self, command, **kwargs):
        return subprocess.run(command, env=self.env, capture_output=True, text=True, **kwargs)

    @classmethod
    def stop_all(cls):
        """Takes down every desktop still up, as when the caller is stopped from outside."""
        for desktop in list(cls.running):
            desktop.stop()

    def stop(self):
        Desktop.running.discard(self)
        for name, process in reversed(self.processes):
            with contextlib.suppress(ProcessLookupError):
                os.killpg(process.pid, signal.SIGTERM)
        if self.braille:
            self.braille.stop()
        for name, process in reversed(self.processes):
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                with contextlib.suppress(ProcessLookupError):
                    os.killpg(process.pid, signal.SIGKILL)
                process.wait()
        if self.keep:
            # The logs, for whoever looks into a failure; not the profiles.
            shutil.rmtree(self.keep, ignore_errors=True)
            self.keep.mkdir(parents=True)
            for log in self.folder.glob("*.txt"):
                shutil.copy(log, self.keep)
            for log in self.folder.glob("*.log"):
                shutil.copy(log, self.keep)
        shutil.rmtree(self.folder, ignore_errors=True)

    def __enter__(self):
        try:
            return self.start()
        except BaseException:
            self.stop()
            raise

    def __exit__(self, *exc):
        self.stop()


def time_of_day(clock):
    """Seconds since midnight of a time of day as Orca logs it (HH:MM:SS.ffffff)."""
    hours, minutes, rest = clock.split(":")
    return int(hours) * 3600 + int(minutes) * 60 + float(rest)


if __name__ == "__main__":
    # Starts the desktop and says what Orca said first and what its braille display showed,
    # for the check that the tools run.
    with Desktop() as desktop:
        print("\n".join(desktop.spoken()))
        wait_for(lambda: any("Screen reader on." in shown.text
                             for shown in desktop.braille.shown()), 30, "Orca on the braille display")
        print("\n".join("braille: " + shown.text for shown in desktop.braille.shown()))
