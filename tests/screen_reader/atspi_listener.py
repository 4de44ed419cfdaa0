#!/usr/bin/env python3
"""A second assistive technology on the accessibility bus: it listens to every text, children,
focus and name event that applications send, as a magnifier, a braille driver or an input
method does beside a screen reader, and counts them. The screen reader test runs with one of
these beside Orca (orca_test.py --listener) to show that a busier bus changes nothing Orca says.

  atspi_listener.py   (in the desktop's environment; prints the count when stopped)"""

import signal
import sys

import pyatspi

EVENTS = ["object:text-changed", "object:children-changed", "focus:",
          "object:state-changed:focused", "object:property-change:accessible-name"]
count = 0


def noted(event):
    global count
    count += 1
    # Reading what an event names is what makes such a client slow the bus down, as real ones do.
    try:
        event.source.name
    except Exception:
        pass


def stop(*_):
    print("events heard: %d" % count, flush=True)
    pyatspi.Registry.stop()


signal.signal(signal.SIGTERM, stop)
pyatspi.Registry.registerEventListener(noted, *EVENTS)
print("listening", flush=True)
pyatspi.Registry.start()
sys.exit(0)
