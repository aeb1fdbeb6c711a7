"""Self-test of the fake game: the server's framings decode to the documents
it means, its gather answers follow the resources' outcomes, and the window
polls the server, acts on clicks and records real and synthetic presses."""

import gzip
import os
import shutil
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fakegame  # noqa: E402
import harness  # noqa: E402

RESOURCES = [
    {"artikul_id": "101", "name": "Ромашка", "prof": "1", "skill": "1", "x": "100", "y": "200", "farming": "0",
     "outcome": "ok", "farming_after_ok": "1"},
    {"artikul_id": "102", "name": "Мята & \"лист\"", "prof": "1", "skill": "1", "x": "900", "y": "300",
     "farming": "0", "outcome": "busy"},
    {"artikul_id": "103", "name": "Гриб", "prof": "1", "skill": "1", "x": "1000", "y": "1000", "farming": "0",
     "outcome": "notool"},
]


def decode_reply(raw):
    """Header fields and the entity body of one raw HTTP reply."""
    head, _, rest = raw.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    fields = {k.strip().lower(): v.strip() for k, v in (line.split(":", 1) for line in lines[1:])}
    if fields.get("transfer-encoding") == "chunked":
        body = b""
        while True:
            size, _, rest = rest.partition(b"\r\n")
            n = int(size, 16)
            if n == 0:
                assert rest == b"\r\n", rest
                break
            body += rest[:n]
            assert rest[n:n + 2] == b"\r\n"
            rest = rest[n + 2:]
    else:
        body = rest
        if "content-length" in fields:
            assert int(fields["content-length"]) == len(body)
    if fields.get("content-encoding") == "gzip":
        body = gzip.decompress(body)
    return lines[0], fields, body


class ServerTest(unittest.TestCase):
    def setUp(self):
        self.srv = fakegame.GameServer(answer_delay=0.0).start()
        self.srv.set_resources(RESOURCES)

    def tearDown(self):
        self.srv.stop()

    def test_lists_in_every_framing_and_encoding(self):
        seen = set()
        for _ in range(2 * len(fakegame.FRAMINGS)):
            status, fields, body = decode_reply(fakegame.http_get(self.srv.port, "/hunt"))
            self.assertEqual(status, "HTTP/1.1 200 OK")
            self.assertIn("text/xml", fields["content-type"])
            framing = ("chunked" if "transfer-encoding" in fields else
                       "length" if "content-length" in fields else "close")
            utf8 = b'encoding="utf-8"' in body
            seen.add((fields.get("content-encoding") == "gzip", framing, utf8))
            text = body.decode("utf-8" if utf8 else "cp1251")
            self.assertEqual(text, fakegame.resource_list_xml(self.srv.resources, "utf-8" if utf8 else "cp1251"))
            self.assertIn("<hunt>", text)
            self.assertIn('name="Мята &amp; &quot;лист&quot;"', text)
            self.assertNotIn("req", text)
        self.assertEqual({(g, f) for g, f, _ in seen}, set(fakegame.FRAMINGS))
        self.assertEqual({u for _, _, u in seen}, {True, False})
        self.assertEqual(self.srv.hunt_requests, 2 * len(fakegame.FRAMINGS))

    def test_chunk_pieces_never_hold_an_early_end(self):
        data = b"\r\n" * 40 + b"0\r\n\r\n" * 10
        pieces = fakegame.chunk_pieces(data, 3)
        for p in pieces[:-1]:
            self.assertNotIn(b"0\r\n\r\n", p)
        self.assertEqual(pieces[-1], b"0\r\n\r\n")

    def test_gather_answers(self):
        cases = [  # x, y, status, message, farming of the first resource afterwards
            (900, 300, "0", fakegame.MSG_BUSY, "0"),
            (1000, 1000, "0", fakegame.MSG_NO_TOOL, "0"),
            (5, 5, "0", fakegame.MSG_NOTHING, "0"),
            (100, 200, "1", "", "1"),
        ]
        for x, y, status, msg, farming in cases:
            with self.subTest(x=x, y=y):
                _, fields, body = decode_reply(fakegame.http_get(self.srv.port, "/gather?x=%d&y=%d" % (x, y)))
                self.assertIn("text/xml", fields["content-type"])
                self.assertEqual(body.decode("cp1251"), fakegame.gather_answer_xml(status, msg))
                self.assertEqual(self.srv.resources[0]["farming"], farming)
        self.assertIn("инструм", fakegame.MSG_NO_TOOL)
        self.assertEqual([g[3] for g in self.srv.gathers], ["102", "103", None, "101"])


