"""The start while the update server is slow: the check runs beside the event loop, so the window
is drawn and answers the window manager meanwhile (after half a second the page shows the splash's
look, waiting, in the start stage, which does not move), and a server that trickles its answer holds
the start only until the fetch's overall limit."""

import os
import threading
import time
import unittest

from harness import Launcher, LauncherFixture, centred, crop_stats, wait_for

EXE = os.environ["VELMORA_EXE"]
FETCH_LIMIT_S = 20
TIMED_OUT = f"Operation timed out: overall limit of {FETCH_LIMIT_S * 1000} ms reached"


class SlowServerTest(LauncherFixture, unittest.TestCase):
    def setUp(self):
        self.release = threading.Event()
        self.asked = threading.Event()
        super().setUp()

    def tearDown(self):
        self.release.set()  # the handlers end, so that the server can close
        super().tearDown()

    def start(self, route):
        self.server.routes["/m"] = route
        self.launcher = Launcher(self.display, EXE,
                                 {"updater.json": {"manifest_url": self.server.url + "/m"}})
        self.started = time.monotonic()
        self.launcher.start()
        return self.launcher.window()

    def silent(self, handler):
        """Accepts the request and never answers."""
        self.asked.set()
        self.release.wait()

    def trickling(self, handler):
        """Answers 200 and then one space every half second, for ever."""
        self.asked.set()
        handler.send_response(200)
        handler.send_header("Content-Type", "application/json")
        handler.end_headers()
        try:
            while not self.release.wait(0.5):
                handler.wfile.write(b" ")
                handler.wfile.flush()
        except OSError:
            pass  # the launcher gave up and hung up

    def splash_look(self):
        """The window shows the splash's look: dark, with its gradient, logo and brand drawn."""
        shot = self.display.screenshot(self.launcher.dir / "shot.png")
        mean, colours = crop_stats(shot, *centred(900, 540), 900, 540)
        return mean < 0.2 and colours > 50

    def assert_start_stage(self, win):
        geo = win.geometry()
        self.assertEqual((geo["X"], geo["Y"], geo["WIDTH"], geo["HEIGHT"]),
                         (*centred(900, 540), 900, 540))

    def test_silent_server_window_is_drawn_and_closes(self):
        win = self.start(self.silent)
        self.assertTrue(self.asked.wait(15), "the check asked the server")
        # While the server holds its answer (12 s before the read time-out could end the check)
        # the window shows the splash's look, in the start stage.
        wait_for(self.splash_look, timeout=8, interval=0.2, what="the splash's look")
        self.assert_start_stage(win)
        self.assertEqual(self.launcher.log_messages()[-1], f"GET {self.server.url}/m")
        # The user closes it (the window manager's close, Alt+F4: the frameless window shows no
        # button of its own yet); the process ends at once with code 0, the check unfinished.
        self.display.run(["xdotool", "windowactivate", "--sync", win.wid])
        self.display.run(["xdotool", "key", "--clearmodifiers", "alt+F4"])
        self.assertEqual(self.launcher.wait_exit(5), 0)
        self.assertNotIn("no manifest / fetch failed", self.launcher.log_messages())

    def test_trickling_server_holds_the_start_only_until_the_fetch_limit(self):
        win = self.start(self.trickling)
        self.assertTrue(self.asked.wait(15), "the check asked the server")
        wait_for(self.splash_look, timeout=8, interval=0.2, what="the splash's look")
        self.assert_start_stage(win)
        # The answer trickles in faster than the read time-out; the overall limit ends the fetch
        # and the next candidate fails at once. Then the splash, and after it the main stage.
        url = f"{self.server.url}/m"
        wait_for(lambda: "no manifest / fetch failed" in self.launcher.log_messages(),
                 timeout=FETCH_LIMIT_S + 15, interval=0.5, what="the end of the check")
        self.assertGreaterEqual(time.monotonic() - self.started, FETCH_LIMIT_S)
        self.assertEqual(self.launcher.log_messages(), [
            f"check_now local=0.2.0 assets={self.launcher.dir}",
            "test build",
            f"manifest_url={url}",
            "proxy for the check: no proxy (no proxy variable set)",
            f"GET {url}",
            f"read body err: {TIMED_OUT}",
            "GET https://" + url[len("http://"):],
            f"GET err: {TIMED_OUT}",
            "no manifest / fetch failed",
        ])
        # The splash goes on where it stood (its 3.4 s start with the check's end).
        self.assert_start_stage(win)
        self.assertTrue(self.splash_look(), "the splash")
        wait_for(lambda: (g := win.geometry()) and g["WIDTH"] == 1520, timeout=15,
                 what="the main stage")


if __name__ == "__main__":
    unittest.main()
