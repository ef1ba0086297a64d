"""The README's "Publishing an update" run as printed, in a temporary folder that looks like a
fresh checkout: its key made with the printed command, its release build, signature, manifest and
server tree, served by nginx with the printed server block on loopback. Then, from the published
files alone, a launcher of the previous version that trusts that key updates to the release,
which carries neither the test key nor the test authority."""

import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from harness import (TRUST_DIR, Launcher, VirtualDisplay, card_button, wait_for,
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

    def assert_manifest_signed(self, folder, root):
        """The served manifest verifies with the publisher's key, under a manifest's comment."""
        manifest = root / "update" / "load" / "lastversion"
        checked = subprocess.run(["minisign", "-V", "-p", folder / "velmora.pub", "-m", manifest,
                                  "-x", f"{manifest}.minisig"], capture_output=True, text=True)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        self.assertIn("Trusted comment: velmora manifest", checked.stdout)
        self.assertNotIn("version:", checked.stdout)
        return json.loads(manifest.read_text())

    def assert_packages_served(self, root, published, earlier):
        """The compressed executable and the patch from the earlier release: listed in the
        manifest, rebuilding the release with the zstd tool, served as plain bytes."""
        manifest = json.loads((root / "update" / "load" / "lastversion").read_text())
        folder = published.parent
        names = ["velmora.zst", "velmora.from-0.2.0.zst"]
        self.assertEqual([p["url"] for p in manifest["packages"]],
                         [f"{self.server.url}/version/{VERSION}/{name}" for name in names])
        self.assertEqual(manifest["packages"][1]["from"], "0.2.0")
        for name, package in zip(names, manifest["packages"]):
            file = folder / name
            self.assertEqual(package["size"], file.stat().st_size, name)
            reference = [f"--patch-from={earlier}"] if "from" in package else []
            rebuilt = subprocess.run(["zstd", "-q", "-d", "-c", *reference, file],
                                     capture_output=True)
            self.assertEqual(rebuilt.returncode, 0, rebuilt.stderr)
            self.assertTrue(rebuilt.stdout == published.read_bytes(), name)
            headers = subprocess.run(
                ["curl", "-sS", "-D", "-", "-o", "/dev/null", "-H", "Accept-Encoding: gzip, zstd",
                 "--cacert", str(TRUST_DIR / "ca.pem"), package["url"]],
                capture_output=True, text=True).stdout.lower()
            self.assertIn("content-type: application/octet-stream", headers, name)
            self.assertNotIn("content-encoding", headers, name)

    def stage_the_release(self, folder, root):
        """"Releasing in stages" as printed on the published manifest: widened, halted, resumed,
        and not halted by a log without reports; signed again each time."""
        before = self.assert_manifest_signed(folder, root)
        run_recipe("Releasing in stages", folder,
                   {"LOG": self.server.workdir / "access.log"}, root, self.work / "stages.log")
        after = self.assert_manifest_signed(folder, root)
        self.assertEqual(after.get("rollout"), {"percent": 50})
        self.assertGreaterEqual(after["published"], before["published"])
        self.assertEqual({k: v for k, v in after.items() if k not in ("rollout", "published")},
                         {k: v for k, v in before.items() if k not in ("rollout", "published")})
        self.assertIn("not halted: 0 of 0 outcomes", (self.work / "stages.log").read_text())

    def test_the_printed_recipe_publishes_an_update_the_previous_version_installs(self):
        started = time.monotonic()
        root = self.work / "srv"
        root.mkdir()
        (self.work / "nginx").mkdir()
        self.server = Nginx(root, self.work / "nginx", TRUST_DIR)
        folder = checkout()
        # An earlier release already on the server, which the recipe makes a patch from.
        earlier = root / "version" / "0.2.0" / "velmora"
        earlier.parent.mkdir(parents=True)
        subprocess.run(["strip", "-o", earlier, os.environ["VELMORA_EXE"]], check=True)
        run_recipe("Publishing an update", folder, {"V": VERSION, "SERVER": self.server.url},
                   root, self.work / "recipe.log")
        recipe_seconds = time.monotonic() - started
        self.work.chmod(0o755)  # the server's worker reads the tree as an unprivileged user
        make_readable(root)
        published = root / "version" / VERSION / "velmora"
        self.assertTrue((root / "update" / "load" / "lastversion").exists())
        self.assert_manifest_signed(folder, root)
        self.assert_packages_served(root, published, earlier)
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
        # The previous launcher is a test build, not the 0.2.0 the server holds a patch from, so
        # it takes the compressed executable.
        self.assertIn(f"/version/{VERSION}/velmora.zst", self.server.requests())
        self.stage_the_release(folder, root)
        print(f"\nthe README's recipe ran in {recipe_seconds:.0f} s; "
              f"the whole test in {time.monotonic() - started:.0f} s")


if __name__ == "__main__":
    unittest.main()
