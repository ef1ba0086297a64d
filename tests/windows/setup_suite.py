"""The Windows setup program under Wine, in the prefix of wine_suite.py: built by
tools/windows/make-setup.sh around the real velmora.exe of the test build (and of the newer
build) with the stand-in WebView2 runtime (launcher_suite.py drives it), Authenticode-signed with
a test authority, installed, upgraded while the launcher runs, updated by the installed launcher
itself and uninstalled, all silently (/S) as an administrator's deployment would run it.

The setups built here differ from a release's only in the addresses: their updater.json points
at the loopback update server, and their WebView2 bootstrapper address at a loopback stand-in
(so no test ever reaches out to Microsoft's address).
"""

import calendar
import hashlib
import json
import pwd
import os
import re
import shutil
import subprocess
import threading
import time
import urllib.parse
from pathlib import Path

from codesign import CodeSigning
from start_checks import exit_code

ROOT = Path(__file__).resolve().parents[2]
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Velmora"
WEBVIEW2_CLIENT = r"Software\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
WEBVIEW2_MISSING = ("setup: Die Microsoft Edge WebView2 Runtime konnte nicht installiert werden. "
                    "Velmora ist installiert, braucht die Runtime aber zum Start. Bitte laden Sie "
                    "sie von https://developer.microsoft.com/microsoft-edge/webview2/ herunter und "
                    "installieren Sie sie.")
USER_RUNTIME = "HKCU\\" + WEBVIEW2_CLIENT
# The machine-wide registration of a 32-bit installer, as the 64-bit registry view shows it.
MACHINE_RUNTIME_32 = r"HKLM\SOFTWARE\WOW6432Node" + WEBVIEW2_CLIENT[len("Software"):]
WAITING = "setup: Velmora läuft noch; warte auf das Ende"
SETUP_AT_WORK = ("Velmora wird gerade installiert oder deinstalliert. Bitte starten Sie Velmora "
                 "erneut, wenn das Setup fertig ist.")
# Where the bootstrapper's stand-in records what it saw.
TEST_KEY = r"HKCU\Software\Velmora Tests"
# The runtime the stand-ins report and install: the WebView2 SDK's target (its
# CORE_WEBVIEW_TARGET_PRODUCT_VERSION), which setup wants at least.
STANDIN_RUNTIME = "131.0.2903.40"
OLDER_RUNTIME = "119.0.2151.97"
NEWER_RUNTIME = "140.0.3485.54"


def outdated_message(version: str, target: str) -> str:
    return (f"setup: Die Microsoft Edge WebView2 Runtime ist veraltet (Version {version}) und "
            "konnte nicht aktualisiert werden. Velmora ist installiert, braucht aber mindestens "
            f"Version {target}. Bitte laden Sie die Runtime von "
            "https://developer.microsoft.com/microsoft-edge/webview2/ herunter und installieren "
            "Sie sie.")


def digest(data: bytes) -> str:
    return hashlib.sha256(data).hexdigest()


def inner_programs(setup: Path, folder: Path) -> list[Path]:
    """Every Windows program and DLL a setup carries, unpacked by 7-Zip (which reads NSIS
    installers): the installed files, the uninstaller, the plugins in $PLUGINSDIR, and the
    plugins the uninstaller carries in turn."""
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    # 7-Zip reads no uninstaller from behind the setup's own signature: it reads the same file
    # without it.
    bare = folder / "setup.exe"
    if subprocess.run(["osslsigncode", "remove-signature", "-in", str(setup), "-out", str(bare)],
                      capture_output=True).returncode != 0:
        raise RuntimeError(f"{setup.name} carries no signature to remove")
    unpacked = folder / "setup"
    for archive, target in ((bare, unpacked),
                            (unpacked / "velmora-uninstall.exe", folder / "uninstaller")):
        result = subprocess.run(["7z", "x", "-y", f"-o{target}", str(archive)],
                                capture_output=True, text=True)
        if result.returncode != 0:
            raise RuntimeError(f"7z x {archive.name}: {result.stdout[-400:]}{result.stderr}")
    return [p for p in sorted(unpacked.rglob("*")) + sorted((folder / "uninstaller").rglob("*"))
            if p.is_file() and p.read_bytes()[:2] == b"MZ"]


