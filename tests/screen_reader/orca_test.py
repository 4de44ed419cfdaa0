#!/usr/bin/env python3
"""The page and the console program as a blind student meets them: Orca on a desktop of its
own, the page in Chromium or Firefox ESR, or ratecalc started from a shell prompt in GNOME
Terminal, each answer typed key by key once the speech before it is over. The verdict comes
from what Orca sent to speech (its debug file), never from the timing of sound, so load can make
a run slower but cannot change what it finds:
  - after each answer, the program's next piece of output is spoken exactly once;
  - the banner, the session's label and earlier output are never spoken again;
  - the end of the program is spoken once, and with WebAssembly off the reason is spoken;
  - the first screen and the end are in the names the input and New run have as the focus
    reaches them (Orca's record of the focus events it took from the accessibility bus);
  - a 40-cell braille display (braille.py) shows each prompt with the cursor right after it and
    the answer typed there, each result and the end; in the terminal each result is reached by
    reviewing upwards with the display's line-up key.
What Orca sent to speech is read from what it handed speech-dispatcher, which includes what it
reads in a Say All.

  orca_test.py BUILD_WEB [--program RATECALC] [--keep DIR] [--figures] [--listener]
              [--repeat N] [--jobs N] [CASE...]

The cases chromium-started and firefox-started start the browser with the page, as a file
manager opens it; the others open it in a browser already running. The terminal case types
the name of the program RATECALC (its folder first on the shell's PATH) at a shell prompt, as
a student starts it; without --program it is left out.

--listener runs a second AT-SPI client beside Orca (atspi_listener.py), listening to every
text, children, focus and name event, as a magnifier or braille driver would. --repeat runs
each case N times and counts the runs that pass (each run's logs in DIR/CASE-K). --jobs runs
N sessions at once, each on its own desktop. --figures prints each session's figures, for the
benchmark: the seconds from the first answer until the end has been said, and the characters
spoken against the characters of new output, with and without Orca's echo of the keys typed."""

import argparse
import concurrent.futures
import contextlib
import functools
import http.server
import json
import os
import pathlib
import re
import signal
import sys
import threading
import time

from braille import CELLS
from desktop import Desktop
from waiting import wait_for

BANNER = "Program of Pelmorin"
LABEL = "ratecalc session"
ENDED = "ratecalc has ended (exit status 0)."
NO_WASM = "This browser has WebAssembly turned off"

SEPARATOR = "-" * 48

# Each answer with the output it brings, its blanks run together as a screen reader has them:
# the text a student must hear exactly once before typing the next. ^D is Ctrl-D on the empty
# line.
TWO_CALCULATIONS = [
    ("1", ["input c ="]),
    ("10", ["input t ="]),
    ("4", ["output R = c/t is 2.50 %s Continue(Y) or Exit(N)? :" % SEPARATOR]),
    ("y", ["R = Rate c = concentration t = time nx = mol x Please input part :"]),
    ("2", ["input nx ="]),
    ("2", ["input c ="]),
    ("-0.5", ["input t ="]),
    ("10", ["output R = -c/(t*nx)is 0.03 %s Continue(Y) or Exit(N)? :" % SEPARATOR]),
    ("n", [ENDED]),
]
ONE_CALCULATION_THEN_CTRL_D = TWO_CALCULATIONS[:3] + [("^D", [ENDED])]
# Answers typed ahead on one line: the prompts, the result and the end come in the step that
# moves the focus to New run. Played in a browser started with the page.
TYPED_AHEAD = [("1 10 4 n", ["input c =", "input t =",
                             "output R = c/t is 2.50 %s Continue(Y) or Exit(N)? :" % SEPARATOR, ENDED])]

# At a terminal the program ends with the shell's prompt again.
AT_A_TERMINAL = TWO_CALCULATIONS[:-1] + [("n", ["$"])]

