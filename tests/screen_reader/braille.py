"""A refreshable braille display for a screen reader's desktop: BRLTTY with its TTY driver, 40
cells on one line, writing to a pseudo-terminal of its own, and its BrlAPI server, which Orca
writes to. What the display shows is read back from what BRLTTY writes to the terminal: each
repaint clears it, writes the text of the cells, a line end, the row of braille dots as Unicode
braille cells, and then puts the terminal's cursor on the display's cursor cell (below the
display when there is none). The dots are what a reader feels, so the cells are read from them,
through BRLTTY's own text table; the text line is curses' rendering, where a tab is spread over
eight columns.

  display = BrailleDisplay(folder, number, env).start()
  mark = display.mark(); ...; display.shown(mark); display.press("pan left", 10); display.stop()"""

import codecs
import contextlib
import os
import re
import select
import signal
import subprocess
import threading
import time

from waiting import wait_for

CELLS = 40
# A cell with no dots raised.
BLANK = "\u2800"
# The display's keys, as the TTY driver reads them from its terminal (a VT100's cursor keys in
# application mode): a window left or right, and a line up, which Orca takes as "review above".
KEYS = {"pan left": b"\x1bOD", "pan right": b"\x1bOC", "line up": b"\x1bOA"}
# The text table BRLTTY is told to use, read back the other way: what character each cell's
# dots stand for. Its entries are lines such as "char \X61 (1       )"; only the first 128
# characters are looked at, as nothing here writes any other.
TABLE = "/etc/brltty/Text/en-nabcc.ttb"
ENTRY = re.compile(r"^char \\X([0-7][0-9A-F]) \(([1-8 ]{8})\)", re.M)
# The dots BRLTTY adds to the cell the cursor is in.
CURSOR_DOTS = 0xC0


def read_table(path=TABLE):
    """The table's cells, each as its dot pattern (bit n-1 for dot n), to the character."""
    characters = {}
    with open(path, encoding="utf-8") as table:
        for code, dots in ENTRY.findall(table.read()):
            pattern = sum(1 << (int(dot) - 1) for dot in dots if dot != " ")
            characters.setdefault(pattern, chr(int(code, 16)))
    return characters


def cells_to_text(dots, cursor, characters):
    """The characters that a row of Unicode braille cells stands for, trailing blanks left out;
    a cell the table does not hold is U+FFFD. In the cursor's cell its dots 7 and 8 are taken
    off first: the character under it is the plainest one that they could have been added to
    (a blank or a small letter before a capital, which has dot 7 of its own)."""
    text = []
    for index, cell in enumerate(dots):
        pattern = ord(cell) - 0x2800
        if index == cursor:
            bare = pattern & ~CURSOR_DOTS
            pattern = next((base for base in (bare, bare | 0x40, bare | 0x80)
                            if base in characters), pattern)
        text.append(characters.get(pattern, "\ufffd"))
    return "".join(text).rstrip(" ")


class Shown:
    """One repaint of the display: its text, its dots, and the cell the cursor is in (from 0),
    or None where the display shows no cursor."""

    def __init__(self, at, text, dots, cursor):
        self.at = at
        self.text = text
        self.dots = dots
        self.cursor = cursor

    def __repr__(self):
        if self.cursor is None:
            return repr(self.text)
        # A caret just before the cell the cursor is in.
        padded = self.text.ljust(self.cursor)
        return repr(padded[:self.cursor] + "\u2038" + padded[self.cursor:])


class Terminal:
    """As much of a VT100 as BRLTTY's TTY driver uses through curses on two lines: characters,
    cursor movement and erasing. Row 0 is the text of the cells, row 1 their dots."""

    # A control sequence (its parameters and final letter), a character set or keypad mode
    # (nothing on the display), a control character, or a character.
    MOTION = re.compile(r"\x1b\[([0-9;?]*)([A-Za-z@])|\x1b[()][0-9A-Za-z]|\x1b[=>78]"
                        r"|[\x00-\x1f]|[^\x00-\x1f]")

    def __init__(self):
        self.decoder = codecs.getincrementaldecoder("utf-8")(errors="replace")
        self.pending = ""
        self.rows = [[" "] * CELLS, [BLANK] * CELLS]
        self.y = self.x = 0
        self.changed = False

    def row(self, y):
        return "".join(self.rows[y])

    def cursor(self):
        """The display's cursor cell, or None when the terminal's cursor is below the display."""
        return self.x if self.y == 0 and self.x < CELLS else None

    def put(self, character):
        if self.y < 2 and self.x < CELLS:
            self.rows[self.y][self.x] = character
        self.x += 1

    def erase(self, y, start):
        if y < 2:
            blank = BLANK if y == 1 else " "
            self.rows[y][start:] = [blank] * (CELLS - start)

    def feed(self, data):
        self.changed = True
        text = self.pending + self.decoder.decode(data)
        end = 0
        for match in self.MOTION.finditer(text):
            token = match.group(0)
            if token.startswith("\x1b[") and match.group(2):
                self.control(match.group(1), match.group(2))
            elif token == "\r":
                self.x = 0
            elif token == "\n":
                self.y += 1
            elif token == "\b":
                self.x = max(0, self.x - 1)
            elif token[0] >= " ":
                self.put(token)
            end = match.end()
        # An escape sequence cut off at the end of the read waits for the rest.
        self.pending = text[end:]

    def control(self, parameters, final):
        numbers = [int(n) if n.isdigit() else 0 for n in parameters.split(";")] if parameters else []
        first = numbers[0] if numbers and numbers[0] else 1
        if final == "H" or final == "f":
            self.y = first - 1
            self.x = (numbers[1] if len(numbers) > 1 and numbers[1] else 1) - 1
        elif final == "A":
            self.y = max(0, self.y - first)
        elif final == "B":
            self.y += first
        elif final == "C":
            self.x += first
        elif final == "D":
            self.x = max(0, self.x - first)
        elif final == "G":
            self.x = first - 1
        elif final == "d":
            self.y = first - 1
        elif final == "J":
            self.erase(self.y, self.x)
            for y in range(self.y + 1, 2):
                self.erase(y, 0)
        elif final == "K":
            self.erase(self.y, self.x)


