"""Figures of the running program (root; a private Xvfb and network namespace).

    figures_program.py [--program build/src/app/tarnwick] [--runs 5]

- time from the program's start to its window being mapped (median of runs);
- resident memory of the idle program (window shown, bot stopped, 3 s later);
- processor use while the bot waits 10 s for a resource list that never
  comes: on a quiet loopback, and with 10 other HTTP replies a second passing
  the capture. Target: under 1% of one core.
"""

import argparse
import os
import select
import shutil
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import fakegame  # noqa: E402
import harness  # noqa: E402


def settings():
    return [("Главное", [("ВестиЛогФайл", "1"), ("Интерфейс", "127.0.0.1 - [lo]"), ("Профессия", "Травник")])]


def cpu_seconds(pid):
    """Processor time of all the process's threads, in nanoseconds' precision
    (schedstat), plus the ticks of threads that have already ended."""
    total = 0.0
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                total += int(f.read().split()[0]) / 1e9
        except FileNotFoundError:
            pass                      # the thread ended meanwhile
    return total


def threads(pid):
    return len(os.listdir("/proc/%d/task" % pid))


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def start_and_time(xvfb, program, tmp):
    """Starts the program; returns the process and the seconds until its window was mapped."""
    from Xlib import X, display
    d = display.Display(xvfb.display)
    root = d.screen().root
    root.change_attributes(event_mask=X.SubstructureNotifyMask)
    d.sync()
    t0 = time.perf_counter()
    proc = subprocess.Popen([program], cwd=tmp, env=xvfb.env(QT_QPA_PLATFORM="xcb"),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    pid_atom = d.intern_atom("_NET_WM_PID")
    try:
        while True:
            if time.perf_counter() - t0 > 30:
                raise RuntimeError("no window within 30 s")
            if not d.pending_events():
                select.select([d.fileno()], [], [], 0.1)
            while d.pending_events():
                ev = d.next_event()
                if ev.type != X.MapNotify:
                    continue
                prop = ev.window.get_full_property(pid_atom, X.AnyPropertyType)
                if prop and prop.value[0] == proc.pid:
                    return proc, time.perf_counter() - t0
    finally:
        d.close()


def stop(proc):
    proc.terminate()
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", default=os.path.join(ROOT, "build", "src", "app", "tarnwick"))
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--wait", type=float, default=10.0)
    a = ap.parse_args()
    a.program = os.path.abspath(a.program)
    if not os.access(a.program, os.X_OK):
        sys.exit("no program at %s: build it first" % a.program)
    harness.enter_private_network()
    xvfb = harness.Xvfb()
    tmp = harness.make_tmpdir("figures-program-")
    program = harness.private_copy(a.program, tmp)
    harness.write_ini(os.path.splitext(program)[0] + ".ini", settings())
    log_path = os.path.splitext(program)[0] + ".log"
    try:
        times = []
        for _ in range(a.runs):
            proc, dt = start_and_time(xvfb, program, tmp)
            times.append(dt)
            stop(proc)
        print("start to mapped window: median %.0f ms of %d runs (min %.0f, max %.0f)"
              % (statistics.median(times) * 1e3, len(times), min(times) * 1e3, max(times) * 1e3))

        proc, _ = start_and_time(xvfb, program, tmp)
        time.sleep(3)
        print("resident memory of the idle program: %.1f MiB" % (rss_kib(proc.pid) / 1024))

        wid = harness.wait_for("the window", lambda: harness.program_windows(xvfb, proc.pid), 10)[0]
        harness.xdotool(xvfb, "windowmove", wid, 0, 0)
        harness.wait_for("the window at 0,0", lambda: harness.window_geometry(xvfb, wid)[:2] == (0, 0), 5)
        harness.xdotool(xvfb, "mousemove", 35, 13, "click", "1")
        harness.wait_for("the first wait for a resource list",
                         lambda: any(m == "Получаем данные" for _, m in harness.read_log(log_path)), 10)
        time.sleep(0.5)
        c0, t0 = cpu_seconds(proc.pid), time.perf_counter()
        time.sleep(a.wait)
        quiet = (cpu_seconds(proc.pid) - c0) / (time.perf_counter() - t0)

        server = fakegame.GameServer().start()
        done = threading.Event()

        def other_traffic():
            while not done.is_set():
                fakegame.http_get(server.port, "/news")
                done.wait(0.1)
        th = threading.Thread(target=other_traffic)
        th.start()
        time.sleep(0.5)
        c0, t0 = cpu_seconds(proc.pid), time.perf_counter()
        time.sleep(a.wait)
        busy = (cpu_seconds(proc.pid) - c0) / (time.perf_counter() - t0)
        done.set()
        th.join()
        server.stop()
        still_waiting = [m for _, m in harness.read_log(log_path)][-1] == "Получаем данные"
        print("processor while waiting %.0f s for a resource list: %.3f%% of one core on a quiet loopback, "
              "%.3f%% with 10 other replies a second (target < 1%%)%s"
              % (a.wait, quiet * 100, busy * 100, "" if still_waiting else " [the wait ended early!]"))
        stop(proc)
    finally:
        xvfb.close()
        shutil.rmtree(tmp)


if __name__ == "__main__":
    main()
