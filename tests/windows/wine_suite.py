#!/usr/bin/env python3
"""Runs the Windows build's tests under Wine, in a fresh Wine prefix inside the build folder: the
core's unit tests, the network client against loopback servers and with the user's proxy
settings and certificate store (proxy_suite.py), the whole install road with
the test launcher (tests/windows/road_launcher.cpp) and a newer build of it signed with the test
build's key (BUILD_DIR/test-trust, made by cmake/TestTrust.cmake), installs cut off in their
confirmation wait, the setup program around the real velmora.exe with the stand-in WebView2
runtime (tests/windows/setup_suite.py), and the real velmora.exe without a runtime and against
the stand-in (launcher_suite.py), and the launcher's own checks before its window
(start_checks.py).

Usage: wine_suite.py BUILD_DIR NEXT_BUILD_DIR
  BUILD_DIR       the Windows build (build-windows/)
  NEXT_BUILD_DIR  the same sources built as a newer version (its velmora.exe and
                  tests/windows/road_launcher.exe)
"""

import hashlib
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))

import launcher_suite  # noqa: E402
import proxy_suite  # noqa: E402
import start_checks  # noqa: E402
import steered_suite  # noqa: E402
from loopback import Servers  # noqa: E402
from setup_suite import SetupTests  # noqa: E402
from shipped_trust import check_dist  # noqa: E402
import recipe_suite  # noqa: E402

WINE = "/usr/lib/wine/wine64" if Path("/usr/lib/wine/wine64").exists() else "wine"
WINESERVER = "/usr/lib/wine/wineserver" if Path("/usr/lib/wine/wineserver").exists() else "wineserver"
MINISIGN = shutil.which("minisign") or "minisign"
OLD_VERSION = "0.2.0"
NEW_VERSION = "0.3.0"


def windows_path(path: Path) -> str:
    """The path as a Windows program under Wine sees it (the Z: drive maps the root)."""
    return "Z:" + str(path).replace("/", "\\")


