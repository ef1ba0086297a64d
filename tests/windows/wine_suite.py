#!/usr/bin/env python3
"""Runs the Windows build's tests under Wine: the core's unit tests, the network client against
loopback servers, and the whole install road, each in a fresh Wine prefix inside the build folder.

Usage: wine_suite.py BUILD_DIR NEXT_BUILD_DIR
  BUILD_DIR       the Windows build (build-windows/)
  NEXT_BUILD_DIR  the same sources built as a newer version (its tests/windows/road_launcher.exe)
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))

from loopback import Servers  # noqa: E402

WINE = "/usr/lib/wine/wine64" if Path("/usr/lib/wine/wine64").exists() else "wine"
WINESERVER = "/usr/lib/wine/wineserver" if Path("/usr/lib/wine/wineserver").exists() else "wineserver"
OLD_VERSION = "0.2.0"
NEW_VERSION = "0.3.0"


def windows_path(path: Path) -> str:
    """The path as a Windows program under Wine sees it (the Z: drive maps the root)."""
    return "Z:" + str(path).replace("/", "\\")


class Suite:
    def __init__(self, build: Path, next_build: Path):
        self.build = build
        self.next_build = next_build
        self.prefix = build / "wine-prefix"
        self.passed = 0
        self.failed = 0
        self.env = dict(os.environ)
        self.env.update(
            {
                "WINEPREFIX": str(self.prefix),
                "WINEDEBUG": "-all",
                # No Mono or Gecko installer prompts; nothing here needs them.
                "WINEDLLOVERRIDES": "mscoree,mshtml=",
                "WINEARCH": "win64",
            }
        )
        self.env.pop("DISPLAY", None)

    def check(self, ok: bool, name: str, detail: str = ""):
        if ok:
            self.passed += 1
            print(f"  ok   {name}")
        else:
            self.failed += 1
            print(f"  FAIL {name}{': ' + detail if detail else ''}")

    def wine(self, args, env=None, timeout=300, cwd=None):
        return subprocess.run(
            [WINE, *args], env=env or self.env, timeout=timeout, cwd=cwd,
            capture_output=True, text=True, errors="replace",
        )

    def wait_for_wine(self, timeout=120):
        """Waits until every Wine process of the prefix has ended (the server then exits)."""
        try:
            subprocess.run([WINESERVER, "-w"], env=self.env, timeout=timeout,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            return True
        except subprocess.TimeoutExpired:
            subprocess.run([WINESERVER, "-k"], env=self.env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            return False

    def make_prefix(self):
        shutil.rmtree(self.prefix, ignore_errors=True)
        started = time.monotonic()
        result = subprocess.run([WINE, "wineboot", "-i"], env=self.env, capture_output=True,
                                text=True, timeout=300)
        self.wait_for_wine()
        print(f"Wine prefix created in {time.monotonic() - started:.1f} s")
        if result.returncode != 0:
            raise RuntimeError("wineboot failed: " + result.stderr[-2000:])

    def gtest(self, name: str, exe: Path, extra_env=None):
        env = dict(self.env, **(extra_env or {}))
        started = time.monotonic()
        result = self.wine([str(exe), "--gtest_brief=1"], env=env)
        output = result.stdout + result.stderr
        summary = re.search(r"\[  PASSED  \] (\d+) test", output)
        detail = output[-4000:] if result.returncode != 0 else ""
        count = summary.group(1) if summary else "?"
        self.check(result.returncode == 0,
                   f"{name}: {count} tests passed ({time.monotonic() - started:.1f} s)", detail)

    # The install road -------------------------------------------------------------------------

    def road(self, servers: Servers, folder_name: str, failure: str = ""):
        """failure: "" (the new build confirms), "exits" (it exits with 1 at start) or "hangs"
        (it runs on without confirming and must be ended)."""
        fail_new = bool(failure)
        label = f"install road in C:\\{folder_name}" + (f" (new build {failure})" if failure else "")
        started = time.monotonic()
        wall_started = time.time()
        folder = self.prefix / "drive_c" / folder_name
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir(parents=True)
        old_exe = (self.build / "tests/windows/road_launcher.exe").read_bytes()
        new_exe = (self.next_build / "tests/windows/road_launcher.exe").read_bytes()
        (folder / "velmora.exe").write_bytes(old_exe)
        (folder / "updater.json").write_text(
            '{"manifest_url": "%s/road/manifest"}' % servers.https, encoding="utf-8")
        servers.road.version = NEW_VERSION
        servers.road.executable = new_exe

        env = dict(self.env, ROAD_CA=windows_path(servers.trusted.ca))
        if failure == "exits":
            env["ROAD_FAIL_VERSION"] = NEW_VERSION
        if failure == "hangs":
            env["ROAD_HANG_VERSION"] = NEW_VERSION
        windows_folder = "C:\\" + folder_name.replace("/", "\\")
        launcher = subprocess.Popen([WINE, windows_folder + "\\velmora.exe"], env=env,
                                    cwd=folder, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
        code = launcher.wait(timeout=120)
        ended = self.wait_for_wine(timeout=120)

        report = (folder / "velmora-road-report.txt").read_text(errors="replace") \
            if (folder / "velmora-road-report.txt").exists() else ""
        log = (folder / "velmora-update.log").read_text(encoding="utf-8", errors="replace") \
            if (folder / "velmora-update.log").exists() else ""
        left = sorted(p.name for p in folder.iterdir())
        problems = []
        if code != 0:
            problems.append(f"the old build exited with {code}")
        if not ended:
            problems.append("Wine processes still ran after 120 s")
        expected_runs = [OLD_VERSION, OLD_VERSION] if fail_new else [OLD_VERSION, NEW_VERSION]
        if report.split() != expected_runs:
            problems.append(f"runs {report.split()} instead of {expected_runs}")
        installed = (folder / "velmora.exe").read_bytes() if (folder / "velmora.exe").exists() else b""
        if installed != (old_exe if fail_new else new_exe):
            problems.append("velmora.exe is not the " + ("previous" if fail_new else "new") + " build")
        expected_files = ["updater.json", "velmora-instance.lock", "velmora-instance.pid",
                          "velmora-road-report.txt", "velmora-update.log", "velmora.exe"]
        if fail_new:
            expected_files.append("velmora-skipped-versions.txt")
            skipped = (folder / "velmora-skipped-versions.txt").read_bytes() \
                if (folder / "velmora-skipped-versions.txt").exists() else b""
            if skipped != NEW_VERSION.encode() + b"\n":
                problems.append(f"skipped versions hold {skipped!r}")
        if left != sorted(expected_files):
            problems.append(f"files left: {left}")
        why = {
            "exits": "new version exited without confirming a good start",
            "hangs": "no confirmation of a good start within 30 s",
        }
        outcome = (f"install: rolled back {NEW_VERSION}: {why[failure]}" if fail_new
                   else f"install: installed {NEW_VERSION}")
        line = re.search(r"^\[(\d+)\] " + re.escape(outcome) + "$", log, re.M)
        if not line:
            problems.append(f"no log line {outcome!r}")
        elif not wall_started - 5 <= int(line.group(1)) <= time.time() + 5:
            problems.append(f"the outcome's time stamp {line.group(1)} is not the time it ran")
        if "\r" in log:
            problems.append("the log holds carriage returns")
        self.check(not problems, f"{label} ({time.monotonic() - started:.1f} s)",
                   "; ".join(problems) + ("\n--- log:\n" + log if problems else ""))


def main() -> int:
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    build, next_build = Path(sys.argv[1]).resolve(), Path(sys.argv[2]).resolve()
    suite = Suite(build, next_build)
    started = time.monotonic()
    suite.make_prefix()
    with tempfile.TemporaryDirectory(prefix="velmora-wine-") as tmp:
        servers = Servers(Path(tmp))
        try:
            suite.gtest("core unit tests", build / "tests/windows/windows_unit_test.exe")
            suite.gtest(
                "network client on loopback",
                build / "tests/windows/windows_net_test.exe",
                {
                    "VELMORA_TEST_HTTP": servers.http,
                    "VELMORA_TEST_HTTPS": servers.https,
                    "VELMORA_TEST_HTTPS_UNKNOWN": servers.https_unknown,
                    "VELMORA_TEST_CA": windows_path(servers.trusted.ca),
                },
            )
            suite.road(servers, "Spiele & Tools/J\u00fcrgen 100%")
            suite.road(servers, "\u6e38\u620f/\u542f\u52a8\u5668 \u65b0")
            suite.road(servers, "Spiele & Tools/Fehlstart", failure="exits")
            suite.road(servers, "Spiele & Tools/H\u00e4nger", failure="hangs")
        finally:
            servers.stop()
            subprocess.run([WINESERVER, "-k"], env=suite.env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    print(f"Windows suite took {time.monotonic() - started:.0f} s")
    print(f"{suite.passed} passed, {suite.failed} failed")
    return 0 if suite.failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