class SetupTests:
    def __init__(self, suite, launcher):
        self.suite = suite
        self.launcher = launcher
        self.servers = suite.servers
        self.work = suite.work / "setup"
        self.work.mkdir(exist_ok=True)
        self.loader = suite.build / "tests/windows/webview2_standin/WebView2Loader.dll"
        self.signing = CodeSigning(self.work / "codesign")
        user = pwd.getpwuid(os.getuid()).pw_name
        self.profile = suite.prefix / "drive_c/users" / user
        self.local = self.profile / "AppData/Local"
        self.folder = self.local / "Programs/Velmora"
        self.windows_folder = rf"C:\users\{user}\AppData\Local\Programs\Velmora"
        # The same folder as wine_suite.Suite.start names one: below C:.
        self.folder_name = f"users/{user}/AppData/Local/Programs/Velmora"
        self.start_menu = self.profile / "AppData/Roaming/Microsoft/Windows/Start Menu/Programs"
        self.desktop = suite.home / "Desktop"
        self.config = self.work / "updater.json"
        self.config.write_text('{"manifest_url": "%s/road/manifest"}'
                               % self.servers.https_built_in, encoding="utf-8")
        self.programs = {}
        self.setups = {}
        cache = (suite.build / "CMakeCache.txt").read_text()
        self.sdk = re.search(r"^VELMORA_WEBVIEW2_SDK:[A-Z]+=(.*)$", cache, re.M).group(1)

    # Building ---------------------------------------------------------------------------------

    def build(self, version: str, launcher: Path):
        """The Authenticode-signed launcher of `version` and the signed setup that installs it."""
        program = self.work / f"velmora-{version}.exe"
        self.signing.sign(launcher, program, "Velmora")
        unsigned = self.work / f"unsigned-VelmoraSetup-{version}.exe"
        # The uninstaller and the plugins are signed with the test publisher's certificate, as
        # the recipe signs them with the publisher's (no time stamp: a test's signature).
        args = [str(ROOT / "tools/windows/make-setup.sh"), "--version", version,
                "--program", str(program), "--updater-config", str(self.config),
                "--webview2-sdk", self.sdk, "--certs", str(self.signing.cert),
                "--key", str(self.signing.key), "--output", str(unsigned),
                f"-DWEBVIEW2_BOOTSTRAPPER_URL={self.servers.http}/webview2/setup"]
        if self.loader:
            # Signed, as Microsoft's own loader is.
            loader = self.work / "WebView2Loader.dll"
            if not loader.exists():
                self.signing.sign(self.loader, loader, "WebView2 stand-in")
            args += ["--loader", str(loader)]
        result = subprocess.run(args, capture_output=True, text=True,
                                env={**os.environ, "VELMORA_TEST_SIGNING": "1"})
        if result.returncode != 0:
            raise RuntimeError("make-setup.sh: " + result.stdout + result.stderr)
        setup = self.work / f"VelmoraSetup-{version}.exe"
        self.signing.sign(unsigned, setup, "Velmora Setup")
        self.programs[version] = program
        self.setups[version] = setup

    # Running ----------------------------------------------------------------------------------

    def run_setup(self, version: str, *args, wait=True, env=None):
        command = [self.suite.wine_binary, str(self.setups[version]), "/S", *args]
        process = subprocess.Popen(command, env=env or self.suite.env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        if not wait:
            return process
        # The Wine server stays up for the next program: starting it afresh costs seconds.
        return process.wait(timeout=180)

    def start_launcher(self):
        """The installed launcher, against the stand-in runtime; with the number of web views
        that had connected before it. The Wine server of the setups before, started without a
        display, must have ended: its desktop would give the launcher no window."""
        self.suite.wait_for_wine(timeout=60)
        return self.launcher.start(self.folder_name)

    def registry(self, key: str) -> dict:
        """The values of a registry key as {name: text}; {} when the key is missing."""
        result = self.suite.wine(["reg", "query", key])
        values = {}
        for line in result.stdout.splitlines():
            match = re.match(r"^\s{4}(\S+)\s{4}(REG_\w+)\s{4}(.*)$", line)
            if match:
                values[match.group(1)] = match.group(3).strip()
        return values if result.returncode == 0 else {}

    def set_runtime(self, key=None, version=None):
        """Removes every WebView2 runtime registration of the test, then registers `version`
        under `key` when given: one registry file imported by one Wine process."""
        full = {"HKCU": "HKEY_CURRENT_USER", "HKLM": "HKEY_LOCAL_MACHINE"}
        long_name = lambda k: full[k[:4]] + k[4:]  # noqa: E731
        lines = ["REGEDIT4", ""]
        lines += [f"[-{long_name(k)}]" for k in (USER_RUNTIME, MACHINE_RUNTIME_32)]
        if key:
            lines += ["", f"[{long_name(key)}]", f'"pv"="{version}"']
        file = self.work / "runtime.reg"
        file.write_text("\r\n".join(lines) + "\r\n", encoding="ascii")
        self.suite.wine(["reg", "import", "Z:" + str(file).replace("/", "\\")])

    def log(self) -> str:
        return self.suite.read(self.folder / "velmora-update.log")

    def wait_until(self, condition, seconds):
        deadline = time.monotonic() + seconds
        while not condition():
            if time.monotonic() > deadline:
                return False
            time.sleep(0.1)
        return True

    def report(self, name, started, problems):
        self.suite.check(not problems, f"{name} ({time.monotonic() - started:.1f} s)",
                         "; ".join(problems) + ("\n--- log:\n" + self.log() if problems else ""))

    def installed_problems(self, version: str) -> list:
        """What is wrong with the install of `version`: files, shortcuts, uninstall entry."""
        problems = []
        exe = self.folder / "velmora.exe"
        if not exe.exists() or exe.read_bytes() != self.programs[version].read_bytes():
            problems.append(f"velmora.exe is not the signed build {version}")
        expected = {"velmora.exe", "updater.json", "velmora-uninstall.exe", "velmora-update.log"}
        if self.loader:
            expected.add("WebView2Loader.dll")
        present = {p.name for p in self.folder.iterdir()} if self.folder.exists() else set()
        if not expected <= present:
            problems.append(f"missing {sorted(expected - present)}")
        if not (self.start_menu / "Velmora.lnk").exists():
            problems.append("no Start-menu shortcut")
        if not (self.desktop / "Velmora.lnk").exists():
            problems.append("no desktop shortcut")
        values = self.registry(UNINSTALL_KEY)
        uninstaller = self.windows_folder + r"\velmora-uninstall.exe"
        size = sum(p.stat().st_size for p in self.folder.iterdir() if p.is_file())
        wanted = {
            "DisplayName": "Velmora", "DisplayVersion": version, "Publisher": "tessaline",
            "DisplayIcon": self.windows_folder + r"\velmora.exe,0",
            "InstallLocation": self.windows_folder,
            "UninstallString": f'"{uninstaller}"', "QuietUninstallString": f'"{uninstaller}" /S',
            "NoModify": "0x1", "NoRepair": "0x1",
        }
        for name, value in wanted.items():
            if values.get(name) != value:
                problems.append(f"uninstall entry {name} is {values.get(name)!r}, not {value!r}")
        estimated = int(values.get("EstimatedSize", "0"), 16)
        if not size // 1024 - 64 <= estimated <= size // 1024 + 64:
            problems.append(f"EstimatedSize {estimated} KB for {size} bytes")
        if f"setup: installed {version}" not in self.log():
            problems.append(f"no log line 'setup: installed {version}'")
        return problems

    # The tests --------------------------------------------------------------------------------

    def unsigned_inside(self, setup: Path, at: int = 0, foreign=()) -> list:
        """The programs and DLLs inside `setup` whose signature osslsigncode refuses (now or at
        the Unix time `at`), or why the setup's content is not what it should be. A file the
        same as one of `foreign` (signed by others) needs to be only that."""
        inner = inner_programs(setup, self.work / "unpacked")
        names = sorted(str(p.relative_to(self.work / "unpacked")) for p in inner)
        others = {f.read_bytes() for f in foreign}
        inner = [p for p in inner if p.read_bytes() not in others]
        problems = []
        # What Smart App Control meets on an uninstall: the uninstaller and its plugins.
        for wanted in ("setup/velmora-uninstall.exe", "setup/$PLUGINSDIR/System.dll",
                       "uninstaller/$PLUGINSDIR/System.dll", "setup/velmora.exe"):
            if wanted not in names:
                problems.append(f"{setup.name} holds no {wanted}: {names}")
        for file in inner:
            result = self.signing.verify(file, at)
            if result.returncode != 0 or "Signature verification: ok" not in result.stdout:
                problems.append(f"{setup.name}: {file.relative_to(self.work / 'unpacked')} does "
                                f"not verify: {result.stdout[-300:]}{result.stderr[-300:]}")
        return problems

    def signatures(self):
        """osslsigncode accepts the signed launcher and setup and every program and DLL inside
        the setup, and refuses a changed copy."""
        started = time.monotonic()
        problems = []
        for file in (self.programs["0.2.0"], self.setups["0.2.0"]):
            result = self.signing.verify(file)
            if result.returncode != 0 or "Signature verification: ok" not in result.stdout:
                problems.append(f"{file.name} does not verify: {result.stdout[-800:]}")
        problems += self.unsigned_inside(self.setups["0.2.0"])
        changed = self.work / "changed.exe"
        data = bytearray(self.programs["0.2.0"].read_bytes())
        data[len(data) // 2] ^= 0x01
        changed.write_bytes(bytes(data))
        if self.signing.verify(changed).returncode == 0:
            problems.append("a changed launcher still verifies")
        self.report("osslsigncode verify accepts the signed velmora.exe, setup and all inside it",
                    started, problems)

    def time_stamp(self):
        """The recipe's optional time stamp: osslsigncode signs with one from an RFC 3161 server
        (on loopback, answered by `openssl ts -reply` for a time-stamping authority the test
        makes); that signature still holds once the certificate has expired, where one without a
        time stamp fails."""
        started = time.monotonic()
        stamps = self.servers.time_stamps
        stamps.authority, stamps.requests = self.signing.time_stamp_reply, 0
        server = f"http://127.0.0.1:{urllib.parse.urlsplit(self.servers.http).port}/tsa"
        stamped = self.work / "velmora-stamped.exe"
        problems = []
        signed_at = time.time()
        try:
            self.signing.sign(self.suite.build / "velmora.exe", stamped, "Velmora", server)
        except RuntimeError as error:
            problems.append(str(error)[-800:])
        finally:
            stamps.authority = None
        if stamps.requests != 1:
            problems.append(f"{stamps.requests} requests to the time-stamping server instead of 1")
        if not problems:
            now = self.signing.verify(stamped)
            stamp = re.search(r"Timestamp time: (.+) GMT", now.stdout)
            if now.returncode != 0 or not stamp or \
                    "Timestamp Server Signature verification: ok" not in now.stdout:
                problems.append(f"the time-stamped file: {now.stdout[-800:]}{now.stderr[-400:]}")
            else:
                at = calendar.timegm(time.strptime(stamp.group(1), "%b %d %H:%M:%S %Y"))
                if not signed_at - 5 <= at <= time.time() + 5:
                    problems.append(f"time stamp {stamp.group(1)} is not the time of signing")
            # The test certificates last two days.
            expired = int(time.time()) + 4 * 86400
            if self.signing.verify(stamped, at=expired).returncode != 0:
                problems.append("the time-stamped signature does not outlast the certificate")
            plain = self.signing.verify(self.programs["0.2.0"], at=expired)
            if plain.returncode == 0 or "certificate has expired" not in plain.stdout + plain.stderr:
                problems.append("a signature without a time stamp outlasts the certificate")
        self.report("osslsigncode signs with a time stamp from an RFC 3161 server", started,
                    problems)

    def release_signing(self):
        """Signing for a release needs a time stamp: without TIMESTAMP_URL (and not told it is a
        test) sign.sh and make-setup.sh refuse and write nothing; with it (the loopback RFC 3161
        server), the launcher, the setup, its uninstaller and its plugins all carry one, so that
        each still verifies once the certificate has expired."""
        started = time.monotonic()
        stamps = self.servers.time_stamps
        port = urllib.parse.urlsplit(self.servers.http).port
        folder = self.work / "stamped"
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir()
        program, unsigned, setup = (folder / name for name in
                                    ("velmora.exe", "unsigned-setup.exe", "VelmoraSetup.exe"))
        keys = ["--certs", str(self.signing.cert), "--key", str(self.signing.key)]
        sign = str(ROOT / "tools/windows/sign.sh")
        steps = [
            ([sign, *keys, "--name", "Velmora", "--in", str(self.suite.build / "velmora.exe"),
              "--out", str(program)], program),
            ([str(ROOT / "tools/windows/make-setup.sh"), "--version", "0.2.0",
              "--program", str(program), "--updater-config", str(self.config),
              "--webview2-sdk", self.sdk, *keys, "--output", str(unsigned)], unsigned),
            ([sign, *keys, "--name", "Velmora Setup", "--in", str(unsigned), "--out", str(setup)],
             setup),
        ]
        bare = {k: v for k, v in os.environ.items()
                if k not in ("TIMESTAMP_URL", "VELMORA_TEST_SIGNING")}
        problems = []
        for command, output in steps[:2]:
            if command[0] != sign:
                shutil.copy(self.programs["0.2.0"], program)
            refused = subprocess.run(command, capture_output=True, text=True, env=bare)
            written = output.exists()
            if refused.returncode == 0 or written or "TIMESTAMP_URL" not in refused.stderr:
                problems.append(f"{Path(command[0]).name} without TIMESTAMP_URL: exit "
                                f"{refused.returncode}, file written: {written}, "
                                f"{refused.stderr[-300:]!r}")
        program.unlink(missing_ok=True)
        stamps.authority, stamps.requests = self.signing.time_stamp_reply, 0
        stamped = {**bare, "TIMESTAMP_URL": f"http://127.0.0.1:{port}/tsa"}
        try:
            for command, _ in steps:
                result = subprocess.run(command, capture_output=True, text=True, env=stamped)
                if result.returncode != 0:
                    problems.append(f"{Path(command[0]).name}: {result.stderr[-600:]}")
                    break
        finally:
            stamps.authority = None
        if not problems:
            # The test certificates last two days.
            expired = int(time.time()) + 4 * 86400
            if self.signing.verify(setup, at=expired).returncode != 0:
                problems.append("the setup's signature does not outlast the certificate")
            problems += self.unsigned_inside(setup, at=expired)
        self.report("release signing: refused without a time stamp; the launcher, setup, "
                    "uninstaller and plugins time-stamped", started, problems)

    def offline(self):
        """No runtime registered and its download fails: the German message, a complete install."""
        started = time.monotonic()
        self.set_runtime()
        boot = self.servers.bootstrapper
        boot.executable, boot.requests = b"", 0
        code = self.run_setup("0.2.0")
        problems = [] if code == 0 else [f"setup exited with {code}"]
        problems += self.installed_problems("0.2.0")
        if boot.requests != 1:
            problems.append(f"{boot.requests} requests for the bootstrapper instead of 1")
        if WEBVIEW2_MISSING not in self.log():
            problems.append("no German message about the missing runtime")
        self.report("setup /S, no WebView2 runtime and offline: installed, German message", started,
                    problems)

    def bootstrapper(self):
        """A downloaded bootstrapper runs only when its Authenticode signature holds and its
        signer is Microsoft Corporation: an unsigned one, and one signed by a publisher of
        another name, are refused (the stand-in would register a runtime had it run) with the
        German message; one signed as Microsoft Corporation runs silently, the very file that was
        checked (it cannot be moved aside while it runs), also over a runtime older than the
        SDK's target, and setup finds the runtime it registered."""
        started = time.monotonic()
        boot = self.servers.bootstrapper
        standin = self.suite.build / "tests/windows/webview2_bootstrapper_standin.exe"
        problems = []
        # (label, signer, why it is refused, runtime registered before)
        cases = (("unsigned", None, "its Authenticode signature does not verify", None),
                 ("signed by tessaline test publisher", "", "signed by tessaline test publisher",
                  None),
                 ("signed by Microsoft Corporation Ltd", "Microsoft Corporation Ltd",
                  "signed by Microsoft Corporation Ltd", None),
                 ("signed by Microsoft Corporation", "Microsoft Corporation", None, None),
                 ("signed by Microsoft Corporation, over an older runtime",
                  "Microsoft Corporation", None, OLDER_RUNTIME))
        for label, publisher, refusal, older in cases:
            data = standin.read_bytes()
            if publisher is not None:
                signed = self.work / "MicrosoftEdgeWebview2Setup.exe"
                self.signing.sign(standin, signed, "WebView2 stand-in", publisher=publisher)
                data = signed.read_bytes()
            self.set_runtime(MACHINE_RUNTIME_32 if older else None, older)
            self.suite.wine(["reg", "delete", TEST_KEY, "/f"])
            boot.executable, boot.requests = data, 0
            before = self.log()
            code = self.run_setup("0.2.0")
            added = self.log()[len(before):]
            if code != 0:
                problems.append(f"{label}: setup exited with {code}")
            if boot.requests != 1:
                problems.append(f"{label}: {boot.requests} bootstrapper requests instead of 1")
            registered = self.registry(USER_RUNTIME).get("pv")
            moved = self.registry(TEST_KEY).get("bootstrapper_moved")
            if refusal is None:
                if registered != STANDIN_RUNTIME or \
                        f"setup: WebView2 runtime {STANDIN_RUNTIME} installed" not in added:
                    problems.append(f"{label}: the runtime was not installed ({registered})")
                if WEBVIEW2_MISSING in added or "veraltet" in added:
                    problems.append(f"{label}: a message about the runtime although it installed")
                if moved != "0x0":
                    problems.append(f"{label}: the bootstrapper could be moved aside while it "
                                    f"ran ({moved})")
            else:
                if registered or moved is not None:
                    problems.append(f"{label}: the bootstrapper ran")
                if f"bootstrapper refused: {refusal}" not in added or WEBVIEW2_MISSING not in added:
                    problems.append(f"{label}: not refused with the German message: {added!r}")
        problems += self.installed_problems("0.2.0")
        self.report("setup /S runs a downloaded WebView2 bootstrapper only when Microsoft signed it",
                    started, problems)

    def launcher_during_setup(self):
        """A launcher started while a silent setup holds the install folder's lock (here while
        setup downloads the bootstrapper) does not run beside it: it opens no web view, leaves
        with the German message and exit code 1, and setup then finishes."""
        started = time.monotonic()
        boot = self.servers.bootstrapper
        self.set_runtime()
        boot.executable, boot.requests = b"", 0
        boot.asked.clear()
        boot.gate = threading.Event()
        problems = []
        # The setup's Wine server needs the display too: the launcher's box is shown on it. The
        # server of the setups before, started without one, must have ended first.
        self.suite.wait_for_wine(timeout=60)
        setup = self.run_setup("0.2.0", wait=False, env=self.launcher.env())
        try:
            if not boot.asked.wait(120):
                problems.append("setup never asked for the bootstrapper")
            else:
                launcher, already = self.launcher.start(self.folder_name)
                text = self.launcher.probe_box(timeout_ms=30000)
                code = exit_code(launcher)
                if self.launcher.channel.count() != already:
                    problems.append("the launcher opened its web view beside setup")
                if text is None or SETUP_AT_WORK not in text:
                    problems.append(f"message box {text!r}")
                if code != 1:
                    problems.append(f"the launcher exited with {code}")
                if setup.poll() is not None:
                    problems.append("setup ended while it was held")
        finally:
            boot.gate.set()
            boot.gate = None
        code = setup.wait(timeout=180)
        self.suite.wait_for_wine(timeout=120)
        if code != 0:
            problems.append(f"setup exited with {code}")
        if "running without updates" in self.log():
            problems.append("the launcher ran without updates")
        problems += self.installed_problems("0.2.0")
        self.report("a launcher started during setup /S leaves with a message", started, problems)

    def registered(self):
        """A runtime registered machine-wide (32-bit view) or per user at the SDK's target or
        newer: no download is attempted. One older than the target is updated: the download is
        attempted, and offline setup says in German that the runtime is outdated. A registration
        of "0.0.0.0" is no runtime."""
        started = time.monotonic()
        boot = self.servers.bootstrapper
        problems = []
        target = self.webview2_target()
        if target != STANDIN_RUNTIME:
            problems.append(f"the SDK's target {target} is not the stand-ins' {STANDIN_RUNTIME}")
        for key, version, downloads, message in (
                (MACHINE_RUNTIME_32, NEWER_RUNTIME, 0, None),
                (USER_RUNTIME, STANDIN_RUNTIME, 0, None),
                (MACHINE_RUNTIME_32, OLDER_RUNTIME, 1, outdated_message(OLDER_RUNTIME, target)),
                (USER_RUNTIME, "131.0.2903.9", 1, outdated_message("131.0.2903.9", target)),
                (MACHINE_RUNTIME_32, "0.0.0.0", 1, WEBVIEW2_MISSING)):
            self.set_runtime(key, version)
            boot.executable, boot.requests = b"", 0
            before = self.log()
            code = self.run_setup("0.2.0")
            added = self.log()[len(before):]
            if code != 0:
                problems.append(f"{key} {version}: setup exited with {code}")
            if boot.requests != downloads:
                problems.append(f"{key} {version}: {boot.requests} bootstrapper requests")
            shown = [m for m in (WEBVIEW2_MISSING, outdated_message(version, target)) if m in added]
            if shown != ([message] if message else []):
                problems.append(f"{key} {version}: log {added!r}")
        self.set_runtime(USER_RUNTIME, STANDIN_RUNTIME)
        problems += self.installed_problems("0.2.0")
        self.report("setup /S updates a WebView2 runtime only when it is older than the SDK's "
                    "target", started, problems)

    def webview2_target(self) -> str:
        header = Path(self.sdk) / "include/WebView2EnvironmentOptions.h"
        return re.search(r'CORE_WEBVIEW_TARGET_PRODUCT_VERSION L"([0-9.]+)"',
                         header.read_text()).group(1)

    def upgrade_while_running(self):
        """Setup 0.3.0 over a running 0.2.0: it waits for the launcher to end, never touching its
        executable meanwhile (a second start still reaches the running launcher), then installs
        0.3.0 once the user has closed the launcher, and keeps the user's files."""
        started = time.monotonic()
        road = self.servers.road
        road.version, road.release = "0.2.0", {}  # up to date: the launcher only runs
        user_files = {
            "velmora-skipped-versions.txt": b"0.2.5\n",
            "updater.json": ('{"manifest_url": "%s/road/manifest", "enabled": true}'
                             % self.servers.https_built_in).encode(),
        }
        for name, data in user_files.items():
            (self.folder / name).write_bytes(data)
        old_exe = (self.folder / "velmora.exe").read_bytes()
        log_before = self.log()
        problems = []
        launcher, already = self.start_launcher()
        page, connection = self.launcher.connect(already)
        if page is None:
            launcher.kill()
            self.report("setup 0.3.0 /S while 0.2.0 runs", started, ["the launcher did not start"])
            return
        boot = page.invoke("get_boot_state")
        state = json.loads(boot["value"]) if boot and boot.get("ok") else {}
        if state.get("version") != "0.2.0":
            problems.append(f"the installed launcher answered {boot}")
        setup = self.run_setup("0.3.0", wait=False)
        if not self.wait_until(lambda: WAITING in self.log(), 60):
            problems.append("setup did not wait for the running launcher")
        if (self.folder / "velmora.exe").read_bytes() != old_exe:
            problems.append("setup replaced the running executable")
        # The launcher still runs: a second start brings it to the front and exits.
        mark = len(connection.records)
        second = self.launcher.start(self.folder_name)[0].wait(timeout=60)
        if connection.wait(lambda r: r.get("ev") == "focus", 30, start=mark) is None:
            problems.append("the second start did not reach the running launcher")
        if setup.poll() is not None:
            problems.append("setup ended while the launcher ran")
        # The user closes the launcher; setup goes on.
        page.window_op("close")
        try:
            first = launcher.wait(timeout=60)
        except subprocess.TimeoutExpired:
            launcher.kill()
            first = None
        code = setup.wait(timeout=180)
        self.suite.wait_for_wine(timeout=120)
        if (first, second, code) != (0, 0, 0):
            problems.append(f"exit codes: launcher {first}, second start {second}, setup {code}")
        problems += self.launcher.balance(connection)
        problems += self.installed_problems("0.3.0")
        for name, data in user_files.items():
            if (self.folder / name).read_bytes() != data:
                problems.append(f"{name} was not kept")
        if not self.log().startswith(log_before):
            problems.append("the update log lost lines")
        self.report("setup 0.3.0 /S while 0.2.0 runs: waits, installs, keeps the user's files",
                    started, problems)

    def update_road(self):
        """From the folder setup installed, the launcher updates itself to a newer signed,
        Authenticode-signed build from the loopback server, as the page asks; the new one starts,
        confirms through its own web view and writes its version to setup's uninstall entry."""
        started = time.monotonic()
        code = self.run_setup("0.2.0")  # back to 0.2.0 over the upgrade before
        problems = [] if code == 0 else [f"setup 0.2.0 exited with {code}"]
        (self.folder / "velmora-skipped-versions.txt").unlink(missing_ok=True)
        new = self.programs["0.3.0"]
        road = self.servers.road
        road.version, road.executable = "0.3.0", new.read_bytes()
        road.release = self.suite.sign(new, "0.3.0", self.work)
        wall_started = time.time()
        self.suite.wait_for_wine(timeout=60)  # as start_launcher
        problems += self.launcher.update_through_page(self.folder_name, self.folder,
                                                      road.executable)
        exe = self.folder / "velmora.exe"
        if not exe.exists() or exe.read_bytes() != new.read_bytes():
            problems.append("velmora.exe is not the signed 0.3.0 build")
        elif self.signing.verify(exe).returncode != 0:
            problems.append("the installed update's Authenticode signature does not verify")
        line = re.search(r"^\[(\d+)\] install: installed 0\.3\.0$", self.log(), re.M)
        if not line or int(line.group(1)) < wall_started - 5:
            problems.append("no log line 'install: installed 0.3.0' from this run")
        # "Installed apps" names the version that now runs there, no longer setup's.
        shown = self.registry(UNINSTALL_KEY).get("DisplayVersion")
        if shown != "0.3.0":
            problems.append(f"the uninstall entry shows version {shown}, not 0.3.0")
        self.report("update road from the installed folder to a signed, Authenticode-signed 0.3.0",
                    started, problems)

    def uninstall(self):
        """The uninstaller setup wrote carries the publisher's signature; uninstall /S removes
        what setup and the launcher wrote, the shortcuts and the entry; a file of the user's and
        the web view's data stay."""
        started = time.monotonic()
        (self.folder / "meine-notizen.txt").write_text("bleibt\n", encoding="utf-8")
        # Leftovers of an interrupted update, as the launcher names them.
        for name in ("velmora_update.exe", "velmora_update.exe.part-1a2b", "velmora.exe.old",
                     "velmora_apply_update.bat", "velmora-installing.txt", "velmora-installing.pid",
                     "velmora-started",
                     "notes_hidden.txt", "velmora-skipped-versions.txt"):
            (self.folder / name).write_bytes(b"x")
        web_data = self.local / "Velmora/WebView2/Local State"
        web_data.parent.mkdir(parents=True, exist_ok=True)
        web_data.write_text("{}", encoding="utf-8")
        # What setup wrote is what Smart App Control checks before it lets the uninstall run.
        signed = self.signing.verify(self.folder / "velmora-uninstall.exe").returncode == 0
        code = self.suite.wine([self.windows_folder + r"\velmora-uninstall.exe", "/S"]).returncode
        self.suite.wait_for_wine(timeout=120)
        problems = [] if code == 0 else [f"uninstall exited with {code}"]
        if not signed:
            problems.append("the installed velmora-uninstall.exe does not verify")
        left = sorted(p.name for p in self.folder.iterdir()) if self.folder.exists() else []
        if left != ["meine-notizen.txt"]:
            problems.append(f"left in the install folder: {left}")
        if (self.start_menu / "Velmora.lnk").exists() or (self.desktop / "Velmora.lnk").exists():
            problems.append("a shortcut is left")
        if self.registry(UNINSTALL_KEY):
            problems.append("the uninstall entry is left")
        if not web_data.exists():
            problems.append("the web view's data was removed without being asked")
        self.report("uninstall /S leaves nothing of setup's or the launcher's", started, problems)

    def shipped(self, dist: Path):
        """The setup `make windows` builds around what users get installs the stripped release
        velmora.exe, Microsoft's WebView2Loader.dll and the publisher's updater.json. It asks
        Microsoft's address for the bootstrapper when no runtime is registered, so it runs here
        only with one registered."""
        started = time.monotonic()
        setups = sorted(dist.glob("VelmoraSetup-*.exe"))
        problems = []
        self.set_runtime(USER_RUNTIME, STANDIN_RUNTIME)
        if len(setups) != 1:
            problems.append(f"setups in {dist}: {[p.name for p in setups]}")
        elif self.registry(USER_RUNTIME).get("pv") != STANDIN_RUNTIME:
            problems.append("no runtime registered; the shipped setup was not run")
        else:
            version = setups[0].stem[len("VelmoraSetup-"):]
            boot = self.servers.bootstrapper
            boot.requests = 0
            self.setups["shipped"] = setups[0]
            code = self.run_setup("shipped")
            if code != 0:
                problems.append(f"setup exited with {code}")
            for name, source in (("velmora.exe", dist / "velmora.exe"),
                                 ("WebView2Loader.dll", dist / "WebView2Loader.dll"),
                                 ("updater.json", dist / "updater.json")):
                installed = self.folder / name
                if not installed.exists() or installed.read_bytes() != source.read_bytes():
                    problems.append(f"{name} is not the shipped file")
            if self.registry(UNINSTALL_KEY).get("DisplayVersion") != version:
                problems.append(f"the uninstall entry does not name version {version}")
            if f"setup: installed {version}" not in self.log():
                problems.append(f"no log line 'setup: installed {version}'")
            self.suite.wine([self.windows_folder + r"\velmora-uninstall.exe", "/S"])
            self.suite.wait_for_wine(timeout=120)
            left = sorted(p.name for p in self.folder.iterdir()) if self.folder.exists() else []
            if left != ["meine-notizen.txt"]:
                problems.append(f"left after uninstall: {left}")
        self.report("the shipped setup installs the release velmora.exe and WebView2Loader.dll",
                    started, problems)

    def run_all(self, next_build: Path):
        started = time.monotonic()
        self.build("0.2.0", self.suite.build / "velmora.exe")
        self.build("0.3.0", next_build / "velmora.exe")
        print(f"Setups built and signed in {time.monotonic() - started:.1f} s")
        self.signatures()
        self.time_stamp()
        self.release_signing()
        self.offline()
        self.bootstrapper()
        self.launcher_during_setup()
        self.registered()
        self.upgrade_while_running()
        self.update_road()
        self.uninstall()
        dist = self.suite.build / "dist"
        if list(dist.glob("VelmoraSetup-*.exe")):
            self.shipped(dist)
        else:
            print("  (no setup in dist/: make windows builds one only with the publisher's keys)")