# Each prompt as the program writes it, under what it is spoken as: a terminal's braille line
# is the prompt's line, tab and trailing blank included.
PROMPTS = {
    "Please input part :": "\tPlease input part : ",
    "Continue(Y) or Exit(N)? :": "\tContinue(Y) or Exit(N)? : ",
    "input nx =": "input nx = ",
    "input c =": "input c = ",
    "input t =": "input t = ",
}
# What the first prompt's braille line holds of the first screen, read window by window.
FIRST_SCREEN_BRAILLE = ["Brookmere Valley School", "Please choose Type of changes",
                        "R = Rate c = concentration t = time nx = mol x Please input part :"]
RESULT = re.compile(r"output R = \S+ ?is -?[0-9]+\.[0-9]{2}")

# Each case: the browser (or the terminal), the page, the answers, and how the page is opened:
# in a browser already running, from its address bar, or by starting the browser with it, as a
# file manager does.
CASES = {
    "terminal": ("gnome-terminal", None, AT_A_TERMINAL, None),
    "chromium-file": ("chromium", "ratecalc.html", TWO_CALCULATIONS, "running"),
    "firefox-file": ("firefox", "ratecalc.html", TWO_CALCULATIONS, "running"),
    "chromium-started": ("chromium", "ratecalc.html", TYPED_AHEAD, "started"),
    "firefox-started": ("firefox", "ratecalc.html", TYPED_AHEAD, "started"),
    "chromium-hosted": ("chromium", "site/index.html", ONE_CALCULATION_THEN_CTRL_D, "running"),
    "firefox-no-wasm": ("firefox-no-wasm", "ratecalc.html", [], "running"),
}

# Speech runs at about 15 characters a second here (espeak-ng at Orca's default rate); the wait
# after each answer is at least that long, so the student never types over what is being said.
CHARACTERS_PER_SECOND = 15
WAIT_S = 60
# A browser's first start on a fresh profile, on a busy machine, has been seen to take most of
# a minute before its window is there.
START_S = 180


def browser_command(desktop, browser, url):
    if browser == "chromium":
        return ["chromium", "--no-sandbox", "--force-renderer-accessibility", "--no-first-run",
                "--disable-gpu", "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--password-store=basic", "--window-position=0,0",
                "--window-size=1200,850", "--user-data-dir=%s" % desktop.path("chromium"), url]
    profile = desktop.path("firefox")
    profile.mkdir()
    prefs = {
        "browser.aboutwelcome.enabled": False,
        "browser.shell.checkDefaultBrowser": False,
        "browser.startup.homepage_override.mstone": "ignore",
        "datareporting.policy.dataSubmissionEnabled": False,
        "datareporting.policy.firstRunURL": "",
        "startup.homepage_welcome_url": "",
        "browser.startup.firstrunSkipsHomepage": True,
        "toolkit.telemetry.reportingpolicy.firstRun": False,
        "app.update.disabledForTesting": True,
        "browser.tabs.warnOnClose": False,
        "browser.newtab.preload": False,
        # Firefox asks before it lets assistive technology in only on Windows; said anyway.
        "accessibility.force_disabled": 0,
    }
    if browser == "firefox-no-wasm":
        prefs["javascript.options.wasm"] = False
    (profile / "user.js").write_text("".join(
        "user_pref(%s, %s);\n" % (json.dumps(name), json.dumps(value))
        for name, value in prefs.items()))
    return ["firefox-esr", "--no-remote", "--new-instance", "--profile", str(profile), url]


