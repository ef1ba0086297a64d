"""What the real WebView2 runtime and Win32 do that a host must be written for, played by the
stand-in runtime under Wine: the web view's child window over the page (edges and corners must
still size the frameless window, a real mouse drag with xdotool on the private display), its
default background (no white before the dark page), browser keys, minimising, the first
stage's place, recoverable process failures and transient failures to create the controller.
Run from launcher_suite.run()."""

import contextlib
import re
import subprocess
import threading
import time

HTCLIENT = 1
SIZING = {"left": 10, "right": 11, "top": 12, "top_left": 13, "top_right": 14, "bottom": 15,
          "bottom_left": 16, "bottom_right": 17}
# Which way a drag inwards from each edge changes the window (width, height).
SHRINKS = {"left": (1, 0), "right": (1, 0), "top": (0, 1), "bottom": (0, 1), "top_left": (1, 1),
           "top_right": (1, 1), "bottom_left": (1, 1), "bottom_right": (1, 1)}
INWARD = {"left": (1, 0), "right": (-1, 0), "top": (0, 1), "bottom": (0, -1), "top_left": (1, 1),
          "top_right": (-1, 1), "bottom_left": (1, -1), "bottom_right": (-1, -1)}
PAGE_COLOUR = "#070709"  # the page's boot surface
BROWSER_EXITED, RENDER_EXITED, RENDER_UNRESPONSIVE, UTILITY_EXITED, GPU_EXITED = 0, 1, 2, 4, 6
TRANSIENT = 0x800700AA  # ERROR_BUSY, as a profile still held by the launcher that just ended
INVALID_STATE = 0x8007139F  # HRESULT_FROM_WIN32(ERROR_INVALID_STATE)


class Run:
    """One launcher against the stand-in, connected and navigated."""

    def __init__(self, tests, name: str, settings: dict | None = None, exe: bytes | None = None):
        self.tests = tests
        self.name = name
        exe = exe or (tests.build / "velmora.exe").read_bytes()
        self.folder = tests.folder(name, exe, tests.standin, "0.2.0")
        tests.channel.settings_for_next(settings or {})
        self.process, already = tests.start(name)
        self.page, self.connection = tests.connect(already)

    def window(self) -> dict:
        return self.connection.ask({"op": "window"}, "window") or {}

    def log(self) -> str:
        return self.tests.suite.read(self.folder / "velmora-update.log")

    def wait_exit(self):
        return self.tests.exit_code(self.process)

    def close(self) -> list:
        """Closes the window through the page; what went wrong."""
        if self.page is None:
            self.process.kill()
            self.tests.suite.wait_for_wine(timeout=60)
            return ["no connection"]
        self.page.window_op("close")
        code = self.wait_exit()
        problems = [] if code == 0 else [f"exit code {code} after close"]
        return problems + self.tests.balance(self.connection)


def xdotool(tests, *args):
    subprocess.run(["xdotool", *map(str, args)], env=dict(tests.suite.env, DISPLAY=tests.display),
                   check=True, capture_output=True)


