#!/usr/bin/env python3
"""`make demo`: the update road, shown once from start to end.

Builds the launcher and the same launcher as the next version (in build-demo/, beside the build/
of `make run` and `make test`), publishes the newer one the way the README's "Publishing an
update" tells publishers to (a minisign signature whose trusted comment names version and file,
the manifest written by velmora-release, the README's nginx server block over HTTPS), and starts
the older launcher in a fresh folder against that server: the update screen, the download with
its progress, the release notes, the install and the restart into the new version.

The demo's builds trust a signing key and a TLS authority of the demo's own (made as the tests
make theirs, cmake/TestTrust.cmake): the authority is their only root, so they can reach no
server but the demo's. Without a display the demo runs on a virtual one, clicks the install
button itself and keeps screenshots. Whatever it starts or makes in temporary folders is ended
and removed when it ends, also on Ctrl-C."""

import argparse
import datetime
import hashlib
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
# The end-to-end tests' own modules drive the virtual display and serve as the README says; no
# compiled copies of them are left in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
from harness import (Launcher, VirtualDisplay, Window, card_button, sign_manifest_file,  # noqa: E402
                     wait_for)
from readme_nginx import Nginx, make_readable  # noqa: E402

NOTES = ["Schnellerer Start", "Neue Bibliothek"]
# Long enough to watch the 24 segments fill, short enough not to bore.
DOWNLOAD_SECONDS = 6


def say(text):
    print(f"[demo] {text}", flush=True)


def shown(path):
    """A path as a newcomer in the repository's root reads it best."""
    path = Path(path)
    return path.relative_to(ROOT) if path.is_relative_to(ROOT) else path


class Failed(Exception):
    pass


def run_logged(args, log):
    """Runs a build step with its output in `log`; shows the end of it when the step fails."""
    with open(log, "a") as out:
        out.write(f"$ {' '.join(map(str, args))}\n")
        out.flush()
        code = subprocess.run(args, stdout=out, stderr=subprocess.STDOUT, cwd=ROOT).returncode
    if code != 0:
        tail = Path(log).read_text().splitlines()[-30:]
        raise Failed("a build step failed:\n" + "\n".join(tail) + f"\n(whole output: {log})")


def next_version(version):
    m = re.fullmatch(r"(\d+)\.(\d+)\.(\d+)", version)
    if not m:
        raise Failed(f"cannot count on from the version {version!r}")
    return f"{m.group(1)}.{int(m.group(2)) + 1}.0"


def cached_version(build_dir):
    cache = (build_dir / "CMakeCache.txt").read_text()
    return re.search(r"^VELMORA_VERSION:STRING=(.*)$", cache, re.M).group(1)


class Builds:
    """The two launchers, the release tool and the trust they share."""

    def __init__(self, out, jobs):
        self.out, self.jobs = out, str(jobs)
        self.trust = out / "trust"
        self.log = out / "build.log"

    def make(self):
        self.out.mkdir(parents=True, exist_ok=True)
        self.log.write_text("")
        say(f"Building the launcher twice, in {shown(self.out)}/ "
            f"(a few minutes the first time; output in {shown(self.log)})")
        # The publisher's key pair (minisign -G -W, as the README's step 1) and a TLS authority
        # with a certificate for 127.0.0.1, made the way the test build makes its own.
        run_logged(["cmake", f"-DVELMORA_TEST_TRUST_DIR={self.trust}", "-P",
                    ROOT / "cmake" / "TestTrust.cmake"], self.log)
        public_key = (self.trust / "minisign.pub").read_text().splitlines()[1]
        old_dir, new_dir = self.out / "old", self.out / "new"
        self.configure(old_dir, public_key)
        self.old_version = cached_version(old_dir)
        self.new_version = next_version(self.old_version)
        say(f"  {self.old_version}, the version a user has installed: {shown(old_dir)}/velmora")
        run_logged(["cmake", "--build", old_dir, "-j", self.jobs, "--target", "velmora",
                    "velmora-release"], self.log)
        # The newer build as the README's step 2 makes a release: installed stripped.
        say(f"  {self.new_version}, the version to publish: {shown(new_dir)}/stage/bin/velmora")
        self.configure(new_dir, public_key, f"-DVELMORA_VERSION={self.new_version}")
        run_logged(["cmake", "--build", new_dir, "-j", self.jobs, "--target", "velmora"], self.log)
        run_logged(["cmake", "--install", new_dir, "--prefix", new_dir / "stage", "--strip"],
                   self.log)
        self.old_exe = old_dir / "velmora"
        self.new_exe = new_dir / "stage" / "bin" / "velmora"
        self.release_tool = old_dir / "tools" / "release" / "velmora-release"

    def given(self, old_exe, new_exe, new_version, release_tool, trust):
        self.old_exe, self.new_exe, self.release_tool = old_exe, new_exe, release_tool
        self.new_version, self.trust = str(new_version), trust

    def configure(self, build_dir, public_key, *extra):
        run_logged(["cmake", "-S", ROOT, "-B", build_dir, "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                    "-DVELMORA_BUILD_TESTS=OFF", "-DVELMORA_TEST_BUILD=ON",
                    f"-DVELMORA_TEST_TRUST_DIR={self.trust}",
                    f"-DVELMORA_UPDATE_PUBLIC_KEYS={public_key}",
                    f"-DVELMORA_ROOT_CERTS={self.trust / 'ca.pem'}", *extra], self.log)