class Session:
    def __init__(self, desktop):
        self.desktop = desktop
        self.braille = desktop.braille
        self.mark = desktop.debug_size()
        self.braille_mark = self.braille.mark()
        # What the braille display showed late, though the test does not fail on it.
        self.notes = []

    def heard(self):
        # A terminal's text comes with its line ends and tabs; a page's blanks are run
        # together already. Either way, what is heard is compared with its blanks run together
        # (a trailing one kept: it tells Orca's echo of a key).
        return [re.sub(r"\s+", " ", said).lstrip() for said in self.desktop.spoken(self.mark)]

    def wait_to_hear(self, texts, what, seconds=WAIT_S):
        """Waits until every text has been sent to speech since the mark, then until it has been
        said: the debug file stays quiet for a second, and the speech has had its time."""
        started = time.monotonic()
        wait_for(lambda: all(any(text in said for said in self.heard()) for text in texts),
                 seconds, lambda: "Orca to say %s: it said %r" % (what, self.heard()))
        # Orca's echo of each key typed is cut short by the next key, so only the rest counts.
        spoken = sum(len(said) for said in self.heard() if not is_key_echo(said))
        self.wait_until_quiet(started + spoken / CHARACTERS_PER_SECOND)

    def wait_until_quiet(self, not_before=0, seconds=WAIT_S):
        """Waits until Orca has written nothing to its debug file for a second, and the clock
        (time.monotonic()) has passed `not_before`; TimeoutError where Orca is still writing
        `seconds` after that."""
        quiet_since, size = time.monotonic(), self.desktop.debug_size()
        deadline = max(quiet_since, not_before) + seconds
        while time.monotonic() - quiet_since < 1 or time.monotonic() < not_before:
            if time.monotonic() > deadline:
                raise TimeoutError("waited %d s for Orca to be quiet for a second" % seconds)
            time.sleep(0.1)
            now = self.desktop.debug_size()
            if now != size:
                quiet_since, size = time.monotonic(), now

    def shown(self):
        """What the braille display showed since the last answer was typed."""
        return self.braille.shown(self.braille_mark)

    def type(self, answer, typed_after=None):
        """Types the answer key by key, as a student does, and sends the line with Enter. With
        typed_after, the cells a braille display shows before the answer, the display must show
        the first key and then the whole answer there, the cursor after it, before Enter, as a
        braille reader checks a line before sending it; what it showed instead is returned as a
        failure."""
        self.mark = self.desktop.debug_size()
        self.braille_mark = self.braille.mark()
        if answer == "^D":
            self.desktop.run(["xdotool", "key", "--delay", "150", "ctrl+d"])
            return []
        failures = []
        # The first key, and then the rest: the first must show right after the prompt, the
        # cursor after it, where the student's answer goes, whatever the display showed before.
        typed = 0
        for upto in sorted({1, len(answer)}):
            self.desktop.run(["xdotool", "type", "--delay", "150", "--", answer[typed:upto]])
            typed = upto
            if typed_after is None or failures:
                continue
            cells = typed_after + answer[:upto]
            try:
                wait_for(lambda: any(shows_prompt(shown, cells) for shown in self.shown()), WAIT_S,
                         "the answer on the display")
            except TimeoutError:
                failures.append("braille: %r was not shown as typed, the cursor after it: %r"
                                % (cells, self.shown()))
        self.desktop.run(["xdotool", "key", "Return"])
        return failures


def is_key_echo(said):
    """Orca's echo of a key typed: the key's name and a blank, which nothing a page or the
    program says ends with."""
    return said.endswith(" ") and len(said.split()) == 1


def in_focus_mode(debug):
    """Whether Orca last noted itself in focus mode, where keys go to the input."""
    return debug.rfind("_inFocusMode: True") > debug.rfind("_inFocusMode: False")


def heard_whole(events, text, when):
    """The utterance with `text` is said once, and not cut short: speech-dispatcher queues what
    Orca hands it, and only Orca stopping speech before the utterance has had its time to be
    spoken cuts it."""
    said = [(at, utterance) for at, utterance in events if utterance and text in utterance]
    if len(said) != 1:
        return ["%s, %r was said %d times: %r" % (when, text, len(said), [u for _, u in events if u])]
    at, utterance = said[0]
    said_by = at + len(utterance) / CHARACTERS_PER_SECOND
    stops = [stop for stop, what in events if what is None and at <= stop < said_by]
    if stops:
        return ["%s, %r was cut short %.1f s after it was handed to speech"
                % (when, text, stops[0] - at)]
    return []


def results_in(texts):
    """Each result line in the output, up to its digits."""
    return [match.group(0) for text in texts for match in RESULT.finditer(text)]