def mouse_drag(tests, start, delta, button=1, before_move=None):
    """A real drag on the private display: press at `start`, move by `delta` in steps, release.
    `before_move` runs while the button is down (the page asking for a drag, say)."""
    x, y = start
    xdotool(tests, "mousemove", x, y)
    time.sleep(0.2)
    xdotool(tests, "mousedown", button)
    time.sleep(0.3)
    if before_move:
        before_move()
        time.sleep(0.5)
    steps = 8
    for i in range(1, steps + 1):
        xdotool(tests, "mousemove", x + delta[0] * i // steps, y + delta[1] * i // steps)
        time.sleep(0.05)
    time.sleep(0.3)
    xdotool(tests, "mouseup", button)
    time.sleep(0.5)


def pixel(tests, x: int, y: int) -> str:
    """The colour at a point of the private display, as "#rrggbb"."""
    out = subprocess.run(["import", "-display", tests.display, "-window", "root", "-crop",
                          f"1x1+{x}+{y}", "-depth", "8", "txt:-"], capture_output=True, text=True,
                         check=True).stdout
    found = re.search(r"#([0-9A-Fa-f]{6})", out)
    return "#" + found.group(1).lower() if found else out


def point(window: dict, name: str, inset: int):
    x, y, w, h = window["x"], window["y"], window["width"], window["height"]
    xs = {"left": x + inset, "right": x + w - 1 - inset}
    ys = {"top": y + inset, "bottom": y + h - 1 - inset}
    px = next((v for k, v in xs.items() if k in name), x + w // 2)
    py = next((v for k, v in ys.items() if k in name), y + h // 2)
    return px, py


# The window and the mouse ---------------------------------------------------------------------

def first_screen(run: Run) -> list:
    """Before any page message: the web view's area is the page's dark colour, not white."""
    window = run.window()
    view = window.get("view")
    if not view or not view.get("visible"):
        return [f"the web view's window is not shown: {view}"]
    time.sleep(0.5)  # painted
    problems = []
    for fx, fy in ((0.5, 0.5), (0.2, 0.8)):
        x, y = view["x"] + int(view["width"] * fx), view["y"] + int(view["height"] * fy)
        colour = pixel(run.tests, x, y)
        if colour != PAGE_COLOUR:
            problems.append(f"the web view's area is {colour} at ({x}, {y})")
    return problems


def browser_keys(run: Run) -> list:
    """F5 and Ctrl+R in a release build reload nothing (the boot flow must not run again)."""
    problems = []
    for vk, ctrl in ((0x74, False), (ord("R"), True)):
        r = run.connection.ask({"op": "key", "vk": vk, "ctrl": ctrl}, "key")
        if r is None or r.get("acted"):
            problems.append(f"{'Ctrl+R' if ctrl else 'F5'} reloaded the page: {r}")
    if run.connection.of("reload"):
        problems.append("the page was reloaded")
    settings = {r["name"]: r["value"] for r in run.connection.of("setting")}
    for name in ("accelerator_keys", "pinch_zoom", "swipe_navigation", "autofill",
                 "password_autosave"):
        if settings.get(name) is not False:
            problems.append(f"setting {name} is {settings.get(name)}")
    filters = [(r["uri"], r.get("call"), r.get("kinds")) for r in run.connection.of("filter")]
    if filters != [("velmora://app/*", "source-kinds", 0xFFFFFFFF)]:
        problems.append(f"resource filters {filters}")
    return problems


def edges(run: Run, scale: float) -> list:
    """In the main stage: what the mouse meets at each edge and corner answers a sizing hit test,
    and a real drag there changes the window's size; the middle is the page's."""
    problems = []
    window = run.window()
    hits = window.get("hits", {})
    for name, code in SIZING.items():
        hit = hits.get(name, {})
        if hit.get("hit") != code:
            problems.append(f"{name}: {hit.get('window')} answers {hit.get('hit')}")
    middle = hits.get("middle", {})
    if middle != {"window": "web view", "hit": HTCLIENT}:
        problems.append(f"middle: {middle}")
    distance = round(30 * scale)
    for name in SIZING:
        before = run.window()
        start = point(before, name, 2)
        dx, dy = INWARD[name]
        mouse_drag(run.tests, start, (dx * distance, dy * distance))
        after = run.window()
        sw, sh = SHRINKS[name]
        want = (before["width"] - sw * distance, before["height"] - sh * distance)
        got = (after["width"], after["height"])
        if got != want:
            problems.append(f"drag at {name}: {before['width']}x{before['height']} became "
                            f"{got[0]}x{got[1]}, not {want[0]}x{want[1]}")
    return problems


def title_drag(run: Run, button: int, after_release=None) -> list:
    """The page asks for a drag while the (logical left) button is down on its title bar: the
    window follows the mouse, and stays once the button is released."""
    before = run.window()
    start = (before["x"] + before["width"] // 3, before["y"] + 12)
    mouse_drag(run.tests, start, (80, 40), button,
               before_move=lambda: run.page.window_op("start_dragging"))
    after = run.window()
    moved = (after["x"] - before["x"], after["y"] - before["y"])
    problems = [] if moved == (80, 40) else [f"the title-bar drag moved the window by {moved}"]
    if after_release:
        after_release()
        after = run.window()
    # Released, the window stays where it is: the move loop ended with the button.
    xdotool(run.tests, "mousemove", start[0] + 130, start[1] + 90)
    time.sleep(0.5)
    later = run.window()
    if (later["x"], later["y"]) != (after["x"], after["y"]):
        problems.append("the window still follows the mouse after the release")
    return problems


def restored(run: Run, mark: int) -> list:
    problems = []
    visible = [r["value"] for r in run.connection.records[mark:] if r.get("ev") == "visible"]
    if not visible or visible[-1] is not True:
        problems.append(f"restored: IsVisible set to {visible}")
    window = run.window()
    bounds = run.connection.of("bounds")
    if not bounds or (bounds[-1]["width"], bounds[-1]["height"]) != \
            (window.get("client_width"), window.get("client_height")):
        problems.append(f"restored: bounds {bounds[-1:]} for a window of "
                        f"{window.get('client_width')}x{window.get('client_height')}")
    return problems


def window_tests(tests, dpi: int):
    """The first screen, browser keys, then in the main stage the edges and corners (hit test
    and a real drag), the title-bar drag, minimise and restore."""
    scale = dpi / 96
    started = time.monotonic()
    run = Run(tests, f"Velmora/Fenster {dpi} dpi")
    label = f"at {dpi} dpi"
    if run.page is None:
        tests.suite.check(False, f"window on Windows {label}", "; ".join(run.close()))
        return
    tests.suite.check(not (p := first_screen(run)), f"the first screen is dark {label}",
                      "; ".join(p))
    if dpi == 96:
        tests.suite.check(not (p := browser_keys(run)), "no browser keys in a release build",
                          "; ".join(p))
    run.page.invoke("get_boot_state")
    run.page.invoke("splash_done")
    tests.suite.check(not (p := edges(run, scale)), f"edges and corners size the window {label}",
                      "; ".join(p))
    tests.suite.check(not (p := title_drag(run, 1)), f"the title-bar drag moves the window {label}",
                      "; ".join(p))
    if dpi == 96:
        tests.suite.check(not (p := minimise_restore(run)), "minimise hides the web view, restore "
                          "shows it at the window's size", "; ".join(p))
    tests.suite.check(not (p := run.close()), f"window tests {label} end cleanly "
                      f"({time.monotonic() - started:.1f} s)", "; ".join(p))


def minimise_restore(run: Run) -> list:
    problems = []
    mark = len(run.connection.records)
    run.page.window_op("minimize")
    run.window()
    records = run.connection.records[mark:]
    visible = [r["value"] for r in records if r.get("ev") == "visible"]
    bounds = [(r["width"], r["height"]) for r in records if r.get("ev") == "bounds"]
    if visible != [False]:
        problems.append(f"minimised: IsVisible set to {visible}")
    if any(w <= 0 or h <= 0 for w, h in bounds):
        problems.append(f"minimised: bounds {bounds}")
    mark = len(run.connection.records)
    # A second start brings the running launcher back from the taskbar.
    second = run.tests.suite.start(run.name, run.tests.env())
    try:
        second.wait(timeout=60)
    except subprocess.TimeoutExpired:
        second.kill()
    run.connection.wait(lambda r: r.get("ev") == "focus", 30, mark)
    return problems + restored(run, mark)


def swapped_buttons(tests):
    """With the mouse buttons swapped, the user's left button is the physical right one: the
    title-bar drag still moves the window."""
    started = time.monotonic()
    key = "HKCU\\Control Panel\\Mouse"
    tests.suite.wine(["reg", "add", key, "/v", "SwapMouseButtons", "/t", "REG_SZ", "/d", "1", "/f"])
    tests.suite.wait_for_wine(timeout=60)
    try:
        run = Run(tests, "Velmora/Tasten vertauscht")
        problems = []
        if run.page is not None:
            if not run.window().get("swapped_buttons"):
                problems.append("the buttons are not swapped for the launcher")
            run.page.invoke("get_boot_state")
            run.page.invoke("splash_done")
            # Wine reports the swap (SM_SWAPBUTTON) but does not swap the buttons' messages, so
            # its move loop waits for a left-button release where Windows makes one of this
            # right-button release: a physical left click ends the loop under Wine only.
            problems += title_drag(run, 3, after_release=lambda: xdotool(tests, "click", 1))
        problems += run.close()
    finally:
        tests.suite.wine(["reg", "add", key, "/v", "SwapMouseButtons", "/t", "REG_SZ", "/d", "0",
                          "/f"])
        tests.suite.wait_for_wine(timeout=60)
    tests.suite.check(not problems, f"the title-bar drag with swapped buttons "
                      f"({time.monotonic() - started:.1f} s)", "; ".join(problems))


@contextlib.contextmanager
def work_area(tests, area: str):
    """The private display's root says its work area is `area` ("x, y, width, height")."""
    xprop = ["xprop", "-display", tests.display, "-root"]
    subprocess.run(xprop + ["-f", "_NET_WORKAREA", "32c", "-set", "_NET_WORKAREA", area], check=True)
    try:
        yield
    finally:
        subprocess.run(xprop + ["-remove", "_NET_WORKAREA"], check=False)


def no_jump(tests):
    """On a monitor whose work area is smaller than the monitor (a taskbar), the window is
    created where its first stage puts it."""
    started = time.monotonic()
    with work_area(tests, "0, 0, 2560, 1392"):
        run = Run(tests, "Velmora/Taskleiste")
        problems = []
        if run.page is not None:
            environment = run.connection.wait(lambda r: r.get("ev") == "environment") or {}
            run.page.invoke("get_boot_state")  # answered once the first stage is applied
            window = run.window()
            if window.get("work") != [0, 0, 2560, 1392]:
                problems.append(f"the work area is {window.get('work')}")
            created = environment.get("window") or {}
            now = {k: window.get(k) for k in ("x", "y", "width", "height")}
            if created != now:
                problems.append(f"created at {created}, moved to {now} by its first stage")
        problems += run.close()
    tests.suite.check(not problems, f"no jump at the first stage ({time.monotonic() - started:.1f} s)",
                      "; ".join(problems))


def small_screen(tests):
    """A work area smaller than the main stage (1920 x 1080 at 150 % leaves about 1280 x 690):
    the stage and its minimum size are clamped to the work area and the window sits in it, its
    own buttons on the screen."""
    started = time.monotonic()
    with work_area(tests, "0, 0, 1280, 690"):
        run = Run(tests, "Velmora/Kleiner Bildschirm")
        problems = []
        if run.page is not None:
            run.page.invoke("get_boot_state")
            run.page.invoke("splash_done")
            window = run.window()
            if window.get("work") != [0, 0, 1280, 690]:
                problems.append(f"the work area is {window.get('work')}")
            got = tuple(window.get(k) for k in ("x", "y", "width", "height"))
            if got != (0, 0, 1280, 690):
                problems.append(f"the main stage at {got}, not the work area's (0, 0, 1280, 690)")
            if window.get("min_track") != [1100, 690]:
                problems.append(f"minimum size {window.get('min_track')}, not 1100 x 690")
        problems += run.close()
    tests.suite.check(not problems, f"a small screen's work area holds the main stage "
                      f"({time.monotonic() - started:.1f} s)", "; ".join(problems))


# Process failures and creation failures -------------------------------------------------------

def unresponsive(tests):
    """The page's renderer reported unresponsive every 2 s for 20 s, then GPU and utility
    processes restarted by the runtime: the launcher keeps running, logs the stall once, and
    its page still answers; then the stall goes on (sustained_stall)."""
    started = time.monotonic()
    run = Run(tests, "Velmora/Seite reagiert nicht")
    problems = []
    if run.page is not None:
        run.page.invoke("get_boot_state")
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            run.connection.send({"op": "process-failed", "kind": RENDER_UNRESPONSIVE})
            time.sleep(2)
        for kind in (GPU_EXITED, UTILITY_EXITED):
            run.connection.send({"op": "process-failed", "kind": kind})
        if run.process.poll() is not None:
            problems.append(f"the launcher ended with {run.process.returncode}")
        reply = run.page.invoke("get_boot_state", timeout=30)
        if not reply or not reply.get("ok"):
            problems.append(f"the page's command was answered {reply}")
        lines = [line for line in run.log().splitlines() if "web view:" in line]
        if len(lines) != 1 or "not responding" not in lines[0]:
            problems.append(f"log lines {lines}")
        problems += sustained_stall(run)
    problems += run.close()
    tests.suite.check(not problems, f"an unresponsive page, GPU and utility failures keep the "
                      f"launcher ({time.monotonic() - started:.1f} s)", "; ".join(problems))


def box_while_unresponsive(run: Run, every: float, timeout_ms: int, at_once=False) -> str | None:
    """The text of the message box the launcher shows while the page is reported unresponsive
    every `every` seconds (the first report at once if `at_once`), or None."""
    stop = threading.Event()

    def report():
        if at_once:
            run.connection.send({"op": "process-failed", "kind": RENDER_UNRESPONSIVE})
        while not stop.wait(every):
            run.connection.send({"op": "process-failed", "kind": RENDER_UNRESPONSIVE})

    reporter = threading.Thread(target=report, daemon=True)
    reporter.start()
    try:
        return run.tests.probe_box(timeout_ms=timeout_ms)
    finally:
        stop.set()
        reporter.join()


def sustained_stall(run: Run) -> list:
    """The same stall going on past half a minute: the user is asked whether to reload or wait
    (the probe's answer is neither "Ja" nor a reload: waiting on), and the launcher stays."""
    text = box_while_unresponsive(run, every=2, timeout_ms=30000)
    problems = []
    if text is None or "reagiert seit einiger Zeit nicht" not in text or "neu laden" not in text:
        problems.append(f"after a sustained stall: message box {text!r}")
    if run.connection.of("reload"):
        problems.append("waiting on reloaded the page")
    reply = run.page.invoke("get_boot_state", timeout=30)
    if run.process.poll() is not None or not reply or not reply.get("ok"):
        problems.append(f"after the question the launcher answered {reply}")
    return problems


def slow_cadence_stall(tests):
    """A stall the runtime reports every 15 s, its documented cadence: one stall, logged once,
    and the question comes after half a minute, as with frequent reports."""
    started = time.monotonic()
    run = Run(tests, "Velmora/Seite reagiert alle 15 s nicht")
    problems = []
    if run.page is not None:
        run.page.invoke("get_boot_state")
        text = box_while_unresponsive(run, every=15, timeout_ms=45000, at_once=True)
        if text is None or "reagiert seit einiger Zeit nicht" not in text:
            problems.append(f"no question after three reports 15 s apart: message box {text!r}")
        lines = [line for line in run.log().splitlines() if "not responding" in line]
        if len(lines) != 1:
            problems.append(f"log lines {lines}")
    problems += run.close()
    tests.suite.check(not problems, f"a stall reported every 15 s is one stall "
                      f"({time.monotonic() - started:.1f} s)", "; ".join(problems))


def renderer_exits(tests):
    """The page's renderer exits: the host reloads once, logs it, the page runs again; a second
    exit within a minute ends with the box and exit code 1."""
    started = time.monotonic()
    run = Run(tests, "Velmora/Seite beendet")
    problems = []
    if run.page is None:
        problems += run.close()
    else:
        run.page.invoke("get_boot_state")
        mark = len(run.connection.records)
        run.connection.send({"op": "process-failed", "kind": RENDER_EXITED})
        reload = run.connection.wait(lambda r: r.get("ev") == "reload", 30, mark)
        if reload is None or reload.get("by") != "host":
            problems.append(f"no reload by the host: {reload}")
        reply = run.page.invoke("get_boot_state", timeout=30)
        if not reply or not reply.get("ok"):
            problems.append(f"after the reload the page's command was answered {reply}")
        if "web view: page process exited, page reloaded" not in run.log():
            problems.append(f"log {run.log()!r}")
        run.connection.send({"op": "process-failed", "kind": RENDER_EXITED})
        text = tests.probe_box()
        if text is None or "unerwartet beendet" not in text:
            problems.append(f"second exit: message box {text!r}")
        code = run.wait_exit()
        if code != 1:
            problems.append(f"second exit: exit code {code}")
        problems += [f"stand-in: {r['text']}" for r in run.connection.of("violation")]
    tests.suite.check(not problems, f"a renderer exit reloads once, a second ends "
                      f"({time.monotonic() - started:.1f} s)", "; ".join(problems))


def controller_retry(tests):
    """Controller creation fails twice with a transient error: the third try, each from a fresh
    environment, shows the page. ERROR_INVALID_STATE is tried again every half second for about
    5 s, then final: the box, exit code 1."""
    started = time.monotonic()
    run = Run(tests, "Velmora/Controller später",
              {"controller_failure": {"hr": TRANSIENT, "times": 2}})
    problems = []
    if run.page is not None:
        attempts = run.connection.of("create-controller")
        environments = run.connection.of("environment")
        if [a["fails"] for a in attempts] != [True, True, False] or len(environments) != 3:
            problems.append(f"{len(attempts)} controller tries from {len(environments)} "
                            "environments")
        reply = run.page.invoke("get_boot_state")
        if not reply or not reply.get("ok"):
            problems.append(f"get_boot_state answered {reply}")
    problems += run.close()
    tests.suite.check(not problems, f"a transient controller failure is retried "
                      f"({time.monotonic() - started:.1f} s)", "; ".join(problems))

    started = time.monotonic()
    name = "Velmora/Controller ungültig"
    folder = tests.folder(name, (tests.build / "velmora.exe").read_bytes(), tests.standin, "0.2.0")
    tests.channel.settings_for_next({"controller_failure": {"hr": INVALID_STATE, "times": 1000}})
    process, already = tests.start(name)
    connection = tests.channel.next_connection(already, timeout=60)
    text = tests.probe_box()
    problems = []
    if text is None or "0x8007139F" not in text or "Datenordner" not in text \
            or "anderen Velmora-Version" not in text or "Runtime neu" in text:
        problems.append(f"message box {text!r}")
    code = tests.exit_code(process)
    if code != 1:
        problems.append(f"exit code {code}")
    tries = len(connection.of("create-controller")) if connection is not None else 0
    if not 8 <= tries <= 13:
        problems.append(f"{tries} controller tries in about 5 s")
    if not re.search(r"web view: profile folder .*\\Velmora\\WebView2\\[0-9a-f]{16} in use with "
                     r"other options: controller: .*0x8007139F",
                     tests.suite.read(folder / "velmora-update.log")):
        problems.append("no log line")
    tests.suite.check(not problems, f"ERROR_INVALID_STATE that lasts is final after about 5 s "
                      f"({time.monotonic() - started:.1f} s)", "; ".join(problems))


def text_size(tests):
    """Windows' "Text size" at 150 % reaches the page: the rasterization scale is the monitor's
    (1.0 at 96 DPI) times the text scale factor, with the runtime's own tracking off."""
    started = time.monotonic()
    key = "HKCU\\Software\\Microsoft\\Accessibility"
    tests.suite.wine(["reg", "add", key, "/v", "TextScaleFactor", "/t", "REG_DWORD", "/d", "150",
                      "/f"])
    tests.suite.wait_for_wine(timeout=60)
    problems = []
    try:
        run = Run(tests, "Velmora/Textgröße")
        if run.connection is not None:
            scales = [r["scale"] for r in run.connection.of("rasterization")]
            if not scales or abs(scales[-1] - 1.5) > 1e-9:
                problems.append(f"rasterization scales {scales}")
            if [r["value"] for r in run.connection.of("detect-scale")] != [False]:
                problems.append(f"tracking {run.connection.of('detect-scale')}")
        problems += run.close()
    finally:
        tests.suite.wine(["reg", "delete", key, "/v", "TextScaleFactor", "/f"])
        tests.suite.wait_for_wine(timeout=60)
    tests.suite.check(not problems, f"the text size reaches the page "
                      f"({time.monotonic() - started:.1f} s)", "; ".join(problems))


def profile_per_folder(tests):
    """Each install folder has its own profile under %LOCALAPPDATA%\\Velmora\\WebView2, the
    same at every start: two versions in two folders never share one."""
    started = time.monotonic()
    folders = []
    problems = []
    for name in ("Velmora/Profil A", "Velmora/Profil A", "Velmora/Profil B"):
        run = Run(tests, name)
        environments = run.connection.of("environment") if run.connection else []
        folders.append(environments[-1].get("user_data") if environments else None)
        problems += run.close()
    if folders[0] != folders[1] or folders[0] == folders[2] or not all(
            f and re.search(r"\\Velmora\\WebView2\\[0-9a-f]{16}$", f) for f in folders):
        problems.append(f"profiles {folders}")
    tests.suite.check(not problems, f"one profile per install folder "
                      f"({time.monotonic() - started:.1f} s)", "; ".join(problems))


def browser_outlives_host(tests):
    """The runtime's browser process ends some time after the last web view closed, and until
    then refuses an environment with other options on its profile: the launcher waits for
    BrowserProcessExited before it ends, and a launcher that meets such a process tries again
    until it has ended."""
    started = time.monotonic()
    run = Run(tests, "Velmora/Browser bleibt", {"browser_lingers_ms": 3000})
    problems = []
    if run.page is not None:
        closing = time.monotonic()
        problems += run.close()
        took = time.monotonic() - closing
        if not run.connection.of("browser-exited"):
            problems.append(f"ended {took:.1f} s after the close, before its browser process")
        if "did not end" in run.log():
            problems.append("the wait gave up")
    tests.suite.check(not problems, f"the launcher ends after its browser process "
                      f"({time.monotonic() - started:.1f} s)", "; ".join(problems))

    started = time.monotonic()
    run = Run(tests, "Velmora/Browser mit anderen Optionen", {"running_browser": {"for_ms": 3000}})
    problems = []
    if run.page is None:
        problems.append("no page")
    else:
        refused = [e for e in run.connection.of("environment") if e.get("refused")]
        if not refused or run.connection.of("environment")[-1].get("refused"):
            problems.append(f"environments {run.connection.of('environment')}")
        reply = run.page.invoke("get_boot_state")
        if not reply or not reply.get("ok"):
            problems.append(f"get_boot_state answered {reply}")
        if "0x8007139F" not in run.log() or "trying again" not in run.log():
            problems.append(f"log {run.log()!r}")
        problems += run.close()
    tests.suite.check(not problems, f"a profile still served with other options is waited for "
                      f"({time.monotonic() - started:.1f} s)", "; ".join(problems))


def road_with_transient_failure(tests, next_build):
    """The whole update road, where the new version's first controller creation fails
    transiently (the old launcher's runtime still lets go of the profile): the new version
    tries again, confirms and is kept."""
    tests.road(next_build, "Velmora/Update mit Neuversuch",
               "update road with a transient controller failure in the new version",
               {"controller_failure": {"hr": TRANSIENT, "times": 1}},
               ["web view: controller: ", "; trying again", "install: installed 0.3.0"])
