"""A server that asks to wait (429 or 503 with "Retry-After"): at the check the launcher asks no
more this start and goes on to the splash; during the download it waits as long as asked and
goes on, and the update installs."""

import os
import threading
import time
import unittest
from pathlib import Path

from harness import RoadSteps, wait_for, wait_for_log

NEWER_EXE = os.environ["VELMORA_NEWER_EXE"]
NEWER_VERSION = os.environ.get("VELMORA_NEWER_VERSION", "0.3.0")


class ServerWaitTest(RoadSteps, unittest.TestCase):
    def setUp(self):
        self.newer = Path(NEWER_EXE).read_bytes()
        super().setUp()
        self.asked = []
        self.lock = threading.Lock()

    def busy_once(self, body):
        """A route that answers 503 with "Retry-After: 2" first and `body` after that."""
        def answer(handler):
            with self.lock:
                self.asked.append(time.monotonic())
                first = len(self.asked) == 1
            handler.send_response(503 if first else 200)
            if first:
                handler.send_header("Retry-After", "2")
                body_bytes = b"busy"
            else:
                body_bytes = body
            handler.send_header("Content-Length", str(len(body_bytes)))
            handler.end_headers()
            handler.wfile.write(body_bytes)
        return answer

    def test_at_the_check_the_start_asks_no_more_and_shows_the_splash(self):
        self.serve(NEWER_VERSION, download=self.newer)
        manifest = self.server.routes["/update/load/lastversion"][2]
        self.server.routes["/update/load/lastversion"] = self.busy_once(manifest)
        win = self.start()
        self.splash_stage(win)
        log = wait_for_log(self.launcher, "server asks to wait 2 s; no update check this start")
        self.assertIn("no manifest / fetch failed", log)
        self.assertEqual(self.server.requests, ["/update/load/lastversion"])
        wait_for(lambda: (g := win.geometry()) and g["WIDTH"] == 1520, timeout=20,
                 what="the main stage")
        self.assertEqual(self.server.requests, ["/update/load/lastversion"])

    def test_during_the_download_it_waits_as_asked_and_installs(self):
        self.serve(NEWER_VERSION, download=self.newer)
        self.server.routes["/version/new/velmora"] = self.busy_once(self.newer)
        win = self.start()
        self.click_install(win)
        log = wait_for_log(self.launcher, f"install: installed {NEWER_VERSION}")
        self.assertIn("server asks to wait 2 s before the download goes on", log)
        self.assertEqual(len(self.asked), 2)
        self.assertGreaterEqual(self.asked[1] - self.asked[0], 2.0)
        self.assertEqual(self.launcher.exe.read_bytes(), self.newer)


if __name__ == "__main__":
    unittest.main()
