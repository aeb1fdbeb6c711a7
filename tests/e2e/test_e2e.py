"""The whole program against the fake game.

Runs the real `tarnwick` executable (a private copy, so that its settings and
log files lie in a temporary folder) in a network namespace of its own and on
a private X server, beside the fake game of fakegame.py, and follows resource
lists from the game's server through the capture, the choice and the clicks.
As root it runs the program as an unprivileged user, with the capture helper
beside it given the capture right, as the README's set-up installs them:

1. a list with known, new, foreign and skill-less kinds: the best kind is
   gathered (page, resource, gather button, "Начали добычу", OK after its
   time), then the next best, and exactly one new kind is added; neither the
   program nor its capture helper holds a capability; in the
   hidden-click run the game's map view is shorter than a page, and the bot
   scrolls down to the first kind and up to the second;
2. an urgent kind listed after an ordinary candidate: it is gathered first;
   then Stop, after which nothing is clicked;
3. Start again; a refused gathering: "Добыча не началась" and the OK click
   2 s later;
4. a missing tool: "Нет инстремента", and the bot stops by itself;
5. a game that answers the gather click at once: the answer is caught, and
   "Начали добычу" follows the click within 0.5 s;
6. closing the window during the wait for a list ends the program, and its
   capture helper with it.

Usage: test_e2e.py --program PATH --mode real|hidden
"""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fakegame  # noqa: E402
import harness  # noqa: E402
from harness import wait_for  # noqa: E402

L = fakegame.DEFAULT_LAYOUT
MAP0 = [L["window"][0] + L["map"][0], L["window"][1] + L["map"][1]]   # "ВерхЛево" on the screen


def res(art, name, x, y, prof="1", skill="1", farming="0", **extra):
    r = {"artikul_id": art, "name": name, "prof": prof, "skill": skill, "x": str(x), "y": str(y),
         "farming": farming}
    r.update(extra)
    return r


# Kinds of the settings file: id -> (name, priority, gathering time in s).
KINDS = {
    "101": ("Ромашка", "3", "2"),
    "102": ("Мята", "5", "1"),
    "103": ("Зверобой", "-7", "5"),
    "104": ("Чертополох", "1", "1"),
    "105": ("Корень", "1", "1"),
    "106": ("Лопух", "2", "5"),
}
A = res("101", "Ромашка", 100, 740, outcome="ok", farming_after_ok="1")     # low on its page
B = res("102", "Мята", 400, 100, outcome="ok", farming_after_ok="1")
NEW = res("203", "Новинка", 500, 500)
FOREIGN = res("202", "Камень", 310, 310, prof="2")
SKILLESS = res("201", "Трава", 300, 300, skill="0")
URGENT = res("103", "Зверобой", 900, 400, farming="1", outcome="ok")          # map page 1
REFUSED = res("104", "Чертополох", 200, 600, outcome="busy")
NO_TOOL = res("105", "Корень", 1200, 1300, outcome="notool")                   # map page 2
QUICK = res("106", "Лопух", 600, 200, outcome="ok", farming_after_ok="1")

PHASE1 = [SKILLESS, FOREIGN, B, A, NEW]
PHASE2 = [dict(A, farming="0"), URGENT]


def layout(hidden):
    """The game's layout: in the hidden-click run its map view is shorter than a
    page, so that the bot scrolls."""
    return dict(L, visible=700 if hidden else 750)


def screen_of(r, visible):
    """Where the resource is to be clicked: from the top of its page, or from
    the bottom of a view scrolled down when it lies below the view."""
    x, y = int(r["x"]), int(r["y"])
    lx, ly = (x - 750 if x > 750 else x), (y - 750 if y > 750 else y)
    bottom = MAP0[1] + visible
    if abs(750 - visible) > 5 and MAP0[1] + ly > bottom:
        return [MAP0[0] + lx, bottom - (750 - ly)]
    return [MAP0[0] + lx, MAP0[1] + ly]


