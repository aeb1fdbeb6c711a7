"""A stand-in for the online game, for driving Tarnwick from outside.

GameServer: an HTTP server on 127.0.0.1 that serves the resource list of the
player's map (GET /hunt) and answers gather requests (GET /gather?x=..&y=..).
It varies the framing of its replies (gzip or not; Content-Length, chunked or
closed connection) and the text encoding (Windows-1251, or UTF-8 declared in
the XML) from one reply to the next, so that every road through the capture is
travelled.

GameWindow (run as `fakegame.py window LAYOUT.json`): an X11 top-level window
holding one child view. It asks the server for the resource list every 500 ms,
turns clicks on its compass, map and gather buttons into the game's actions,
and appends every button press it receives to a JSON-lines file.

Nothing here knows Tarnwick's sources: the two halves speak HTTP and X11 only.
"""

import gzip
import json
import os
import socket
import socketserver
import sys
import threading
import time
import urllib.parse

PAGE = 750
# (gzip, framing) of successive replies; the encodings cycle with another period.
FRAMINGS = [(True, "chunked"), (False, "length"), (True, "length"),
            (False, "chunked"), (False, "close"), (True, "close")]
ENCODINGS = ["cp1251", "utf-8", "cp1251"]

MSG_BUSY = "Ресурс уже добывают"
MSG_NO_TOOL = "Для добычи нужен инструмент"
MSG_NOTHING = "Здесь ничего нет"


def xml_attr(value):
    return (str(value).replace("&", "&amp;").replace('"', "&quot;")
            .replace("<", "&lt;").replace(">", "&gt;"))


def resource_list_xml(resources, encoding):
    """The document of a resource list, as text (encode it with `encoding`)."""
    lines = ['<?xml version="1.0" encoding="%s"?>' % ("utf-8" if encoding == "utf-8" else "windows-1251"),
             "<hunt>", '<map id="17" name="%s"/>' % xml_attr("Опушка"), "<farm>"]
    for r in resources:
        attrs = " ".join('%s="%s"' % (k, xml_attr(r[k]))
                         for k in ("artikul_id", "name", "prof", "skill", "x", "y", "farming") if k in r)
        lines.append("  <item %s/>" % attrs)
    lines.append("  <!-- the end of the list -->")
    lines += ["</farm>", "</hunt>", ""]
    return "\n".join(lines)


def gather_answer_xml(status, msg):
    return '<?xml version="1.0" encoding="windows-1251"?>\n<req status="%s" msg="%s"/>\n' % (status, xml_attr(msg))


