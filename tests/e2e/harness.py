"""Runs the real launcher under a virtual display with a window manager, and looks at it the way
a user would: window titles, sizes, positions and stacking from the X server, screenshots, mouse
clicks through xdotool. Nothing in the launcher knows it is being tested."""

import contextlib
import hashlib
import http.server
import json
import os
import re
import shutil
import subprocess
import tempfile
import threading
import time
from pathlib import Path

SCREEN_W, SCREEN_H = 1920, 1080

# The test build's own signing key and TLS authority (made by the build, see cmake/TestTrust.cmake):
# its launchers take only updates signed with this key.
TRUST_DIR = Path(os.environ.get("VELMORA_TEST_TRUST_DIR", "build/test-trust"))
MINISIGN = os.environ.get("MINISIGN", "minisign")


def wait_for(predicate, timeout=15.0, interval=0.05, what="condition"):
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        last = predicate()
        if last:
            return last
        time.sleep(interval)
    raise AssertionError(f"timed out after {timeout:.0f} s waiting for {what} (last: {last!r})")


class VirtualDisplay:
    """Xvfb on a free display number, with openbox as the window manager; a screen of
    SCREEN_W × SCREEN_H unless told another size."""

    def __init__(self, width=SCREEN_W, height=SCREEN_H):
        self.width, self.height = width, height

    def __enter__(self):
        # Xvfb, or openbox on it, now and then fails to come up on a busy machine: the whole
        # display is started again, and what each program said is kept for the failure's text.
        problems = []
        for _ in range(3):
            problem = self._start()
            if problem is None:
                return self
            problems.append(problem)
            self.__exit__()
        raise AssertionError("no virtual display: " + " / ".join(problems))

    def _start(self):
        self.xvfb_err = tempfile.TemporaryFile(mode="w+")
        self.wm_err = tempfile.TemporaryFile(mode="w+")
        self.wm = None
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{self.width}x{self.height}x24",
             "-nolisten", "tcp"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=self.xvfb_err)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            number = f.readline().strip()
        if not number:
            self.xvfb.wait(5)
            return f"Xvfb exited with {self.xvfb.returncode}: {self.said(self.xvfb_err)}"
        self.name = f":{number}"
        self.env = dict(os.environ, DISPLAY=self.name)
        self.env.pop("WAYLAND_DISPLAY", None)
        # openbox writes its messages to a log of its own under the cache folder, not to stderr.
        self.wm_cache = tempfile.mkdtemp(prefix="velmora-openbox-")
        self.wm = subprocess.Popen(["openbox", "--sm-disable"],
                                   env=dict(self.env, XDG_CACHE_HOME=self.wm_cache),
                                   stdout=subprocess.DEVNULL, stderr=self.wm_err)
        try:
            wait_for(lambda: self.wm.poll() is not None or "window id" in self.run(
                ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]), timeout=10,
                what="the window manager")
        except AssertionError:
            pass
        if self.wm.poll() is None and "window id" in self.run(
                ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]):
            return None
        log = Path(self.wm_cache, "openbox", "openbox.log")
        return (f"openbox on {self.name} (exit {self.wm.poll()}): {self.said(self.wm_err)} "
                f"{log.read_text(errors='replace').strip() if log.exists() else ''}")

    @staticmethod
    def said(file):
        file.seek(0)
        return file.read().strip()[-2000:]

    def __exit__(self, *exc):
        for p in (self.wm, self.xvfb):
            if p is None:
                continue
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        for f in (self.xvfb_err, self.wm_err):
            f.close()
        shutil.rmtree(getattr(self, "wm_cache", ""), ignore_errors=True)

    def run(self, args, check=False):
        r = subprocess.run(args, env=self.env, capture_output=True, text=True, check=check)
        return r.stdout

    def screenshot(self, path):
        Path(path).parent.mkdir(parents=True, exist_ok=True)
        subprocess.run(["import", "-window", "root", str(path)], env=self.env, check=True,
                       capture_output=True)
        return Path(path)

    def click(self, x, y, button=1, repeat=1):
        # --sync waits for the pointer to move, which it never does when it is there already.
        here = self.run(["xdotool", "getmouselocation", "--shell"])
        if f"X={x}\nY={y}\n" not in here:
            self.run(["xdotool", "mousemove", "--sync", str(x), str(y)])
        self.run(["xdotool", "click", "--repeat", str(repeat), "--delay", "80", str(button)])


