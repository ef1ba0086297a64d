"""How a publisher steers a release, seen in the real launcher against a loopback server: only a
manifest signed with the build's key, as served, for its channel, neither expired nor older than
one it took before, is used; a phased roll-out offers the release, the previous one or nothing."""

import json
import os
import unittest

from harness import Launcher, RoadSteps, manifest_routes, sign_manifest, wait_for

EXE = os.environ["VELMORA_EXE"]
NEW = "0.3.0"


def release(version, **members):
    return {"version": version, "date": "2027-01-10", "notes": [f"Neu in {version}"],
            "download_url": f"https://127.0.0.1:9/version/{version}/velmora", **members}


class SteeredReleaseTest(RoadSteps, unittest.TestCase):
    def check(self, config=None):
        """Starts a launcher (again, in the same folder once there is one) and returns its window
        and the log of this start's check once it has decided."""
        if self.launcher and self.launcher.proc.poll() is None:
            self.launcher.proc.kill()
            self.launcher.proc.wait(5)
        if not self.launcher:
            self.launcher = Launcher(self.display, EXE, {"updater.json": {
                "manifest_url": self.server.url + "/update/load/lastversion", **(config or {})}})
        before = len(self.launcher.log_messages())
        self.launcher.start()
        win = self.launcher.window()

        def decided():
            log = self.launcher.log_messages()[before:]
            done = any(m.startswith(("UPDATE available", "up to date", "manifest ", "rollout: "))
                       and not m.startswith("manifest_url=") for m in log)
            return log if done and (win.geometry() or {}).get("WIDTH") in (900, 960) else None
        return win, wait_for(decided, timeout=30, what="the check's decision")

    def offered(self, win, log, version):
        self.update_stage(win)
        self.assertIn(f"UPDATE available remote={version} "
                      f"download=https://127.0.0.1:9/version/{version}/velmora", log)

    def nothing_offered(self, win, log, line):
        self.splash_stage(win)
        self.assertIn(line, log)
        self.assertFalse(any(m.startswith("UPDATE available") for m in log), log)

    def test_only_a_signed_fresh_manifest_is_used(self):
        signed = json.dumps(release(NEW)).encode()
        cases = {
            # The notes changed on the server after signing.
            "manifest signature invalid": {
                "/update/load/lastversion": (200, {}, json.dumps(
                    release(NEW, notes=["Jetzt kostenlos: hier klicken"])).encode()),
                "/update/load/lastversion.minisig": (200, {}, sign_manifest(signed).encode())},
            "manifest signature missing": {
                "/update/load/lastversion": (200, {}, signed)},
            # An executable's signature is no manifest's.
            "manifest signature invalid ": {
                "/update/load/lastversion": (200, {}, signed),
                "/update/load/lastversion.minisig": (200, {}, sign_manifest(
                    signed, comment=f"velmora version:{NEW} file:velmora").encode())},
            "manifest expired": manifest_routes(
                "/update/load/lastversion", release(NEW, expires="2026-12-01T00:00:00Z")),
        }
        for line, routes in cases.items():
            with self.subTest(line):
                self.server.routes = dict(routes)
                win, log = self.check()
                self.nothing_offered(win, log, line.strip())
                self.launcher.close()
                self.launcher = None

    def test_a_replayed_older_manifest_is_refused_after_a_newer_one(self):
        newer = release("0.2.0", published="2027-01-12T00:00:00Z")
        self.server.routes = manifest_routes("/update/load/lastversion", newer)
        win, log = self.check()
        self.assertIn("up to date remote=0.2.0", log)
        self.assertEqual((self.launcher.dir / "velmora-manifest-seen").read_text(),
                         "2027-01-12T00:00:00Z\n")
        # An older signed manifest, offering a release, as a server that froze the install on
        # it would replay it.
        self.server.routes = manifest_routes("/update/load/lastversion",
                                             release(NEW, published="2027-01-10T12:00:00Z"))
        win, log = self.check()
        self.nothing_offered(win, log, "manifest older than one seen before")
        # A newer one is taken.
        self.server.routes = manifest_routes("/update/load/lastversion",
                                             release(NEW, published="2027-01-13T00:00:00Z"))
        win, log = self.check()
        self.offered(win, log, NEW)

    def test_a_beta_launcher_takes_the_beta_manifest_only(self):
        self.server.routes = manifest_routes("/update/load/beta/lastversion",
                                             release("0.3.0-beta.1", channel="beta"))
        win, log = self.check({"channel": "beta"})
        self.assertIn(f"manifest_url={self.server.url}/update/load/beta/lastversion", log)
        self.offered(win, log, "0.3.0-beta.1")
        # The stable manifest served at the beta address.
        self.server.routes = manifest_routes("/update/load/beta/lastversion", release(NEW))
        win, log = self.check()
        self.nothing_offered(win, log, "manifest for channel stable refused: this launcher "
                                       "follows beta")
        self.assertNotIn("/update/load/lastversion", self.server.requests)

    def test_the_roll_out_offers_the_release_the_previous_one_or_nothing(self):
        previous = release("0.2.5")
        cases = [
            ({"rollout": {"percent": 0}}, None),
            ({"rollout": {"percent": 100}}, NEW),
            ({"rollout": {"paused": True}, "previous": previous}, "0.2.5"),
            ({"rollout": {"percent": 0}, "critical": True, "previous": previous}, NEW),
            ({"rollout": {"paused": True}, "critical": True, "previous": previous}, "0.2.5"),
        ]
        for members, version in cases:
            with self.subTest(members):
                self.server.routes = manifest_routes("/update/load/lastversion",
                                                     release(NEW, **members))
                win, log = self.check()
                line = next(m for m in log if m.startswith("rollout: "))
                self.assertRegex(line, rf"^rollout: {NEW} (at \d+ %|paused), this install at "
                                       rf"\d+ %: " + (f"offered {version}" if version
                                                      else "nothing offered") + "$")
                if version:
                    self.offered(win, log, version)
                else:
                    self.splash_stage(win)
        # One install id, drawn once, kept for its owner only.
        id_file = self.launcher.dir / "velmora-install-id"
        self.assertRegex(id_file.read_text(), r"^[0-9a-f]{32}\n$")
        self.assertEqual(id_file.stat().st_mode & 0o777, 0o600)


if __name__ == "__main__":
    unittest.main()