def without_scroll(clicks):
    return [c for c in clicks if not c["kind"].startswith("scroll")]


def page_of(r):
    x, y = int(r["x"]), int(r["y"])
    return {(False, False): 0, (True, False): 1, (True, True): 2, (False, True): 3}[(x > 750, y > 750)]


def settings(hidden):
    def pt(p):
        return "%d,%d" % tuple(p)
    return [
        ("Главное", [("ВестиЛогФайл", "1"), ("Интерфейс", "127.0.0.1 - [lo]"), ("Профессия", "Травник"),
                     ("КолНажатВертСкрола", "4"), ("HideClickMode", "1" if hidden else "0")]),
        ("HideClickModeWin", [("MainWinName", L["title"]), ("MainWinClass", L["wm_class"][1]),
                              ("TargetWinClass", L["view_class"][1])]),
        ("Точки", [
            ("Север", pt(fakegame.screen_point(L, "pages", "north"))),
            ("Восток", pt(fakegame.screen_point(L, "pages", "east"))),
            ("Юг", pt(fakegame.screen_point(L, "pages", "south"))),
            ("Запад", pt(fakegame.screen_point(L, "pages", "west"))),
            ("КнопкаОк", pt(fakegame.screen_point(L, "ok"))),
            ("ВерхЛево", pt(MAP0)),
            ("НизПраво", pt([MAP0[0] + 750, MAP0[1] + layout(hidden)["visible"]])),
            ("СборТрава", pt(fakegame.screen_point(L, "gather", "1"))),
            ("СборКамень", pt(fakegame.screen_point(L, "gather", "2"))),
            ("СборРыба", pt(fakegame.screen_point(L, "gather", "4"))),
            ("ВертСкролВерх", pt(fakegame.screen_point(L, "scroll_up"))),
            ("ВертСкролНиз", pt(fakegame.screen_point(L, "scroll_down"))),
        ]),
        ("Приоритеты", [(art, "1|%s|%s|%s" % v) for art, v in KINDS.items()]),
    ]


