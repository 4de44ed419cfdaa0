#!/usr/bin/env python3
"""Independent check of ratecalc's transcripts: random piped sessions, and sessions cut at every
byte, compared with a model that reads, rounds and prints with exact rational arithmetic."""

import argparse
import random
import re
import subprocess
import sys
from fractions import Fraction

SPACE = b" \t\n\v\f\r"
INT_RE = re.compile(rb"[+-]?[0-9]+")
REAL_RE = re.compile(rb"[+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?")
WORD_RE = re.compile(rb"[^ \t\n\v\f\r]+")

BANNER_END = b"Please choose Type of changes \n"
LEGEND = b"R = Rate \nc = concentration \nt = time \nnx = mol x \n"
PART_PROMPT = b"\n\tPlease input part : "
CLOSE = b"\n\t\t------------------------------------------------\n\n\tContinue(Y) or Exit(N)? : "
NOTICE = b"\tPlease type a number.\n"

INF = "inf"
NAN = "nan"

def round_binary(x, bits, min_exp=None, overflow_exp=None):
    """Rounds the positive Fraction x to `bits` significant bits, to nearest with ties to even.
    min_exp is the exponent of the smallest step (gradual underflow); overflow_exp the power of
    two that counts as infinity. Returns a Fraction or INF."""
    if x == 0:
        return Fraction(0)
    e = x.numerator.bit_length() - x.denominator.bit_length()
    if Fraction(2) ** e > x:
        e -= 1
    q = e - (bits - 1)
    if min_exp is not None and q < min_exp:
        q = min_exp
    scaled = x / Fraction(2) ** q
    n = scaled.numerator // scaled.denominator
    rest = scaled - n
    if rest > Fraction(1, 2) or (rest == Fraction(1, 2) and n % 2 == 1):
        n += 1
    result = n * Fraction(2) ** q
    if overflow_exp is not None and result >= Fraction(2) ** overflow_exp:
        return INF
    return result

def to_single(negative, magnitude):
    r = round_binary(magnitude, 24, -149, 128)
    return (negative, r)

def parse_real(token):
    text = token.decode()
    negative = text.startswith("-")
    text = text.lstrip("+-")
    mantissa, _, exponent = text.lower().partition("e")
    value = Fraction(mantissa) * Fraction(10) ** int(exponent or "0")
    return to_single(negative, value)

def divide(num, den):
    """Signed quotient of two (negative, magnitude) pairs, exact, before any rounding."""
    negative = num[0] != den[0]
    a, b = num[1], den[1]
    if a == INF and b == INF or a == 0 and b == 0:
        return (True, NAN)
    if a == INF or b == 0:
        return (negative, INF)
    if b == INF or a == 0:
        return (negative, Fraction(0))
    return (negative, a / b)

def multiply(x, y):
    negative = x[0] != y[0]
    if (x[1] == INF and y[1] == 0) or (x[1] == 0 and y[1] == INF):
        return (True, NAN)
    if INF in (x[1], y[1]):
        return (negative, INF)
    return (negative, x[1] * y[1])

def rate_part1(c, t):
    q = divide(c, t)
    if q[1] in (INF, NAN):
        return q
    return to_single(q[0], q[1])

def rate_part2(c, t, nx):
    p = multiply(t, nx)
    if p[1] == NAN:
        return (True, NAN)
    q = divide((not c[0], c[1]), p)
    if q[1] in (INF, NAN):
        return q
    return to_single(q[0], round_binary(q[1], 64))

def printed(r):
    negative, m = r
    if m == NAN:
        return "-nan" if negative else "nan"
    if m == INF:
        return "-inf" if negative else "inf"
    hundredths = m * 100
    n = hundredths.numerator // hundredths.denominator
    rest = hundredths - n
    if rest > Fraction(1, 2) or (rest == Fraction(1, 2) and n % 2 == 1):
        n += 1
    digits = str(n).rjust(3, "0")
    return ("-" if negative else "") + digits[:-2] + "." + digits[-2:]

class EndOfInput(Exception):
    pass

class Model:
    def __init__(self, data):
        self.data = data
        self.pos = 0
        self.out = bytearray()

    def token_start(self):
        while self.pos < len(self.data) and self.data[self.pos] in SPACE:
            self.pos += 1
        if self.pos == len(self.data):
            raise EndOfInput

    def read(self, pattern):
        """The matched token, or None after discarding an unreadable one."""
        self.token_start()
        m = pattern.match(self.data, self.pos)
        if m is None:
            self.pos = WORD_RE.match(self.data, self.pos).end()
            return None
        self.pos = m.end()
        return m.group()

    def ask_real(self, prompt):
        self.out += prompt
        while True:
            token = self.read(REAL_RE)
            if token is not None:
                return parse_real(token)
            self.out += NOTICE + prompt

    def run(self):
        try:
            answer = "Y"
            while answer in "Yy":
                self.out += LEGEND + PART_PROMPT
                while True:
                    token = self.read(INT_RE)
                    if token is not None:
                        break
                    self.out += NOTICE + PART_PROMPT
                part = int(token)
                if part == 1:
                    c = self.ask_real(b"input c = ")
                    t = self.ask_real(b"input t = ")
                    self.out += b"output R = c/t is " + printed(rate_part1(c, t)).encode() + b" "
                if part == 2:
                    nx = self.ask_real(b"input nx = ")
                    c = self.ask_real(b"input c = ")
                    t = self.ask_real(b"input t = ")
                    r = rate_part2(c, t, nx)
                    self.out += b"output R = -c/(t*nx)is " + printed(r).encode() + b" "
                self.out += CLOSE
                self.token_start()
                word = WORD_RE.match(self.data, self.pos)
                self.pos = word.end()
                answer = chr(word.group()[0])
        except EndOfInput:
            self.out += b"\n"
        return bytes(self.out)

