"""The whole road of a published update against a real web server: nginx on loopback with TLS from
the test build's authority, its files laid out and its server block taken from the README's
"Publishing an update", the manifest written by velmora-release from a signature made by the real
minisign. The launcher under test is built with the test key; the newer build it installs too."""

import hashlib
import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

from harness import (TRUST_DIR, Launcher, VirtualDisplay, card_button, sign_manifest_file,
                     sign_release, wait_for, wait_for_installed)
from readme_nginx import Nginx, make_readable

EXE = os.environ["VELMORA_EXE"]
NEWER_EXE = os.environ["VELMORA_NEWER_EXE"]
NEWER_VERSION = os.environ.get("VELMORA_NEWER_VERSION", "0.3.0")
RELEASE_TOOL = os.environ["VELMORA_RELEASE"]
SHOTS = Path(os.environ.get("VELMORA_SCREENSHOTS", "build/screenshots")) / "nginx"


class NginxRoadTest(unittest.TestCase):
    def setUp(self):
        self.work = Path(tempfile.mkdtemp(prefix="velmora-nginx-"))
        self.newer = Path(NEWER_EXE).read_bytes()
        self.display = VirtualDisplay().__enter__()
        self.server = None
        self.launcher = None

    def tearDown(self):
        if self.launcher:
            self.launcher.close()
        if self.server:
            self.server.close()
        self.display.__exit__(None, None, None)
        shutil.rmtree(self.work, ignore_errors=True)

    def publish(self, served):
        """Signs and describes the genuine newer build, lays the files out as the README says with
        `served` as the executable, and starts nginx over them."""
        root = self.work / "srv"
        version_dir = root / "version" / NEWER_VERSION
        version_dir.mkdir(parents=True)
        (root / "update" / "load").mkdir(parents=True)
        release = self.work / "velmora"
        release.write_bytes(self.newer)
        (self.work / "velmora.minisig").write_text(
            sign_release(release, NEWER_VERSION, self.work))
        (version_dir / "velmora").write_bytes(served)
        make_readable(self.work)
        self.server = Nginx(root, self.work, TRUST_DIR)
        subprocess.run([RELEASE_TOOL, "--exe", str(release), "--version", NEWER_VERSION,
                        "--date", "2026-12-14", "--note", "Schnellerer Start",
                        "--download-url", f"{self.server.url}/version/{NEWER_VERSION}/velmora",
                        "--minisig", str(self.work / "velmora.minisig"),
                        "--public-key", str(TRUST_DIR / "minisign.pub"), "--test-build",
                        "--output", str(root / "update" / "load" / "lastversion")],
                       check=True, capture_output=True)
        sign_manifest_file(root / "update" / "load" / "lastversion")

    def start(self):
        self.launcher = Launcher(self.display, EXE, {"updater.json": {
            "manifest_url": self.server.url + "/update/load/lastversion"}}).start()
        win = self.launcher.window()
        geo = wait_for(lambda: (g := win.geometry()) and g["WIDTH"] == 960 and g,
                       what="the update stage")
        return win, geo

    def wait_button(self, geo, name):
        def find():
            return card_button(self.display.screenshot(SHOTS / f"{name}.png"), geo)
        x, y, w, h = wait_for(find, timeout=30, interval=0.3, what=f"the button of {name}")
        return x + w // 2, y + h // 2

    def test_a_signed_release_installs_and_restarts_as_the_new_version(self):
        self.publish(self.newer)
        win, geo = self.start()
        self.display.click(*self.wait_button(geo, "notes"))  # "Installieren & Neustart"
        self.assertEqual(self.launcher.wait_exit(20), 0)

        wait_for_installed(self.launcher, NEWER_VERSION)
        self.assertEqual(hashlib.sha256(self.launcher.exe.read_bytes()).hexdigest(),
                         hashlib.sha256(self.newer).hexdigest())
        self.assertFalse((self.launcher.dir / "velmora_update").exists())
        self.assertNotIn("unsigned build", self.launcher.log_messages())
        self.assertIn("test build", self.launcher.log_messages())
        self.assertIn(f"/version/{NEWER_VERSION}/velmora", self.server.requests())

    def test_one_flipped_byte_ends_on_the_error_stage_with_nothing_installed(self):
        tampered = bytearray(self.newer)
        tampered[len(tampered) // 2] ^= 0x01
        self.publish(bytes(tampered))
        installed = Path(EXE).read_bytes()
        win, geo = self.start()
        button = self.wait_button(geo, "error")
        wait_for(lambda: f"/version/{NEWER_VERSION}/velmora" in self.server.requests(),
                 what="the download")
        self.assertEqual(self.launcher.exe.read_bytes(), installed)
        self.assertFalse((self.launcher.dir / "velmora_update").exists())
        self.assertFalse((self.launcher.dir / "velmora_apply_update.sh").exists())
        # The white button is "Weiter ohne Update": it leads to the launcher, not to an install.
        self.display.click(*button)
        wait_for(lambda: (g := win.geometry()) and g["WIDTH"] == 1520, what="the main stage")
        self.assertIsNone(self.launcher.proc.poll())
        self.assertEqual(self.launcher.exe.read_bytes(), installed)


if __name__ == "__main__":
    unittest.main()
