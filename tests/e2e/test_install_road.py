"""What keeps the install road from ever leaving the user without a working launcher, tried in
the real launcher: one launcher per folder, a new version that does not start, a build that does
not report its version, and a folder the user may not write."""

import os
import random
import re
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from harness import Launcher, RoadSteps, read_only, shell_build, wait_for, wait_for_log

EXE = os.environ["VELMORA_EXE"]
NEW = "0.3.0"


class InstallRoadTest(RoadSteps, unittest.TestCase):
    def setUp(self):
        self.old = Path(EXE).read_bytes()
        super().setUp()
        self.others = []

    def tearDown(self):
        for launcher in self.others:
            launcher.close()
        super().tearDown()

    def restarted_window(self, before):
        """The window of the launcher the installer started after `before` ended."""
        pid = wait_for(lambda: [p for p in self.launcher.processes() if p != before],
                       what="a launcher started by the installer")[0]
        return self.launcher.window(pid=pid)

    def test_a_second_start_in_the_same_folder_raises_the_first(self):
        self.serve("0.2.0")
        win = self.start()
        self.splash_stage(win)
        self.display.run(["xdotool", "windowminimize", "--sync", win.wid])
        wait_for(lambda: win.map_state() != "IsViewable", what="the window minimised")

        second = self.launcher.start_another()
        self.assertEqual(second.wait(15), 0)
        # The first window is back and in front; the second start opened none.
        wait_for(lambda: win.map_state() == "IsViewable", what="the window restored")
        wait_for(lambda: self.display.run(["xdotool", "getactivewindow"]).strip() == win.wid,
                 what="the first window active")
        self.assertEqual(self.launcher.processes(), [self.launcher.proc.pid])

        # A launcher in another folder runs beside it.
        other = Launcher(self.display, EXE, {"updater.json": {"enabled": False}})
        self.others.append(other)
        self.assertNotEqual(other.start().window().wid, win.wid)
        self.assertIsNone(self.launcher.proc.poll())

    def test_a_new_version_that_fails_to_start_is_rolled_back(self):
        # Ended before the launcher's code, with a failing status: once is no verdict, the
        # restarted launcher offers it again; the second time it is not offered again.
        self.serve(NEW, download=shell_build("exit 1"))
        win = self.start()
        first = self.launcher.proc.pid
        self.click_install(win)

        exited = f"install: rolled back {NEW}: new version exited without confirming a good start"
        wait_for_log(self.launcher, exited + "; offered again at a later start")
        self.assertEqual(self.launcher.exe.read_bytes(), self.old)
        again = self.restarted_window(first)
        self.click_install(again)
        wait_for_log(self.launcher, exited + "; not offered again")
        # The old launcher is back, byte for byte, and running; it does not offer that version
        # again and shows the splash.
        self.assertEqual(self.launcher.exe.read_bytes(), self.old)
        log = wait_for_log(self.launcher, f"version {NEW} was rolled back before; "
                                          "not offered again")
        self.assertEqual(log.count("check_now local=0.2.0 assets=" + str(self.launcher.dir)), 3)
        self.assertEqual(self.server.requests.count("/version/new/velmora"), 2)
        self.assertEqual((self.launcher.dir / "velmora-skipped-versions.txt").read_text(),
                         f"{NEW}\n")
        self.assertEqual((self.launcher.dir / "velmora-install-tries.txt").read_text(),
                         f"{NEW} ended\n{NEW} ended\n")
        self.assertEqual(self.launcher.files(),
                         {"velmora", "updater.json", "velmora-update.log",
                          "velmora-instance.lock", "velmora-skipped-versions.txt",
                          "velmora-install-tries.txt"})

    def test_a_killed_installer_never_leaves_a_build_that_cannot_start_in_place(self):
        # The new build ends before any of the launcher's code runs, and the installer is killed
        # at a random instant of its work: the old launcher is at its name every time, and its
        # next start finishes what the installer left.
        for _ in range(4):
            instant = random.uniform(0, 1.2)
            with self.subTest(killed_after=f"{instant:.2f} s"):
                self.serve(NEW, download=shell_build("exit 1"))
                win = self.start()
                self.click_install(win)
                time.sleep(instant)
                script = self.launcher.dir / "velmora_apply_update.sh"
                subprocess.run(["pkill", "-9", "-f", re.escape(str(script))], check=False)
                self.launcher.proc.wait(15)
                for pid in self.launcher.processes():
                    os.kill(pid, 9)
                self.assertEqual(self.launcher.exe.read_bytes(), self.old)
                # A command the killed installer was running may hold its lock a moment longer.
                record = self.launcher.dir / "velmora-installing.txt"
                wait_for(lambda: not record.exists() or subprocess.run(
                    ["flock", "-n", str(record), "true"]).returncode == 0,
                    what="the installing record let go")

                self.launcher.start()
                self.launcher.window()
                wait_for(lambda: not (self.launcher.dir / "velmora-installing.txt").exists(),
                         what="the cut-off install finished")
                self.assertEqual(self.launcher.exe.read_bytes(), self.old)
                outcomes = [m for m in self.launcher.log_messages() if m.startswith("install: ")]
                self.assertTrue(
                    outcomes and (outcomes[-1] == f"install: {NEW} cut off; kept 0.2.0" or
                                  outcomes[-1].startswith(f"install: rolled back {NEW}: ")),
                    outcomes)
                self.assertNotIn(f"{NEW}\n", (self.launcher.dir / "velmora-skipped-versions.txt")
                                 .read_text() if (self.launcher.dir /
                                                  "velmora-skipped-versions.txt").exists() else "")
                self.launcher.close()
                self.launcher = None

    def test_a_build_that_reports_the_old_version_is_never_installed(self):
        # The served build is this very launcher: it still says 0.2.0, so its start is no
        # confirmation of the version being installed.
        self.serve(NEW, download=self.old)
        win = self.start()
        first = self.launcher.proc.pid
        self.click_install(win)

        skipped = f"version {NEW} was rolled back before; not offered again"
        wait_for_log(self.launcher, skipped)
        log = wait_for_log(
            self.launcher, f"install: rolled back {NEW}: no confirmation of a good start within *",
            timeout=90)
        self.assertIn(f"installed build reports 0.2.0, not {NEW}; not offered again", log)
        self.assertNotIn(f"install: installed {NEW}", log)
        offered = f"UPDATE available remote={NEW} download={self.server.url}/version/new/velmora"
        self.assertEqual(log.count(offered), 1)

        # Every later start keeps it so.
        wait_for(lambda: self.launcher.log_messages().count(skipped) == 2,
                 what="the restored build's check")
        self.splash_stage(self.restarted_window(first))
        for pid in self.launcher.processes():
            os.kill(pid, 9)
        self.launcher.start()
        self.splash_stage(self.launcher.window())
        wait_for(lambda: self.launcher.log_messages().count(skipped) == 3,
                 what="the later start's check")
        self.assertEqual(self.launcher.log_messages().count(offered), 1)
        self.assertEqual(self.server.requests.count("/version/new/velmora"), 1)

    def test_a_folder_the_user_may_not_write_boots_to_the_splash(self):
        self.serve(NEW, download=self.old)
        # The log stays writable as a file elsewhere mounted over its name (never a link, which
        # the launcher does not write through), so the line can be read.
        outside = Path(tempfile.mkdtemp(prefix="velmora-e2e-log-"))
        self.addCleanup(subprocess.run, ["rm", "-rf", str(outside)])
        self.launcher = Launcher(self.display, EXE, {
            "updater.json": {"manifest_url": self.server.url + "/update/load/lastversion"}})
        log_file = self.launcher.dir / "velmora-update.log"
        log_file.write_text("")
        (outside / "velmora-update.log").write_text("")
        with read_only(self.launcher.dir):
            subprocess.run(["mount", "--bind", str(outside / "velmora-update.log"), str(log_file)],
                           check=True)
            self.addCleanup(subprocess.run, ["umount", "-l", str(log_file)], check=False)
            win = self.launcher.start().window()
            self.splash_stage(win)
            # The instance lock cannot be made in a read-only folder: the start goes on without
            # updates and says why.
            log = wait_for_log(self.launcher, "instance lock unavailable (*")
            wait_for(lambda: (g := win.geometry()) and g["WIDTH"] == 1520, timeout=20,
                     what="the launcher stage after the splash")
            self.launcher.proc.kill()
            self.launcher.proc.wait(5)
        self.assertTrue(any(m.startswith("instance lock unavailable (")
                            and m.endswith("): running without updates") for m in log), log)
        self.assertFalse(any(m.startswith("UPDATE available") for m in log))
        self.assertNotIn("/version/new/velmora", self.server.requests)


if __name__ == "__main__":
    unittest.main()