def spoken_prompt(texts):
    """The prompt that the output ends with, or None where it ends with no prompt."""
    return next((prompt for prompt in PROMPTS if texts and texts[-1].endswith(prompt)), None)


def before_cursor(shown):
    return shown.text.ljust(shown.cursor)[:shown.cursor] if shown.cursor is not None else None


def braille_prompt(prompt, at_a_terminal):
    """What a braille display shows just before its cursor at a prompt: the prompt's line at a
    terminal; on the page the input's name, and the blank Orca puts before its text."""
    return PROMPTS[prompt] if at_a_terminal else prompt + " "


def shows_prompt(shown, cells):
    """The display shows `cells` just before the cursor, and no text after it: on the page only
    Orca's end-of-line mark, "$l", which the window's edge can cut."""
    before = before_cursor(shown)
    return (before is not None and before.endswith(cells)
            and "$l".startswith(shown.text[shown.cursor:].strip()))


def braille_failures(session, expected, at_a_terminal):
    """What the braille display missed of one step: the prompt the output ends with, the cursor
    right after it; and every result and the end, each whole within the display's cells."""
    failures = []
    prompt = spoken_prompt(expected)
    if prompt:
        # Once the prompt is said the display should show it already; Orca 43 in Firefox can
        # repaint the line before the prompt's new name has reached it, and then shows the old
        # line until the first key. That is noted, and the next answer's first key must bring
        # the prompt (Session.type).
        cells = braille_prompt(prompt, at_a_terminal)
        if not any(shows_prompt(s, cells) for s in session.shown()):
            session.notes.append("braille: when %r had been said the display showed %r"
                                 % (prompt, session.shown()[-1:]))
    # A result typed ahead of the end comes with it, in New run's description; its braille line
    # starts with the end, and the result stays on the screen for browse mode.
    results = [] if ENDED in expected else results_in(expected)
    if not at_a_terminal:
        for text in results + [text for text in expected if text == ENDED]:
            try:
                wait_for(lambda: any(text in s.text for s in session.shown()), WAIT_S,
                         "the display to show it")
            except TimeoutError:
                failures.append("braille: %r never reached the display: %r" % (text, session.shown()))
    return failures


def review_result(session, result):
    """At a terminal Orca's braille follows the caret's line, and the result is above the
    prompt: the display's line-up key (Orca's review above), a line at a time, until the
    result's line has been shown."""
    mark = session.braille.mark()
    shown = lambda: any(s.text.startswith(result) for s in session.braille.shown(mark))
    for _ in range(4):
        if shown() or not session.braille.press("line up", WAIT_S):
            break
    try:
        wait_for(shown, WAIT_S, "the result's line")
    except TimeoutError:
        return ["braille: reviewing upwards, the display never showed %r: %r"
                % (result, session.braille.shown(mark))]
    return []


# A line Orca put on the braille display, as its debug file records each one.
BRAILLE_LINE = re.compile(r"BRAILLE LINE:  '(.*)'")


def wait_for_input_line(session, debug_from, cells):
    """Waits until the braille display shows the input's line, the cursor after `cells`, as the
    last line Orca put there, and Orca has then been quiet for a second. Orca flashes a message
    over the line for seconds ("Focus mode", "Loading.  Please wait."), and a pan key pressed
    over one is a pan from the start of a line: it takes the caret out of the input, into
    browse mode, where a student's digits are navigation keys."""
    def showing():
        lines = BRAILLE_LINE.findall(session.desktop.debug_text(debug_from))
        return (bool(lines) and cells.strip() in lines[-1]
                and shows_prompt(session.braille.now(), cells))

    deadline = time.monotonic() + WAIT_S
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            raise TimeoutError("waited %d s for the input's line on the braille display: %r"
                               % (WAIT_S, session.shown()[-1:]))
        wait_for(showing, left, "the input's line on the braille display")
        session.wait_until_quiet(seconds=max(0, deadline - time.monotonic()))
        if showing():
            return


