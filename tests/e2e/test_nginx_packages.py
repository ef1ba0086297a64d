"""Updates through packages against nginx serving them as the README's "Publishing an update"
lays a release out, made by Debian's zstd exactly as a publisher makes them (`zstd -19`, and
`zstd -19 --patch-from=OLD NEW`). The installed launcher is the previous version: it must take its
patch, else the compressed executable, fall back by itself when a package fails, and say why in
its log; nginx's access log shows what was fetched."""

import hashlib
import json
import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

from harness import (TRUST_DIR, Launcher, VirtualDisplay, card_button, sign_manifest_file,
                     sign_release, wait_for, wait_for_installed)
from readme_nginx import Nginx, make_readable
from relay import CuttingRelay

EXE = os.environ["VELMORA_EXE"]
VERSION = os.environ.get("VELMORA_VERSION", "0.2.0")
NEWER_EXE = os.environ["VELMORA_NEWER_EXE"]
NEWER_VERSION = os.environ.get("VELMORA_NEWER_VERSION", "0.3.0")
RELEASE_TOOL = os.environ["VELMORA_RELEASE"]
PROBE = os.environ["VELMORA_DOWNLOAD_PROBE"]
SHOTS = Path(os.environ.get("VELMORA_SCREENSHOTS", "build/screenshots")) / "packages"

FOLDER = f"/version/{NEWER_VERSION}/"
FULL = FOLDER + "velmora"
COMPRESSED = FOLDER + "velmora.zst"
PATCH = FOLDER + f"velmora.from-{VERSION}.zst"


def zstd(*args):
    return subprocess.run(["zstd", "-19", "-q", "-c", *args], check=True,
                          capture_output=True).stdout


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def one_byte_changed(exe):
    """The executable with one byte of its ".comment" section changed: it runs as before, but it
    is no longer the file a patch was made against."""
    data = bytearray(exe)
    at = data.index(b"GCC: (Debian")
    data[at] = ord("g")
    return bytes(data)


class Publication:
    """The newer release in an nginx tree: the executable, signed and described by velmora-release,
    its compressed form and a patch from `running`, with "packages" added to the manifest."""

    def __init__(self, work, running, patch_from=VERSION, patch=None, serve_patch=True):
        self.work = Path(work)
        self.newer = Path(NEWER_EXE).read_bytes()
        self.root = self.work / "srv"
        folder = self.root / FOLDER.strip("/")
        folder.mkdir(parents=True)
        (self.root / "update" / "load").mkdir(parents=True)
        release = folder / "velmora"
        release.write_bytes(self.newer)
        (self.work / "velmora.minisig").write_text(
            sign_release(release, NEWER_VERSION, self.work))
        old = self.work / "old"
        old.write_bytes(running)
        self.compressed = zstd(str(release))
        (folder / "velmora.zst").write_bytes(self.compressed)
        self.patch = patch if patch is not None else zstd(f"--patch-from={old}", str(release))
        if serve_patch:
            (folder / Path(PATCH).name).write_bytes(self.patch)
        self.packages = [
            {"url": None, "path": COMPRESSED, "size": len(self.compressed),
             "sha256": sha256(self.compressed)},
            {"from": patch_from, "from_sha256": sha256(running), "url": None, "path": PATCH,
             "size": len(self.patch), "sha256": sha256(self.patch)}]
        make_readable(self.work)

    def start_server(self, **options):
        self.server = Nginx(self.root, self.work, TRUST_DIR, **options)
        return self.server

    def describe(self, base_url):
        """The manifest at /update/load/lastversion, the packages at `base_url`."""
        manifest = self.root / "update" / "load" / "lastversion"
        subprocess.run([RELEASE_TOOL, "--exe", str(self.root / FULL.strip("/")),
                        "--version", NEWER_VERSION, "--date", "2026-12-20",
                        "--note", "Kleinere Updates", "--download-url", base_url + FULL,
                        "--minisig", str(self.work / "velmora.minisig"),
                        "--public-key", str(TRUST_DIR / "minisign.pub"), "--test-build",
                        "--output", str(manifest)], check=True, capture_output=True)
        document = json.loads(manifest.read_text())
        document["packages"] = self.package_members(base_url)
        manifest.write_text(json.dumps(document))
        manifest.chmod(0o644)
        sign_manifest_file(manifest)
        Path(f"{manifest}.minisig").chmod(0o644)

    def package_members(self, base_url):
        return [{k: (base_url + p["path"] if k == "url" else v) for k, v in p.items() if k != "path"}
                for p in self.packages]


