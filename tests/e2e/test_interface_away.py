"""The whole program while its watched interface goes away and comes back.

Runs the real `tarnwick` (as test_e2e.py does: a private copy, run as an
unprivileged user, in a network namespace of its own on a private X server)
watching one end of a veth pair, across which the test sends the game's
resource lists (raw datagrams from the watched address to the other end, so
they leave through the watched interface):

1. lists are read while the interface is up;
2. the link goes down: the capture under way ends with the helper's end in
   the log, and while the link is down each pass logs its failure at most once
   and the next pass waits its interval: no busy loop, no flood of the log;
3. the link comes back: lists are read again without any Stop or Start;
4. the capture helper is held stopped (SIGSTOP) and the window is closed: the
   program still ends, and its helper with it.

Usage: test_interface_away.py --program PATH
"""

import argparse
import os
import random
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fakegame  # noqa: E402
import harness  # noqa: E402
import test_e2e  # noqa: E402
from harness import wait_for  # noqa: E402

WATCHED, PEER = "10.99.0.1", "10.99.0.2"
UP = ("ip link set tw0 up && ip addr replace %s/24 dev tw0 && "
      "ip neigh replace %s lladdr 02:00:00:00:00:02 dev tw0 nud permanent" % (WATCHED, PEER))


def sh(command):
    subprocess.run(command, shell=True, check=True)


def list_datagram():
    """A whole resource list (with nothing on the map) in one TCP segment from
    the watched address: IPv4 header, TCP header, HTTP reply."""
    body = fakegame.resource_list_xml([], "cp1251").encode("cp1251")
    payload = (b"HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=windows-1251\r\nContent-Length: %d\r\n\r\n"
               % len(body)) + body
    tcp = struct.pack("!HHIIBBHHH", 80, 40000, random.randrange(1 << 31), 0, 5 << 4, 0x18, 65535, 0, 0)
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 40 + len(payload), 0, 0, 64, socket.IPPROTO_TCP, 0,
                     socket.inet_aton(WATCHED), socket.inet_aton(PEER))
    return ip + tcp + payload


class Game(threading.Thread):
    """Sends a list out of the watched interface every 300 ms while `sending`
    is set, as the game's page asks for one; while the interface is away the
    sends fail."""

    def __init__(self):
        super().__init__(daemon=True)
        self.stop = threading.Event()
        self.sending = threading.Event()
        self.sending.set()

    def run(self):
        raw = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW)
        while not self.stop.wait(0.3):
            if not self.sending.is_set():
                continue
            try:
                raw.sendto(list_datagram(), (PEER, 0))
            except OSError:
                pass
        raw.close()


def helper_of(run):
    for pid in harness.children(run.proc.pid):
        with open("/proc/%d/comm" % pid) as f:
            if f.read().strip() == harness.HELPER[:15]:
                return pid
    return None


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def entries_since(run, t):
    return [m for when, m in run.log() if when >= t - 0.001]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    a = ap.parse_args()
    if not os.access(a.program, os.X_OK):
        harness.skip("no program at " + a.program)
    harness.enter_private_network()
    sh("ip link add tw0 type veth peer name tw1 && ip link set tw1 up && " + UP)
    run = test_e2e.Run(a.program, "real")
    # The settings name the veth's address instead of loopback's.
    sections = [(name, [(k, "%s - [tw0]" % WATCHED if k == "Интерфейс" else v) for k, v in keys])
                for name, keys in test_e2e.settings(False)]
    harness.write_ini(run.ini_path, sections)
    game = Game()
    t0 = time.time()
    try:
        game.start()
        scenario(run, game)
    except BaseException:
        run.print_log_and_output()
        raise
    finally:
        game.stop.set()
        run.close()
    print("interface away and back passed in %.1f s" % (time.time() - t0))


def scenario(run, game):
    check = test_e2e.check
    run.start_program()
    run.press_start_stop()
    t_start = wait_for("Начало работы", lambda: test_e2e.log_time(run, "Начало работы"), 10)
    wait_for("two lists read", lambda: entries_since(run, t_start).count("Данные получены") >= 2, 20)

    # ---- the link goes down while a pass waits for a list
    game.sending.clear()
    time.sleep(0.5)
    t_wait = time.time()
    wait_for("a pass waiting for a list", lambda: "Получаем данные" in entries_since(run, t_wait), 10)
    time.sleep(0.5)
    t_down = time.time()
    sh("ip link set tw0 down")
    ended = wait_for("the capture's end in the log",
                     lambda: [m for m in entries_since(run, t_down) if "Ошибка1 init: " in m], 10)
    check(ended[0].startswith("Инициализация успешна\n"), "the capture that ended was under way: %r" % ended[0])
    line = ended[0][ended[0].index("Ошибка1 init: "):]
    check("has ended" in line and "\n" not in line, "the helper's end as the capture's last line: %r" % ended[0])
    game.sending.set()
    # While it is down: passes one interval apart, each with its failure logged at most once.
    cpu = cpu_seconds(run.proc.pid)
    t_quiet = time.time()
    time.sleep(5)
    quiet = time.time() - t_quiet
    spent = cpu_seconds(run.proc.pid) - cpu
    check(spent < quiet / 4, "the program spins while the link is down: %.2f s of CPU in %.1f s" % (spent, quiet))
    away = entries_since(run, t_quiet)[:-1]   # the last pass may be cut in two
    passes = away.count("Получаем данные")
    check(passes <= quiet + 1, "%d passes in %.1f s while the link is down" % (passes, quiet))
    check(len(away) <= 2 * (passes + 1), "more than a failure per pass: %s" % away)
    check(run.proc.poll() is None, "the program still runs")

    # ---- the link comes back: lists are read again, by themselves
    t_up = time.time()
    sh(UP)
    wait_for("a list read once the link is back",
             lambda: "Данные получены" in entries_since(run, t_up), 20)

    # ---- a helper held stopped does not hold up the program's end
    helper = wait_for("the capture helper", lambda: helper_of(run), 10)
    os.kill(helper, signal.SIGSTOP)
    harness.close_window(run.xvfb, run.wid)
    try:
        code = run.proc.wait(15)
    except subprocess.TimeoutExpired:
        os.kill(helper, signal.SIGKILL)
        raise AssertionError("the program did not end within 15 s of closing its window beside a stopped helper")
    check(code == 0, "the program ends with code 0: %d" % code)
    wait_for("the stopped helper's end", lambda: not harness.running(helper), 5)


if __name__ == "__main__":
    main()
