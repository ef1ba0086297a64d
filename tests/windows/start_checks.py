"""The real velmora.exe's own checks before it opens its window, under Wine against the stand-in
WebView2 runtime (launcher_suite.LauncherSuite starts it and reads its message box): a web view
profile folder that cannot be created, a Windows older than the launcher needs (Wine told to
report one for velmora.exe alone), and an import table that an older Windows could not load
before the launcher's own check runs. Run by wine_suite.py."""

import os
import pwd
import re
import subprocess
import time
from pathlib import Path

# Windows 10 version 1607 and later: the launcher asks for these at run time, so that an older
# system still loads velmora.exe and sees its message. Every entry point the build imports must
# exist on Windows 7 SP1; these are the ones a Win32 + WebView2 host is tempted to import that do
# not (the DPI family of Windows 8.1 and 10, and a few kernel calls of Windows 8).
NEWER_ENTRY_POINTS = {
    "GetDpiForWindow", "GetDpiForSystem", "GetDpiForMonitor", "GetSystemMetricsForDpi",
    "AdjustWindowRectExForDpi", "SystemParametersInfoForDpi", "EnableNonClientDpiScaling",
    "SetThreadDpiAwarenessContext", "GetThreadDpiAwarenessContext",
    "GetWindowDpiAwarenessContext", "GetAwarenessFromDpiAwarenessContext",
    "AreDpiAwarenessContextsEqual", "SetProcessDpiAwarenessContext", "SetProcessDpiAwareness",
    "GetProcessDpiAwareness", "GetScaleFactorForMonitor", "GetDpiForShellUIComponent",
    "GetSystemTimePreciseAsFileTime", "CreateFile2", "GetOverlappedResultEx",
    "SetThreadDescription", "GetThreadDescription", "WaitOnAddress", "WakeByAddressSingle",
    "WakeByAddressAll", "VirtualAlloc2", "MapViewOfFile3", "GetCurrentThreadStackLimits",
}
# DLLs that Windows 7 does not have (shcore.dll came with 8.1; the API sets are loader names).
NEWER_DLLS = re.compile(r"^(shcore\.dll|api-ms-win-.*|ext-ms-win-.*)$", re.I)
TOO_OLD = "Velmora benötigt Windows 10 (Version 1607) oder neuer"
WINE_APP_KEY = r"HKCU\Software\Wine\AppDefaults\velmora.exe"


def exit_code(process, timeout=60):
    """The process's exit code; None when it had not ended after `timeout` seconds (it is then
    killed)."""
    try:
        return process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        return None


def imports(exe: Path) -> list:
    """(dll, entry point) for each name the executable imports, read by mingw's objdump."""
    result = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", str(exe)], capture_output=True,
                            text=True, check=True)
    table = result.stdout.split("The Import Tables", 1)[-1].split("\nThe ", 1)[0]
    found, dll = [], None
    for line in table.splitlines():
        named = re.match(r"^\s*DLL Name: (\S+)", line)
        if named:
            dll = named.group(1)
            continue
        entry = re.match(r"^\s+[0-9a-f]+\s+\d+\s+(\S+)$", line)
        if entry and dll:
            found.append((dll, entry.group(1)))
    return found