class WindowTest(unittest.TestCase):
    def setUp(self):
        self.xvfb = harness.Xvfb()
        self.srv = fakegame.GameServer(answer_delay=0.0).start()
        self.srv.set_resources(RESOURCES)
        self.tmp = harness.make_tmpdir("fakegame-")
        self.clicks = os.path.join(self.tmp, "clicks.jsonl")
        self.win, self.ids = harness.start_window(self.xvfb, self.srv.port, self.clicks)

    def tearDown(self):
        self.win.terminate()
        self.win.wait(10)
        self.win.stdout.close()
        self.srv.stop()
        self.xvfb.close()
        shutil.rmtree(self.tmp)

    def test_polls_every_half_second(self):
        start = self.srv.hunt_requests
        time.sleep(1.6)
        self.assertIn(self.srv.hunt_requests - start, (3, 4, 5))

    def test_found_by_class_and_title(self):
        out = harness.xdotool(self.xvfb, "search", "--classname", "^fakegame$")
        self.assertIn(self.ids["top"], [int(w) for w in out.split()])
        from Xlib import display
        d = display.Display(self.xvfb.display)
        top = d.create_resource_object("window", self.ids["top"])
        name = top.get_full_property(d.intern_atom("_NET_WM_NAME"), d.intern_atom("UTF8_STRING"))
        self.assertEqual(bytes(name.value).decode("utf-8"), "Лесная игра")
        view = d.create_resource_object("window", self.ids["view"])
        self.assertEqual(view.get_wm_class(), ("gameview", "GameView"))
        self.assertEqual(view.query_tree().parent.id, top.id)
        d.close()

    def test_real_clicks_gather_on_the_shown_page(self):
        L = fakegame.DEFAULT_LAYOUT
        for p in (fakegame.screen_point(L, "pages", "east"),
                  [L["window"][0] + L["map"][0] + 150, L["window"][1] + L["map"][1] + 300],
                  fakegame.screen_point(L, "gather", "1"),
                  fakegame.screen_point(L, "ok")):
            harness.xdotool(self.xvfb, "mousemove", p[0], p[1], "click", "1")
        harness.wait_for("the gather request", lambda: self.srv.gathers, 5)
        self.assertEqual(self.srv.gathers[0][1:4], (900, 300, "102"))
        clicks = harness.wait_for("four presses", lambda: len(harness.read_clicks(self.clicks)) >= 4 and
                                  harness.read_clicks(self.clicks), 5)
        self.assertEqual([c["kind"] for c in clicks], ["page", "map", "gather", "ok"])
        self.assertEqual(clicks[1]["map"], [900, 300])
        self.assertFalse(any(c["synthetic"] for c in clicks))
        self.assertEqual((clicks[3]["x"], clicks[3]["y"]), tuple(fakegame.screen_point(L, "ok")))

    def test_a_short_view_scrolls(self):
        import json
        L = dict(fakegame.DEFAULT_LAYOUT, visible=700)
        path = os.path.join(self.tmp, "short.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(L, f)
        clicks = os.path.join(self.tmp, "short.jsonl")
        self.win.terminate()
        self.win.wait(10)
        self.win.stdout.close()
        self.win, self.ids = harness.start_window(self.xvfb, self.srv.port, clicks, path)
        down = fakegame.screen_point(L, "scroll_down")
        low = [L["window"][0] + L["map"][0] + 100, L["window"][1] + L["map"][1] + 690]
        for p in [down] * 3 + [low]:          # 3 x 25 pixels, held at the 50 the view lacks
            harness.xdotool(self.xvfb, "mousemove", p[0], p[1], "click", "1")
        got = harness.wait_for("four presses", lambda: len(harness.read_clicks(clicks)) >= 4 and
                               harness.read_clicks(clicks), 5)
        self.assertEqual([c.get("scrolled") for c in got[:3]], [25, 50, 50])
        self.assertEqual(got[3]["map"], [100, 740])

    def test_synthetic_clicks_are_recorded_as_such(self):
        from Xlib import X, display
        from Xlib.protocol import event
        d = display.Display(self.xvfb.display)
        view = d.create_resource_object("window", self.ids["view"])
        L = fakegame.DEFAULT_LAYOUT
        wx, wy = L["map"][0] + 10, L["map"][1] + 700
        for cls, state in ((event.ButtonPress, 0), (event.ButtonRelease, X.Button1Mask)):
            ev = cls(time=X.CurrentTime, root=d.screen().root, window=view, same_screen=1, child=X.NONE,
                     root_x=L["window"][0] + wx, root_y=L["window"][1] + wy, event_x=wx, event_y=wy,
                     state=state, detail=1)
            view.send_event(ev, propagate=False)
        d.sync()
        clicks = harness.wait_for("one press", lambda: harness.read_clicks(self.clicks), 5)
        self.assertEqual(len(clicks), 1)
        self.assertTrue(clicks[0]["synthetic"])
        self.assertEqual(clicks[0]["map"], [10, 700])
        d.close()


if __name__ == "__main__":
    unittest.main()