class Run:
    def __init__(self, program, mode):
        self.mode = mode
        self.hidden = mode == "hidden"
        self.tmp = harness.make_tmpdir("tarnwick-e2e-%s-" % mode)
        self.xvfb = harness.Xvfb()
        self.server = fakegame.GameServer().start()
        self.clicks_path = os.path.join(self.tmp, "clicks.jsonl")
        self.layout = layout(self.hidden)
        layout_path = os.path.join(self.tmp, "layout.json")
        with open(layout_path, "w", encoding="utf-8") as f:
            json.dump(self.layout, f, ensure_ascii=False)
        self.game, self.ids = harness.start_window(self.xvfb, self.server.port, self.clicks_path, layout_path)
        self.program = harness.private_copy(program, self.tmp)
        stem = os.path.splitext(self.program)[0]
        self.log_path = stem + ".log"
        # The real mode uses the default settings file, the hidden mode names one.
        if self.hidden:
            self.ini_path = os.path.join(self.tmp, "game.ini")
            args = ["game.ini"]
        else:
            self.ini_path = stem + ".ini"
            args = []
        harness.write_ini(self.ini_path, settings(self.hidden))
        self.proc = None
        self.args = args

    def start_program(self):
        # Under the sanitizers: leaks of system libraries loaded through Qt are not ours.
        env = self.xvfb.env(QT_QPA_PLATFORM="xcb",
                            LSAN_OPTIONS="suppressions=" + os.path.join(harness.HERE, "lsan.supp"))
        self.out = open(os.path.join(self.tmp, "program.out"), "wb")
        self.proc = subprocess.Popen(harness.as_user([self.program] + self.args, self.tmp), cwd="/", env=env,
                                     stdout=self.out, stderr=subprocess.STDOUT)
        wins = wait_for("the program's window", lambda: self.proc.poll() is None and
                        harness.program_windows(self.xvfb, self.proc.pid), 30)
        self.wid = wins[0]
        # Keep it in the screen's top-left corner, away from the game.
        harness.xdotool(self.xvfb, "windowmove", self.wid, 0, 0)
        wait_for("the window at 0,0", lambda: harness.window_geometry(self.xvfb, self.wid)[:2] == (0, 0), 5)
        x, y, w, h = harness.window_geometry(self.xvfb, self.wid)
        self.start_button = (x + 3 + 32, y + 3 + 10)

    def press_start_stop(self):
        harness.xdotool(self.xvfb, "mousemove", *self.start_button, "click", "1")

    def log(self):
        return harness.read_log(self.log_path)

    def messages(self):
        return [m for _, m in self.log()]

    def clicks(self):
        return harness.read_clicks(self.clicks_path)

    def print_log_and_output(self):
        """For a failed run: the program's log and the end of what it printed."""
        print("---- log of the program", flush=True)
        for t, m in self.log():
            print("%.3f %s" % (t, m))
        print("---- output of the program")
        self.out.flush()
        with open(os.path.join(self.tmp, "program.out"), "rb") as f:
            print(f.read().decode("utf-8", "replace")[-4000:])

    def close(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.game.terminate()
        self.game.wait(10)
        self.game.stdout.close()
        self.server.stop()
        self.xvfb.close()


def log_time(run, message, after=0.0):
    """Time of the first log entry with exactly this message, at or after `after`."""
    for t, m in run.log():
        if m == message and t >= after - 0.001:
            return t
    return None


def is_capture(m):
    """A capture's log text, written as one entry by the capture wait."""
    return m.startswith("Инициализация успешна") or m.startswith("HTTP/")


def check(cond, what):
    if not cond:
        raise AssertionError(what)


def check_privileges(run):
    """Run as a user, the program holds no capability at all; the one capture
    helper it started holds none either, once its capture is open. Returns the
    helper's process id (None where the program runs as root)."""
    if os.geteuid() != 0 or shutil.which("setpriv") is None:
        return None
    caps = harness.capabilities(run.proc.pid)
    check(caps["CapPrm"] == 0 and caps["CapEff"] == 0 and caps["CapAmb"] == 0,
          "the program holds no capability: %s" % caps)
    helpers = []
    for pid in harness.children(run.proc.pid):
        with open("/proc/%d/comm" % pid) as f:
            if f.read().strip() == harness.HELPER[:15]:
                helpers.append(pid)
    check(len(helpers) == 1, "one capture helper runs beside the program: %s" % helpers)
    caps = harness.capabilities(helpers[0])
    check(caps["CapPrm"] == 0 and caps["CapEff"] == 0 and caps["NoNewPrivs"] == 1,
          "the capture helper has given up its capabilities: %s" % caps)
    print("the program runs as user %d without capabilities; its capture helper %d holds none" %
          (harness.USER_ID, helpers[0]), flush=True)
    return helpers[0]


def gather_road(run, clicks, r):
    """The presses of one gathering: page, resource, gather button (and where)."""
    clicks = without_scroll(clicks)
    check([c["kind"] for c in clicks[:3]] == ["page", "map", "gather"],
          "a gathering of %s starts with page, resource and gather button: %s" % (r["artikul_id"], clicks[:3]))
    check(clicks[0]["page"] == page_of(r), "page %d shown for %s" % (page_of(r), r["artikul_id"]))
    want = screen_of(r, run.layout["visible"])
    check([clicks[1]["x"], clicks[1]["y"]] == want,
          "resource %s clicked at %s, not at %s" % (r["artikul_id"], (clicks[1]["x"], clicks[1]["y"]), want))
    check(clicks[1]["map"] == [int(r["x"]), int(r["y"])], "the game took map point %s" % clicks[1]["map"])
    check(clicks[2]["prof"] == "1", "the herbalist's gather button")


def check_click_mode(run, clicks):
    for c in clicks:
        if run.hidden:
            check(c["synthetic"] and c["window"] == run.ids["view"],
                  "hidden clicks go to the game's view as sent events: %s" % c)
        else:
            check(not c["synthetic"], "real clicks come from the pointer: %s" % c)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--mode", choices=["real", "hidden"], required=True)
    a = ap.parse_args()
    if not os.access(a.program, os.X_OK):
        harness.skip("no program at " + a.program)
    harness.enter_private_network()
    run = Run(a.program, a.mode)
    t0 = time.time()
    try:
        scenario(run)
    except BaseException:
        print("---- presses in the game", flush=True)
        for c in run.clicks():
            print(c)
        print("---- gathers on the server")
        for g in run.server.gathers:
            print(g)
        print("---- files of the run in " + run.tmp)
        run.print_log_and_output()
        raise
    finally:
        run.close()
    shutil.rmtree(run.tmp)        # kept when the run fails, for a look at its files
    print("end to end (%s clicks) passed in %.1f s" % (a.mode, time.time() - t0))


def scenario(run):
    run.server.set_resources(PHASE1)
    wait_for("the game's first resource list", lambda: run.server.hunt_requests >= 1, 10)
    run.start_program()
    msgs = run.messages()
    check(msgs[:2] == ["Чтение файла настроек " + run.ini_path, "Чтение файла настроек " + run.ini_path + " закончено"],
          "the log starts with the settings file's lines: %s" % msgs[:2])
    check(run.clicks() == [], "no press before Start")

    # ---- 1: the best kind, then the next best; one new kind added
    run.press_start_stop()
    t_start = wait_for("Начало работы", lambda: log_time(run, "Начало работы"), 10)
    wait_for("two gatherings ended", lambda: [c["kind"] for c in run.clicks()].count("ok") >= 2, 30)
    all_clicks = run.clicks()
    if run.hidden:
        # The view is shorter than a page: A lies below it (scroll down), B above (up).
        want = ["page"] + ["scroll_down"] * 4 + ["map", "gather", "ok", "page"] + ["scroll_up"] * 4 + ["map", "gather", "ok"]
    else:
        want = ["page", "map", "gather", "ok"] * 2
    check([c["kind"] for c in all_clicks] == want, "phase 1 presses: %s" % all_clicks)
    clicks = without_scroll(all_clicks)
    gather_road(run, clicks[:4], A)
    gather_road(run, clicks[4:8], B)
    check([g[3] for g in run.server.gathers] == ["101", "102"], "gathered A, then B: %s" % run.server.gathers)
    started = log_time(run, "Начали добычу", t_start)
    check(started is not None, "Начали добычу")
    # The OK click comes the kind's gathering time (2 s) after the gathering started.
    dt = clicks[3]["t"] - started
    check(1.9 <= dt <= 5.0, "OK clicked %.2f s after Начали добычу, the time is 2 s" % dt)
    check([c["x"] for c in clicks if c["kind"] == "ok"] == [fakegame.screen_point(L, "ok")[0]] * 2, "OK point")
    check_click_mode(run, all_clicks)
    helper = check_privileges(run)
    if run.hidden:
        check(harness.pointer(run.xvfb) == run.start_button, "hidden clicks leave the pointer where it was")
    else:
        check(harness.pointer(run.xvfb) == tuple(fakegame.screen_point(L, "ok")),
              "real clicks leave the pointer where the last one was made")

    msgs = run.messages()
    first = msgs.index("Начало работы")
    road = [m for m in msgs[first:msgs.index("Начали добычу")] if not is_capture(m)]
    check(road == ["Начало работы", "Получаем данные", "Данные получены", "Ищем ресурс",
                   "Добавили новый неизвестный ресурс", "Ресурс найден", "Переключаем страницу"]
          + (["Опустили скрол вниз"] if run.hidden else []) + ["Кликнули на ресурс", "Кликнули на кнопку добычи"],
          "the road of the first resource list: %s" % road)
    captures = [m for m in msgs if is_capture(m)]
    check(any("<hunt>" in m for m in captures), "a capture's log text shows the list")
    check(any('<req status="1"' in m for m in captures), "a capture's log text shows the game's answer")

    # ---- 2: an urgent kind, listed after an ordinary candidate, goes first; Stop
    # while it is gathered (the bot clicks nothing then, so our click cannot
    # cross one of its own).
    n_before = len(run.server.gathers)
    n_clicks = len(run.clicks())
    t_switch = time.time()
    run.server.framing = ((True, "chunked"), "utf-8")
    run.server.set_resources(PHASE2)
    wait_for("the urgent gathering", lambda: log_time(run, "Начали добычу", t_switch), 20)
    run.press_start_stop()
    t_stop = wait_for("Нажали на стоп", lambda: log_time(run, "Нажали на стоп"), 10)
    clicks = run.clicks()[n_clicks:]
    gather_road(run, clicks, URGENT)
    check(run.server.gathers[n_before][3] == "103", "the urgent kind is gathered first: %s" % run.server.gathers)
    # Phase 2 lists come gzip-encoded, chunked and in UTF-8: the capture that found them says so.
    found = [m for m in run.messages() if is_capture(m) and 'encoding="utf-8"' in m and "<hunt>" in m]
    check(any("\nchuncked" in m and "\ngzip" in m for m in found), "a UTF-8, gzip, chunked list was read")
    time.sleep(2.5)
    later = [c for c in run.clicks() if c["t"] > t_stop + 0.01]
    check(later == [], "nothing is clicked after Stop, not even OK: %s" % later)
    check(all(g[3] == "103" for g in run.server.gathers[n_before:]), "only the urgent kind was gathered")
    check(run.messages().count("Добавили новый неизвестный ресурс") == 1,
          "exactly one new kind added (not the foreign nor the skill-less one)")

    # ---- 3: a refused gathering
    n_clicks = len(run.clicks())
    n_before = len(run.server.gathers)
    run.server.framing = ((False, "close"), "cp1251")
    run.server.set_resources([REFUSED])
    run.press_start_stop()
    t_restart = wait_for("Начало работы again", lambda: log_time(run, "Начало работы", t_stop), 10)
    wait_for("the OK after the refusal", lambda: any(c["kind"] == "ok" for c in run.clicks()[n_clicks:]), 20)
    clicks = without_scroll(run.clicks()[n_clicks:])
    gather_road(run, clicks[:4], REFUSED)
    check(run.server.gathers[n_before][3] == "104", "the refused kind was asked for")
    refused = log_time(run, "Добыча не началась", t_restart)
    check(refused is not None, "Добыча не началась")
    dt = clicks[3]["t"] - refused
    check(1.9 <= dt <= 5.0, "OK clicked %.2f s after the refusal, the pause is 2 s" % dt)
    wait_for("Нажали на завершение добычи",
             lambda: log_time(run, "Нажали на завершение добычи", refused), 5)
    check(log_time(run, "Начали добычу", t_restart) is None, "a refused gathering does not start")

    # ---- 4: a missing tool stops the bot
    n_clicks = len(run.clicks())
    t_switch = time.time()
    run.server.framing = ((False, "length"), "cp1251")
    run.server.set_resources([NO_TOOL])
    no_tool = wait_for("Нет инстремента", lambda: log_time(run, "Нет инстремента", t_switch - 1), 20)
    t_stop = wait_for("the bot's own stop", lambda: log_time(run, "Нажали на стоп", no_tool), 10)
    check(t_stop - no_tool >= 1.95, "the bot pauses 2 s before it stops itself (%.2f s)" % (t_stop - no_tool))
    time.sleep(2.5)
    clicks = [c for c in run.clicks()[n_clicks:]]
    tool = [c for c in clicks if c.get("map") == [int(NO_TOOL["x"]), int(NO_TOOL["y"])]]
    check(tool, "the kind without a tool was clicked")
    after = [c for c in clicks if c["t"] > tool[0]["t"]]
    check([c["kind"] for c in after] == ["gather"], "after the missing tool only its gather button: %s" % after)
    check(run.server.gathers[-1][3] == "105", "the last gather asked for the missing-tool kind")
    check_click_mode(run, run.clicks())
    if run.hidden:
        check(harness.pointer(run.xvfb) == run.start_button, "hidden clicks never move the pointer")
    check(run.proc.poll() is None, "the program still runs")

    # The log as a whole: every line stamped, in time order, known texts only.
    entries = run.log()
    times = [t for t, _ in entries]
    check(times == sorted(times), "log lines in time order")
    known = {"Начало работы", "Нажали на стоп", "Получаем данные", "Данные получены", "Ищем ресурс",
             "Добавили новый неизвестный ресурс", "Ресурс найден", "Переключаем страницу", "Кликнули на ресурс",
             "Кликнули на кнопку добычи", "Добыча не началась", "Нет инстремента", "Начали добычу",
             "Нажали на завершение добычи", "Подняли скрол вверх", "Опустили скрол вниз"}
    for _, m in entries[2:]:
        check(m in known or is_capture(m), "unexpected log entry %r" % m)
    scrolls = [m for _, m in entries if m in ("Подняли скрол вверх", "Опустили скрол вниз")]
    if run.hidden:
        check("Подняли скрол вверх" in scrolls and "Опустили скрол вниз" in scrolls, "a short view: scrolls")
    else:
        check(scrolls == [], "a full page: no scroll")
    stops = [m for _, m in entries].count("Нажали на стоп")
    check(stops == 2, "two stops in the log, the user's and the bot's own: %d" % stops)

    # ---- 5: a game that answers the gather click at once; a capture that starts only
    # after the click would miss the answer and wait out its 5 s.
    n_clicks = len(run.clicks())
    run.server.answer_delay = 0.0
    run.server.set_resources([QUICK])
    t_restart = time.time()
    run.press_start_stop()
    started = wait_for("Начали добычу after a quick answer", lambda: log_time(run, "Начали добычу", t_restart), 20)
    run.press_start_stop()          # while it gathers: the bot clicks nothing then
    wait_for("Нажали на стоп", lambda: log_time(run, "Нажали на стоп", started), 10)
    gathers = [c for c in run.clicks()[n_clicks:] if c["kind"] == "gather"]
    check(len(gathers) == 1, "one gather click: %s" % gathers)
    dt = started - gathers[0]["t"]
    check(dt <= 0.5, "Начали добычу %.3f s after the gather click, within 0.5 s of a game that answers at once" % dt)
    entries = run.log()
    i = next(k for k, (t, m) in enumerate(entries) if m == "Начали добычу" and t >= started - 0.001)
    check(is_capture(entries[i - 1][1]) and '<req status="1"' in entries[i - 1][1],
          "the answer was caught: %r" % (entries[i - 1][1],))
    check(run.server.gathers[-1][3] == "106", "the quick kind was asked for: %s" % run.server.gathers)

    # ---- 6: closing the window while the bot waits for a list ends the program
    run.server.set_resources(None)
    t_restart = time.time()
    run.press_start_stop()
    wait_for("a wait for a list", lambda: log_time(run, "Получаем данные", t_restart), 10)
    time.sleep(1.0)
    check(log_time(run, "Данные получены", t_restart) is None, "no list while the game serves none")
    harness.close_window(run.xvfb, run.wid)
    try:
        code = run.proc.wait(10)
    except subprocess.TimeoutExpired:
        raise AssertionError("the program did not end within 10 s of closing its window")
    check(code == 0, "the program ends with code 0 after its window is closed: %d" % code)
    if helper:
        wait_for("the capture helper's end", lambda: not harness.running(helper), 5)


if __name__ == "__main__":
    main()