class Suite:
    def __init__(self, build: Path, next_build: Path, servers: Servers, work: Path):
        self.build = build
        self.next_build = next_build
        self.trust = build / "test-trust"
        self.servers = servers
        self.work = work
        self.prefix = build / "wine-prefix"
        # Wine links the profile's Desktop and the other shell folders into the home folder and
        # would put menu entries there: a home of the prefix's own keeps the machine's clean.
        self.home = build / "wine-home"
        self.wine_binary = WINE
        self.passed = 0
        self.failed = 0
        self.env = dict(os.environ)
        self.env.update(
            {
                "WINEPREFIX": str(self.prefix),
                "WINEDEBUG": "-all",
                # No Mono or Gecko installer prompts; nothing here needs them.
                "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d",
                "WINEARCH": "win64",
                "HOME": str(self.home),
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
        shutil.rmtree(self.home, ignore_errors=True)
        (self.home / "Desktop").mkdir(parents=True)
        started = time.monotonic()
        result = subprocess.run([WINE, "wineboot", "-i"], env=self.env, capture_output=True,
                                text=True, timeout=300)
        self.wait_for_wine()
        print(f"Wine prefix created in {time.monotonic() - started:.1f} s")
        if result.returncode != 0:
            raise RuntimeError("wineboot failed: " + result.stderr[-2000:])
        # Debian's Wine reports Windows 7 unless told otherwise; the launcher needs Windows 10.
        self.wine(["reg", "add", r"HKCU\Software\Wine", "/v", "Version", "/d", "win10", "/f"])
        self.wait_for_wine()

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

    def version_blocks(self):
        """What Windows shows of each velmora.exe's version (the version API under Wine): the
        numbers and texts of the version it was configured with."""
        started = time.monotonic()
        problems = []
        for exe in (self.build, self.next_build, self.build / "release"):
            cache = (exe / "CMakeCache.txt").read_text()
            version = re.search(r"^VELMORA_VERSION:[A-Z]+=(.*)$", cache, re.M).group(1)
            numbers = re.match(r"[0-9.]*", version).group(0).split(".")
            fixed = ".".join((numbers + ["0"] * 4)[:4])
            expected = (f"file {fixed}\nproduct {fixed}\nFileVersion {version}\n"
                        f"ProductVersion {version}\n")
            result = self.wine([str(self.build / "tests/windows/version_probe.exe"),
                                windows_path(exe / "velmora.exe")])
            if result.returncode != 0 or result.stdout.replace("\r\n", "\n") != expected:
                problems.append(f"{exe / 'velmora.exe'}: {result.stdout!r} (exit "
                                f"{result.returncode}), not {expected!r}")
        self.check(not problems, "the version block of velmora.exe names its configured version "
                   f"({time.monotonic() - started:.1f} s)", "; ".join(problems))

    # The install road -------------------------------------------------------------------------

    def sign(self, exe: Path, version: str, work: Path) -> dict:
        """The manifest's release fields for `exe`, signed with the test build's key by the real
        minisign as a publisher signs a release."""
        signature = work / f"velmora-{version}.exe.minisig"
        subprocess.run([MINISIGN, "-S", "-s", str(self.trust / "minisign.key"), "-m", str(exe),
                        "-x", str(signature), "-t", f"velmora version:{version} file:velmora.exe"],
                       check=True, capture_output=True)
        release = exe.read_bytes()
        return {"signature": signature.read_text(), "sha256": hashlib.sha256(release).hexdigest(),
                "size": len(release)}

    def install_folder(self, folder_name: str, exe: bytes) -> Path:
        folder = self.prefix / "drive_c" / folder_name
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir(parents=True)
        (folder / "velmora.exe").write_bytes(exe)
        (folder / "updater.json").write_text(
            '{"manifest_url": "%s/road/manifest"}' % self.servers.https_built_in, encoding="utf-8")
        return folder

    @staticmethod
    def windows_folder(folder_name: str) -> str:
        return "C:\\" + folder_name.replace("/", "\\")

    def start(self, folder_name: str, env: dict):
        exe = self.windows_folder(folder_name) + "\\velmora.exe"
        return subprocess.Popen([WINE, exe], env=env, cwd=self.prefix / "drive_c",
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    @staticmethod
    def read(path: Path) -> str:
        return path.read_text(encoding="utf-8", errors="replace") if path.exists() else ""

    def outcome_problems(self, folder: Path, report: list, expected_report: list, exe: bytes,
                         skipped: bool) -> list:
        """What is wrong after an install road: the test launcher's report, the executable in
        place, and the files left beside it (the skipped list when the version was rolled back;
        nothing of the installer's)."""
        problems = []
        if report != expected_report:
            problems.append(f"report {report} instead of {expected_report}")
        installed = (folder / "velmora.exe").read_bytes() if (folder / "velmora.exe").exists() else b""
        if installed != exe:
            problems.append("velmora.exe is not the expected build")
        expected_files = ["updater.json", "velmora-instance.lock", "velmora-instance.pid",
                          "velmora-instance.front",
                          "velmora-road-report.txt", "velmora-update.log", "velmora.exe"]
        if skipped:
            expected_files += ["velmora-skipped-versions.txt", "velmora-install-tries.txt"]
            listed = self.read(folder / "velmora-skipped-versions.txt")
            if listed != NEW_VERSION + "\n":
                problems.append(f"skipped versions hold {listed!r}")
        left = sorted(p.name for p in folder.iterdir())
        if left != sorted(expected_files):
            problems.append(f"files left: {left}")
        return problems

    def road_folder(self, folder_name: str, signed_version: str) -> tuple[Path, bytes, bytes]:
        """An install folder holding the old road launcher, and the road server offering the
        new build, its signature naming `signed_version`. Returns the folder and both builds."""
        old_exe = (self.build / "tests/windows/road_launcher.exe").read_bytes()
        new_path = self.next_build / "tests/windows/road_launcher.exe"
        new_exe = new_path.read_bytes()
        folder = self.install_folder(folder_name, old_exe)
        road = self.servers.road
        road.version, road.executable = NEW_VERSION, new_exe
        road.release = self.sign(new_path, signed_version, self.work)
        return folder, old_exe, new_exe

    UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Velmora"

    def uninstall_entry(self, location: str):
        """Setup's entry in "Installed apps", naming `location`, at version 0.2.0."""
        for name, value in (("InstallLocation", location), ("DisplayVersion", OLD_VERSION)):
            self.wine(["reg", "add", self.UNINSTALL_KEY, "/v", name, "/d", value, "/f"])

    def uninstall_entry_version(self):
        """The entry's DisplayVersion, read back; the entry is then removed."""
        found = re.search(r"DisplayVersion\s+REG_SZ\s+(\S+)",
                          self.wine(["reg", "query", self.UNINSTALL_KEY, "/v", "DisplayVersion"])
                          .stdout)
        self.wine(["reg", "delete", self.UNINSTALL_KEY, "/f"])
        return found.group(1) if found else None

    def road(self, folder_name: str, failure: str = "", entry: str = "", entry_version=""):
        """failure: "" (the new build confirms), "exits" (it exits with 1 at start), "hangs"
        (it runs on without confirming and must be ended) or "foreign" (its signature names
        another version, so it is never installed). entry: the install location named by setup's
        uninstall entry during the road; entry_version: its DisplayVersion afterwards."""
        label = f"install road in {self.windows_folder(folder_name)}" + (
            f" (new build {failure})" if failure else "")
        started = time.monotonic()
        wall_started = time.time()
        folder, old_exe, new_exe = self.road_folder(
            folder_name, "0.3.1" if failure == "foreign" else NEW_VERSION)

        if entry:
            (self.prefix / "drive_c" / "Spiele & Tools").mkdir(exist_ok=True)
            self.uninstall_entry(entry)
        env = dict(self.env)
        if failure == "exits":
            env["ROAD_FAIL_VERSION"] = NEW_VERSION
        if failure == "hangs":
            env["ROAD_HANG_VERSION"] = NEW_VERSION
            # Held up twice before: this third try is the last.
            (folder / "velmora-install-tries.txt").write_bytes(
                f"{NEW_VERSION} held\r\n{NEW_VERSION} held\r\n".encode())
        code = self.start(folder_name, env).wait(timeout=120)
        ended = self.wait_for_wine(timeout=120)

        report = self.read(folder / "velmora-road-report.txt").splitlines()
        log = self.read(folder / "velmora-update.log")
        problems = []
        if code != 0:
            problems.append(f"the old build exited with {code}")
        if not ended:
            problems.append("Wine processes still ran after 120 s")
        rolled_back = failure in ("exits", "hangs")
        installs = not failure
        expected_report = {
            "": [OLD_VERSION, NEW_VERSION],
            # Ended by itself once: offered again, installed again, ended again, skipped.
            "exits": [OLD_VERSION, OLD_VERSION, OLD_VERSION],
            "hangs": [OLD_VERSION, OLD_VERSION],
            "foreign": [OLD_VERSION, 'update-error "Signatur gehört zu einer anderen Version"'],
        }[failure]
        problems += self.outcome_problems(folder, report, expected_report,
                                          new_exe if installs else old_exe, rolled_back)
        why = {
            "exits": ["new version exited without confirming a good start; offered again at a "
                      "later start",
                      "new version exited without confirming a good start; not offered again"],
            "hangs": ["no confirmation of a good start within 30 s; not offered again"],
        }
        outcomes = []
        if installs:
            outcomes.append(f"install: installed {NEW_VERSION}")
        if rolled_back:
            outcomes += [f"install: rolled back {NEW_VERSION}: {w}" for w in why[failure]]
            # The previous build starts again and its check does not offer that version again.
            outcomes.append(f"version {NEW_VERSION} was rolled back before; not offered again")
        for outcome in outcomes:
            line = re.search(r"^\[(\d+)\] " + re.escape(outcome) + "$", log, re.M)
            if not line:
                problems.append(f"no log line {outcome!r}")
            elif not wall_started - 5 <= int(line.group(1)) <= time.time() + 5:
                problems.append(f"the time stamp of {outcome!r} is not the time it ran")
        if not outcomes and "install:" in log:
            problems.append("an installer ran")
        if "\r" in log:
            problems.append("the log holds carriage returns")
        if "unsigned build" in log:
            problems.append("the test launcher has no release key built in")
        if entry:
            shown = self.uninstall_entry_version()
            if shown != entry_version:
                problems.append(f"the uninstall entry naming {entry} shows {shown}, not "
                                f"{entry_version}")
        self.check(not problems, f"{label} ({time.monotonic() - started:.1f} s)",
                   "; ".join(problems) + ("\n--- log:\n" + log if problems else ""))

    def interrupted(self, folder_name: str, cut: str):
        """The installer cut off. The new build runs from its own name until it confirms, so
        every cut leaves the old build at the public name, which the next start keeps and then
        installs anew. cut: "before the swap" (the batch is killed while it waits for the old
        build to end); in the new build's confirmation wait (the new build holds back until the
        test lets it go) "installer" (the batch alone is killed, then the new build confirms
        from its own name and ends), "power" (every process of the prefix ends at once, as in a
        power cut) or "power, new fails" (the same, and the new build exits at the next install
        without confirming: tried once more, then not offered again); "update file gone" (while
        the batch waits for the old build to end, the new file is deleted, as a virus scanner
        takes it away: nothing is started but the old build, which installs anew); "earlier
        installer" and "earlier installer, new fails" (what an installer of an earlier version,
        which swapped first, leaves when cut off in its confirmation wait: the new build in
        place, the old one kept beside it; the next start is the new build, which confirms under
        a watching batch, or exits and is rolled back)."""
        label = f"install cut off ({cut}) in {self.windows_folder(folder_name)}"
        started = time.monotonic()
        folder, old_exe, new_exe = self.road_folder(folder_name, NEW_VERSION)
        report_file = folder / "velmora-road-report.txt"
        go = folder / "velmora-road-go"
        problems = []
        earlier = cut.startswith("earlier installer")
        fails = cut.endswith("new fails")
        early = cut in ("before the swap", "update file gone")
        signal = ""
        if earlier:
            (folder / "velmora.exe.old").write_bytes(old_exe)
            (folder / "velmora.exe").write_bytes(new_exe)
            (folder / "velmora-installing.txt").write_bytes(f"{NEW_VERSION}\r\n".encode())
        else:
            held, waits = ((OLD_VERSION, "ROAD_LINGER_VERSION") if early
                           else (NEW_VERSION, "ROAD_HOLD_VERSION"))
            signal = f"{held} installs" if early else f"{held} holds"
            self.start(folder_name, dict(self.env, **{waits: held}))
            deadline = time.monotonic() + 90
            while signal not in self.read(report_file) and time.monotonic() < deadline:
                time.sleep(0.1)
            # The batch at work: before the swap, or in the confirmation wait with the new build
            # running from its own name and nothing kept, the old build still in place.
            expected = {"velmora.exe.old": False, "velmora_update.exe": True,
                        "velmora-installing.txt": True, "velmora-installing.pid": True,
                        "velmora_apply_update.bat": True}
            at_work = {name: (folder / name).exists() for name in expected}
            if at_work != expected:
                problems.append(f"the installer is not where it should be cut off: {at_work}")
            if cut == "update file gone":
                (folder / "velmora_update.exe").unlink()
            elif cut in ("installer", "before the swap"):
                killed = self.wine(["taskkill", "/F", "/IM", "cmd.exe"], timeout=60)
                if killed.returncode != 0:
                    problems.append(f"taskkill: {killed.stdout.strip()} {killed.stderr.strip()}")
            else:
                subprocess.run([WINESERVER, "-k"], env=self.env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
                self.wait_for_wine(timeout=60)
            if (folder / "velmora.exe").read_bytes() != old_exe:
                problems.append("velmora.exe is not the old build when the installer was cut off")
            go.write_bytes(b"")
        if cut != "update file gone":
            self.wait_for_wine(timeout=120)
            if (folder / "velmora.exe").read_bytes() != (new_exe if earlier else old_exe):
                problems.append("velmora.exe is not the build in place after the cut")
            go.unlink(missing_ok=True)
            env = dict(self.env)
            if fails:
                env["ROAD_FAIL_VERSION"] = NEW_VERSION
            code = self.start(folder_name, env).wait(timeout=120)
            if code != (1 if earlier and fails else 0):
                problems.append(f"the start after the cut exited with {code}")
        if not self.wait_for_wine(timeout=120):
            problems.append("Wine processes still ran after 120 s")
        go.unlink(missing_ok=True)

        report = self.read(report_file).splitlines()
        if earlier:
            # The new build confirms, or it ends and the old one, put back, installs it once more
            # (it ends again) and then no longer offers it.
            expected_report = [OLD_VERSION, OLD_VERSION] if fails else [NEW_VERSION]
        else:
            expected_report = [OLD_VERSION, signal]
            if cut == "installer":  # the held build confirms from its own name and ends
                expected_report.append(NEW_VERSION)
            if cut == "update file gone":  # started again by the batch, it lingers once more
                expected_report += [OLD_VERSION, signal, NEW_VERSION]
            else:  # the old build once more, which installs the new one again
                expected_report += ([OLD_VERSION, OLD_VERSION, OLD_VERSION] if fails
                                    else [OLD_VERSION, NEW_VERSION])
        problems += self.outcome_problems(folder, report, expected_report,
                                          old_exe if fails else new_exe, fails)
        log = self.read(folder / "velmora-update.log")
        exited = (f"install: rolled back {NEW_VERSION}: new version exited without confirming a "
                  "good start; ")
        kept = f"install: {NEW_VERSION} cut off; kept {OLD_VERSION}"
        confirming = (f"install: {NEW_VERSION} cut off before its start was confirmed; "
                      "confirming now")
        outcomes = {
            "installer": [kept, f"install: installed {NEW_VERSION}"],
            "power": [kept, f"install: installed {NEW_VERSION}"],
            "power, new fails": [kept, exited + "offered again at a later start",
                                 exited + "not offered again",
                                 f"version {NEW_VERSION} was rolled back before; not offered again"],
            "before the swap": [kept, f"install: installed {NEW_VERSION}"],
            "update file gone": [
                f"install: {NEW_VERSION} not installed: the update file was gone before the swap",
                f"install: installed {NEW_VERSION}"],
            "earlier installer": [confirming, f"install: installed {NEW_VERSION}"],
            "earlier installer, new fails": [
                confirming, exited + "offered again at a later start",
                exited + "not offered again",
                f"version {NEW_VERSION} was rolled back before; not offered again"],
        }[cut]
        lines = [re.sub(r"^\[\d+\] ", "", line) for line in log.splitlines()]
        for outcome in outcomes:
            if lines.count(outcome) != 1:
                problems.append(f"{lines.count(outcome)} log lines {outcome!r}")
        self.check(not problems, f"{label} ({time.monotonic() - started:.1f} s)",
                   "; ".join(problems) + ("\n--- log:\n" + log if problems else ""))

    def killed_at_random(self, folder_name: str, rounds: int = 3):
        """A new build that cannot run any of the launcher's code (a program that returns at
        once), its batch killed at a random instant of the install (while it waits for the old
        build to end, or for the new one's launched marker): the old build is at the public name
        every time, and the next start finishes what the batch left."""
        failing = self.build / "tests/windows/hold_file.exe"
        for round_number in range(1, rounds + 1):
            name = f"{folder_name} {round_number}"
            started = time.monotonic()
            folder, old_exe, _ = self.road_folder(name, NEW_VERSION)
            road = self.servers.road
            road.executable = failing.read_bytes()
            road.release = self.sign(failing, NEW_VERSION, self.work)
            instant = random.uniform(0, 4)
            label = (f"install of a build that exits at once, its installer killed after "
                     f"{instant:.1f} s, in {self.windows_folder(name)}")
            problems = []
            self.start(name, dict(self.env))
            deadline = time.monotonic() + 90
            while (not (folder / "velmora_apply_update.bat").exists()
                   and time.monotonic() < deadline):
                time.sleep(0.05)
            time.sleep(instant)
            self.wine(["taskkill", "/F", "/IM", "cmd.exe"], timeout=60)
            if not self.wait_for_wine(timeout=120):
                problems.append("Wine processes still ran after 120 s")
            if (folder / "velmora.exe").read_bytes() != old_exe:
                problems.append("velmora.exe is not the old build after the kill")
            # The next start, with nothing more on offer: a build that never runs our code is
            # only given up on after the batch's launch wait, which this probe need not sit out.
            road.version = OLD_VERSION
            self.start(name, dict(self.env)).wait(timeout=120)
            if not self.wait_for_wine(timeout=120):
                problems.append("Wine processes still ran after the next start")
            if (folder / "velmora.exe").read_bytes() != old_exe:
                problems.append("velmora.exe is not the old build after the next start")
            left = [n for n in ("velmora-installing.txt", "velmora-installing.pid",
                                "velmora_apply_update.bat", "velmora.exe.old")
                    if (folder / n).exists()]
            if left:
                problems.append(f"left after the next start: {left}")
            log = self.read(folder / "velmora-update.log")
            if f"install: installed {NEW_VERSION}" in log:
                problems.append("the build that exits at once was taken as installed")
            self.check(not problems, f"{label} ({time.monotonic() - started:.1f} s)",
                       "; ".join(problems) + ("\n--- log:\n" + log if problems else ""))

    def hold(self, file: Path, windows_file: str, seconds: float, name: str):
        """Starts tests/windows/hold_file.exe on `file` and returns once it holds it."""
        ready = self.work / f"held-{name}"
        ready.unlink(missing_ok=True)
        holder = subprocess.Popen(
            [WINE, str(self.build / "tests/windows/hold_file.exe"), windows_file,
             str(int(seconds * 1000)), windows_path(ready)],
            env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while not ready.exists() and time.monotonic() < deadline and holder.poll() is None:
            time.sleep(0.02)
        return holder

    def held(self, folder_name: str):
        """A virus scanner holds the fresh file without sharing: while the download gives it its
        public name, and again for 3 s as the batch moves it over the executable. Both wait,
        logging each wait, and the new version is installed."""
        label = f"update file held by a scanner in {self.windows_folder(folder_name)}"
        started = time.monotonic()
        folder, old_exe, new_exe = self.road_folder(folder_name, NEW_VERSION)
        update_file = folder / "velmora_update.exe"
        windows_update_file = self.windows_folder(folder_name) + "\\velmora_update.exe"
        report_file = folder / "velmora-road-report.txt"
        # The first hold starts before the launcher and lasts while it checks and downloads.
        holders = [self.hold(update_file, windows_update_file, 6, "download")]
        self.start(folder_name, dict(self.env, ROAD_LINGER_VERSION=OLD_VERSION))
        signal = f"{OLD_VERSION} installs"
        deadline = time.monotonic() + 90
        while signal not in self.read(report_file) and time.monotonic() < deadline:
            time.sleep(0.1)
        holders.append(self.hold(update_file, windows_update_file, 3, "swap"))
        (folder / "velmora-road-go").write_bytes(b"")
        problems = []
        if not self.wait_for_wine(timeout=120):
            problems.append("Wine processes still ran after 120 s")
        for holder in holders:
            holder.wait(timeout=30)
        (folder / "velmora-road-go").unlink(missing_ok=True)
        report = self.read(report_file).splitlines()
        problems += self.outcome_problems(folder, report, [OLD_VERSION, signal, NEW_VERSION],
                                          new_exe, False)
        log = self.read(folder / "velmora-update.log")
        lines = [re.sub(r"^\[\d+\] ", "", line) for line in log.splitlines()]
        for wait in ("download: velmora_update.exe held by another program (",
                     "install: the executable or the new file is held by another program; "
                     "trying again in 1 s"):
            if not any(line.startswith(wait) for line in lines):
                problems.append(f"no log line {wait!r}")
        if lines.count(f"install: installed {NEW_VERSION}") != 1:
            problems.append("not installed once")
        self.check(not problems, f"{label} ({time.monotonic() - started:.1f} s)",
                   "; ".join(problems) + ("\n--- log:\n" + log if problems else ""))

    def second_start(self, folder_name: str):
        """A second start in the folder of a running launcher brings that one to the front and
        exits 0 without doing anything else."""
        label = f"second start in {self.windows_folder(folder_name)}"
        started = time.monotonic()
        new_exe = (self.next_build / "tests/windows/road_launcher.exe").read_bytes()
        folder = self.install_folder(folder_name, new_exe)
        self.servers.road.version = NEW_VERSION  # up to date: nothing to install
        self.servers.road.release = {}
        first = self.start(folder_name, dict(self.env, ROAD_WAIT_FOR_FRONT="1"))
        problems = []
        report_file = folder / "velmora-road-report.txt"
        deadline = time.monotonic() + 60
        while self.read(report_file).split() != [NEW_VERSION] and time.monotonic() < deadline:
            time.sleep(0.1)
        second_code = self.start(folder_name, dict(self.env)).wait(timeout=60)
        first_code = first.wait(timeout=90)
        self.wait_for_wine(timeout=60)
        report = self.read(report_file).splitlines()
        if second_code != 0:
            problems.append(f"the second start exited with {second_code}")
        if first_code != 0:
            problems.append(f"the running launcher exited with {first_code}")
        if report != [NEW_VERSION, "front"]:
            problems.append(f"report {report} instead of {[NEW_VERSION, 'front']}")
        log = self.read(folder / "velmora-update.log")
        if log.count("check_now") != 1:
            problems.append("the second start ran the check too")
        self.check(not problems, f"{label} ({time.monotonic() - started:.1f} s)",
                   "; ".join(problems) + ("\n--- log:\n" + log if problems else ""))


def main() -> int:
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    build, next_build = Path(sys.argv[1]).resolve(), Path(sys.argv[2]).resolve()
    started = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="velmora-wine-") as tmp:
        servers = Servers(Path(tmp), build / "test-trust")
        suite = Suite(build, next_build, servers, Path(tmp))
        try:
            suite.make_prefix()
            check_dist(suite)
            suite.version_blocks()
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
            proxy_suite.run(suite, build)
            # Setup's entry in "Installed apps" takes the new version only when it names the
            # launcher's folder, however spelled.
            suite.road("Spiele & Tools/J\u00fcrgen 100%",
                       entry="C:\\SPIELE & TOOLS\\J\u00fcrgen 100%", entry_version=NEW_VERSION)
            suite.road("\u6e38\u620f/\u542f\u52a8\u5668 \u65b0", entry="C:\\Spiele & Tools",
                       entry_version=OLD_VERSION)
            suite.road("Spiele & Tools/Fehlstart", failure="exits")
            suite.road("Spiele & Tools/H\u00e4nger", failure="hangs")
            suite.road("Spiele & Tools/Fremd", failure="foreign")
            steered_suite.run(suite)
            for cut in ("before the swap", "installer", "power", "power, new fails",
                        "update file gone", "earlier installer",
                        "earlier installer, new fails"):
                suite.interrupted(f"Spiele & Tools/Abbruch {cut}", cut)
            suite.killed_at_random("Spiele & Tools/Abbruch zuf\u00e4llig")
            suite.held("Spiele & Tools/Virenscanner")
            suite.second_start("Spiele & Tools/Zweimal")
            with launcher_suite.on_private_display(suite) as launcher:
                SetupTests(suite, launcher).run_all(next_build)
                launcher_suite.run(launcher, next_build)
                start_checks.run(launcher)
                recipe_suite.run(suite, launcher)
        finally:
            servers.stop()
            subprocess.run([WINESERVER, "-k"], env=suite.env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    print(f"Windows suite took {time.monotonic() - started:.0f} s")
    print(f"{suite.passed} passed, {suite.failed} failed")
    return 0 if suite.failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