def random_real(rng):
    kind = rng.randrange(12)
    sign = rng.choice(["", "", "-", "+"])
    if kind == 0:
        return sign + str(rng.randrange(0, 1000))
    if kind == 1:
        return sign + "%d.%0*d" % (rng.randrange(100), rng.randrange(1, 8), rng.randrange(10**7))
    if kind == 2:
        return sign + "%d.%de%d" % (rng.randrange(10), rng.randrange(1000), rng.randrange(-50, 50))
    if kind == 3:
        return sign + "." + str(rng.randrange(1, 10**9))
    if kind == 4:
        return sign + rng.choice(["0", "0.0", "0e5", "1e39", "3e38", "1e-45", "7e-46", "1e-50",
                                  "3.4028235e38", "1.17549435e-38", "0.05", "0.35", "8.15", "6.61e3", "0.0369"])
    if kind == 5:
        return rng.choice(["abc", "-", ".", ",5", "inf", "nan", "+-1", "x1", "-.e1"])
    if kind == 6:
        return sign + rng.choice(["1e", "1ex", "2e+", "3.5.5", "0x1p3", "4,5", "1E-2"])
    if kind == 7:
        return sign + "%de%d" % (rng.randrange(1, 10**8), rng.randrange(-60, 40))
    return sign + "%d.%d" % (rng.randrange(10**6), rng.randrange(10**6))

# Whole passes whose printed digits go wrong under a lesser arithmetic: a quotient rounded
# from double, a product rounded to single, or R taken before its rounding to single.
HARD_PASSES = ["2 8.15 6.61e3 0.0369", "2 0.4 0.27 3", "2 1e20 3e38 1e19", "1 0.05 10",
               "1 0.35 10", "2 2 -0.5 10", "1 0.5 4", "2 1 0 1", "1 0 0", "1 -1e-45 2",
               "2 5.46360657e+02 -1.43331717e+10 7.52563782e+02",
               "2 9.00669983e+02 -6.60596859e+10 1.01245575e+03"]


def random_session(rng, passes):
    words = []
    for _ in range(passes):
        if rng.randrange(8) == 0:
            words.extend(rng.choice(HARD_PASSES).split() + ["y"])
            continue
        part = rng.choice(["1", "2", "1", "2", "1", "2", "3", "0", "-1", "01", "+2", "2.7",
                           "4294967297", "4294967298", "-4294967295", "abc", "1e1"])
        words.append(part)
        words.extend(random_real(rng) for _ in range(rng.randrange(0, 4)))
        words.append(rng.choice(["y", "Y", "yes", "Yes", "y", "y", "ye", "YN"]))
    words.append(rng.choice(["n", "N", "No", "x", "0", "exit"]))
    text = ""
    for word in words:
        text += word + rng.choice([" ", " ", "\n", "\t", "\r\n", "\n\n", " \v\f"])
    return text.encode()

def run_program(command, data):
    done = subprocess.run(command, input=data, capture_output=True, timeout=60)
    return done.returncode, done.stdout, done.stderr

def check(command, data, what, line_end):
    code, out, err = run_program(command, data)
    expected = Model(data).run().replace(b"\n", line_end)
    banner_end = BANNER_END.replace(b"\n", line_end)
    body = out[out.find(banner_end) + len(banner_end):] if banner_end in out else None
    if code != 0 or body != expected:
        sys.stderr.write("MISMATCH in %s, input %r\n" % (what, data[:300]))
        sys.stderr.write("expected %r\n" % expected[:2000])
        sys.stderr.write("got      %r (exit %d)\n" % ((body or out)[:2000], code))
        sys.stderr.write("its standard error: %r\n" % err[:2000])
        return False
    return True

def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("command", nargs="+", help="the program, after its emulator if any")
    parser.add_argument("--sessions", type=int, default=300)
    parser.add_argument("--cut-sessions", type=int, default=4)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--crlf", action="store_true",
                        help="the program writes every line end as CR LF (Windows)")
    args = parser.parse_args()
    rng = random.Random(args.seed)
    line_end = b"\r\n" if args.crlf else b"\n"
    failures = 0
    passes = 0
    for i in range(args.sessions):
        session_passes = rng.randrange(1, 40)
        passes += session_passes
        if not check(args.command, random_session(rng, session_passes), "session %d" % i,
                     line_end):
            failures += 1
    cuts = 0
    for i in range(args.cut_sessions):
        data = random_session(rng, 3)
        for end in range(len(data) + 1):
            cuts += 1
            if not check(args.command, data[:end], "cut session %d at %d" % (i, end),
                         line_end):
                failures += 1
    print("%d sessions with %d passes, %d cut sessions: %d mismatches"
          % (args.sessions, passes, cuts, failures))
    print("%d passed, %d failed" % (args.sessions + cuts - failures, failures))
    return 1 if failures else 0

if __name__ == "__main__":
    sys.exit(main())
