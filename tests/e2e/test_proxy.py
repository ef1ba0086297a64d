"""The launcher behind a proxy: Debian's squid on loopback in front of nginx serving a signed
release as the README's publishing recipe does. The proxy is named the usual way, in the
environment; the launcher's check and download must pass through it (squid's access log shows
their CONNECTs), with a login in the proxy's address (Basic) or by NTLM, and the update must
install. A proxy that wants a login the launcher cannot give ends the download with a German
message naming the proxy, and no_proxy naming the server goes around it."""

import hashlib
import json
import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

from harness import (TRUST_DIR, Launcher, VirtualDisplay, card_button, sign_manifest_file,
                     sign_release, wait_for, wait_for_installed, wait_for_log)
from readme_nginx import Nginx, make_readable
from squid import Squid

EXE = os.environ["VELMORA_EXE"]
NEWER_EXE = os.environ["VELMORA_NEWER_EXE"]
NEWER_VERSION = os.environ.get("VELMORA_NEWER_VERSION", "0.3.0")
RELEASE_TOOL = os.environ["VELMORA_RELEASE"]
PROBE = os.environ["VELMORA_DOWNLOAD_PROBE"]
SHOTS = Path(os.environ.get("VELMORA_SCREENSHOTS", "build/screenshots")) / "proxy"
PATH = f"/version/{NEWER_VERSION}/velmora"


