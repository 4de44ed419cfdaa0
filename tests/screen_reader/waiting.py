"""Waiting for something to hold, for the screen reader's desktop, its braille display and the
test: a condition polled until a deadline, never a fixed pause."""

import time


def wait_for(condition, seconds, what, every=0.1):
    """Waits until condition() holds, looking every `every` seconds. what names it in the error,
    or, as a function, is asked then, so that the error tells what things were like when the
    wait ran out."""
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise TimeoutError("waited %d s for %s" % (seconds, what() if callable(what) else what))
        time.sleep(every)
