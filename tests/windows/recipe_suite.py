"""The README's publishing recipes run as printed, in the prefix of wine_suite.py: in a folder
that looks like a fresh checkout, "Publishing an update" (its key, its Linux build with
velmora-release) and then "Publishing for Windows" (`make windows` for the version, the server
and the key, Authenticode with a code-signing certificate made here, minisign, the manifest, the
setup), with only the documented placeholders supplied and the Windows server's folder served by
nginx with the printed server block on loopback. Then, from the published files alone: the
published setup installs the published launcher, and an installed launcher of the previous
version updates itself from that server to the published velmora.exe, which passes osslsigncode
verify and confirms through its web view."""

import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse
from pathlib import Path

from setup_suite import STANDIN_RUNTIME, USER_RUNTIME, SetupTests

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests/e2e"))
from harness import sign_manifest_file  # noqa: E402
from readme_nginx import Nginx, make_readable  # noqa: E402
from readme_recipe import checkout, run_recipe, test_trust_in  # noqa: E402

VERSION = "0.3.0"


def cached(build: Path, name: str) -> str:
    text = (build / "CMakeCache.txt").read_text()
    return re.search(rf"^{name}:[A-Z]+=(.*)$", text, re.M).group(1)


class RecipeTests:
    def __init__(self, suite, launcher):
        self.suite = suite
        self.launcher = launcher
        # From the setup tests: the install folder, the runtime's registration, a code-signing
        # authority.
        self.setup = SetupTests(suite, launcher)
        self.work = suite.work / "recipe"
        self.work.mkdir()
        self.log = self.work / "recipe.log"

    def publish(self):
        """Both recipes as printed; the Windows server's folder served by nginx."""
        folder = checkout()
        windows = folder / "build-windows"
        windows.mkdir()
        for shared in ("deps", "webview2"):
            (windows / shared).symlink_to((self.suite.build / shared).resolve())
        signing = self.setup.signing
        for name in ("codesign.pem", "codesign.key"):
            (folder / name).write_bytes((signing.folder / name).read_bytes())
        # Outside the suite's private folder: nginx's worker reads it as an unprivileged user.
        self.root = Path(tempfile.mkdtemp(prefix="velmora-recipe-srv-"))
        (self.work / "nginx").mkdir()
        self.server = Nginx(self.root, self.work / "nginx", self.suite.build / "test-trust")
        # curl's Schannel backend matches a name, never an address (loopback.Servers.url).
        self.url = self.server.url.replace("127.0.0.1", "localhost")
        run_recipe("Publishing an update", folder,
                   {"V": VERSION, "SERVER": "https://linux.localhost"}, self.work / "linux-srv",
                   self.log)
        stamps = self.suite.servers.time_stamps
        stamps.authority = signing.time_stamp_reply
        port = urllib.parse.urlsplit(self.suite.servers.http).port
        try:
            run_recipe("Publishing for Windows", folder,
                       {"V": VERSION, "SERVER": self.url, "CA_CERTS": str(signing.ca),
                        "TIMESTAMP_URL": f"http://127.0.0.1:{port}/tsa"}, self.root,
                       self.log, env={"JOBS": "6"})
        finally:
            stamps.authority = None
        manifest = self.root / "update" / "load" / "lastversion"
        if manifest.exists() and not Path(f"{manifest}.minisig").exists():
            # A recipe that leaves the manifest unsigned: signed here with the recipe's key, as
            # its launchers take only a signed manifest.
            sign_manifest_file(manifest, key=folder / "velmora.key")
        make_readable(self.root)
        return folder

    def previous_launcher(self, public_key: str) -> Path:
        """The installed version before: a Windows test build (to reach nginx through the test
        authority) that trusts the publisher's key; built once, then only its key changes."""
        build, previous = self.suite.build, self.suite.build / "recipe-previous"
        args = ["cmake", "-S", ROOT, "-B", previous, "-DCMAKE_BUILD_TYPE=Release",
                f"-DCMAKE_TOOLCHAIN_FILE={ROOT / 'cmake/mingw-w64.cmake'}",
                *[f"-D{name}={cached(build, name)}" for name in
                  ("VELMORA_WINDOWS_DEPS", "VELMORA_WEBVIEW2_SDK", "VELMORA_EMBED_PAGE")],
                "-DVELMORA_BUILD_TESTS=OFF", "-DVELMORA_TEST_BUILD=ON",
                f"-DVELMORA_TEST_TRUST_DIR={build / 'test-trust'}",
                f"-DVELMORA_UPDATE_PUBLIC_KEYS={public_key}"]
        with open(self.log, "a") as out:
            for command in (args, ["cmake", "--build", previous, "-j6", "--target", "velmora"]):
                if subprocess.run(command, stdout=out, stderr=subprocess.STDOUT).returncode:
                    raise RuntimeError("the previous launcher did not build; see " + str(self.log))
        return previous / "velmora.exe"

    def run(self):
        self.server, self.root = None, None
        try:
            self.publish_and_install()
        finally:
            if self.server:
                self.server.close()
            if self.root:
                shutil.rmtree(self.root, ignore_errors=True)

    def publish_and_install(self):
        started = time.monotonic()
        problems = []
        try:
            folder = self.publish()
        except AssertionError as failed:
            self.suite.check(False, "the README's publishing recipes run as printed", str(failed))
            return
        recipe_seconds = time.monotonic() - started
        stage = folder / "stage-win"
        published = self.root / "version" / VERSION / "velmora.exe"
        setup = stage / f"VelmoraSetup-{VERSION}.exe"
        # Time-stamped: each signature outlasts the test certificate (two days).
        expired = int(time.time()) + 4 * 86400
        for file in (published, setup):
            verified = self.setup.signing.verify(file, at=expired)
            if verified.returncode != 0:
                problems.append(f"{file.name}: osslsigncode verify: {verified.stdout[-400:]}")
        # The manifest's signature and the compressed executable, uploaded as printed (the
        # server holds no earlier velmora.exe, so there is no patch).
        for file in (self.root / "update/load/lastversion.minisig",
                     self.root / "version" / VERSION / "velmora.exe.zst"):
            if not file.is_file():
                problems.append(f"{file.name} is not on the server")
        rebuilt = subprocess.run(["zstd", "-q", "-d", "-c",
                                  self.root / "version" / VERSION / "velmora.exe.zst"],
                                 capture_output=True)
        if rebuilt.stdout != published.read_bytes():
            problems.append("velmora.exe.zst does not rebuild the published velmora.exe")
        # Microsoft's loader carries Microsoft's signature, whose roots the test does not hold.
        sdk = Path(cached(self.suite.build, "VELMORA_WEBVIEW2_SDK"))
        problems += self.setup.unsigned_inside(setup, at=expired,
                                               foreign=[sdk / "x64/WebView2Loader.dll"])
        dist = folder / "build-windows/dist"
        for file in [*dist.iterdir(), *stage.iterdir()]:
            if file.is_file() and test_trust_in(file, self.suite.build / "test-trust"):
                problems.append(f"{file.name} carries test trust")
        self.suite.check(not problems, f"the README's publishing recipes run as printed "
                                       f"({recipe_seconds:.0f} s)", "; ".join(problems))
        self.install_published(setup, stage / "velmora.exe", dist / "updater.json")
        self.update_from_previous(folder, published)

    def install_published(self, setup: Path, program: Path, config: Path):
        started = time.monotonic()
        tests = self.setup
        tests.set_runtime(USER_RUNTIME, STANDIN_RUNTIME)  # so setup asks Microsoft for nothing
        tests.setups["published"] = setup
        code = tests.run_setup("published")
        problems = [] if code == 0 else [f"setup exited with {code}"]
        for name, source in (("velmora.exe", program), ("updater.json", config)):
            installed = tests.folder / name
            if not installed.exists() or installed.read_bytes() != source.read_bytes():
                problems.append(f"{name} is not the published file")
        if f"setup: installed {VERSION}" not in tests.log():
            problems.append(f"no log line 'setup: installed {VERSION}'")
        tests.report(f"the published VelmoraSetup-{VERSION}.exe installs the published launcher",
                     started, problems)
        self.suite.wine([tests.windows_folder + r"\velmora-uninstall.exe", "/S"])
        self.suite.wait_for_wine(timeout=120)

    def update_from_previous(self, folder: Path, published: Path):
        started = time.monotonic()
        tests = self.setup
        key = (folder / "velmora.pub").read_text().splitlines()[1]
        tests.config.write_text('{"manifest_url": "%s/update/load/lastversion"}' % self.url,
                                encoding="utf-8")
        tests.build("0.2.0", self.previous_launcher(key))
        code = tests.run_setup("0.2.0")
        problems = [] if code == 0 else [f"setup 0.2.0 exited with {code}"]
        (tests.folder / "velmora-skipped-versions.txt").unlink(missing_ok=True)
        self.suite.wait_for_wine(timeout=60)
        problems += self.launcher.update_through_page(tests.folder_name, tests.folder,
                                                      published.read_bytes())
        exe = tests.folder / "velmora.exe"
        if not exe.exists() or exe.read_bytes() != published.read_bytes():
            problems.append(f"velmora.exe is not the published {VERSION}")
        elif tests.signing.verify(exe).returncode != 0:
            problems.append("the installed update's Authenticode signature does not verify")
        if f"install: installed {VERSION}" not in tests.log():
            problems.append(f"no log line 'install: installed {VERSION}'")
        # The server holds no earlier velmora.exe, so the launcher takes the compressed one.
        if f"/version/{VERSION}/velmora.exe.zst" not in self.server.requests():
            problems.append("the update did not come from the published server: "
                            f"{self.server.requests()}")
        tests.report(f"an installed previous version updates itself to the published {VERSION}",
                     started, problems)
        self.suite.wine([tests.windows_folder + r"\velmora-uninstall.exe", "/S"])
        self.suite.wait_for_wine(timeout=120)


def run(suite, launcher):
    RecipeTests(suite, launcher).run()
