"""Pieces shared by the whole-program tests and the figures: a private X server,
a private network namespace, the fake game's window, and reading Tarnwick's files."""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SKIP = 77          # ctest's SKIP_RETURN_CODE for these tests


def skip(reason):
    print("SKIPPED: " + reason, flush=True)
    sys.exit(SKIP)


def enter_private_network(x_server=True):
    """Re-runs this script in a network namespace of its own, whose loopback
    carries nothing but this test's traffic. Needs root (CAP_SYS_ADMIN and
    CAP_NET_RAW for the capture).

    The X server, when wanted, is started out here: inside a namespace of its
    own every Xvfb would find display :0 free (their abstract sockets do not
    meet), and clients that use the socket file would reach another test's
    server. Out here display numbers are unique; inside, the socket file
    reaches it."""
    if os.environ.get("TARNWICK_E2E_NETNS") == "1":
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        return
    if os.geteuid() != 0:
        skip("needs root: the program captures on loopback, and the test runs it in a network namespace of its own")
    if shutil.which("unshare") is None or shutil.which("ip") is None:
        skip("needs unshare and ip (util-linux, iproute2)")
    env = dict(os.environ, TARNWICK_E2E_NETNS="1")
    xvfb = Xvfb() if x_server else None
    try:
        if xvfb:
            env["TARNWICK_E2E_DISPLAY"] = xvfb.display
        r = subprocess.run(["unshare", "--net", "--", sys.executable] + sys.argv, env=env)
    finally:
        if xvfb:
            xvfb.close()
    sys.exit(r.returncode)


class Xvfb:
    """A private X server; its display number comes from Xvfb itself."""

    def __init__(self, width=1600, height=1000):
        self.proc = None
        if os.environ.get("TARNWICK_E2E_DISPLAY"):
            self.display = os.environ["TARNWICK_E2E_DISPLAY"]     # started outside the namespace
            return
        if shutil.which("Xvfb") is None:
            skip("needs Xvfb")
        r, w = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "%dx%dx24" % (width, height),
                                      "-nolisten", "tcp", "-noreset"],
                                     pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        num = b""
        with os.fdopen(r, "rb") as f:
            while not num.endswith(b"\n"):
                c = f.read(1)
                if not c:
                    raise RuntimeError("Xvfb did not start")
                num += c
        self.display = ":" + num.decode().strip()

    def env(self, **extra):
        e = dict(os.environ, DISPLAY=self.display)
        e.update(extra)
        return e

    def close(self):
        if self.proc:
            self.proc.terminate()
            self.proc.wait(10)


def xdotool(xvfb, *args, check=True):
    r = subprocess.run(["xdotool"] + [str(a) for a in args], env=xvfb.env(), capture_output=True, text=True,
                       timeout=20)
    if check and r.returncode != 0:
        raise RuntimeError("xdotool %s: %s" % (" ".join(map(str, args)), r.stderr))
    return r.stdout


def pointer(xvfb):
    out = xdotool(xvfb, "getmouselocation", "--shell")
    v = dict(line.split("=", 1) for line in out.split())
    return int(v["X"]), int(v["Y"])


def start_window(xvfb, port, clicks_path, layout_path=None):
    """Starts the fake game's window; returns the process and the window ids."""
    cmd = [sys.executable, os.path.join(HERE, "fakegame.py"), "window", "--port", str(port), "--clicks", clicks_path]
    if layout_path:
        cmd += ["--layout", layout_path]
    proc = subprocess.Popen(cmd, env=xvfb.env(), stdout=subprocess.PIPE, text=True)
    line = proc.stdout.readline()
    if not line:
        raise RuntimeError("the fake game's window did not start")
    return proc, json.loads(line)


def read_clicks(path):
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.endswith("\n")]


def wait_for(what, test, timeout, step=0.05):
    """Polls test() until it gives a true value; fails with `what` at the timeout."""
    end = time.time() + timeout
    while True:
        v = test()
        if v:
            return v
        if time.time() > end:
            raise AssertionError("timed out after %.1f s waiting for %s" % (timeout, what))
        time.sleep(step)


LOG_LINE = re.compile(rb"^(\d\d)\.(\d\d)\.(\d{4}) (\d\d):(\d\d):(\d\d) (\d{3}) (.*)$", re.S)


