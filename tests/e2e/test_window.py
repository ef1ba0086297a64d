"""The real launcher's window through its stages, with the updater switched off."""

import os
import time
import unittest
from pathlib import Path

from harness import SCREEN_H, SCREEN_W, Launcher, VirtualDisplay, crop_stats, wait_for

EXE = os.environ["VELMORA_EXE"]
SHOTS = Path(os.environ.get("VELMORA_SCREENSHOTS", "build/screenshots")) / "window"


def centred(w, h):
    return (SCREEN_W - w) // 2, (SCREEN_H - h) // 2


class LauncherWindowTest(unittest.TestCase):
    def setUp(self):
        self.display = VirtualDisplay().__enter__()
        self.launcher = Launcher(self.display, EXE, {"updater.json": {"enabled": False}})

    def tearDown(self):
        self.launcher.close()
        self.display.__exit__(None, None, None)

    def test_splash_then_main_stage_then_close(self):
        started = time.monotonic()
        self.launcher.start()
        win = self.launcher.window()
        # Splash stage: the configured window, frameless, above others, centred.
        self.assertEqual(win.title(), "Velmora")
        geo = wait_for(lambda: (g := win.geometry()) and g["WIDTH"] == 900 and g, what="900 × 540")
        self.assertEqual((geo["WIDTH"], geo["HEIGHT"]), (900, 540))
        self.assertEqual((geo["X"], geo["Y"]), centred(900, 540))
        self.assertIn("ABOVE", win.states())
        self.assertTrue(win.undecorated())
        # The logo is the window's icon, at the size window managers draw.
        wait_for(lambda: "Icon (128 x 128)" in win.prop("_NET_WM_ICON"), what="the icon")
        x, y = centred(900, 540)
        time.sleep(1.5)  # the logo and brand have settled
        shot = self.display.screenshot(SHOTS / "splash.png")
        mean, colours = crop_stats(shot, x, y, 900, 540)
        self.assertGreater(colours, 50, "the splash is drawn")

        # About 3.4 s later the page asks for the main stage.
        wait_for(lambda: (g := win.geometry()) and g["WIDTH"] == 1520 and g, timeout=20,
                 what="the main stage")
        self.assertGreaterEqual(time.monotonic() - started, 3.4)
        # With the updater switched off the check writes two lines and asks no server.
        self.assertEqual(self.launcher.log_messages(), [
            f"check_now local=0.2.0 assets={self.launcher.dir}", "test build", "updater disabled"])
        geo = win.geometry()
        self.assertEqual((geo["WIDTH"], geo["HEIGHT"]), (1520, 900))
        self.assertEqual((geo["X"], geo["Y"]), centred(1520, 900))
        wait_for(lambda: "ABOVE" not in win.states(), what="not above others")
        self.assertEqual(win.title(), "Velmora")
        self.assertIn("minimum size: 1100 by 700", win.size_hints())
        time.sleep(0.5)
        shot = self.display.screenshot(SHOTS / "main.png")
        mean, colours = crop_stats(shot, *centred(1520, 900), 1520, 900)
        self.assertGreater(colours, 50, "the launcher screen is drawn")

        # The page's close button (top right of the header) ends the process with code 0.
        x, y = centred(1520, 900)
        self.display.click(x + 1520 - 23, y + 28)
        self.assertEqual(self.launcher.wait_exit(15), 0)

    def test_a_small_screen_holds_the_main_stage(self):
        # 1920 × 1080 at 150 % leaves about 1280 × 690 logical pixels: the main stage and its
        # minimum size are clamped to that work area and the window fills it, its own buttons on
        # the screen; the splash, which fits, is centred as everywhere.
        self.launcher.close()
        self.display.__exit__(None, None, None)
        self.display = VirtualDisplay(1280, 690).__enter__()
        self.launcher = Launcher(self.display, EXE, {"updater.json": {"enabled": False}})
        self.launcher.start()
        win = self.launcher.window()
        geo = wait_for(lambda: (g := win.geometry()) and g["WIDTH"] == 900 and g, what="900 × 540")
        self.assertEqual((geo["X"], geo["Y"], geo["HEIGHT"]), ((1280 - 900) // 2, (690 - 540) // 2, 540))
        geo = wait_for(lambda: (g := win.geometry()) and g["WIDTH"] == 1280 and g, timeout=20,
                       what="the main stage in the work area")
        self.assertEqual((geo["X"], geo["Y"], geo["WIDTH"], geo["HEIGHT"]), (0, 0, 1280, 690))
        self.assertIn("minimum size: 1100 by 690", win.size_hints())
        # The page's close button (top right of the header) is on the screen and works, once the
        # launcher screen is drawn at that size.
        wait_for(lambda: crop_stats(self.display.screenshot(SHOTS / "small-main.png"),
                                    0, 0, 1280, 690)[1] > 50, what="the launcher screen drawn")
        time.sleep(0.5)
        self.display.click(1280 - 23, 28)
        self.assertEqual(self.launcher.wait_exit(15), 0)

    def main_stage(self):
        self.launcher.start()
        win = self.launcher.window()
        wait_for(lambda: (g := win.geometry()) and g["WIDTH"] == 1520, timeout=20,
                 what="the main stage")
        time.sleep(0.5)
        return win, centred(1520, 900)

    def test_maximise_restore_and_minimise(self):
        win, (x, y) = self.main_stage()
        # Maximise, then restore, with the header's button.
        self.display.click(x + 1520 - 46 - 23, y + 28)
        wait_for(lambda: {"MAXIMIZED_VERT", "MAXIMIZED_HORZ"} <= win.states(), what="maximised")
        self.display.click(SCREEN_W - 46 - 23, 28)
        wait_for(lambda: not ({"MAXIMIZED_VERT"} & win.states()), what="restored")
        wait_for(lambda: (g := win.geometry()) and (g["X"], g["Y"]) == (x, y), what="back in place")
        # A double click on the header's empty drag area toggles maximised too.
        self.display.click(x + 900, y + 28, repeat=2)
        wait_for(lambda: "MAXIMIZED_VERT" in win.states(), what="maximised by double click")
        self.display.click(SCREEN_W - 600, 28, repeat=2)
        wait_for(lambda: "MAXIMIZED_VERT" not in win.states(), what="restored by double click")
        wait_for(lambda: (g := win.geometry()) and (g["X"], g["Y"]) == (x, y), what="back in place")
        # Minimise hides the window.
        self.display.click(x + 1520 - 2 * 46 - 23, y + 28)
        wait_for(lambda: "HIDDEN" in win.states(), what="minimised")

    def test_drag_on_the_header_moves_the_window(self):
        win, (x, y) = self.main_stage()
        d = self.display
        d.run(["xdotool", "mousemove", "--sync", str(x + 900), str(y + 28)])
        d.run(["xdotool", "mousedown", "1"])
        for step in range(1, 11):
            d.run(["xdotool", "mousemove", "--sync", str(x + 900 - 10 * step),
                   str(y + 28 + 5 * step)])
            time.sleep(0.05)
        d.run(["xdotool", "mouseup", "1"])
        geo = wait_for(lambda: (g := win.geometry()) and (g["X"], g["Y"]) != (x, y) and g,
                       what="moved by drag")
        self.assertLess(geo["X"], x)
        self.assertGreater(geo["Y"], y)
        self.assertEqual((geo["WIDTH"], geo["HEIGHT"]), (1520, 900))


if __name__ == "__main__":
    unittest.main()