def read_braille_line(session, wanted):
    """Pans the display left from where it is, window by window with its own key, until the
    windows read so far hold every text in `wanted` (blanks run together) or a pan moves it no
    further. Returns the line they make up."""
    # Each window whole, its trailing blanks kept, so that the windows run on into each other.
    windows = [session.braille.now().text.ljust(CELLS)]
    line = lambda: re.sub(r"\s+", " ", "".join(reversed(windows)))
    # At the line's start a pan repaints nothing.
    while not all(text in line() for text in wanted) and session.braille.press("pan left", WAIT_S):
        windows.append(session.braille.now().text.ljust(CELLS))
    return line()


def start_program_in_terminal(desktop, session, program):
    """GNOME Terminal with a plain shell, and the program's name typed at its prompt."""
    env = dict(desktop.env, PATH="%s:%s" % (program.parent, desktop.env["PATH"]), PS1="$ ",
               SHELL="/bin/bash")
    desktop.start_process("gnome-terminal", ["gnome-terminal", "--wait", "--", "bash", "--norc",
                                             "--noprofile", "-i"], env=env)
    session.wait_to_hear(["Terminal", "$"], "the terminal and its prompt", START_S)
    session.type(program.name)


def open_in_running_browser(desktop, session, browser, url):
    """The browser started on a blank page, and once Orca has said its window, the page opened
    from the address bar: as a student opens a link or a download in the browser they have
    open. Opened at the browser's start instead, a busy machine can leave Orca so far behind
    the new window that it throws away the page's first announcement as coming from a window
    that is not yet active; no page can time its way around that."""
    desktop.start_process(browser, browser_command(desktop, browser, "about:blank"))
    session.wait_to_hear(["frame"], "the browser's window", START_S)
    session.mark = desktop.debug_size()
    desktop.run(["xdotool", "key", "ctrl+l"])
    desktop.run(["xdotool", "type", "--delay", "20", "--", url])
    desktop.run(["xdotool", "key", "Return"])


# A focus event as Orca's event manager takes it from the accessibility bus, with the role and
# the name the focused control has as the event arrives.
FOCUSED = re.compile(r"EVENT MANAGER: object:state-changed:focused for \[([a-z ]+) \| (.*?)\] in ")


def named_at_focus(debug, role, text, what, ours):
    """The first focus event on a control of `role` that `ours` says is the page's (the
    browser's address bar is an entry too) names it with `text`: what the screen reader reads
    there is in place when the focus arrives, whatever it is doing then."""
    names = [name for focused_role, name in FOCUSED.findall(debug) if focused_role == role and ours(name)]
    if not names:
        return ["no %s of the page took the focus, %s" % (role, what)]
    if text not in names[0]:
        return ["%s, the %s took the focus named %r, without %r" % (what, role, names[0], text)]
    return []


def is_page_input(name):
    """Whether a name is one the page's input has: the first screen (Orca's log cuts a long
    name short), a prompt, or "Input" where none is open."""
    return name.startswith(BANNER) or name in PROMPTS or name == "Input"


def focus_at_end(after_end):
    focus = next((index for index, said in enumerate(after_end)
                  if "New run push button" in said), None)
    if focus is None:
        return ["the focus was not said to be on New run: %r" % after_end]
    if any("entry" in said for said in after_end[focus:]):
        return ["after the end, an entry was announced: %r" % after_end]
    return []


def start_browser_with_page(desktop, browser, url):
    """The browser started with the page, as a file manager opens a downloaded file: the
    page loads while Orca is still taking in the browser's new window."""
    desktop.start_process(browser, browser_command(desktop, browser, url))


