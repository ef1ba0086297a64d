"""The whole road of a published update against a real web server: nginx on loopback with TLS from
the test build's authority, its files laid out and its server block taken from the README's
"Publishing an update", the manifest written by velmora-release from a signature made by the real
minisign. The launcher under test is built with the test key; the newer build it installs too."""

import hashlib
import os
import re
import shutil
import socket
import subprocess
import tempfile
import unittest
from pathlib import Path

from harness import TRUST_DIR, Launcher, VirtualDisplay, card_button, sign_release, wait_for

EXE = os.environ["VELMORA_EXE"]
NEWER_EXE = os.environ["VELMORA_NEWER_EXE"]
NEWER_VERSION = os.environ.get("VELMORA_NEWER_VERSION", "0.3.0")
RELEASE_TOOL = os.environ["VELMORA_RELEASE"]
SHOTS = Path(os.environ.get("VELMORA_SCREENSHOTS", "build/screenshots")) / "nginx"
README = Path(__file__).resolve().parents[2] / "README.md"
NGINX = shutil.which("nginx") or "/usr/sbin/nginx"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def readme_server_block():
    """The nginx server block of the README's publishing recipe."""
    text = README.read_text()
    section = text[text.index("## Publishing an update"):]
    block = re.search(r"```nginx\n(.*?)```", section, re.S)
    assert block, "the README's publishing recipe has an nginx block"
    return "\n".join(line[3:] if line.startswith("   ") else line
                     for line in block.group(1).splitlines())


class Nginx:
    """nginx serving `root` on 127.0.0.1 with the README's server block."""

    def __init__(self, root, workdir):
        self.port = free_port()
        self.workdir = Path(workdir)
        block = readme_server_block()
        for old, new in (("listen 443 ssl;", f"listen 127.0.0.1:{self.port} ssl;"),
                         ("/etc/ssl/velmora/fullchain.pem", str(TRUST_DIR / "server.pem")),
                         ("/etc/ssl/velmora/privkey.pem", str(TRUST_DIR / "server.key")),
                         ("/srv/velmora", str(root))):
            assert old in block, old
            block = block.replace(old, new)
        temp = self.workdir / "temp"
        temp.mkdir()
        conf = self.workdir / "nginx.conf"
        conf.write_text(
            f"daemon off;\nworker_processes 1;\npid {self.workdir}/nginx.pid;\n"
            f"error_log {self.workdir}/error.log;\nevents {{}}\nhttp {{\n"
            f"access_log {self.workdir}/access.log;\n"
            + "".join(f"{kind}_temp_path {temp}/{kind};\n"
                      for kind in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
            + block + "\n}\n")
        self.proc = subprocess.Popen([NGINX, "-p", str(self.workdir), "-c", str(conf),
                                      "-e", str(self.workdir / "error.log")],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.url = f"https://127.0.0.1:{self.port}"
        wait_for(self.answers, timeout=10, what="nginx")

    def answers(self):
        if self.proc.poll() is not None:
            raise AssertionError("nginx ended: " + (self.workdir / "error.log").read_text())
        r = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--cacert",
                            str(TRUST_DIR / "ca.pem"), self.url + "/"],
                           capture_output=True, text=True)
        return r.stdout == "404"  # the README's block answers nothing else there

    def requests(self):
        log = self.workdir / "access.log"
        return re.findall(r'"GET (\S+) ', log.read_text()) if log.exists() else []

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)