class PackagesRoadTest(unittest.TestCase):
    def setUp(self):
        self.work = Path(tempfile.mkdtemp(prefix="velmora-packages-"))
        self.addCleanup(shutil.rmtree, self.work, True)
        self.display = VirtualDisplay().__enter__()
        self.addCleanup(self.display.__exit__, None, None, None)
        self.server = self.launcher = None
        self.addCleanup(lambda: [peer.close() for peer in (self.launcher, self.server) if peer])

    def install(self, name, running=None, **publication):
        """The previous version, `running` in place of its executable, updating from a fresh
        publication whose patch is made against the previous version's genuine executable; the
        launcher's log once the new version has checked."""
        genuine = Path(EXE).read_bytes()
        installed = running or genuine
        work = self.work / name
        work.mkdir()
        pub = Publication(work, genuine, **publication)
        make_readable(self.work)
        self.server = pub.start_server()
        pub.describe(self.server.url)
        self.launcher = Launcher(self.display, EXE, {"updater.json": {
            "manifest_url": self.server.url + "/update/load/lastversion"}})
        self.launcher.exe.write_bytes(installed)
        self.launcher.start()
        win = self.launcher.window()
        try:
            geo = wait_for(lambda: (g := win.geometry()) and g["WIDTH"] == 960 and g,
                           what="the update stage")
        except AssertionError as e:
            raise AssertionError(f"{e}: {self.launcher.log_messages()}") from None

        def button():
            return card_button(self.display.screenshot(SHOTS / f"{name}.png"), geo)
        x, y, w, h = wait_for(button, timeout=60, interval=0.3, what="the button of the notes")
        self.display.click(x + w // 2, y + h // 2)  # "Installieren & Neustart"
        self.assertEqual(self.launcher.wait_exit(20), 0)
        log = wait_for_installed(self.launcher, NEWER_VERSION)
        self.assertEqual(sha256(self.launcher.exe.read_bytes()), sha256(pub.newer))
        self.assertFalse((self.launcher.dir / "velmora_update").exists())
        requests = [p for p in self.server.requests() if p.startswith(FOLDER)]
        self.launcher.close()
        self.launcher = None
        self.server.close()
        self.server = None
        return pub, log, requests

    def test_the_patch_then_the_compressed_executable_when_no_patch_fits(self):
        pub, log, requests = self.install("patch")
        self.assertIn(f"package: patch from {VERSION}, {len(pub.patch)} bytes", log)
        self.assertEqual(requests, [PATCH])

        pub, log, requests = self.install("no-patch", patch_from="0.0.1")
        self.assertIn(f"package: compressed executable, {len(pub.compressed)} bytes", log)
        self.assertNotIn("package: patch from", "\n".join(log))
        self.assertEqual(requests, [COMPRESSED])

    def test_a_failing_patch_falls_back_to_the_compressed_executable(self):
        exe = Path(EXE).read_bytes()
        good = zstd(f"--patch-from={EXE}", NEWER_EXE)
        corrupt = bytearray(good)
        corrupt[len(corrupt) // 2] ^= 0x55
        cases = [
            # Published under its own size and digest: only the frame or the rebuilt file tells.
            ("corrupt", {"patch": bytes(corrupt)}, [PATCH, COMPRESSED],
             f"package failed: patch from {VERSION}, {len(corrupt)} bytes: ", ""),
            ("other-executable", {"running": one_byte_changed(exe)}, [COMPRESSED],
             f"package: patch from {VERSION} not used: it is made for another executable", ""),
            ("not-found", {"serve_patch": False}, [PATCH, COMPRESSED],
             f"package failed: patch from {VERSION}, ", "status code 404"),
        ]
        for name, spoil, fetched, why, detail in cases:
            with self.subTest(name):
                _, log, requests = self.install(name, **spoil)
                self.assertEqual(requests, fetched)
                self.assertTrue(any(m.startswith(why) and detail in m for m in log), log)
                self.assertNotIn(FULL, requests)


class PatchResumeTest(unittest.TestCase):
    """A patch whose transfer breaks off twice resumes like the executable does (through the
    update worker as download_probe runs it, with the test build's keys and authority)."""

    def setUp(self):
        self.work = Path(tempfile.mkdtemp(prefix="velmora-patch-resume-"))
        self.addCleanup(shutil.rmtree, self.work, True)

    def test_a_patch_cut_twice_resumes(self):
        # A running file further from the release than a version apart, so that the patch is
        # long enough to be cut twice in its body.
        running = bytearray(Path(EXE).read_bytes())
        noise = os.urandom(1 << 20)
        running[len(running) // 3:len(running) // 3 + len(noise)] = noise
        running = bytes(running)
        pub = Publication(self.work, running)
        self.assertGreater(len(pub.patch), 100_000)
        self.server = pub.start_server()
        self.addCleanup(self.server.close)
        cut = len(pub.patch) // 3
        relay = CuttingRelay(self.server.port, [cut, cut])
        self.addCleanup(relay.close)
        folder = self.work / "launcher"
        folder.mkdir()
        (folder / "velmora").write_bytes(running)
        base = f"https://127.0.0.1:{relay.port}"
        packages = self.work / "packages.json"
        packages.write_text(json.dumps(pub.package_members(base)))
        out = subprocess.run(
            [PROBE, str(folder), base + FULL, NEWER_VERSION, str(len(pub.newer)),
             sha256(pub.newer), str(self.work / "velmora.minisig"), str(packages)],
            capture_output=True, text=True, timeout=120, check=True)
        events = [json.loads(line) for line in out.stdout.splitlines()]
        ends = [e for e in events if e["event"] != "update-progress"]
        self.assertEqual([e["event"] for e in ends], ["update-ready"], ends)
        self.assertEqual(sha256((folder / "velmora_update").read_bytes()), sha256(pub.newer))
        answers = [(status, size) for path, status, size in self.server.answers_given()
                   if path == PATCH]
        self.assertEqual([status for status, _ in answers], [200, 206, 206], answers)
        self.assertNotIn(FULL, self.server.requests())
        self.assertNotIn(COMPRESSED, self.server.requests())
        progress = [json.loads(e["payload"]) for e in events if e["event"] == "update-progress"]
        pct = [p["pct"] for p in progress]
        self.assertEqual(pct, sorted(pct))
        self.assertEqual(progress[-1], {"pct": 100, "loaded": len(pub.patch),
                                        "total": len(pub.patch)})


if __name__ == "__main__":
    unittest.main()