def publish(builds, work, seconds, cleanup):
    """Lays out the server's tree as the README's step 4, the signature and manifest made as its
    step 3, and starts nginx over it (stopped by `cleanup`). Returns the manifest's address and
    the manifest."""
    version = builds.new_version
    root = work / "srv"
    (root / "update" / "load").mkdir(parents=True)
    (root / "version" / version).mkdir(parents=True)
    release = root / "version" / version / "velmora"
    shutil.copy2(builds.new_exe, release)
    size = release.stat().st_size
    # Slowed down so that the progress can be seen: loopback alone takes milliseconds.
    rate = f"{max(16, size // seconds // 1024)}k" if seconds else None
    (work / "nginx").mkdir()
    make_readable(work)
    server = Nginx(root, work / "nginx", builds.trust, download_rate=rate)
    cleanup.append(server.close)
    comment = f"velmora version:{version} file:velmora"
    say(f"Publishing {version} as the README says: minisign signature with the trusted comment "
        f'"{comment}", manifest by velmora-release')
    signature = work / "velmora.minisig"
    signed = subprocess.run(["minisign", "-S", "-s", builds.trust / "minisign.key", "-m", release,
                             "-x", signature, "-t", comment], capture_output=True, text=True)
    if signed.returncode != 0:
        raise Failed(f"minisign could not sign the release: {signed.stderr.strip()}")
    manifest = root / "update" / "load" / "lastversion"
    tool = subprocess.run(
        [builds.release_tool, "--exe", release, "--version", version,
         "--date", datetime.date.today().isoformat(),
         *[arg for note in NOTES for arg in ("--note", note)],
         "--download-url", f"{server.url}/version/{version}/velmora",
         "--minisig", signature, "--public-key", builds.trust / "minisign.pub", "--test-build",
         "--output", manifest], capture_output=True, text=True)
    if tool.returncode != 0:
        raise Failed(f"velmora-release refused the release: {tool.stderr.strip()}")
    if not Path(f"{manifest}.minisig").exists():
        say('Signing the manifest with minisign, trusted comment "velmora manifest"')
        sign_manifest_file(manifest, key=builds.trust / "minisign.key")
    make_readable(work)
    served = subprocess.run(["curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}", "--cacert",
                             builds.trust / "ca.pem", f"{server.url}/update/load/lastversion"],
                            capture_output=True, text=True)
    if served.stdout != "200":
        raise Failed(f"nginx answers {served.stdout} {served.stderr}".strip()
                     + f" for the manifest: can its workers (an unprivileged user) reach {work}?")
    say(f"Serving it with nginx (the README's server block) at {server.url}")
    if rate:
        say(f"  the executable ({size / 1e6:.1f} MB) is sent at {rate}B/s (nginx limit_rate) so "
            f"that the download takes about {seconds} s to watch")
    return f"{server.url}/update/load/lastversion", json.loads(manifest.read_text())


class RealDisplay:
    """The user's own display: they watch and click themselves."""

    virtual = False
    env = dict(os.environ)


def staged_size(folder):
    """Bytes the launcher has received so far (its private file, while the download runs)."""
    parts = list(folder.glob("velmora_update.part-*"))
    try:
        return max((p.stat().st_size for p in parts), default=None)
    except FileNotFoundError:
        return None