class NginxRoadTest(unittest.TestCase):
    def setUp(self):
        self.work = Path(tempfile.mkdtemp(prefix="velmora-nginx-"))
        self.newer = Path(NEWER_EXE).read_bytes()
        self.display = VirtualDisplay().__enter__()
        self.server = None
        self.launcher = None

    def tearDown(self):
        if self.launcher:
            self.launcher.close()
        if self.server:
            self.server.close()
        self.display.__exit__(None, None, None)
        shutil.rmtree(self.work, ignore_errors=True)

    def publish(self, served):
        """Signs and describes the genuine newer build, lays the files out as the README says with
        `served` as the executable, and starts nginx over them."""
        root = self.work / "srv"
        version_dir = root / "version" / NEWER_VERSION
        version_dir.mkdir(parents=True)
        (root / "update" / "load").mkdir(parents=True)
        release = self.work / "velmora"
        release.write_bytes(self.newer)
        (self.work / "velmora.minisig").write_text(
            sign_release(release, NEWER_VERSION, self.work))
        (version_dir / "velmora").write_bytes(served)
        # The server's worker runs as an unprivileged user: it must be able to read the tree.
        for path in [self.work, *self.work.rglob("*")]:
            path.chmod(0o755 if path.is_dir() else 0o644)
        self.server = Nginx(root, self.work)
        subprocess.run([RELEASE_TOOL, "--exe", str(release), "--version", NEWER_VERSION,
                        "--date", "2026-12-14", "--note", "Schnellerer Start",
                        "--download-url", f"{self.server.url}/version/{NEWER_VERSION}/velmora",
                        "--minisig", str(self.work / "velmora.minisig"),
                        "--public-key", str(TRUST_DIR / "minisign.pub"),
                        "--output", str(root / "update" / "load" / "lastversion")],
                       check=True, capture_output=True)

    def start(self):
        self.launcher = Launcher(self.display, EXE, {"updater.json": {
            "manifest_url": self.server.url + "/update/load/lastversion"}}).start()
        win = self.launcher.window()
        geo = wait_for(lambda: (g := win.geometry()) and g["WIDTH"] == 960 and g,
                       what="the update stage")
        return win, geo

    def wait_button(self, geo, name):
        def find():
            return card_button(self.display.screenshot(SHOTS / f"{name}.png"), geo)
        x, y, w, h = wait_for(find, timeout=30, interval=0.3, what=f"the button of {name}")
        return x + w // 2, y + h // 2

    def test_a_signed_release_installs_and_restarts_as_the_new_version(self):
        self.publish(self.newer)
        win, geo = self.start()
        self.display.click(*self.wait_button(geo, "notes"))  # "Installieren & Neustart"
        self.assertEqual(self.launcher.wait_exit(20), 0)

        wait_for(lambda: f"up to date remote={NEWER_VERSION}" in self.launcher.log_messages(),
                 timeout=30, what="the new version's check against nginx")
        self.assertEqual(hashlib.sha256(self.launcher.exe.read_bytes()).hexdigest(),
                         hashlib.sha256(self.newer).hexdigest())
        self.assertFalse((self.launcher.dir / "velmora_update").exists())
        self.assertNotIn("unsigned build", self.launcher.log_messages())
        self.assertIn(f"/version/{NEWER_VERSION}/velmora", self.server.requests())

    def test_one_flipped_byte_ends_on_the_error_stage_with_nothing_installed(self):
        tampered = bytearray(self.newer)
        tampered[len(tampered) // 2] ^= 0x01
        self.publish(bytes(tampered))
        installed = Path(EXE).read_bytes()
        win, geo = self.start()
        button = self.wait_button(geo, "error")
        wait_for(lambda: f"/version/{NEWER_VERSION}/velmora" in self.server.requests(),
                 what="the download")
        self.assertEqual(self.launcher.exe.read_bytes(), installed)
        self.assertFalse((self.launcher.dir / "velmora_update").exists())
        self.assertFalse((self.launcher.dir / "velmora_apply_update.sh").exists())
        # The white button is "Weiter ohne Update": it leads to the launcher, not to an install.
        self.display.click(*button)
        wait_for(lambda: (g := win.geometry()) and g["WIDTH"] == 1520, what="the main stage")
        self.assertIsNone(self.launcher.proc.poll())
        self.assertEqual(self.launcher.exe.read_bytes(), installed)


if __name__ == "__main__":
    unittest.main()
