"""Runs the real launcher under a virtual display with a window manager, and looks at it the way
a user would: window titles, sizes, positions and stacking from the X server, screenshots, mouse
clicks through xdotool. Nothing in the launcher knows it is being tested."""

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
    """Xvfb on a free display number, with openbox as the window manager."""

    def __enter__(self):
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{SCREEN_W}x{SCREEN_H}x24",
             "-nolisten", "tcp"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            number = f.readline().strip()
        self.name = f":{number}"
        self.env = dict(os.environ, DISPLAY=self.name)
        self.env.pop("WAYLAND_DISPLAY", None)
        self.wm = None
        for _ in range(3):
            self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            try:
                wait_for(lambda: self.wm.poll() is not None or "window id" in self.run(
                    ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]), timeout=10,
                    what="the window manager")
            except AssertionError:
                self.wm.kill()
            if self.wm.poll() is None:
                return self
            self.last_wm_error = self.wm.stderr.read()
        self.__exit__()
        raise AssertionError(f"openbox did not start: {self.last_wm_error}")

    def __exit__(self, *exc):
        for p in (self.wm, self.xvfb):
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()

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

    def __init__(self, display, exe, files=None, keep=None):
        self.display = display
        self.dir = Path(tempfile.mkdtemp(prefix="velmora-e2e-"))
        self.exe = self.dir / Path(exe).name
        shutil.copy2(exe, self.exe)
        for name, content in (files or {}).items():
            path = self.dir / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(content if isinstance(content, str) else json.dumps(content))
        self.proc = None

    def start(self):
        self.proc = subprocess.Popen([str(self.exe)], cwd=self.dir, env=self.display.env,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        return self

    def window(self, timeout=20.0):
        def find():
            out = self.display.run(["xdotool", "search", "--onlyvisible", "--pid",
                                    str(self.proc.pid), "--name", "^Velmora"])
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


class StaticServer:
    """A plain HTTP server on loopback that records the paths asked for; routes map a path to
    (status, headers, body)."""

    def __init__(self, routes=None):
        self.routes = dict(routes or {})
        self.requests = []
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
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