class Road:
    """The older launcher in a fresh folder, followed along its update road."""

    def __init__(self, display, builds, manifest_url, manifest, shots, seconds):
        self.display, self.builds, self.shots, self.seconds = display, builds, shots, seconds
        self.version = builds.new_version
        self.total = manifest["size"]
        self.launcher = Launcher(display, builds.old_exe,
                                 {"updater.json": {"manifest_url": manifest_url}},
                                 prefix="velmora-demo-")

    def shot(self, name):
        if self.display.virtual:
            path = self.display.screenshot(self.shots / f"{name}.png")
            say(f"  screenshot: {shown(path)}")

    def log_has(self, prefix):
        return next((m for m in self.launcher.log_messages() if m.startswith(prefix)), None)

    def wait_log(self, prefix, timeout):
        def found():
            if self.launcher.proc.poll() not in (None, 0):
                raise Failed(f"the launcher ended with {self.launcher.proc.returncode}")
            return self.log_has(prefix)
        try:
            return wait_for(found, timeout=timeout, interval=0.1, what=f"the log line {prefix!r}")
        except AssertionError as e:
            raise Failed(f"{e}\nits update log:\n  " + "\n  ".join(self.launcher.log_messages()))

    def run(self):
        say(f"Starting the installed launcher in a fresh folder: {self.launcher.dir}")
        self.launcher.start()
        first = self.wait_log("check_now local=", 30)
        self.old_version = first.split()[1].removeprefix("local=")
        found = self.wait_log("UPDATE available", 30)
        say(f"  Velmora {self.old_version}: its start-up check found {self.version} on the server "
            f'(update log: "{found}")')
        say(f'Update screen: "Version {self.version}", the download runs, 24 segments fill up')
        self.follow_download()
        say("Downloaded and checked (size, SHA-256, minisign signature against the built-in key)")
        say(f"Release notes: {', '.join(NOTES)}, with the buttons \"Installieren & Neustart\" "
            f'and "Installieren (Notes aus)"')
        self.install()
        say("Installing: the launcher ends, its install script puts the new executable in place "
            "and starts it")
        self.restart()

    def follow_download(self):
        geo = None
        if self.display.virtual:
            geo = wait_for(lambda: (g := self.launcher.window().geometry()) and
                           g["WIDTH"] == 960 and g, what="the update screen")
        shown, shot = 0, False
        deadline = time.monotonic() + 3 * self.seconds + 60
        while not (self.launcher.dir / "velmora_update").exists():
            if time.monotonic() > deadline or self.launcher.proc.poll() is not None:
                raise Failed("the download did not finish; the update log:\n  "
                             + "\n  ".join(self.launcher.log_messages()))
            size = staged_size(self.launcher.dir)
            if size is not None:
                pct = size * 100 // self.total
                if pct >= shown + 25 or (pct >= 1 and shown == 0):
                    shown = pct - pct % 25 or 1
                    say(f"  {pct:3d}%  {size / 1e6:.2f} of {self.total / 1e6:.2f} MB")
                if not shot and pct >= 30:
                    self.shot("1-download")
                    shot = True
            time.sleep(0.2)
        self.geo = geo

    def refused(self):
        """Whether the launcher threw the download away (its screen then says why): the checked
        file stays until the launcher has ended, when the install script moves it."""
        gone = not (self.launcher.dir / "velmora_update").exists()
        return gone and self.launcher.proc.poll() is None

    def install(self):
        if not self.display.virtual:
            say('Click "Installieren & Neustart" in the window to go on (Ctrl-C ends the demo).')
            while (code := self.launcher.proc.poll()) is None:
                if self.refused():
                    raise Failed("the launcher refused the download: its window says why")
                time.sleep(0.2)
        else:
            def button():
                return card_button(self.display.screenshot(self.shots / "2-notes.png"), self.geo)
            x, y, w, h = wait_for(button, timeout=30, interval=0.3, what="the install button")
            if self.refused():  # the white button is then "Weiter ohne Update"
                raise Failed("the launcher refused the download: see "
                             f"{self.shots / '2-notes.png'}")
            self.shot("2-notes")
            say('  clicking "Installieren & Neustart" (no one sees the virtual display)')
            self.display.click(x + w // 2, y + h // 2)
            code = self.launcher.proc.wait(30)
        if code != 0:
            raise Failed(f"the launcher ended with {code} instead of installing")

    def restart(self):
        try:
            line = self.wait_log(f"up to date remote={self.version}", 60)
            # Moved into place once its start is confirmed, a moment after its first message.
            self.wait_log(f"install: installed {self.version}", 30)
        except Failed as e:
            raise Failed(f"the new version did not start (was the window closed instead of "
                         f"installing?): {e}")
        installed = hashlib.sha256(self.launcher.exe.read_bytes()).hexdigest()
        published = hashlib.sha256(self.builds.new_exe.read_bytes()).hexdigest()
        if installed != published:
            raise Failed("the executable in the folder is not the published one")
        say(f"Velmora {self.version} started in the same folder (update log: \"{line}\"); "
            "its executable is the published file (same SHA-256)")
        if self.display.virtual:
            win = wait_for(lambda: self.new_window(), timeout=30, what="the new version's window")
            wait_for(lambda: (g := win.geometry()) and g["WIDTH"] == 1520,
                     what="the launcher screen")
            time.sleep(1)  # its page paints after the window has its size
            self.shot(f"3-velmora-{self.version}")
            say(f"  the splash, then the launcher screen of {self.version}")
        else:
            say("Close its window to end the demo (or press Ctrl-C).")
            while self.launcher.processes():
                time.sleep(0.5)

    def new_window(self):
        """The window of the launcher the install script started (the script itself, still
        waiting for it to prove itself, runs from the same folder but has none)."""
        for pid in self.launcher.processes():
            ids = self.display.run(["xdotool", "search", "--all", "--onlyvisible", "--pid",
                                    str(pid), "--name", "^Velmora"]).split()
            if ids:
                return Window(self.display, ids[-1])
        return None

    def close(self):
        self.launcher.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--virtual-display", action="store_true",
                        help="run on a virtual display (Xvfb) even when there is a display")
    parser.add_argument("--jobs", type=int, default=os.cpu_count(), help="parallel build jobs")
    parser.add_argument("--out", type=Path, default=ROOT / "build-demo",
                        help="build folder of the demo's launchers (default: build-demo)")
    parser.add_argument("--screenshots", type=Path,
                        help="where a virtual display's screenshots go (default: OUT/screenshots)")
    parser.add_argument("--download-seconds", type=int, default=DOWNLOAD_SECONDS,
                        help="how long the download should take; 0: as fast as it goes")
    parser.add_argument("--given", nargs=5, type=Path,
                        metavar=("OLD_EXE", "NEW_EXE", "NEW_VERSION", "RELEASE_TOOL", "TRUST_DIR"),
                        help="show the road between launchers built elsewhere (the tests' own), "
                             "whose trust is in TRUST_DIR, instead of building them")
    args = parser.parse_args()
    # Ctrl-C (also when started with it ignored, as a background job), and an end from outside
    # (a closed terminal, kill): clean up the same way.
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, signal.default_int_handler)

    say(f"Velmora's update road: an installed launcher updates itself to the next version")
    out = args.out.resolve()
    cleanup = []
    try:
        if not os.environ.get("XDG_RUNTIME_DIR"):
            # Without a session's runtime folder the launcher keeps its window channel in a
            # folder of this user's under the temporary folder; the demo lends it one that goes
            # with the demo's other folders.
            runtime = Path(tempfile.mkdtemp(prefix="velmora-demo-runtime-"))
            os.environ["XDG_RUNTIME_DIR"] = str(runtime)
            cleanup.append(lambda: shutil.rmtree(runtime, ignore_errors=True))
        builds = Builds(out, args.jobs)
        if args.given:
            builds.given(*args.given)
        else:
            builds.make()
        work = Path(tempfile.mkdtemp(prefix="velmora-demo-server-"))
        cleanup.append(lambda: shutil.rmtree(work, ignore_errors=True))
        manifest_url, manifest = publish(builds, work, args.download_seconds, cleanup)
        if args.virtual_display or not (os.environ.get("DISPLAY")
                                        or os.environ.get("WAYLAND_DISPLAY")):
            display = VirtualDisplay().__enter__()
            display.virtual = True
            cleanup.append(lambda: display.__exit__(None, None, None))
            shots = (args.screenshots or out / "screenshots").resolve()
            shutil.rmtree(shots, ignore_errors=True)
            say(f"It runs on a virtual display (Xvfb {display.name}) that no one sees; "
                f"screenshots go to {shown(shots)}/")
        else:
            display, shots = RealDisplay(), None
        road = Road(display, builds, manifest_url, manifest, shots, args.download_seconds)
        cleanup.append(road.close)
        road.run()
        say(f"Done: Velmora {road.old_version} updated itself to {builds.new_version}.")
        return 0
    except (Failed, AssertionError) as e:
        say(f"FAILED: {e}")
        return 1
    except KeyboardInterrupt:
        print()
        say("Interrupted.")
        return 130
    finally:
        # Ctrl-C again while cleaning up must not leave the server or a folder behind.
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        for step in reversed(cleanup):
            step()
        if cleanup:
            say("Cleaned up: launcher and server stopped, temporary folders removed.")


if __name__ == "__main__":
    sys.exit(main())