def run_case(name, build, base_url, keep, program, listener=False):
    browser, page, answers, opened = CASES[name]
    at_a_terminal = browser == "gnome-terminal"
    failures = []
    figures = {}
    with Desktop(keep=keep) as desktop:
        session = Session(desktop)
        if listener:
            desktop.start_process("listener", ["/usr/bin/python3", str(
                pathlib.Path(__file__).with_name("atspi_listener.py"))])
            wait_for(lambda: "listening" in desktop.path("listener.log").read_text(), 30,
                     "the second AT-SPI client")
        if at_a_terminal:
            start_program_in_terminal(desktop, session, program)
        else:
            url = base_url + page if page.startswith("site/") else (build / page).resolve().as_uri()
            if opened == "started":
                start_browser_with_page(desktop, browser, url)
            else:
                open_in_running_browser(desktop, session, browser, url)
        # The page's own focus events come after this; the address bar's came before.
        page_opened = desktop.debug_size()
        if not answers:
            # Said as the page loads; Orca may say it again as it reads the page through.
            session.wait_to_hear([NO_WASM], "why ratecalc cannot run", START_S)
            return failures, figures
        # The first prompt heard and the input in focus mode: typed any earlier, digits would
        # be browse mode's navigation keys, and a page still loading can miss them.
        session.wait_to_hear([BANNER, "Please input part :"], "the banner and first prompt", START_S)
        failures += heard_whole(session.desktop.speech_events(session.mark), BANNER, "at the start")
        if not at_a_terminal:
            failures += named_at_focus(desktop.debug_text(page_opened), "entry", BANNER, "at the start",
                                       is_page_input)
        failures += braille_failures(session, ["Please input part :"], at_a_terminal)
        if not at_a_terminal:
            wait_for(lambda: in_focus_mode(desktop.debug_text(session.mark)), WAIT_S, "focus mode")
            wait_for_input_line(session, page_opened, braille_prompt("Please input part :", False))
            # The first screen is on the input's braille line, which ends at the prompt: read
            # window by window from there, it holds the credits and the legend. (Orca 43 pans
            # left only as far as the first word boundary it keeps, a little into the first line.)
            panned_from = desktop.debug_size()
            line = read_braille_line(session, FIRST_SCREEN_BRAILLE)
            if not all(text in line for text in FIRST_SCREEN_BRAILLE):
                failures.append("braille: the first screen never reached the display: %r" % line)
            # Panned out of the input, the caret is in browse mode, and the answers would be
            # navigation keys: nothing after that would say anything of the page.
            elsewhere = [shown for shown in BRAILLE_LINE.findall(desktop.debug_text(panned_from))
                         if "Please input part :" not in shown]
            if elsewhere:
                failures.append("braille: panning the first screen left the input; Orca showed %r"
                                % elsewhere[:3])
                return failures, figures
        first_answer_at = None
        spoken_after_first = []
        said_before = set()
        prompt = "Please input part :"
        for answer, expected in answers:
            failures += session.type(answer, braille_prompt(prompt, at_a_terminal) if prompt else None)
            if first_answer_at is None:
                first_answer_at = time.monotonic()
            try:
                session.wait_to_hear(expected, "what %r brings" % answer)
            except TimeoutError as error:
                failures.append(str(error))
                break
            heard = session.heard()
            spoken_after_first += heard
            for text in expected:
                times = sum(said.count(text) for said in heard)
                if times != 1:
                    failures.append("after %r, %r was said %d times: %r" % (answer, text, times, heard))
            for text in {BANNER, LABEL} | (said_before - set(expected)):
                if any(text in said for said in heard):
                    failures.append("after %r, %r was said again: %r" % (answer, text, heard))
            said_before |= set(expected)
            failures += braille_failures(session, expected, at_a_terminal)
            if at_a_terminal:
                for result in results_in(expected):
                    failures += review_result(session, result)
                    # Orca reads each reviewed line aloud too: the next answer is typed once it
                    # has been handed to speech, and cuts it short, as a student's keys do.
                    session.wait_until_quiet()
            prompt = spoken_prompt(expected)
        # On the page: where the focus went at the end, and nothing after it pulling the
        # student back. (At a terminal the focus stays at the shell's prompt.)
        if not at_a_terminal:
            failures += focus_at_end(session.heard())
            failures += named_at_focus(desktop.debug_text(session.mark), "push button", ENDED, "at the end",
                                       lambda name: "New run" in name)
        # What a student needs to hear, for the figures: what the answers bring.
        needed = " ".join(text for _, expected in answers for text in expected)
        spoken = sum(len(said) for said in spoken_after_first)
        echoed = sum(len(said) for said in spoken_after_first if is_key_echo(said))
        figures = {
            "notes": session.notes,
            "seconds": round(time.monotonic() - first_answer_at, 1),
            "characters spoken": spoken,
            "characters spoken but the key echo": spoken - echoed,
            "characters needed": len(needed),
            "speech": spoken_after_first,
        }
    return failures, figures


