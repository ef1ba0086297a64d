"""`make demo` (tools/demo.py) driven along its whole road with the test build's launchers in place
of its own builds: it must end with the newer version running from the published file, and leave
no server, launcher or temporary folder behind, neither at its end nor when interrupted."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import unittest
from pathlib import Path

from harness import TRUST_DIR, wait_for

DEMO = Path(__file__).resolve().parents[2] / "tools" / "demo.py"
NEWER_VERSION = os.environ.get("VELMORA_NEWER_VERSION", "0.3.0")
SHOTS = Path(os.environ.get("VELMORA_SCREENSHOTS", "build/screenshots")).resolve() / "demo"


def leftovers(tmp):
    """Folders left in `tmp`, and processes still running from it (nginx, launchers)."""
    folders = sorted(p.name for p in tmp.iterdir())
    pids = subprocess.run(["pgrep", "-f", str(tmp)], capture_output=True, text=True).stdout.split()
    return folders, [int(pid) for pid in pids]


class Demo:
    """The demo as a process of its own whose temporary folders all go to `tmp`."""

    def __init__(self, tmp, download_seconds):
        self.tmp = tmp
        self.lines = []
        self.proc = subprocess.Popen(
            [sys.executable, str(DEMO), "--virtual-display", "--screenshots", str(SHOTS),
             "--download-seconds", str(download_seconds), "--given",
             os.environ["VELMORA_EXE"], os.environ["VELMORA_NEWER_EXE"], NEWER_VERSION,
             os.environ["VELMORA_RELEASE"], str(TRUST_DIR)],
            env=dict(os.environ, TMPDIR=str(tmp)), stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT, text=True)
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    def read(self):
        for line in self.proc.stdout:
            self.lines.append(line.rstrip("\n"))

    def said(self, text):
        return any(text in line for line in self.lines)

    def finish(self, timeout):
        code = self.proc.wait(timeout)
        self.reader.join(5)
        self.proc.stdout.close()
        return code



class DemoTest(unittest.TestCase):
    def setUp(self):
        self.tmp = Path(tempfile.mkdtemp(prefix="velmora-demo-test-"))
        # As the system's /tmp: nginx's workers must be able to reach the server's folder in it.
        self.tmp.chmod(0o755)
        self.demo = None

    def tearDown(self):
        if self.demo and self.demo.proc.poll() is None:
            self.demo.proc.kill()
            self.demo.proc.wait()
        for pid in leftovers(self.tmp)[1]:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        shutil.rmtree(self.tmp, ignore_errors=True)

    def output(self):
        return "\n".join(self.demo.lines)

    def test_the_old_launcher_ends_as_the_new_version_and_nothing_is_left(self):
        shutil.rmtree(SHOTS, ignore_errors=True)  # no picture of an earlier run counts
        self.demo = Demo(self.tmp, download_seconds=0)
        self.assertEqual(self.demo.finish(240), 0, self.output())
        for text in ('update log: "UPDATE available remote=' + NEWER_VERSION,
                     "Release notes: Schnellerer Start, Neue Bibliothek",
                     f'update log: "up to date remote={NEWER_VERSION}"',
                     "its executable is the published file (same SHA-256)",
                     f"updated itself to {NEWER_VERSION}"):
            self.assertTrue(self.demo.said(text), f"{text!r} not in:\n{self.output()}")
        for shot in ("1-download", "2-notes", f"3-velmora-{NEWER_VERSION}"):
            if shot == "1-download" and not self.demo.said("1-download.png"):
                continue  # a download over before 30 % was seen has no picture of its progress
            self.assertTrue((SHOTS / f"{shot}.png").is_file(), shot)
        self.assertEqual(leftovers(self.tmp), ([], []))

    def test_ctrl_c_during_the_download_stops_everything_and_removes_its_folders(self):
        # Slow enough to be interrupted halfway.
        self.demo = Demo(self.tmp, download_seconds=60)
        wait_for(lambda: self.demo.said("%  ") or self.demo.proc.poll() is not None, timeout=60,
                 what="the download's progress")
        self.assertIsNone(self.demo.proc.poll(), self.output())
        folders, pids = leftovers(self.tmp)
        self.assertTrue(folders and pids, "the demo runs from its temporary folders")
        self.demo.proc.send_signal(signal.SIGINT)
        self.assertEqual(self.demo.finish(30), 130, self.output())
        self.assertTrue(self.demo.said("Interrupted."), self.output())
        self.assertEqual(leftovers(self.tmp), ([], []))


if __name__ == "__main__":
    unittest.main()
