"""The road of one update in the real launcher: a loopback update server answers the manifest
and serves a newer build of the launcher itself, signed with the test build's key; the user's
clicks do the rest."""

import hashlib
import os
import time
import unittest
from pathlib import Path

from harness import RoadSteps, centred, crop_stats, wait_for, wait_for_installed, white_box

NEWER_EXE = os.environ["VELMORA_NEWER_EXE"]
NEWER_VERSION = os.environ.get("VELMORA_NEWER_VERSION", "0.3.0")


def short_body(handler):
    """Announces 200000 bytes, sends 5000 and hangs up."""
    handler.send_response(200)
    handler.send_header("Content-Length", "200000")
    handler.end_headers()
    handler.wfile.write(b"\x7fELF" + b"\0" * 4996)
    handler.wfile.flush()
    handler.close_connection = True


def stalled_body(handler):
    """Announces 10 MB, sends a little and then nothing for a long while."""
    handler.send_response(200)
    handler.send_header("Content-Length", "10000000")
    handler.end_headers()
    handler.wfile.write(b"\0" * 65536)
    handler.wfile.flush()
    time.sleep(20)


def html_page(handler):
    """A captive portal's page, with status 200."""
    body = b"<!DOCTYPE html><html><body>" + b"Anmeldung " * 500 + b"</body></html>"
    handler.send_response(200)
    handler.send_header("Content-Type", "text/html")
    handler.send_header("Content-Length", str(len(body)))
    handler.end_headers()
    handler.wfile.write(body)


class UpdateRoadTest(RoadSteps, unittest.TestCase):
    def setUp(self):
        self.newer = Path(NEWER_EXE).read_bytes()
        super().setUp()

    def test_up_to_date_shows_splash_then_launcher(self):
        self.serve("v0.2.0")
        body = self.server.routes["/update/load/lastversion"][2]
        win = self.start()
        wait_for(lambda: (g := win.geometry()) and g["WIDTH"] == 900, what="the splash stage")
        self.assertIn("ABOVE", win.states())
        wait_for(lambda: (g := win.geometry()) and g["WIDTH"] == 1520, timeout=20,
                 what="the main stage")
        log = self.launcher.log_messages()
        self.assertEqual(log[:5], [
            f"check_now local=0.2.0 assets={self.launcher.dir}",
            "test build",
            f"manifest_url={self.server.url}/update/load/lastversion",
            "proxy for the check: no proxy (no proxy variable set)",
            f"GET {self.server.url}/update/load/lastversion",
        ])
        self.assertEqual(log[5], f'body_len={len(body)} head="' + body.decode()[:80].replace('"', '\\"') + '"')
        self.assertEqual(log[6:], ["up to date remote=0.2.0"])
        self.assertEqual(self.server.requests,
                         ["/update/load/lastversion", "/update/load/lastversion.minisig"])
        time.sleep(1)
        shot = self.shot("main-up-to-date")
        mean, colours = crop_stats(shot, *centred(1520, 900), 1520, 900)
        self.assertLess(mean, 0.25, "the launcher screen is dark")
        self.assertIsNotNone(white_box(shot, *centred(1520, 900), 1520, 900),
                             "the library's empty state shows its white button")
        x, y = centred(1520, 900)
        self.display.click(x + 1520 - 23, y + 28)  # close
        self.assertEqual(self.launcher.wait_exit(), 0)

    def install(self, button):
        self.serve(NEWER_VERSION, download=self.newer)
        win = self.start()
        geo = self.update_stage(win)
        self.wait_button(geo, "notes")
        mean, colours = crop_stats(self.shots / "notes.png", geo["X"], geo["Y"], 960, 640)
        self.assertGreater(colours, 50)
        log = self.launcher.log_messages()
        self.assertIn(f"UPDATE available remote={NEWER_VERSION} "
                      f"download={self.server.url}/version/new/velmora", log)
        self.assertIn("/version/new/velmora", self.server.requests)
        staged = self.launcher.dir / "velmora_update"
        self.assertEqual(staged.read_bytes(), self.newer)
        self.click_install(win, ghost=button != "install")

        # The installer waits for the old process, swaps the file, starts the new version and
        # keeps it once it has served the page.
        log = wait_for_installed(self.launcher, NEWER_VERSION)
        self.assertTrue(any(m.startswith(f"check_now local={NEWER_VERSION} ") for m in log))
        folder = self.launcher.dir
        wait_for(lambda: not (folder / "velmora_apply_update.sh").exists(), what="the script gone")
        self.assertEqual(hashlib.sha256(self.launcher.exe.read_bytes()).hexdigest(),
                         hashlib.sha256(self.newer).hexdigest())
        self.assertTrue(os.access(self.launcher.exe, os.X_OK))
        # Nothing left behind but the log and the lock the running launcher holds.
        left = {"velmora", "updater.json", "velmora-update.log", "velmora-instance.lock"}
        if button != "install":
            left.add("notes_hidden.txt")
        self.assertEqual(self.launcher.files(), left)
        # The new version finds itself up to date and runs: its window comes up.
        self.assertIn(f"up to date remote={NEWER_VERSION}", log)
        self.assertTrue(self.launcher.processes())
        return folder

    def test_install_and_restart(self):
        folder = self.install("install")
        self.assertFalse((folder / "notes_hidden.txt").exists())

    def test_install_with_notes_hidden(self):
        folder = self.install("notes-off")
        self.assertEqual((folder / "notes_hidden.txt").read_bytes(),
                         f"{NEWER_VERSION}\n".encode())

    def test_failed_downloads_offer_to_go_on(self):
        genuine = (200, {"Content-Type": "application/octet-stream"}, self.newer)
        cases = {
            "not-found": (None, True),  # no route: 404
            "short-body": (short_body, True),
            "html-page": (html_page, True),
            "unsigned": (genuine, False),
        }
        for name, (route, signed) in cases.items():
            with self.subTest(name):
                self.server.routes.pop("/version/new/velmora", None)
                self.serve(NEWER_VERSION, download=route, signed=signed)
                win = self.start()
                geo = self.update_stage(win)
                x, y, w, h = self.wait_button(geo, f"error-{name}")
                self.assertFalse((self.launcher.dir / "velmora_update").exists())
                self.assertFalse(any(n.startswith("velmora_update.part-")
                                     for n in self.launcher.files()))
                self.display.click(x + w // 2, y + h // 2)  # "Weiter ohne Update"
                wait_for(lambda: (g := win.geometry()) and g["WIDTH"] == 1520, timeout=15,
                         what="the main stage")
                geo = win.geometry()
                self.assertEqual((geo["WIDTH"], geo["HEIGHT"]), (1520, 900))
                wait_for(lambda: "ABOVE" not in win.states(), what="not above others")
                self.launcher.close()
                self.launcher = None

    def test_closing_during_the_download_ends_the_process(self):
        self.serve(NEWER_VERSION, download=stalled_body)
        win = self.start()
        geo = self.update_stage(win)
        wait_for(lambda: "/version/new/velmora" in self.server.requests, what="the download")
        time.sleep(0.5)
        self.display.click(geo["X"] + 960 - 23, geo["Y"] + 26)  # the title bar's close button
        self.assertEqual(self.launcher.wait_exit(10), 0)


if __name__ == "__main__":
    unittest.main()