def read_log(path):
    """The log as a list of (time, message) with continuation lines joined to
    their entry; message is decoded from Windows-1251."""
    if not os.path.exists(path):
        return []
    with open(path, "rb") as f:
        data = f.read()
    entries = []
    lines = data.split(b"\r\n")
    if lines and lines[-1] == b"":
        lines.pop()
    for raw in lines:
        m = LOG_LINE.match(raw)
        if m:
            d, mo, y, h, mi, s, ms = (int(g) for g in m.groups()[:7])
            t = time.mktime((y, mo, d, h, mi, s, 0, 0, -1)) + ms / 1000.0
            entries.append([t, m.group(8).decode("cp1251")])
        elif entries:
            entries[-1][1] += "\n" + raw.decode("cp1251")
        else:
            entries.append([0.0, raw.decode("cp1251")])
    return [tuple(e) for e in entries]


def write_ini(path, sections):
    """An ini file in Windows-1251 with CR LF lines: sections is a list of
    (name, [(key, value), ...])."""
    lines = []
    for name, keys in sections:
        lines.append("[%s]" % name)
        lines += ["%s=%s" % kv for kv in keys]
        lines.append("")
    with open(path, "wb") as f:
        f.write("\r\n".join(lines).encode("cp1251"))


HELPER = "tarnwick-capture"
USER_ID = 65534      # nobody: the program runs as a user without any privilege


SOURCE = os.path.dirname(os.path.dirname(HERE))


def private_copy(executable, tmpdir):
    """A copy of the program in a folder of its own: its settings and log files
    lie next to the program file. The capture helper built beside it is copied
    next to the copy, where the program looks for it, given the capture right
    (as root) by the README's grant itself: root's, for the user's group only.
    The grant works on a build's layout, so the helper is granted in one and
    then moved, which keeps its owner, mode and right."""
    dst = os.path.join(tmpdir, os.path.basename(executable))
    shutil.copy2(executable, dst)
    helper = os.path.join(os.path.dirname(os.path.abspath(executable)), HELPER)
    if os.path.exists(helper):
        helper_dst = os.path.join(tmpdir, HELPER)
        if os.geteuid() == 0:
            build = os.path.join(tmpdir, "grant-build")
            os.makedirs(os.path.join(build, "src", "app"))
            shutil.copy2(helper, os.path.join(build, "src", "app", HELPER))
            subprocess.run(["bash", os.path.join(SOURCE, "scripts", "grant-capture.sh"), build, str(USER_ID)],
                           check=True)
            os.rename(os.path.join(build, "src", "app", HELPER), helper_dst)
            shutil.rmtree(build)
        else:
            shutil.copy2(helper, helper_dst)
    return dst


def as_user(cmd, tmpdir):
    """The command run as an unprivileged user, who owns the run's folder, as a
    user would run the program; unchanged when that cannot be done here."""
    if os.geteuid() != 0 or shutil.which("setpriv") is None:
        return cmd
    for root, dirs, files in os.walk(tmpdir):
        for name in dirs + files:
            path = os.path.join(root, name)
            if name != HELPER:      # changing the owner would take the helper's right away
                os.chown(path, USER_ID, USER_ID)
    os.chown(tmpdir, USER_ID, USER_ID)
    return ["setpriv", "--reuid=%d" % USER_ID, "--regid=%d" % USER_ID, "--clear-groups", "--"] + cmd


def capabilities(pid):
    """The process's capability sets and no_new_privs, from /proc, as ints."""
    out = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("CapInh", "CapPrm", "CapEff", "CapAmb"):
                out[key] = int(value.strip(), 16)
            elif key == "NoNewPrivs":
                out[key] = int(value.strip())
    return out


def running(pid):
    """True while the process exists and has not ended (a zombie has)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            stat = f.read()
    except OSError:
        return False
    return stat[stat.rindex(")") + 2] != "Z"


def children(pid):
    """The process ids of the process's children."""
    kids = []
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                kids += [int(k) for k in f.read().split()]
        except OSError:
            pass
    return kids


def make_tmpdir(prefix):
    return tempfile.mkdtemp(prefix=prefix)


def program_windows(xvfb, pid):
    out = xdotool(xvfb, "search", "--onlyvisible", "--pid", pid, check=False)
    return [int(w) for w in out.split()]


def window_geometry(xvfb, wid):
    out = xdotool(xvfb, "getwindowgeometry", "--shell", wid)
    v = dict(line.split("=", 1) for line in out.split())
    return int(v["X"]), int(v["Y"]), int(v["WIDTH"]), int(v["HEIGHT"])


def close_window(xvfb, wid):
    """Asks a window to close, as a window manager's close button does."""
    from Xlib import X, display
    from Xlib.protocol import event
    d = display.Display(xvfb.display)
    w = d.create_resource_object("window", wid)
    protocols = d.intern_atom("WM_PROTOCOLS")
    ev = event.ClientMessage(window=w, client_type=protocols,
                             data=(32, [d.intern_atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]))
    w.send_event(ev, event_mask=0)
    d.sync()          # a connection closed with requests unread may lose them
    d.close()