class StartChecks:
    def __init__(self, launcher):
        self.launcher = launcher
        self.suite = launcher.suite
        self.exe = (self.suite.build / "velmora.exe").read_bytes()

    def refused_start(self, name: str, expected: list, log_line: str) -> list:
        """velmora.exe against the stand-in in the folder `name` shows a message box holding
        every text of `expected`, exits 1 once it is dismissed, opens no web view and logs
        `log_line`. What went wrong, as a list."""
        folder = self.launcher.folder(name, self.exe, self.launcher.standin, "0.2.0")
        process, already = self.launcher.start(name)
        try:
            text = self.launcher.probe_box()
        except subprocess.TimeoutExpired:  # the probe met a launcher that runs and is busy
            text = None
        code = exit_code(process)
        self.suite.wait_for_wine(timeout=60)
        problems = []
        if text is None:
            problems.append("no message box")
        else:
            problems += [f"the box lacks {part!r}: {text!r}" for part in expected if part not in text]
            if "WebView2 Runtime neu" in text or "Bitte installieren Sie die Runtime" in text:
                problems.append(f"the box asks to install the runtime: {text!r}")
        if code != 1:
            problems.append(f"exit code {code}")
        if self.launcher.channel.count() != already:
            problems.append("a web view was opened")
        log = self.suite.read(folder / "velmora-update.log")
        if not re.search(r"^\[\d+\] " + re.escape(log_line), log, re.M):
            problems.append(f"no log line {log_line!r}: {log!r}")
        return problems

    def profile_folder(self):
        """%LOCALAPPDATA%\\Velmora\\WebView2 cannot be created (a file stands where a folder
        must go): the German message names the folder and the system's reason, not the
        runtime's installation."""
        user = pwd.getpwuid(os.getuid()).pw_name
        local = self.suite.prefix / "drive_c/users" / user / "AppData/Local"
        velmora = local / "Velmora"
        # Each blocker's place, and the system's words for why the folder cannot be made there
        # (ERROR_ALREADY_EXISTS: the file takes the name of the folder or of the one above it).
        cases = (("Velmora", "(os error 183)"), ("Velmora/WebView2", "(os error 183)"))
        for blocker, reason in cases:
            started = time.monotonic()
            saved = velmora.with_name("Velmora.kept")
            if velmora.exists():
                velmora.rename(saved)
            try:
                (local / blocker).parent.mkdir(parents=True, exist_ok=True)
                (local / blocker).write_text("kein Ordner\n", encoding="utf-8")
                problems = self.refused_start(
                    f"Velmora/Profil {blocker.replace('/', ' ')}",
                    ["AppData\\Local\\Velmora\\WebView2", reason, "nicht angelegt werden"],
                    "web view: profile folder ")
            finally:
                (local / blocker).unlink(missing_ok=True)
                if (local / "Velmora").is_dir():
                    (local / "Velmora").rmdir()
                if saved.exists():
                    saved.rename(velmora)
            self.suite.check(not problems, f"profile folder blocked at {blocker}: its own message "
                             f"({time.monotonic() - started:.1f} s)", "; ".join(problems))

    def old_windows(self):
        """Wine reporting Windows 7 or 8.1 to velmora.exe: the German message naming Windows 10
        1607, exit 1, no window; Windows 10 as reported by default starts (the other tests)."""
        for version, shown in (("win7", "6.1"), ("win81", "6.3")):
            started = time.monotonic()
            self.suite.wine(["reg", "add", WINE_APP_KEY, "/v", "Version", "/d", version, "/f"])
            self.suite.wait_for_wine(timeout=60)
            try:
                problems = self.refused_start(f"Velmora/Windows {version}", [TOO_OLD, shown],
                                              "start: Windows ")
            finally:
                self.suite.wine(["reg", "delete", WINE_APP_KEY, "/f"])
                self.suite.wait_for_wine(timeout=60)
            self.suite.check(not problems, f"Windows reported as {version}: its own message "
                             f"({time.monotonic() - started:.1f} s)", "; ".join(problems))

    def import_table(self):
        """The test build's and the shipped velmora.exe import nothing that Windows 7 lacks, so
        the loader never stops an older system before the launcher's own message."""
        problems = []
        for exe in (self.suite.build / "velmora.exe", self.suite.build / "dist/velmora.exe"):
            if not exe.exists():
                continue
            newer = [f"{dll}!{name}" for dll, name in imports(exe)
                     if name in NEWER_ENTRY_POINTS or NEWER_DLLS.match(dll)]
            if newer:
                problems.append(f"{exe.relative_to(self.suite.build)} imports {newer}")
        self.suite.check(not problems, "velmora.exe imports nothing newer than Windows 7",
                         "; ".join(problems))


def run(launcher):
    checks = StartChecks(launcher)
    checks.import_table()
    checks.profile_folder()
    checks.old_windows()


if __name__ == "__main__":
    # Only these tests, in a fresh prefix: start_checks.py BUILD_DIR
    import sys
    import tempfile

    import launcher_suite
    import wine_suite
    from loopback import Servers

    build = Path(sys.argv[1]).resolve()
    with tempfile.TemporaryDirectory(prefix="velmora-wine-") as tmp:
        servers = Servers(Path(tmp), build / "test-trust")
        suite = wine_suite.Suite(build, build, servers, Path(tmp))
        try:
            suite.make_prefix()
            with launcher_suite.on_private_display(suite) as tests:
                run(tests)
        finally:
            servers.stop()
            subprocess.run([wine_suite.WINESERVER, "-k"], env=suite.env)
    print(f"{suite.passed} passed, {suite.failed} failed")
    sys.exit(0 if suite.failed == 0 else 1)
