"""The real velmora.exe under Wine: without a runtime (the message box, read back and dismissed
by tests/windows/wine_probe.exe), and against the stand-in WebView2 runtime
(tests/windows/webview2_standin/), which records what the host asks and plays the page's part
over a loopback channel (standin_channel.py): window stages at 96 and 144 DPI, the page files,
navigation rules, commands and window operations, a second start, a failing browser process and
the whole update road; and what the documented runtime does by itself (launcher_behaviour.py).
Run by wine_suite.py, which owns the Wine prefix and the servers."""

import contextlib
import hashlib
import json
import os
import re
import subprocess
import time
from pathlib import Path

import launcher_behaviour
from standin_channel import Channel, Page

HTCLIENT = 1
HTLEFT = 10
RUNTIME_PAGE = "https://developer.microsoft.com/microsoft-edge/webview2/"
PAGE_FILES = ["/index.html", "/logo_clear.png"]  # with the hashed script and style sheet
TYPES = {".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8",
         ".css": "text/css; charset=utf-8", ".png": "image/png"}


def headers_of(text: str) -> dict:
    out = {}
    for line in text.split("\r\n"):
        if ":" in line:
            name, value = line.split(":", 1)
            out[name.strip().lower()] = value.strip()
    return out


class LauncherSuite:
    def __init__(self, suite, display: str):
        self.suite = suite
        self.build = suite.build
        self.display = display
        self.channel = Channel()
        self.standin = (self.build / "tests/windows/webview2_standin/WebView2Loader.dll").read_bytes()
        self.ui_dist = self.build / "ui-dist"

    # Shared steps ----------------------------------------------------------------------------

    def env(self, **extra):
        env = dict(self.suite.env, DISPLAY=self.display, VELMORA_STANDIN_PORT=str(self.channel.port))
        env.update(extra)
        return env

    def folder(self, name: str, exe: bytes, loader: bytes | None, version: str) -> Path:
        folder = self.suite.install_folder(name, exe)
        if loader is not None:
            (folder / "WebView2Loader.dll").write_bytes(loader)
        self.suite.servers.road.version = version
        return folder

    def start(self, name: str, **env):
        already = self.channel.count()
        process = self.suite.start(name, self.env(**env))
        return process, already

    def connect(self, already: int):
        """The next launcher's web view, once the host has navigated it (a page can only speak
        once it is loaded)."""
        connection = self.channel.next_connection(already, timeout=60)
        if connection is None or connection.wait(lambda r: r.get("ev") == "navigation", 60) is None:
            return None, None
        return Page(connection), connection

    def exit_code(self, process, timeout=60):
        """The process's exit code once it and every Wine process have ended; None (and the
        process killed) after the time-out."""
        try:
            code = process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            code = None
        self.suite.wait_for_wine(timeout=60)
        return code

    def probe_box(self, timeout_ms=60000) -> str | None:
        result = self.suite.wine([str(self.build / "tests/windows/wine_probe.exe"), str(timeout_ms)],
                                 env=self.env(), timeout=timeout_ms / 1000 + 60)
        return result.stdout if result.returncode == 0 else None

    @staticmethod
    def stage(window: dict, scale: float, width: int, height: int) -> list:
        """What is wrong with the window's size and place for a stage of width × height logical
        pixels, centred on its monitor."""
        w, h = round(width * scale), round(height * scale)
        left, top, right, bottom = window["monitor"]
        x = left + max(right - left - w, 0) // 2
        y = top + max(bottom - top - h, 0) // 2
        got = (window["x"], window["y"], window["width"], window["height"])
        problems = []
        if got != (x, y, w, h):
            problems.append(f"window at {got} instead of {(x, y, w, h)}")
        if (window["client_width"], window["client_height"]) != (w, h):
            problems.append("a frame or caption: client area "
                            f"{window['client_width']}x{window['client_height']}")
        return problems

    def set_dpi(self, dpi: int):
        for key in ("HKCU\\Control Panel\\Desktop", "HKCC\\Software\\Fonts"):
            self.suite.wine(["reg", "add", key, "/v", "LogPixels", "/t", "REG_DWORD", "/d",
                             str(dpi), "/f"])
        self.suite.wait_for_wine(timeout=60)

    # No runtime --------------------------------------------------------------------------------

    def no_runtime(self, label: str, loader: bytes | None, expected: list, log_line: str, **env):
        """velmora.exe with the real loader and no runtime, or without any loader: the German
        message box names what is missing, exit code 1 once dismissed, the log names the cause,
        and nothing but the claim files and the log are left beside the executable."""
        started = time.monotonic()
        name = f"Velmora/Ohne Runtime/{label}"
        exe = (self.build / "dist/velmora.exe").read_bytes()
        folder = self.folder(name, exe, loader, "0.2.0")
        before = sorted(p.name for p in folder.iterdir())
        process, _ = self.start(name, **env)
        text = self.probe_box()
        problems = []
        code = self.exit_code(process)
        if text is None:
            problems.append("no message box")
        else:
            problems += [f"the box lacks {part!r}: {text!r}" for part in expected if part not in text]
        if code != 1:
            problems.append(f"exit code {code}")
        log = self.suite.read(folder / "velmora-update.log")
        if not re.search(r"^\[\d+\] " + re.escape(log_line), log, re.M):
            problems.append(f"no log line {log_line!r}: {log!r}")
        left = sorted(p.name for p in folder.iterdir())
        allowed = sorted(before + ["velmora-update.log", "velmora-instance.lock", "velmora-instance.pid",
                                 "velmora-instance.front"])
        if left != allowed:
            problems.append(f"files left: {left}")
        self.suite.check(not problems, f"no runtime: {label} ({time.monotonic() - started:.1f} s)",
                         "; ".join(problems))

    # The stand-in runtime ----------------------------------------------------------------------

    def page_files(self, connection) -> list:
        problems = []
        index = (self.ui_dist / "index.html").read_text()
        hashed = re.findall(r'(?:src|href)="(/assets/[^"]+)"', index)
        if len(hashed) != 2:
            problems.append(f"index.html names {hashed}")
        for path in PAGE_FILES + hashed:
            r = connection.ask({"op": "request", "uri": "velmora://app" + path}, "response")
            expected = (self.ui_dist / path.lstrip("/")).read_bytes()
            if r is None or r.get("status") != 200:
                problems.append(f"{path}: {r}")
                continue
            headers = headers_of(r["headers"])
            if bytes.fromhex(r["body_hex"]) != expected:
                problems.append(f"{path}: other bytes ({r['size']} instead of {len(expected)})")
            if headers.get("content-type") != TYPES[Path(path).suffix]:
                problems.append(f"{path}: content type {headers.get('content-type')}")
        root = connection.ask({"op": "request", "uri": "velmora://app/"}, "response")
        if not root or bytes.fromhex(root.get("body_hex", "")) != (self.ui_dist / "index.html").read_bytes():
            problems.append("velmora://app/ is not index.html")
        for missing in ("velmora://app/missing.js", "velmora://app/assets/../../secret.txt"):
            r = connection.ask({"op": "request", "uri": missing}, "response")
            if r is None or r.get("status") != 404:
                problems.append(f"{missing}: {r}")
        other = connection.ask({"op": "request", "uri": "https://example.com/index.html"}, "response")
        if other is None or other.get("filtered") or "status" in other:
            problems.append(f"another origin's request reached the host: {other}")
        return problems

    def started_page(self, connection, scale: float) -> list:
        """What the host asked of the web view as it started."""
        problems = []
        env = connection.wait(lambda r: r.get("ev") == "environment")
        schemes = env.get("schemes") if env else None
        if schemes != [{"name": "velmora", "secure": True, "authority": True, "origins": ["velmora://app"]}]:
            problems.append(f"scheme registrations {schemes}")
        data = (env or {}).get("user_data") or ""
        if not re.search(r"\\Velmora\\WebView2\\[0-9a-f]{16}$", data) or "AppData\\Local" not in data and "Local Settings" not in data:
            problems.append(f"user data folder {data!r}")
        # The runtime's first colour of the controller, before any call could set one.
        first = connection.wait(lambda r: r.get("ev") == "controller")
        if not first or first["background"] != [7, 7, 9, 255]:
            problems.append(f"the controller began with {first and first['background']}, not #070709")
        navigate = connection.wait(lambda r: r.get("ev") == "navigate")
        if not navigate or navigate["uri"] != "velmora://app/index.html":
            problems.append(f"navigated to {navigate}")
        filters = [(r["uri"], r["context"]) for r in connection.of("filter")]
        if filters != [("velmora://app/*", 0)]:
            problems.append(f"resource filters {filters}")
        settings = {r["name"]: r["value"] for r in connection.of("setting")}
        for name, value in {"zoom": False, "dev_tools": False, "context_menus": False,
                            "external_drop": False}.items():
            if settings.get(name) is not value:
                problems.append(f"setting {name} is {settings.get(name)}")
        return problems

    def run_at_dpi(self, dpi: int, full: bool):
        """One launcher run against the stand-in. At 96 DPI (`full`) every part; at another DPI
        the stage sizes only."""
        started = time.monotonic()
        scale = dpi / 96
        name = f"Velmora/Stand-in {dpi} dpi"
        exe = (self.build / "velmora.exe").read_bytes()
        folder = self.folder(name, exe, self.standin, "0.2.0")
        process, already = self.start(name)
        page, connection = self.connect(already)
        problems = []
        if page is None:
            process.kill()
            self.suite.check(False, f"launcher with the stand-in at {dpi} dpi", "no connection")
            return
        problems += self.started_page(connection, scale)
        boot = page.invoke("get_boot_state")
        state = json.loads(boot["value"]) if boot and boot.get("ok") else None
        if not state or state.get("mode") != "splash" or state.get("version") != "0.2.0":
            problems.append(f"get_boot_state answered {boot}")
        window = connection.ask({"op": "window"}, "window")
        problems += [f"splash: {p}" for p in self.stage(window, scale, 900, 540)]
        if not window["topmost"] or window["maximize_box"] or window["hit_left_edge"] != HTCLIENT:
            problems.append(f"splash: on top {window['topmost']}, maximise box "
                            f"{window['maximize_box']}, left edge {window['hit_left_edge']}")
        if window["title"] != "Velmora":
            problems.append(f"title {window['title']!r}")
        if full:
            problems += self.page_files(connection)
            problems += self.navigation(connection, page)
        done = page.invoke("splash_done")
        if not done or done.get("value") != "null":
            problems.append(f"splash_done answered {done}")
        window = connection.ask({"op": "window"}, "window")
        problems += [f"main: {p}" for p in self.stage(window, scale, 1520, 900)]
        if window["topmost"] or not window["maximize_box"] or window["hit_left_edge"] != HTLEFT:
            problems.append(f"main: on top {window['topmost']}, maximise box "
                            f"{window['maximize_box']}, left edge {window['hit_left_edge']}")
        if window["min_track"] != [round(1100 * scale), round(700 * scale)]:
            problems.append(f"main: minimum size {window['min_track']}")
        bounds = connection.of("bounds")
        if not bounds or (bounds[-1]["width"], bounds[-1]["height"]) != (window["client_width"], window["client_height"]):
            problems.append(f"the web view's bounds {bounds[-1:]} do not fill the window")
        if full:
            problems += self.window_ops(connection, page, name)
        closed = page.window_op("close")
        if not closed or not closed.get("ok"):
            problems.append(f"close answered {closed}")
        code = self.exit_code(process)
        if code != 0:
            problems.append(f"exit code {code} after close")
        problems += self.balance(connection)
        self.suite.check(not problems, f"launcher with the stand-in at {dpi} dpi "
                         f"({time.monotonic() - started:.1f} s)", "; ".join(problems))

    def navigation(self, connection, page) -> list:
        problems = []
        for uri, cancelled in [("https://example.com/", True), ("http://localhost:1420/", True),
                               ("file:///C:/windows/win.ini", True),
                               ("velmora://app/index.html", False)]:
            r = connection.ask({"op": "navigate", "uri": uri}, "navigation")
            if r is None or r["cancelled"] != cancelled:
                problems.append(f"navigation to {uri}: {r}")
        r = connection.ask({"op": "new-window", "uri": "https://example.com/"}, "new-window")
        if r is None or not r["handled"] or r["given"]:
            problems.append(f"new window: {r}")
        foreign = page.call({"kind": "invoke", "cmd": "get_boot_state", "args": {}},
                            source="https://example.com/")
        if not foreign or foreign.get("ok") or foreign.get("error") != "origin not allowed":
            problems.append(f"a message from another origin was answered {foreign}")
        unknown = page.invoke("no_such_command")
        if not unknown or unknown.get("error") != "Command no_such_command not found":
            problems.append(f"an unknown command was answered {unknown}")
        refused = page.window_op("set_ignore_cursor_events")
        if not refused or refused.get("ok"):
            problems.append(f"a window operation outside the policy was answered {refused}")
        return problems

    def window_ops(self, connection, page, name: str) -> list:
        problems = []
        for expect in (True, False):
            page.window_op("toggle_maximize")
            window = connection.ask({"op": "window"}, "window")
            if window["zoomed"] != expect:
                problems.append(f"toggle_maximize left zoomed={window['zoomed']}")
        drag = page.window_op("start_dragging")
        if not drag or not drag.get("ok"):
            problems.append(f"start_dragging answered {drag}")
        page.window_op("minimize")
        window = connection.ask({"op": "window"}, "window")
        if not window["iconic"]:
            problems.append("minimize left the window on screen")
        # A second start in the same folder raises this one and exits 0.
        mark = len(connection.records)
        views = self.channel.count()
        second = self.suite.start(name, self.env())
        try:
            code = second.wait(timeout=60)
        except subprocess.TimeoutExpired:
            second.kill()
            code = None
        if code != 0:
            problems.append(f"the second start exited with {code}")
        if connection.wait(lambda r: r.get("ev") == "focus", 30, start=mark) is None:
            problems.append("the running launcher was not focused")
        window = connection.ask({"op": "window"}, "window")
        if window["iconic"]:
            problems.append("the second start left the running launcher minimised")
        if self.channel.count() != views:
            problems.append("the second start opened a web view")
        return problems

    @staticmethod
    def balance(connection) -> list:
        problems = [f"stand-in: {r['text']}" for r in connection.of("violation")]
        added = [r["event"] for r in connection.of("add")]
        removed = [r["event"] for r in connection.of("remove")]
        if sorted(added) != sorted(removed):
            problems.append(f"event handlers added {added}, removed {removed}")
        live = connection.of("live")
        if not live or live[-1]["objects"] != 0:
            problems.append(f"stand-in objects still referenced at the end: {live[-1:]}")
        if not connection.of("close"):
            problems.append("the controller was not closed")
        return problems

    def process_failed(self):
        """The browser process ends while the launcher runs: the web view is made anew from a
        new environment and the page answers again; when it ends a second time, the message box,
        exit 1."""
        started = time.monotonic()
        name = "Velmora/Absturz"
        folder = self.folder(name, (self.build / "velmora.exe").read_bytes(), self.standin, "0.2.0")
        process, already = self.start(name)
        page, connection = self.connect(already)
        problems = []
        if page is None:
            problems.append("no connection")
        else:
            page.invoke("get_boot_state")
            mark = len(connection.records)
            connection.send({"op": "process-failed", "kind": 0})
            if connection.wait(lambda r: r.get("ev") == "navigate", timeout=30, start=mark) is None:
                problems.append("the page was not shown again")
            if len(connection.of("environment")) != 2 or process.poll() is not None:
                problems.append(f"{len(connection.of('environment'))} environments, "
                                f"launcher ended {process.poll()}")
            reply = page.invoke("get_boot_state", timeout=30)
            if not reply or not reply.get("ok"):
                problems.append(f"after the browser process was replaced: {reply}")
            connection.send({"op": "process-failed", "kind": 0})
            text = self.probe_box()
            if text is None or "unerwartet beendet" not in text or RUNTIME_PAGE not in text:
                problems.append(f"message box {text!r}")
        code = self.exit_code(process)
        if code != 1:
            problems.append(f"exit code {code}")
        log = self.suite.read(folder / "velmora-update.log")
        if "web view: browser process exited; the web view is made anew" not in log or \
                "web view: WebView2 runtime process failed: browser process exited" not in log:
            problems.append(f"log: {log!r}")
        if connection is not None:
            problems += [f"stand-in: {r['text']}" for r in connection.of("violation")]
        self.suite.check(not problems, f"browser process failed ({time.monotonic() - started:.1f} s)",
                         "; ".join(problems))

    def road(self, next_build: Path, name="Velmora/Update über die Seite",
             label="update road through the host", new_settings: dict | None = None,
             log_lines=()):
        """The whole update road through the real host: a newer signed velmora.exe on the
        loopback server, the update stage, the download with its events in order, the install,
        and the new version starting and confirming through its own web view (whose stand-in
        runtime gets `new_settings`); the log must hold each of `log_lines`."""
        started = time.monotonic()
        new_path = next_build / "velmora.exe"
        folder = self.folder(name, (self.build / "velmora.exe").read_bytes(), self.standin, "0.3.0")
        road = self.suite.servers.road
        road.executable = new_path.read_bytes()
        road.release = self.suite.sign(new_path, "0.3.0", self.suite.work)
        self.channel.settings_for_next({}, new_settings or {})
        problems = self.update_through_page(name, folder, road.executable)
        log = self.suite.read(folder / "velmora-update.log")
        problems += [f"no log line {line!r}" for line in log_lines if line not in log]
        self.suite.check(not problems, f"{label} ({time.monotonic() - started:.1f} s)",
                         "; ".join(problems) + ("\n--- log:\n" + log if problems else ""))

    def road_by_patch(self, next_build: Path):
        """The update road through a patch from the installed version, made by Debian's zstd as a
        publisher makes it: the patch is fetched, the executable not, and the rebuilt file is
        what is installed."""
        started = time.monotonic()
        name = "Velmora/Update mit Patch"
        old_path, new_path = self.build / "velmora.exe", next_build / "velmora.exe"
        folder = self.folder(name, old_path.read_bytes(), self.standin, "0.3.0")
        road = self.suite.servers.road
        road.executable = new_path.read_bytes()
        road.release = self.suite.sign(new_path, "0.3.0", self.suite.work)
        patch = subprocess.run(["zstd", "-19", "-q", "-c", f"--patch-from={old_path}", str(new_path)],
                               check=True, capture_output=True).stdout
        patch_name = "velmora.exe.from-0.2.0.zst"
        road.packages = {patch_name: (patch, {
            "from": "0.2.0", "from_sha256": hashlib.sha256(old_path.read_bytes()).hexdigest()})}
        road.fetched = []
        self.channel.settings_for_next({}, {})
        try:
            problems = self.update_through_page(name, folder, road.executable)
        finally:
            road.packages = {}
        if road.fetched != [f"/road/{patch_name}"]:
            problems.append(f"fetched {road.fetched}")
        log = self.suite.read(folder / "velmora-update.log")
        line = f"package: patch from 0.2.0, {len(patch)} bytes"
        if line not in log:
            problems.append(f"no log line {line!r}")
        self.suite.check(not problems, f"update road through a patch ({time.monotonic() - started:.1f} s)",
                         "; ".join(problems) + ("\n--- log:\n" + log if problems else ""))

    def update_through_page(self, name: str, folder: Path, new_exe: bytes) -> list:
        """The launcher in the folder `name` (under C:), which the loopback server offers
        version 0.3.0 (`new_exe`), updates itself as the page asks; the new version starts,
        confirms through its own web view and is closed. What went wrong, as a list."""
        process, already = self.start(name)
        page, connection = self.connect(already)
        problems = []
        if page is None:
            process.kill()
            return ["no connection"]
        boot = page.invoke("get_boot_state")
        state = json.loads(boot["value"]) if boot and boot.get("ok") else {}
        if state.get("mode") != "update" or (state.get("manifest") or {}).get("version") != "0.3.0":
            problems.append(f"get_boot_state answered {boot}")
        page.invoke("prepare_update_window")
        window = connection.ask({"op": "window"}, "window")
        problems += [f"update stage: {p}" for p in self.stage(window, 1.0, 960, 640)]
        if window["title"] != "Velmora Update" or not window["topmost"]:
            problems.append(f"update stage: title {window['title']!r}, on top {window['topmost']}")
        mark = len(connection.records)
        download = page.invoke("start_download")
        if not download or download.get("value") != "null":
            problems.append(f"start_download answered {download}")
        ready = connection.wait(lambda r: r.get("ev") == "to-page" and isinstance(r.get("json"), dict)
                                and r["json"].get("name") in ("update-ready", "update-error"), 120, mark)
        events = page.events(mark)
        names = [n for n, _ in events]
        progress = [p for n, p in events if n == "update-progress"]
        if not ready or names[-1:] != ["update-ready"] or set(names) != {"update-progress", "update-ready"}:
            problems.append(f"events {names[:3]}…{names[-3:]}")
        elif not progress or progress[-1].get("pct") != 100 or \
                [p["pct"] for p in progress] != sorted(p["pct"] for p in progress):
            problems.append(f"progress {[p.get('pct') for p in progress]}")
        tmp = events[-1][1].get("tmpPath") if events and isinstance(events[-1][1], dict) else None
        if tmp:
            for cmd, args in [("mark_downloaded", {"tmpPath": tmp}), ("apply_update", {"hideNotes": False})]:
                reply = page.invoke(cmd, args)
                if not reply or reply.get("value") != "null":
                    problems.append(f"{cmd} answered {reply}")
        try:
            code = process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            process.kill()
            code = None
        if code != 0:
            problems.append(f"the old launcher exited with {code}")
        # The batch swaps the files and starts the new launcher, whose web view connects anew.
        new_page, new_connection = self.connect(already + 1)
        if new_page is None:
            problems.append("the new launcher never opened its web view")
        else:
            boot = new_page.invoke("get_boot_state")
            state = json.loads(boot["value"]) if boot and boot.get("ok") else {}
            if state.get("version") != "0.3.0" or state.get("mode") != "splash":
                problems.append(f"the new launcher answered {boot}")
            log_deadline = time.monotonic() + 60
            while "install: installed 0.3.0" not in self.suite.read(folder / "velmora-update.log") \
                    and time.monotonic() < log_deadline:
                time.sleep(0.2)  # the old launcher's batch writes this line once confirmed
            new_page.window_op("close")
            if not new_connection.wait_closed(60):
                problems.append("the new launcher did not end after close")
            problems += self.balance(new_connection)
        if not self.suite.wait_for_wine(timeout=90):
            problems.append("Wine processes still ran")
        installed = (folder / "velmora.exe").read_bytes() if (folder / "velmora.exe").exists() else b""
        if installed != new_exe:
            problems.append("velmora.exe is not the new build")
        log = self.suite.read(folder / "velmora-update.log")
        if "install: installed 0.3.0" not in log:
            problems.append("no log line 'install: installed 0.3.0'")
        problems += [f"old launcher: {p}" for p in self.balance(connection)]
        return problems


