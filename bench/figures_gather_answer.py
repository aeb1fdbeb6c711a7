"""Figures of the game's answer to a gather click (root; a private Xvfb and network namespace).

    figures_gather_answer.py [--program build/src/app/tarnwick] [--runs 5] [--delays 0,5,20,50,200]

For a game server that answers a given number of milliseconds after it saw
the gather click, in each click mode: the time from the gather click (as the
game's window received it) to "Начали добычу" in the program's log. An answer
that the capture misses costs the whole 5 s limit.
"""

import argparse
import os
import shutil
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import harness  # noqa: E402
import test_e2e  # noqa: E402


def one_gathering(run, delay_ms):
    """Start, one gathering of the quick kind, Stop; seconds from its gather click to Начали добычу."""
    run.server.answer_delay = delay_ms / 1000.0
    run.server.set_resources([test_e2e.QUICK])
    n_clicks = len(run.clicks())
    t0 = time.time()
    run.press_start_stop()
    started = harness.wait_for("Начали добычу", lambda: test_e2e.log_time(run, "Начали добычу", t0), 20)
    run.press_start_stop()
    harness.wait_for("Нажали на стоп", lambda: test_e2e.log_time(run, "Нажали на стоп", started), 10)
    gathers = [c for c in run.clicks()[n_clicks:] if c["kind"] == "gather"]
    return started - gathers[0]["t"]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", default=os.path.join(ROOT, "build", "src", "app", "tarnwick"))
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--delays", default="0,5,20,50,200")
    a = ap.parse_args()
    a.program = os.path.abspath(a.program)
    if not os.access(a.program, os.X_OK):
        sys.exit("no program at %s: build it first" % a.program)
    harness.enter_private_network()
    delays = [int(d) for d in a.delays.split(",")]
    print("gather click to Начали добычу, median (min-max) of %d runs, in ms:" % a.runs)
    for mode in ("real", "hidden"):
        run = test_e2e.Run(a.program, mode)
        try:
            run.start_program()
            for delay in delays:
                times = [one_gathering(run, delay) * 1e3 for _ in range(a.runs)]
                print("  %-6s clicks, answer %3d ms after the click: %5.0f (%.0f-%.0f)"
                      % (mode, delay, statistics.median(times), min(times), max(times)), flush=True)
        finally:
            run.close()
        shutil.rmtree(run.tmp)


if __name__ == "__main__":
    main()
