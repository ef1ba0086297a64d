"""nginx on loopback serving an update tree with the server block of the README's "Publishing an
update", so that what the end-to-end tests and `make demo` serve is what the README tells
publishers to serve; only the address, the certificate and the folder are swapped in."""

import re
import shutil
import socket
import subprocess
from pathlib import Path

from harness import wait_for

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


def make_readable(folder):
    """The server's worker runs as an unprivileged user when nginx is started by root: it must be
    able to read the whole tree, temporary folders (mode 700) included."""
    folder = Path(folder)
    for path in [folder, *folder.rglob("*")]:
        path.chmod(0o755 if path.is_dir() else 0o644)


class Nginx:
    """nginx serving `root` on 127.0.0.1 with the README's server block, its TLS certificate from
    `trust_dir` (server.pem, server.key, and ca.pem, the authority that signed it).
    `download_rate` ("64k") slows the executables down, the manifest not; `ranges=False` makes
    the server ignore range requests for them."""

    def __init__(self, root, workdir, trust_dir, download_rate=None, ranges=True):
        self.port = free_port()
        self.workdir = Path(workdir)
        self.trust_dir = Path(trust_dir)
        block = readme_server_block()
        swaps = [("listen 443 ssl;", f"listen 127.0.0.1:{self.port} ssl;"),
                 ("/etc/ssl/velmora/fullchain.pem", str(self.trust_dir / "server.pem")),
                 ("/etc/ssl/velmora/privkey.pem", str(self.trust_dir / "server.key")),
                 ("/srv/velmora", str(root))]
        if download_rate:
            swaps.append(("location /version/ {",
                          f"location /version/ {{\n        limit_rate {download_rate};"))
        if not ranges:
            swaps.append(("location /version/ {", "location /version/ {\n        max_ranges 0;"))
        for old, new in swaps:
            assert old in block, old
            block = block.replace(old, new)
        if "lastversion.minisig" not in block:
            # A block that serves the manifest alone: its signature is served beside it, as
            # launchers with keys take no manifest without one.
            block = block.replace("location /version/ {",
                                  "location = /update/load/lastversion.minisig {\n"
                                  "        default_type text/plain;\n"
                                  "        add_header Cache-Control \"no-cache\";\n"
                                  "    }\n    location /version/ {", 1)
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
        try:
            wait_for(self.answers, timeout=10, what="nginx")
        except BaseException:
            self.close()
            raise

    def answers(self):
        if self.proc.poll() is not None:
            raise AssertionError("nginx ended: " + (self.workdir / "error.log").read_text())
        r = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--cacert",
                            str(self.trust_dir / "ca.pem"), self.url + "/"],
                           capture_output=True, text=True)
        return r.stdout == "404"  # the README's block answers nothing else there

    def requests(self):
        return [path for path, _, _ in self.answers_given()]

    def answers_given(self):
        """(path, status, body bytes) of every GET in the access log, in order."""
        log = self.workdir / "access.log"
        if not log.exists():
            return []
        return [(path, int(status), int(size)) for path, status, size in
                re.findall(r'"GET (\S+) [^"]*" (\d+) (\d+)', log.read_text())]

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
        self.proc.wait(10)