@contextlib.contextmanager
def on_private_display(suite):
    """The launcher's tests on a private X display (Xvfb) large enough for the main stage at
    150 %, with the stand-in's channel open."""
    # -noreset: a root window property a test sets (the work area) outlives its last client.
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "2560x1440x24", "-nolisten", "tcp",
                             "-noreset"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    tests = None
    try:
        tests = LauncherSuite(suite, ":" + xvfb.stdout.readline().decode().strip())
        yield tests
    finally:
        if tests:
            tests.channel.close()
        suite.wait_for_wine(timeout=30)
        xvfb.terminate()
        xvfb.wait()


def run(tests: LauncherSuite, next_build: Path, only: list | None = None):
    """Every launcher test of its own, or those named in `only`."""
    suite = tests.suite
    real_loader = (suite.build / "dist/WebView2Loader.dll").read_bytes()
    behaviour = launcher_behaviour
    at_96 = {
        "no-loader": lambda: tests.no_runtime("Loader fehlt", None, ["WebView2Loader.dll", "erneut"],
                                              "web view: WebView2Loader.dll missing or unusable in"),
        "no-runtime": lambda: tests.no_runtime("Runtime fehlt", real_loader,
                                               ["Microsoft Edge WebView2 Runtime", RUNTIME_PAGE],
                                               "web view: WebView2 runtime not installed"),
        # The stand-in's runtime older than the SDK's target (131.0.2903.40).
        "old-runtime": lambda: tests.no_runtime("Runtime zu alt", tests.standin,
                                                ["120.0.2210.91", "131.0.2903.40", "aktualisieren",
                                                 RUNTIME_PAGE],
                                                "web view: WebView2 runtime 120.0.2210.91 is older "
                                                "than 131.0.2903.40",
                                                VELMORA_STANDIN_RUNTIME_VERSION="120.0.2210.91 beta"),
        "stand-in": lambda: tests.run_at_dpi(96, full=True),
        "window": lambda: behaviour.window_tests(tests, 96),
        "swapped": lambda: behaviour.swapped_buttons(tests),
        "no-jump": lambda: behaviour.no_jump(tests),
        "small-screen": lambda: behaviour.small_screen(tests),
        "browser-failed": tests.process_failed,
        "unresponsive": lambda: behaviour.unresponsive(tests),
        "slow-stall": lambda: behaviour.slow_cadence_stall(tests),
        "renderer-exits": lambda: behaviour.renderer_exits(tests),
        "controller-retry": lambda: behaviour.controller_retry(tests),
        "browser-outlives": lambda: behaviour.browser_outlives_host(tests),
        "profiles": lambda: behaviour.profile_per_folder(tests),
        "text-size": lambda: behaviour.text_size(tests),
        "road": lambda: tests.road(next_build),
        "road-patch": lambda: tests.road_by_patch(next_build),
        "road-retry": lambda: behaviour.road_with_transient_failure(tests, next_build),
    }
    at_144 = {
        "stand-in-144": lambda: tests.run_at_dpi(144, full=False),
        "window-144": lambda: behaviour.window_tests(tests, 144),
    }
    for name, test in at_96.items():
        if not only or name in only:
            test()
    if only and not set(only) & set(at_144):
        return
    tests.set_dpi(144)
    try:
        for name, test in at_144.items():
            if not only or name in only:
                test()
    finally:
        tests.set_dpi(96)


if __name__ == "__main__":
    # Only these tests, in a fresh prefix: launcher_suite.py BUILD_DIR NEXT_BUILD_DIR [NAME...]
    import sys
    import tempfile

    import wine_suite
    from loopback import Servers

    build, next_dir = Path(sys.argv[1]).resolve(), Path(sys.argv[2]).resolve()
    with tempfile.TemporaryDirectory(prefix="velmora-wine-") as tmp:
        servers = Servers(Path(tmp), build / "test-trust")
        suite = wine_suite.Suite(build, next_dir, servers, Path(tmp))
        try:
            suite.make_prefix()
            with on_private_display(suite) as tests:
                run(tests, next_dir, sys.argv[3:])
        finally:
            servers.stop()
            subprocess.run([wine_suite.WINESERVER, "-k"], env=suite.env)
    print(f"{suite.passed} passed, {suite.failed} failed")
    sys.exit(0 if suite.failed == 0 else 1)