class ProxyTest(unittest.TestCase):
    def setUp(self):
        self.work = Path(tempfile.mkdtemp(prefix="velmora-proxy-"))
        self.newer = Path(NEWER_EXE).read_bytes()
        self.display = VirtualDisplay().__enter__()
        self.server = None
        self.launchers = []
        self.proxies = []

    def tearDown(self):
        for launcher in self.launchers:
            launcher.close()
        for proxy in self.proxies:
            proxy.close()
        if self.server:
            self.server.close()
        self.display.__exit__(None, None, None)
        shutil.rmtree(self.work, ignore_errors=True)

    def publish(self, download_host="127.0.0.1"):
        """The genuine newer build, signed and described by velmora-release, served by nginx; the
        manifest names it at `download_host`."""
        root = self.work / "srv"
        (root / PATH.lstrip("/")).parent.mkdir(parents=True)
        (root / "update" / "load").mkdir(parents=True)
        release = self.work / "velmora"
        release.write_bytes(self.newer)
        self.signature = self.work / "velmora.minisig"
        self.signature.write_text(sign_release(release, NEWER_VERSION, self.work))
        (root / PATH.lstrip("/")).write_bytes(self.newer)
        make_readable(self.work)
        nginx_dir = self.work / "nginx"
        nginx_dir.mkdir()
        self.server = Nginx(root, nginx_dir, TRUST_DIR)
        self.download_url = f"https://{download_host}:{self.server.port}{PATH}"
        subprocess.run([RELEASE_TOOL, "--exe", str(release), "--version", NEWER_VERSION,
                        "--date", "2026-12-14", "--note", "Schnellerer Start",
                        "--download-url", self.download_url,
                        "--minisig", str(self.signature),
                        "--public-key", str(TRUST_DIR / "minisign.pub"), "--test-build",
                        "--output", str(root / "update" / "load" / "lastversion")],
                       check=True, capture_output=True)
        sign_manifest_file(root / "update" / "load" / "lastversion")
        make_readable(root)

    def proxy(self, name, **options):
        squid = Squid(self.work / f"squid-{name}", **options)
        self.proxies.append(squid)
        return squid

    def start(self, environment):
        """The launcher with `environment` added to its own, up to its update stage."""
        self.display.env = {k: v for k, v in self.display.env.items()
                            if k.lower() not in ("https_proxy", "no_proxy")}
        self.display.env.update(environment)
        launcher = Launcher(self.display, EXE, {"updater.json": {
            "manifest_url": self.server.url + "/update/load/lastversion"}}).start()
        self.launchers.append(launcher)
        win = launcher.window()
        geo = wait_for(lambda: (g := win.geometry()) and g["WIDTH"] == 960 and g,
                       what="the update stage")
        return launcher, geo

    def wait_button(self, geo, name):
        def find():
            return card_button(self.display.screenshot(SHOTS / f"{name}.png"), geo)
        x, y, w, h = wait_for(find, timeout=30, interval=0.3, what=f"the button of {name}")
        return x + w // 2, y + h // 2

    def install(self, launcher, geo, name):
        self.display.click(*self.wait_button(geo, name))  # "Installieren & Neustart"
        self.assertEqual(launcher.wait_exit(20), 0)
        wait_for_installed(launcher, NEWER_VERSION)
        self.assertEqual(hashlib.sha256(launcher.exe.read_bytes()).hexdigest(),
                         hashlib.sha256(self.newer).hexdigest())

    def test_check_and_download_pass_the_proxy_and_the_update_installs(self):
        self.publish()
        server = f"127.0.0.1:{self.server.port}"
        cases = [("open", {}, lambda port: f"http://127.0.0.1:{port}", "-"),
                 ("basic", {"login": "basic", "users": {"jana": "Geheim-42"}},
                  lambda port: f"http://jana:Geheim-42@127.0.0.1:{port}", "jana"),
                 ("ntlm", {"login": "ntlm"},
                  lambda port: f"http://BUERO%5Cjana:Geheim-42@127.0.0.1:{port}", None)]
        for name, options, address, user in cases:
            with self.subTest(name):
                squid = self.proxy(name, **options)
                launcher, geo = self.start({"https_proxy": address(squid.port)})
                self.install(launcher, geo, name)
                # The check and the download of the old version, the check of the new one.
                tunnels = [e for e in squid.entries() if e[1] == "CONNECT" and e[0] == "200"]
                self.assertGreaterEqual(len(tunnels), 3, squid.entries())
                self.assertEqual({e[2] for e in tunnels}, {server})
                if user:
                    self.assertEqual({e[3] for e in tunnels}, {user})
                else:  # NTLM: squid names the user its fake helper made of the login
                    self.assertNotIn("-", {e[3] for e in tunnels})
                route = f"proxy 127.0.0.1:{squid.port} (https_proxy)"
                log = launcher.log_messages()
                self.assertIn(f"proxy for the check: {route}", log)
                self.assertIn(f"proxy for the download: {route}", log)
                text = (launcher.dir / "velmora-update.log").read_text()
                self.assertNotIn("Geheim-42", text)
                self.assertNotIn("jana", text)

    def test_no_proxy_naming_the_server_goes_around_the_proxy(self):
        self.publish()
        squid = self.proxy("bypassed")
        launcher, geo = self.start({"https_proxy": squid.url, "no_proxy": "localhost,127.0.0.1"})
        self.install(launcher, geo, "bypassed")
        self.assertEqual(squid.entries(), [])
        self.assertIn("proxy for the check: no proxy (no_proxy)", launcher.log_messages())
        self.assertIn(PATH, self.server.requests())

    def test_a_login_the_proxy_refuses_ends_the_download_with_its_name(self):
        # The manifest comes straight from 127.0.0.1, the file through the proxy from localhost:
        # each request takes the route of its own address.
        self.publish(download_host="localhost")
        squid = self.proxy("refusing", login="basic", users={"jana": "Geheim-42"})
        expected = f"Download: Proxy 127.0.0.1:{squid.port} verlangt eine Anmeldung, die nicht gelingt"
        for name, address in [("no login", squid.url),
                              ("wrong login", f"http://jana:falsch@127.0.0.1:{squid.port}")]:
            with self.subTest(name):
                environment = {"https_proxy": address, "no_proxy": "127.0.0.1"}
                launcher, geo = self.start(environment)
                self.wait_button(geo, "refused")  # the error stage's "Weiter ohne Update"
                log = wait_for_log(launcher, "proxy for the download: *")
                self.assertIn("proxy for the check: no proxy (no_proxy)", log)
                self.assertIn(f"proxy for the download: proxy 127.0.0.1:{squid.port} (https_proxy)",
                              log)
                self.assertEqual(launcher.exe.read_bytes(), Path(EXE).read_bytes())
                self.assertNotIn(PATH, self.server.requests())
                # What the page is told, from the same download run alone.
                folder = self.work / f"probe-{name.replace(' ', '-')}"
                folder.mkdir()
                out = subprocess.run(
                    [PROBE, str(folder), self.download_url, NEWER_VERSION, str(len(self.newer)),
                     hashlib.sha256(self.newer).hexdigest(), str(self.signature)],
                    env=dict(os.environ, **environment), capture_output=True, text=True,
                    timeout=60, check=True)
                events = [json.loads(line) for line in out.stdout.splitlines()]
                self.assertEqual([(e["event"], json.loads(e["payload"])) for e in events],
                                 [("update-error", expected)])
        refused = [e for e in squid.entries() if e[1] == "CONNECT"]
        self.assertTrue(refused and all(e[0] == "407" for e in refused), squid.entries())
        self.assertEqual({e[2] for e in refused}, {f"localhost:{self.server.port}"})


if __name__ == "__main__":
    unittest.main()