def chunk_pieces(data, parts):
    """Chunked framing of data in `parts` chunks, one bytes object per chunk plus the last one."""
    pieces, size = [], max(1, -(-len(data) // parts))
    pos = 0
    while pos < len(data):
        n = min(size, len(data) - pos)
        piece = b"%x\r\n" % n + data[pos:pos + n] + b"\r\n"
        # A piece that holds "0" CR LF CR LF would end the reply early for a
        # reader that looks for that sequence: move the cut by one byte.
        while b"0\r\n\r\n" in piece and n > 1:
            n -= 1
            piece = b"%x\r\n" % n + data[pos:pos + n] + b"\r\n"
        pieces.append(piece)
        pos += n
    pieces.append(b"0\r\n\r\n")
    return pieces


def send_reply(sock, body, content_type, use_gzip, framing, pause=0.005):
    """Writes one HTTP reply; chunks go out as separate segments."""
    data = gzip.compress(body) if use_gzip else body
    head = ["HTTP/1.1 200 OK", "Server: fakegame", "Content-Type: " + content_type, "Connection: close"]
    if use_gzip:
        head.append("Content-Encoding: gzip")
    if framing == "length":
        head.append("Content-Length: %d" % len(data))
    elif framing == "chunked":
        head.append("Transfer-Encoding: chunked")
    head = ("\r\n".join(head) + "\r\n\r\n").encode("ascii")
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    if framing == "chunked":
        sock.sendall(head)
        for piece in chunk_pieces(data, 3):
            time.sleep(pause)
            sock.sendall(piece)
    else:
        sock.sendall(head + data)
    if framing == "close":
        sock.shutdown(socket.SHUT_WR)


class GameServer:
    """The game's HTTP server. Resources are dicts with the reply's attributes
    plus 'outcome' ('ok', 'busy', 'notool') and, optionally, 'farming_after_ok'."""

    def __init__(self, answer_delay=0.8):
        self.lock = threading.Lock()
        self.resources = []
        self.answer_delay = answer_delay
        self.hunt_requests = 0
        self.gathers = []          # (time, x, y, artikul or None, outcome)
        self.replies = 0
        self.framing = None        # ((gzip, framing), encoding) for every reply, or None: rotate
        server = self

        class Handler(socketserver.BaseRequestHandler):
            def handle(self):
                server._handle(self.request)

        class Server(socketserver.ThreadingTCPServer):
            daemon_threads = True
            allow_reuse_address = True

        self.httpd = Server(("127.0.0.1", 0), Handler)
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)

    def start(self):
        self.thread.start()
        return self

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()

    def set_resources(self, resources):
        """The resource list to serve; None serves no list at all."""
        with self.lock:
            self.resources = None if resources is None else [dict(r) for r in resources]

    def _next_framing(self):
        with self.lock:
            if self.framing:
                return self.framing
            n = self.replies
            self.replies += 1
        return FRAMINGS[n % len(FRAMINGS)], ENCODINGS[n % len(ENCODINGS)]

    def _handle(self, sock):
        sock.settimeout(5)
        request = b""
        while b"\r\n\r\n" not in request and len(request) < 65536:
            part = sock.recv(4096)
            if not part:
                return
            request += part
        line = request.split(b"\r\n", 1)[0].decode("latin-1").split()
        if len(line) < 2:
            return
        url = urllib.parse.urlsplit(line[1])
        (use_gzip, framing), encoding = self._next_framing()
        if url.path == "/hunt" and self.resources is None:
            # The game is busy elsewhere: a page, no resource list.
            send_reply(sock, b"<html>busy</html>", "text/html", use_gzip, framing)
        elif url.path == "/hunt":
            with self.lock:
                self.hunt_requests += 1
                text = resource_list_xml(self.resources, encoding)
            charset = "utf-8" if encoding == "utf-8" else "windows-1251"
            send_reply(sock, text.encode(encoding), "text/xml; charset=" + charset, use_gzip, framing)
        elif url.path == "/gather":
            q = urllib.parse.parse_qs(url.query)
            x, y = int(q.get("x", ["-1"])[0]), int(q.get("y", ["-1"])[0])
            status, msg, art, outcome = "0", MSG_NOTHING, None, "nothing"
            with self.lock:
                for r in self.resources or []:
                    if int(r["x"]) == x and int(r["y"]) == y:
                        art, outcome = r["artikul_id"], r.get("outcome", "ok")
                        if outcome == "ok":
                            status, msg = "1", ""
                            if "farming_after_ok" in r:
                                r["farming"] = r["farming_after_ok"]
                        elif outcome == "notool":
                            msg = MSG_NO_TOOL
                        else:
                            msg = MSG_BUSY
                        break
                self.gathers.append((time.time(), x, y, art, outcome))
            # The game thinks before it answers; the bot listens only after its clicks.
            time.sleep(self.answer_delay)
            send_reply(sock, gather_answer_xml(status, msg).encode("cp1251"),
                       "text/xml; charset=windows-1251", use_gzip, framing)
        else:
            sock.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")


def http_get(port, path, timeout=5.0):
    """Raw GET over a new connection; returns everything the server sent."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept-Encoding: gzip\r\n"
                   "Connection: close\r\n\r\n" % path).encode("ascii"))
        data = b""
        while True:
            part = s.recv(65536)
            if not part:
                return data
            data += part


# ----------------------------------------------------------------------------
# The game window

DEFAULT_LAYOUT = {
    # Top-level window on the screen, and its controls in window coordinates.
    "window": [600, 60, 980, 900],
    "wm_class": ["fakegame", "FakeGameMain"],
    "view_class": ["gameview", "GameView"],
    "title": "Лесная игра",
    "map": [20, 20],                       # top-left of the shown map page; a page is 750 x 750
    "visible": 750,                        # height of the map view: shorter than a page, it scrolls
    "pages": {"north": [850, 40], "east": [880, 70], "south": [850, 100], "west": [820, 70]},
    "gather": {"1": [850, 240], "2": [850, 270], "4": [850, 300]},
    "ok": [850, 440],
    "scroll_up": [780, 30], "scroll_down": [780, 760],
}
PAGE_OF_CONTROL = {"north": 0, "east": 1, "south": 2, "west": 3}
HIT = 4   # pixels of slack around a control's point


def screen_point(layout, name, sub=None):
    """Screen point of a control of the layout."""
    p = layout[name] if sub is None else layout[name][sub]
    return [layout["window"][0] + p[0], layout["window"][1] + p[1]]


def classify(layout, wx, wy):
    """What the game does with a press at window point (wx, wy)."""
    def near(p):
        return abs(wx - p[0]) <= HIT and abs(wy - p[1]) <= HIT
    for name, p in layout["pages"].items():
        if near(p):
            return "page", PAGE_OF_CONTROL[name]
    for prof, p in layout["gather"].items():
        if near(p):
            return "gather", prof
    if near(layout["ok"]):
        return "ok", None
    if near(layout["scroll_up"]):
        return "scroll_up", None
    if near(layout["scroll_down"]):
        return "scroll_down", None
    mx, my = wx - layout["map"][0], wy - layout["map"][1]
    if 0 <= mx <= PAGE and 0 <= my <= layout.get("visible", PAGE):
        return "map", (mx, my)
    return "none", None


def run_window(layout, port, clicks_path, poll_interval=0.5):
    from Xlib import X, Xatom, display

    d = display.Display()
    screen = d.screen()
    x, y, w, h = layout["window"]
    top = screen.root.create_window(x, y, w, h, 0, screen.root_depth, X.InputOutput, X.CopyFromParent,
                                    background_pixel=screen.white_pixel,
                                    event_mask=X.StructureNotifyMask,
                                    override_redirect=False)
    top.set_wm_class(*layout["wm_class"])
    title = layout["title"]
    top.set_wm_name(title.encode("latin-1", "replace").decode("latin-1"))
    top.change_property(d.intern_atom("_NET_WM_NAME"), d.intern_atom("UTF8_STRING"), 8, title.encode("utf-8"))
    top.change_property(d.intern_atom("_NET_WM_PID"), Xatom.CARDINAL, 32, [os.getpid()])
    view = top.create_window(0, 0, w, h, 0, screen.root_depth, X.InputOutput, X.CopyFromParent,
                             background_pixel=screen.black_pixel,
                             event_mask=X.ButtonPressMask | X.ButtonReleaseMask | X.ExposureMask)
    view.set_wm_class(*layout["view_class"])
    top.map()
    view.map()
    d.sync()

    stop = threading.Event()
    out = open(clicks_path, "a", buffering=1)

    def poll():
        while not stop.is_set():
            try:
                http_get(port, "/hunt")
            except OSError:
                pass
            stop.wait(poll_interval)

    def gather(mx, my, prof):
        try:
            http_get(port, "/gather?x=%d&y=%d&prof=%s" % (mx, my, prof))
        except OSError:
            pass

    threading.Thread(target=poll, daemon=True).start()
    page = 0
    scrolled = 0          # page-local y at the top of the view
    step = 25             # pixels per click on the scroll bar
    selected = None
    print(json.dumps({"ready": True, "top": top.id, "view": view.id}), flush=True)
    try:
        while True:
            ev = d.next_event()
            if ev.type == X.DestroyNotify:
                break
            if ev.type != X.ButtonPress or ev.detail != 1:
                continue
            kind, arg = classify(layout, ev.event_x, ev.event_y)
            rec = {"t": time.time(), "x": ev.root_x, "y": ev.root_y, "wx": ev.event_x, "wy": ev.event_y,
                   "synthetic": bool(ev.send_event), "window": ev.window.id, "kind": kind}
            if kind == "page":
                page = arg
                rec["page"] = page
            elif kind in ("scroll_up", "scroll_down"):
                most = max(0, PAGE - layout.get("visible", PAGE))
                scrolled = max(0, scrolled - step) if kind == "scroll_up" else min(most, scrolled + step)
                rec["scrolled"] = scrolled
            elif kind == "map":
                col, row = page in (1, 2), page in (2, 3)
                selected = (arg[0] + PAGE * col, arg[1] + scrolled + PAGE * row)
                rec["map"] = list(selected)
            elif kind == "gather":
                rec["prof"] = arg
                if selected is not None:
                    rec["map"] = list(selected)
                    threading.Thread(target=gather, args=(selected[0], selected[1], arg), daemon=True).start()
                selected = None
            out.write(json.dumps(rec) + "\n")
    finally:
        stop.set()
        out.close()


def main(argv):
    if len(argv) >= 2 and argv[1] == "window":
        import argparse
        ap = argparse.ArgumentParser()
        ap.add_argument("cmd")
        ap.add_argument("--port", type=int, required=True)
        ap.add_argument("--clicks", required=True)
        ap.add_argument("--layout")
        a = ap.parse_args(argv[1:])
        layout = DEFAULT_LAYOUT
        if a.layout:
            with open(a.layout, encoding="utf-8") as f:
                layout = json.load(f)
        run_window(layout, a.port, a.clicks)
        return 0
    if len(argv) >= 2 and argv[1] == "server":
        srv = GameServer().start()
        print(srv.port, flush=True)
        threading.Event().wait()
    print("usage: fakegame.py window --port N --clicks FILE [--layout JSON] | server", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
