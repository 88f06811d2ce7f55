#!/usr/bin/python3
"""Load and a long run of the real program, its resident memory sampled.

    /usr/bin/python3 tests/xsession tests/hardening/long_run.py VARTEL_RNG load
        10,000 presses of the real hotkey (XTest) in bursts: one draw each,
        memory flat
    /usr/bin/python3 tests/xsession tests/hardening/long_run.py VARTEL_RNG run --minutes 30
        a draw every second (interval 1, gradient on, 31-digit bounds) for
        that long, memory sampled and printed as a curve: flat

"Flat" is judged after a warm-up (fonts, caches and the allocator's first
arenas), as the growth from the first samples to the last ones.
"""

import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import App, check, xdotool  # noqa: E402

INVALID = "Invalid input in settings"
WARM_UP = 10.0  # seconds


def flat(samples, allowed_kib):
    """Growth between the median of the first and of the last quarter."""
    quarter = max(1, len(samples) // 4)
    first = statistics.median(samples[:quarter])
    last = statistics.median(samples[-quarter:])
    return last - first, last - first <= allowed_kib


def load(session, binary, presses, burst):
    app = App(binary, "[General]\nmin=x\ninterval=0\n")
    app.map(session)
    responder = harness.Responder(session)
    # The invalid lower bound makes each draw print one line: the lines
    # count the draws.
    check("load: the first draw", app.wait_line(INVALID, 0.0, 5.0))
    samples = []
    start = time.monotonic()
    sent = 0
    while sent < presses:
        n = min(burst, presses - sent)
        xdotool("key", "--delay", "0", "--repeat", n, "--repeat-delay", "0", "ctrl+alt+r")
        sent += n
        responder.settle(app.win, 30.0)
        samples.append(app.rss_kib())
    deadline = time.monotonic() + 60.0
    while app.output().count(INVALID) < presses + 1 and time.monotonic() < deadline:
        time.sleep(0.1)
    took = time.monotonic() - start
    draws = app.output().count(INVALID) - 1
    check(f"load: {presses} hotkey presses in bursts of {burst}, one draw each", draws == presses,
          f"{draws} draws in {took:.1f} s")
    growth, ok = flat(samples[1:], 1024)
    check("load: resident memory flat", ok,
          f"{samples[0]} KiB after the first burst, {samples[-1]} KiB at the end, growth {growth:+.0f} KiB")
    print(f"# load: resident memory after each burst (KiB): {samples}")
    check("load: still running", app.alive(), app.stderr()[-1500:])
    check("load: closes normally", app.close() == 0)


def long_run(session, binary, minutes, every):
    big = "1" + "0" * 30
    app = App(binary, f"[General]\nmin=-{big}\nmax={big}\ninterval=1\ncolor_gradient=true\n")
    app.map(session)
    responder = harness.Responder(session)
    end = time.monotonic() + minutes * 60
    time.sleep(WARM_UP)
    curve = []
    slowest = 0.0
    while time.monotonic() < end and app.alive():
        latency = responder.settle(app.win, 30.0)
        slowest = max(slowest, latency if latency is not None else float("inf"))
        curve.append((round(time.monotonic() - app.started), app.rss_kib()))
        time.sleep(every)
    check("long run: still running", app.alive(), app.stderr()[-1500:])
    check("long run: answers throughout", slowest < 5.0, f"slowest answer {slowest * 1000:.0f} ms")
    growth, ok = flat([kib for _, kib in curve], 1024)
    check(f"long run: resident memory flat over {minutes:g} min", ok,
          f"from {curve[0][1]} to {curve[-1][1]} KiB, growth {growth:+.0f} KiB")
    print("# long run: seconds, resident KiB: " + ", ".join(f"{t} {kib}" for t, kib in curve))
    check("long run: closes normally", app.close() == 0)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("binary")
    parser.add_argument("what", choices=["load", "run"])
    parser.add_argument("--presses", type=int, default=10000)
    parser.add_argument("--burst", type=int, default=500)
    parser.add_argument("--minutes", type=float, default=2.0)
    parser.add_argument("--every", type=float, help="seconds between samples (default: 60 samples)")
    args = parser.parse_args()
    binary = os.path.abspath(args.binary)
    session = harness.xtools.Session()
    try:
        if args.what == "load":
            load(session, binary, args.presses, args.burst)
        else:
            every = args.every or max(1.0, (args.minutes * 60 - WARM_UP) / 60)
            long_run(session, binary, args.minutes, every)
    finally:
        session.close()
    return harness.finish()


if __name__ == "__main__":
    sys.exit(main())
