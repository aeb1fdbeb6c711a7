"""Figure: extraction of every matching reply from one recorded .pcap.

    figures_extract.py [--build build] [--count 400] [--keep DIR]

Records 400 gzip+chunked resource lists (figures_pcap_gen.py, root), then takes
the bodies out of the same file twice: with Tarnwick's reassembly
(build/bench/figures_extract) and with `tshark --export-objects http` (Debian's
tshark, installed by hand). Prints the bodies each gets right and the time
ratio. Target: all right, and Tarnwick at least 20 times faster.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def count_right(expected_dir, out_dir):
    right = 0
    for name in os.listdir(expected_dir):
        got = os.path.join(out_dir, name)
        if os.path.exists(got):
            with open(os.path.join(expected_dir, name), "rb") as a, open(got, "rb") as b:
                right += a.read() == b.read()
    return right


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--count", type=int, default=400)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--keep", help="folder for the .pcap and the bodies (default: a temporary one)")
    a = ap.parse_args()
    tool = os.path.join(a.build, "bench", "figures_extract")
    if not os.access(tool, os.X_OK):
        sys.exit("build %s first (scripts/build.sh)" % tool)
    if shutil.which("tshark") is None:
        sys.exit("tshark is missing: apt-get install tshark (a bench aid only)")
    work = a.keep or tempfile.mkdtemp(prefix="figures-extract-")
    pcap = os.path.join(work, "replies.pcap")
    expected = os.path.join(work, "expected")
    if not os.path.exists(pcap):
        subprocess.run([sys.executable, os.path.join(HERE, "figures_pcap_gen.py"), work, str(a.count)], check=True)

    out = subprocess.run([tool, pcap, expected, str(a.runs)], check=True, capture_output=True, text=True).stdout
    t_right, total, t_bodies, t_time = out.split()
    t_right, total, t_time = int(t_right), int(total), float(t_time)

    best = None
    for _ in range(a.runs):
        objs = tempfile.mkdtemp(prefix="tshark-objects-", dir=work)
        t0 = time.perf_counter()
        subprocess.run(["tshark", "-r", pcap, "-q", "--export-objects", "http," + objs],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        dt = time.perf_counter() - t0
        s_right = count_right(expected, objs)
        shutil.rmtree(objs)
        best = dt if best is None else min(best, dt)

    print("pcap: %s (%d bytes, %d replies)" % (pcap, os.path.getsize(pcap), total))
    print("Tarnwick reassembly: %d/%d bodies right (%s extracted), best of %d: %.1f ms"
          % (t_right, total, t_bodies, a.runs, t_time * 1e3))
    print("tshark --export-objects http: %d/%d bodies right, best of %d: %.1f ms"
          % (s_right, total, a.runs, best * 1e3))
    print("time ratio tshark/Tarnwick: %.1fx (target >= 20x); right: %d/%d vs %d/%d (target %d/%d)"
          % (best / t_time, t_right, total, s_right, total, total, total))
    if not a.keep:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