@contextlib.contextmanager
def serving(folder):
    class Quiet(http.server.SimpleHTTPRequestHandler):
        def log_message(self, *args):
            pass

    handler = functools.partial(Quiet, directory=str(folder))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        yield "http://127.0.0.1:%d/" % server.server_port
    finally:
        server.shutdown()


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build", type=pathlib.Path)
    parser.add_argument("--keep", type=pathlib.Path,
                        help="where each session's logs are kept (BUILD_WEB/screen-reader-logs)")
    parser.add_argument("--program", type=pathlib.Path,
                        help="the console program, for the terminal case")
    parser.add_argument("--figures", action="store_true")
    parser.add_argument("--listener", action="store_true")
    parser.add_argument("--repeat", type=int, default=1)
    parser.add_argument("--jobs", type=int, default=1)
    parser.add_argument("cases", nargs="*")
    args = parser.parse_intermixed_args()
    args.cases = args.cases or [c for c in CASES if c != "terminal" or args.program]
    if "terminal" in args.cases and not args.program:
        parser.error("the terminal case needs --program")
    args.program = args.program and args.program.resolve()
    args.keep = args.keep or args.build / "screen-reader-logs"
    # Stopped from outside, every desktop and its browser are still taken down: the sessions
    # run in threads of their own, which a signal does not reach.
    def stop(signum, _frame):
        Desktop.stop_all()
        os._exit(128 + signum)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    runs = [(name, args.keep / (name if args.repeat == 1 else "%s-%d" % (name, number)))
            for name in args.cases for number in range(1, args.repeat + 1)]

    def one_run(name, keep, base_url):
        started = time.monotonic()
        try:
            failures, figures = run_case(name, args.build, base_url, keep, args.program,
                                         args.listener)
        except TimeoutError as error:
            failures, figures = [str(error)], {}
        return failures, figures, time.monotonic() - started

    failed = False
    passed = {}
    # The runs in which the braille display was noted late at a prompt.
    late = {}
    # Each session has a desktop of its own, so several can run at once; the results are
    # printed in the order the sessions were asked for.
    with serving(args.build) as base_url, \
            concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        results = [pool.submit(one_run, name, keep, base_url) for name, keep in runs]
        for (name, keep), result in zip(runs, results):
            failures, figures, seconds = result.result()
            verdict = "FAIL" if failures else "ok"
            print("%-16s %s in %.0f s" % (name, verdict, seconds), flush=True)
            for failure in failures:
                print("    " + failure)
            for note in figures.get("notes", []):
                print("    note: " + note)
            late[name] = late.get(name, 0) + bool(figures.get("notes"))
            if failures:
                print("    the logs of Orca, the browser and the desktop: %s" % keep)
            if args.figures and figures:
                print("    %(seconds)s s from the first answer to the end said; %(characters spoken)d "
                      "characters spoken, %(characters spoken but the key echo)d without the key "
                      "echo, for %(characters needed)d of output needed" % figures)
                print("    ratio %.2f, %.2f without the key echo" % (
                    figures["characters spoken"] / figures["characters needed"],
                    figures["characters spoken but the key echo"] / figures["characters needed"]))
                for said in figures["speech"]:
                    print("      " + json.dumps(said))
            failed = failed or bool(failures)
            passed[name] = passed.get(name, 0) + (not failures)
    if args.repeat > 1:
        for name, count in passed.items():
            print("%-16s passed %d of %d runs%s; the display late at a prompt in %d" % (
                name, count, args.repeat,
                " with a second AT-SPI client" if args.listener else "", late[name]))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