class Window:
    def __init__(self, display, wid):
        self.display, self.wid = display, wid

    def geometry(self):
        out = self.display.run(["xdotool", "getwindowgeometry", "--shell", self.wid])
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return {k: int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT")} if values else None

    def prop(self, name):
        return self.display.run(["xprop", "-id", self.wid, name])

    def title(self):
        m = re.search(r'= "(.*)"', self.prop("_NET_WM_NAME"))
        return m.group(1) if m else None

    def states(self):
        return set(re.findall(r"_NET_WM_STATE_(\w+)", self.prop("_NET_WM_STATE")))

    def undecorated(self):
        # _MOTIF_WM_HINTS: flags, functions, decorations, …; the decorations flag (2) with 0.
        values = [int(v, 16) for v in re.findall(r"0x[0-9a-f]+", self.prop("_MOTIF_WM_HINTS"))]
        return len(values) >= 3 and values[0] & 2 and values[2] == 0

    def size_hints(self):
        return self.prop("WM_NORMAL_HINTS")

    def map_state(self):
        m = re.search(r"Map State: (\w+)", self.display.run(["xwininfo", "-id", self.wid]))
        return m.group(1) if m else None


class Launcher:
    """A copy of the launcher in a temporary folder (so that its log, updater.json and update
    files stay there), started on a virtual display."""

    def __init__(self, display, exe, files=None, keep=None, prefix="velmora-e2e-"):
        self.display = display
        self.dir = Path(tempfile.mkdtemp(prefix=prefix))
        self.exe = self.dir / Path(exe).name
        shutil.copy2(exe, self.exe)
        for name, content in (files or {}).items():
            path = self.dir / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(content if isinstance(content, str) else json.dumps(content))
        self.proc = None

    def start(self):
        self.proc = self.start_another()
        return self

    def start_another(self):
        """One more process of the same executable, as a second double-click would start."""
        return subprocess.Popen([str(self.exe)], cwd=self.dir, env=self.display.env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def files(self):
        return {p.name for p in self.dir.iterdir()}

    def window(self, timeout=20.0, pid=None):
        """The window of our process, or of `pid` (a launcher the installer started)."""
        def find():
            # --all: both the process and the name must match (xdotool's default is either).
            out = self.display.run(["xdotool", "search", "--all", "--onlyvisible", "--pid",
                                    str(pid or self.proc.pid), "--name", "^Velmora"])
            ids = out.split()
            return ids[-1] if ids else None
        return Window(self.display, wait_for(find, timeout, what="the launcher's window"))

    def wait_exit(self, timeout=15.0):
        return self.proc.wait(timeout)

    def log_messages(self):
        path = self.dir / "velmora-update.log"
        if not path.exists():
            return []
        return [re.sub(r"^\[\d+\] ", "", line) for line in path.read_text().splitlines()]

    def processes(self):
        """Ids of every process running an executable from the launcher's folder (the one we
        started, and any the installer started after it)."""
        out = subprocess.run(["pgrep", "-f", str(self.dir)], capture_output=True, text=True).stdout
        return [int(p) for p in out.split()]

    def close(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(5)
        for pid in self.processes():
            try:
                os.kill(pid, 9)
            except ProcessLookupError:
                pass
        shutil.rmtree(self.dir, ignore_errors=True)


def wait_for_log(launcher, message, timeout=30.0):
    """Waits until the launcher's folder's log holds `message` (or a line starting with it when
    it ends with "*") and returns every message."""
    def found():
        log = launcher.log_messages()
        hit = any(m.startswith(message[:-1]) if message.endswith("*") else m == message
                  for m in log)
        return log if hit else None
    return wait_for(found, timeout, interval=0.1, what=f"the log line {message!r}")


def wait_for_installed(launcher, version, timeout=30.0):
    """Waits until the new version is in place ("install: installed {version}": the installer
    moves it to the public name once it has confirmed its start) and its own check has found
    itself up to date; returns every message."""
    def found():
        log = launcher.log_messages()
        done = f"install: installed {version}" in log and f"up to date remote={version}" in log
        return log if done else None
    return wait_for(found, timeout, interval=0.1, what=f"version {version} installed and checked")


def shell_build(body, size=4096):
    """A stand-in for a launcher build: a shell script, padded with a comment to `size` bytes so
    that the download accepts it."""
    text = f"#!/bin/sh\n{body}\n".encode()
    return text + b"#" * max(0, size - len(text) - 1) + b"\n"


@contextlib.contextmanager
def read_only(path):
    """`path` made read-only for everyone, root included, by a read-only bind mount over it;
    always unmounted again."""
    subprocess.run(["mount", "--bind", str(path), str(path)], check=True)
    try:
        subprocess.run(["mount", "-o", "remount,bind,ro", str(path)], check=True)
        yield path
    finally:
        subprocess.run(["umount", "-l", str(path)], check=False)


class StaticServer:
    """A plain HTTP server on loopback that records the paths asked for (and each request's line
    and headers); routes map a path to (status, headers, body)."""

    def __init__(self, routes=None):
        self.routes = dict(routes or {})
        self.requests = []
        self.seen = []  # (request line, [(header, value), …]) of each request, in order
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                outer.seen.append((self.requestline, list(self.headers.items())))
                outer.requests.append(self.path)
                route = outer.routes.get(self.path, (404, {}, b"not found"))
                if callable(route):  # writes its own answer
                    route(self)
                    return
                status, headers, body = route
                if callable(body):
                    body = body()
                self.send_response(status)
                for k, v in headers.items():
                    self.send_header(k, v)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def sign_release(path, version, workdir):
    """The text of the minisign signature of a release file, made as its publisher makes it."""
    signature = Path(workdir) / f"{Path(path).name}-{version}.minisig"
    subprocess.run([MINISIGN, "-S", "-s", str(TRUST_DIR / "minisign.key"), "-m", str(path),
                    "-x", str(signature), "-t", f"velmora version:{version} file:velmora"],
                   check=True, capture_output=True)
    return signature.read_text()


MANIFEST_COMMENT = "velmora manifest"


def sign_manifest_file(path, key=None, comment=MANIFEST_COMMENT):
    """Signs the manifest file `path` as its publisher does: "{path}.minisig" beside it, over its
    exact bytes, with a trusted comment beginning "velmora manifest". Returns the signature's
    text."""
    signature = Path(f"{path}.minisig")
    subprocess.run([MINISIGN, "-S", "-s", str(key or TRUST_DIR / "minisign.key"), "-m", str(path),
                    "-x", str(signature), "-t", comment], check=True, capture_output=True)
    return signature.read_text()


def sign_manifest(body, comment=MANIFEST_COMMENT):
    """The signature text of a manifest's bytes, made with the test build's key."""
    with tempfile.TemporaryDirectory(prefix="velmora-sig-") as work:
        path = Path(work) / "lastversion"
        path.write_bytes(body)
        return sign_manifest_file(path, comment=comment)


def manifest_routes(path, manifest, comment=MANIFEST_COMMENT):
    """StaticServer routes serving `manifest` (a dict or bytes) at `path` and its signature at
    `path` + ".minisig"."""
    body = manifest if isinstance(manifest, bytes) else json.dumps(manifest).encode()
    return {path: (200, {"Content-Type": "application/json"}, body),
            path + ".minisig": (200, {"Content-Type": "text/plain"},
                                sign_manifest(body, comment).encode())}


def release_members(release, version):
    """The manifest members that let a signed build accept `release` (bytes) as `version`."""
    with tempfile.TemporaryDirectory(prefix="velmora-sig-") as work:
        path = Path(work) / "velmora"
        path.write_bytes(release)
        signature = sign_release(path, version, work)
    return {"signature": signature, "size": len(release),
            "sha256": hashlib.sha256(release).hexdigest()}


def png_stats(path):
    """Width, height and the share of the most common colour, from ImageMagick."""
    out = subprocess.run(["convert", str(path), "-format", "%w %h", "info:"], capture_output=True,
                         text=True, check=True).stdout.split()
    hist = subprocess.run(["convert", str(path), "-colors", "16", "-format", "%c", "histogram:info:"],
                          capture_output=True, text=True, check=True).stdout
    counts = [int(m) for m in re.findall(r"^\s*(\d+):", hist, re.M)]
    return int(out[0]), int(out[1]), (max(counts) / sum(counts) if counts else 1.0)


def white_box(path, x, y, w, h):
    """Bounding box (x, y, w, h, in screen pixels) of the pure white pixels in a region: the
    page's white call-to-action button is the only pure white surface it draws."""
    out = subprocess.run(["convert", str(path), "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-fuzz",
                          "1%", "-fill", "black", "+opaque", "#ffffff", "-format", "%@", "info:"],
                         capture_output=True, text=True, check=True).stdout
    m = re.match(r"(\d+)x(\d+)\+(\d+)\+(\d+)", out)
    if not m or int(m.group(1)) < 20:
        return None
    bw, bh, bx, by = map(int, m.groups())
    return x + bx, y + by, bw, bh


def card_button(path, geo):
    """The white button of the update screen's card, or None. A window whose page has not painted
    yet is white all over: no button is that tall."""
    box = white_box(path, geo["X"], geo["Y"] + 52, geo["WIDTH"], geo["HEIGHT"] - 52)
    return box if box and box[3] <= 100 else None


def crop_stats(path, x, y, w, h):
    """Mean brightness (0..1) and number of distinct colours in a region of a screenshot."""
    region = f"{w}x{h}+{x}+{y}"
    mean = subprocess.run(["convert", str(path), "-crop", region, "-colorspace", "Gray", "-format",
                           "%[fx:mean]", "info:"], capture_output=True, text=True, check=True).stdout
    colours = subprocess.run(["convert", str(path), "-crop", region, "-format", "%k", "info:"],
                             capture_output=True, text=True, check=True).stdout
    return float(mean), int(colours)


def centred(w, h):
    return (SCREEN_W - w) // 2, (SCREEN_H - h) // 2


class LauncherFixture:
    """For a unittest.TestCase: a StaticServer on loopback (`server`), a virtual display
    (`display`) and the launcher the test starts (`launcher`), each closed after the test, the
    launcher first."""

    def setUp(self):
        self.server = StaticServer()
        self.display = VirtualDisplay().__enter__()
        self.launcher = None

    def tearDown(self):
        if self.launcher:
            self.launcher.close()
        self.display.__exit__(None, None, None)
        self.server.close()


class RoadSteps(LauncherFixture):
    """Steps of the update road on the fixture's server, display and launcher: what the server
    offers, the launcher started against it, its update stage, the card's buttons, the click on
    install."""

    shots = Path(os.environ.get("VELMORA_SCREENSHOTS", "build/screenshots")) / "update"

    def serve(self, version, download_path="/version/new/velmora", download=None, signed=True):
        """Offers `version`; `download` is the file's bytes or a StaticServer route. A signed offer
        carries the signature (made with the test key for `version`), size and SHA-256 of the
        release: `download` when it is bytes, else the test's newer build (`self.newer`) if it has
        one."""
        manifest = {"version": version, "date": "2026-12-14",
                    "notes": ["Schnellerer Start", "Neue Bibliothek"],
                    "download_url": self.server.url + download_path}
        if isinstance(download, bytes):
            download = (200, {"Content-Type": "application/octet-stream"}, download)
        release = download[2] if isinstance(download, tuple) else getattr(self, "newer", None)
        if signed and release is not None:
            manifest.update(release_members(release, version.strip().lstrip("v")))
        self.server.routes.update(manifest_routes("/update/load/lastversion", manifest))
        if download is not None:
            self.server.routes[download_path] = download
        return manifest

    def start(self, files=None):
        self.launcher = Launcher(self.display, os.environ["VELMORA_EXE"], {
            "updater.json": {"manifest_url": self.server.url + "/update/load/lastversion"},
            **(files or {})}).start()
        return self.launcher.window()

    def shot(self, name):
        return self.display.screenshot(self.shots / f"{name}.png")

    def update_stage(self, win):
        geo = wait_for(lambda: (g := win.geometry()) and g["WIDTH"] == 960 and g,
                       what="the update stage")
        self.assertEqual((geo["WIDTH"], geo["HEIGHT"]), (960, 640))
        self.assertEqual((geo["X"], geo["Y"]), centred(960, 640))
        self.assertEqual(win.title(), "Velmora Update")
        self.assertIn("ABOVE", win.states())
        return geo

    def splash_stage(self, win):
        wait_for(lambda: (g := win.geometry()) and g["WIDTH"] == 900, what="the splash stage")
        self.assertEqual(win.title(), "Velmora")

    def wait_button(self, geo, name):
        """Waits until the card shows its white button (the notes' install button or the error
        stage's "Weiter ohne Update") and returns its box."""
        def find():
            return card_button(self.shot(name), geo)
        x, y, w, h = wait_for(find, timeout=30, interval=0.3, what=f"the button of {name}")
        self.assertGreater(w, 60)
        return x, y, w, h

    def click_install(self, win, ghost=False):
        """From the update screen to the click on an install button; the launcher then ends."""
        geo = self.update_stage(win)
        x, y, w, h = self.wait_button(geo, "notes")
        if ghost:  # the ghost button sits 10 px to the right of the white one
            self.display.click(x + w + 10 + 30, y + h // 2)
        else:
            self.display.click(x + w // 2, y + h // 2)
        self.assertEqual(self.launcher.wait_exit(20), 0)
