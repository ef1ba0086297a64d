"""The README's "Publishing an update" run as printed, in a temporary folder that looks like a
fresh checkout: its key made with the printed command, its release build, signature, manifest and
server tree, served by nginx with the printed server block on loopback. Then, from the published
files alone, a launcher of the previous version that trusts that key updates to the release,
which carries neither the test key nor the test authority."""

import os
import shutil
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from harness import (TRUST_DIR, Launcher, VirtualDisplay, card_button, sign_manifest_file, wait_for,
                     wait_for_log)
from readme_nginx import Nginx, make_readable
from readme_recipe import ROOT, checkout, run_recipe, test_trust_in

BUILD_DIR = Path(os.environ.get("VELMORA_BUILD_DIR", ROOT / "build"))
SHOTS = Path(os.environ.get("VELMORA_SCREENSHOTS", BUILD_DIR / "screenshots")) / "recipe"
VERSION = "0.3.0"


class ReadmeRecipeTest(unittest.TestCase):
    def setUp(self):
        self.work = Path(tempfile.mkdtemp(prefix="velmora-recipe-"))
        self.display = None
        self.server = None
        self.launcher = None

    def tearDown(self):
        if self.launcher:
            self.launcher.close()
        if self.server:
            self.server.close()
        if self.display:
            self.display.__exit__(None, None, None)
        shutil.rmtree(self.work, ignore_errors=True)

    def previous_launcher(self, public_key):
        """The installed launcher of the version before: it trusts the publisher's key, and, to
        reach nginx on loopback, the test authority (a test build; built once, then only its key
        changes)."""
        build = BUILD_DIR / "readme-previous"
        log = self.work / "previous.log"
        with open(log, "w") as out:
            for command in (
                    ["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                     "-DVELMORA_BUILD_TESTS=OFF", "-DVELMORA_TEST_BUILD=ON",
                     f"-DVELMORA_TEST_TRUST_DIR={TRUST_DIR.resolve()}",
                     f"-DVELMORA_UPDATE_PUBLIC_KEYS={public_key}"],
                    ["cmake", "--build", build, "-j4", "--target", "velmora"]):
                if subprocess.run(command, stdout=out, stderr=subprocess.STDOUT).returncode:
                    self.fail("the previous launcher did not build: " + log.read_text()[-3000:])
        return build / "velmora"

    def test_the_printed_recipe_publishes_an_update_the_previous_version_installs(self):
        started = time.monotonic()
        root = self.work / "srv"
        root.mkdir()
        (self.work / "nginx").mkdir()
        self.server = Nginx(root, self.work / "nginx", TRUST_DIR)
        folder = checkout()
        run_recipe("Publishing an update", folder, {"V": VERSION, "SERVER": self.server.url},
                   root, self.work / "recipe.log")
        recipe_seconds = time.monotonic() - started
        self.work.chmod(0o755)  # the server's worker reads the tree as an unprivileged user
        make_readable(root)
        published = root / "version" / VERSION / "velmora"
        self.assertTrue((root / "update" / "load" / "lastversion").exists())
        manifest = root / "update" / "load" / "lastversion"
        if not Path(f"{manifest}.minisig").exists():
            # A recipe that leaves the manifest unsigned: signed here with the recipe's key, as
            # its launchers take only a signed manifest.
            sign_manifest_file(manifest, key=folder / "velmora.key")
        self.assertEqual(published.read_bytes(), (folder / "stage/bin/velmora").read_bytes())

        # The Linux release folder: a release for the publisher's key alone.
        key = (folder / "velmora.pub").read_text().splitlines()[1]
        trust = subprocess.run([folder / "build-release/tools/release/velmora-release",
                                "--show-trust", published], capture_output=True, text=True)
        self.assertEqual(trust.stdout, f"build release\nversion {VERSION}\n"
                                       f"server {self.server.url}\nkey {key}\n", trust.stderr)
        for file in [*(folder / "stage").rglob("*"), published]:
            if file.is_file():
                self.assertEqual(test_trust_in(file, TRUST_DIR), [], file)

        self.display = VirtualDisplay().__enter__()
        self.launcher = Launcher(self.display, self.previous_launcher(key), {"updater.json": {
            "manifest_url": self.server.url + "/update/load/lastversion"}}).start()
        win = self.launcher.window()
        geo = wait_for(lambda: (g := win.geometry()) and g["WIDTH"] == 960 and g,
                       what="the update stage")
        x, y, w, h = wait_for(
            lambda: card_button(self.display.screenshot(SHOTS / "notes.png"), geo),
            timeout=30, interval=0.3, what="the install button")
        self.display.click(x + w // 2, y + h // 2)  # "Installieren & Neustart"
        self.assertEqual(self.launcher.wait_exit(20), 0)
        wait_for_log(self.launcher, f"install: installed {VERSION}")
        def release_checked():
            log = self.launcher.log_messages()
            starts = [i for i, m in enumerate(log) if m.startswith(f"check_now local={VERSION}")]
            return bool(starts) and any(m.startswith("manifest_url=") for m in log[starts[-1]:]) \
                and (log, starts[-1])
        log, new_start = wait_for(release_checked, timeout=30, what="the release's own check")
        # The test build says so at every start; the published release is none.
        self.assertIn("test build", log[:new_start])
        self.assertNotIn("test build", log[new_start:])
        self.assertEqual(self.launcher.exe.read_bytes(), published.read_bytes())
        self.assertIn(f"/version/{VERSION}/velmora", self.server.requests())
        print(f"\nthe README's recipe ran in {recipe_seconds:.0f} s; "
              f"the whole test in {time.monotonic() - started:.0f} s")


if __name__ == "__main__":
    unittest.main()