class BrailleDisplay:
    def __init__(self, folder, number, env):
        """A display for the desktop in `folder`; its BrlAPI server answers at ":number" (the
        desktop's display number, so no two desktops share one). BRLTTY's log goes to
        folder/brltty.log."""
        self.folder = folder
        self.host = ":%s" % number
        self.env = env
        self.process = None
        self.repaints = []
        self.characters = read_table()
        self.lock = threading.Lock()

    def start(self):
        # The terminal's other end stays open here until the end: with no process holding it, a
        # read of this end fails, as it would between BRLTTY's start and its opening of it.
        self.master, self.slave = os.openpty()
        work = self.folder / "brltty"
        work.mkdir()
        log = open(self.folder / "brltty.log", "wb")
        # No screen of its own to read (Orca writes everything), no speech, no settings from the
        # machine, and nothing of the machine's /var/lib/brltty or /run written. It stays the
        # user it was started as (-Z): as root it would switch to a user of its own, who cannot
        # write in this desktop's folder. Only this desktop's programs are given the server's
        # name, and nothing secret passes through it, so it asks no key of its clients.
        self.process = subprocess.Popen(
            ["brltty", "-n", "-e", "-q", "-Z", "-b", "tt", "-d", os.ttyname(self.slave),
             "-B", "lines=1,columns=%d,term=vt100" % CELLS, "-t", TABLE,
             "-A", "auth=none,host=" + self.host, "-x", "no", "-s", "no", "-f", "/dev/null",
             "-F", str(work / "prefs"), "-W", str(work), "-U", str(work), "-P", str(work / "pid"),
             "-l", "warning"],
            env=self.env, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
            start_new_session=True)
        threading.Thread(target=self.read, daemon=True).start()
        try:
            wait_for(lambda: self.mark() or self.process.poll() is not None, 20, "BRLTTY", 0.05)
        except TimeoutError:
            pass
        if not self.mark():
            raise RuntimeError("BRLTTY did not start: %s" % (self.folder / "brltty.log").read_text())
        return self

    def read(self):
        terminal = Terminal()
        while True:
            # A repaint is taken once BRLTTY has stopped writing for a moment: the terminal's
            # cursor is only in its place at the end of one.
            try:
                ready, _, _ = select.select([self.master], [], [], 0.03)
            except (OSError, ValueError):
                # The display was stopped.
                return
            if not ready:
                if terminal.changed:
                    terminal.changed = False
                    dots = terminal.row(1)
                    cursor = terminal.cursor()
                    shown = Shown(time.monotonic(), cells_to_text(dots, cursor, self.characters),
                                  dots, cursor)
                    with self.lock:
                        self.repaints.append(shown)
                continue
            try:
                chunk = os.read(self.master, 65536)
            except OSError:
                return
            if not chunk:
                return
            terminal.feed(chunk)

    def press(self, key, seconds):
        """Presses one of the display's keys (KEYS); whether the display was repainted within
        `seconds`, as it is not where the key has nothing to move."""
        count = self.mark()
        os.write(self.master, KEYS[key])
        try:
            wait_for(lambda: self.mark() > count, seconds, "a repaint", 0.05)
        except TimeoutError:
            return False
        return True

    def mark(self):
        """How many repaints there have been: a mark for shown()."""
        with self.lock:
            return len(self.repaints)

    def shown(self, mark=0):
        """Every repaint since the mark, in order."""
        with self.lock:
            return self.repaints[mark:]

    def now(self):
        """What the display shows now."""
        with self.lock:
            return self.repaints[-1]

    def stop(self):
        if self.process:
            with contextlib.suppress(ProcessLookupError):
                os.killpg(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
            os.close(self.master)
            os.close(self.slave)
            # What the display showed, for whoever looks into a failure.
            started = self.repaints[0].at if self.repaints else 0
            with open(self.folder / "braille.txt", "w") as record:
                for shown in self.shown():
                    record.write("%8.3f %r %s\n" % (shown.at - started, shown, shown.dots))
