"""HTTP and HTTPS servers on 127.0.0.1 for the Windows programs under Wine, with test certificate
authorities made by the openssl command for this run. Routes:

  /hello            200 "hello" (Content-Length), header "X-Velmora: yes"
  /missing          404
  /redirect/N       302 to /redirect/N-1; /redirect/0 to /hello
  /chunked          "piece-1piece-2piece-3" with chunked transfer encoding
  /short            announces 100 bytes, sends 10, closes
  /stall            announces 100 bytes, sends 10, then nothing until the server stops
  /big/N            N bytes of "x", sent in 64 KiB pieces
  /proxy.pac        the proxy script that a test sets (Servers.pac)
  /road/manifest    the install road's manifest (version, download address, release fields)
  /road/velmora.exe the newer build's bytes
  /webview2/setup   the WebView2 bootstrapper's stand-in (Bootstrapper: counted, held back on
                    request; offline closes the connection without an answer)
  POST /tsa         an RFC 3161 time-stamping server (TimeStamps: counted; its authority answers)
"""

import hashlib
import http.server
import json
import shutil
import socketserver
import ssl
import subprocess
import tempfile
import threading
from pathlib import Path


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True)


class Identity:
    """A CA and a server certificate for 127.0.0.1 and localhost signed by it."""

    def __init__(self, ca: Path, cert: Path, key: Path):
        self.ca, self.cert, self.key = ca, cert, key

    @classmethod
    def of_test_build(cls, trust_dir: Path):
        """The authority the test build has built in (cmake/TestTrust.cmake made it)."""
        return cls(trust_dir / "ca.pem", trust_dir / "server.pem", trust_dir / "server.key")

    @classmethod
    def made(cls, folder: Path, name: str):
        """A new authority for this run only, which no build has built in."""
        folder.mkdir(parents=True, exist_ok=True)
        identity = cls(folder / f"{name}-ca.pem", folder / f"{name}-server.pem",
                       folder / f"{name}-server.key")
        identity._make(folder, name)
        return identity

    def _make(self, folder: Path, name: str):
        ca_key = folder / f"{name}-ca.key"
        csr = folder / f"{name}.csr"
        ext = folder / f"{name}.ext"
        ext.write_text(
            "basicConstraints=critical,CA:FALSE\n"
            "keyUsage=critical,digitalSignature,keyEncipherment\n"
            "extendedKeyUsage=serverAuth\n"
            "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
        )
        _openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key,
                 "-out", self.ca, "-days", "2", "-subj", f"/CN=Velmora {name} test CA",
                 "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=folder)
        _openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", self.key, "-out", csr,
                 "-subj", "/CN=127.0.0.1", cwd=folder)
        _openssl("x509", "-req", "-in", csr, "-CA", self.ca, "-CAkey", ca_key,
                 "-CAcreateserial", "-out", self.cert, "-days", "2", "-extfile", ext, cwd=folder)


class Road:
    """What the install road serves: the manifest's version, the newer build and the release
    fields of the manifest ("signature", "sha256", "size"), the packages it lists (by file
    name: their bytes and their members besides "url", "size" and "sha256") and the files of the
    road fetched, in order."""

    def __init__(self, key: Path):
        self.version = ""
        self.executable = b""
        self.release = {}
        self.key = key  # the test build's minisign key, which signs the manifest
        self.members = {}  # further members of the manifest (a roll-out, an expiry, …)
        # Notes put into the served manifest after it was signed, as by a server without the key.
        self.tampered_notes = None
        self.packages = {}
        self.fetched = []

    def manifest(self, port: int, as_signed: bool = False) -> bytes:
        base = f"https://localhost:{port}"
        manifest = {"version": self.version, "download_url": base + "/road/velmora.exe",
                    "notes": ["Schnellerer Start"], **self.release, **self.members}
        if self.packages:
            manifest["packages"] = [
                {"url": f"{base}/road/{name}", "size": len(body),
                 "sha256": hashlib.sha256(body).hexdigest(), **members}
                for name, (body, members) in self.packages.items()]
        if self.tampered_notes is not None and not as_signed:
            manifest["notes"] = self.tampered_notes
        return json.dumps(manifest).encode()

    def manifest_signature(self, port: int) -> bytes:
        """The manifest's signature as its publisher makes it: over its exact bytes, with a
        trusted comment beginning "velmora manifest"."""
        with tempfile.TemporaryDirectory(prefix="velmora-road-") as work:
            manifest = Path(work) / "manifest"
            manifest.write_bytes(self.manifest(port, as_signed=True))
            subprocess.run([shutil.which("minisign") or "minisign", "-S", "-s", str(self.key),
                            "-m", str(manifest), "-x", f"{manifest}.minisig",
                            "-t", "velmora manifest"], check=True, capture_output=True)
            return Path(f"{manifest}.minisig").read_bytes()


class Bootstrapper:
    """What the WebView2 bootstrapper's address answers, and how often it was asked."""

    def __init__(self):
        self.executable = b""  # empty: offline
        self.requests = 0
        # Set when a request has come; while `gate` is an unset event, the answer waits for it
        # (a test holds a setup there, with the install folder's lock taken).
        self.asked = threading.Event()
        self.gate = None


class TimeStamps:
    """The time-stamping server's authority (a query's bytes in, the reply's bytes out; none:
    404), and how often it was asked."""

    def __init__(self):
        self.authority = None
        self.requests = 0


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _send(self, status, body=b"", headers=()):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def _redirect(self, location):
        self.send_response(302)
        self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        self.send_header("Connection", "close")
        self.end_headers()

    def do_GET(self):
        server = self.server
        path = self.path
        if path == "/hello":
            return self._send(200, b"hello", [("X-Velmora", "yes")])
        if path == "/missing":
            return self._send(404, b"not here")
        if path.startswith("/redirect/"):
            n = int(path.rsplit("/", 1)[1])
            return self._redirect(f"/redirect/{n - 1}" if n > 0 else "/hello")
        if path == "/chunked":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.send_header("Connection", "close")
            self.end_headers()
            for piece in [b"piece-1", b"piece-2", b"piece-3"]:
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.write(b"0\r\n\r\n")
            return None
        if path in ("/short", "/stall"):
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(b"x" * 10)
            self.wfile.flush()
            if path == "/stall":
                server.stopping.wait(30)
            return None
        if path.startswith("/big/"):
            size = int(path.rsplit("/", 1)[1])
            self.send_response(200)
            self.send_header("Content-Length", str(size))
            self.send_header("Connection", "close")
            self.end_headers()
            piece = b"x" * 65536
            while size > 0:
                self.wfile.write(piece[:size])
                size -= min(size, len(piece))
            return None
        if path == "/proxy.pac":
            return self._send(200, server.pac_holder.pac.encode(),
                              [("Content-Type", "application/x-ns-proxy-autoconfig")])
        if path == "/road/manifest":
            return self._send(200, server.road.manifest(server.server_address[1]),
                              [("Content-Type", "application/json")])
        if path == "/road/manifest.minisig":
            return self._send(200, server.road.manifest_signature(server.server_address[1]))
        if path == "/road/velmora.exe":
            server.road.fetched.append(path)
            return self._send(200, server.road.executable)
        if path.startswith("/road/") and path[len("/road/"):] in server.road.packages:
            server.road.fetched.append(path)
            return self._send(200, server.road.packages[path[len("/road/"):]][0])
        if path == "/webview2/setup":
            server.bootstrapper.requests += 1
            server.bootstrapper.asked.set()
            if server.bootstrapper.gate is not None:
                server.bootstrapper.gate.wait(180)
            if not server.bootstrapper.executable:
                self.close_connection = True
                return None
            return self._send(200, server.bootstrapper.executable)
        return self._send(404)


    def do_POST(self):
        stamps = self.server.time_stamps
        query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if self.path != "/tsa" or stamps.authority is None:
            return self._send(404)
        stamps.requests += 1
        reply = stamps.authority(query)
        if not reply:
            return self._send(500)
        return self._send(200, reply, [("Content-Type", "application/timestamp-reply")])


class _Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


class Servers:
    """An HTTP server, an HTTPS server with a test identity that callers add, one with an
    identity that no client trusts and one with the identity the test build has built in; all
    on ephemeral ports of 127.0.0.1."""

    def __init__(self, folder: Path, trust_dir: Path):
        self.trusted = Identity.made(folder, "trusted")
        self.unknown = Identity.made(folder, "unknown")
        self.built_in = Identity.of_test_build(trust_dir)
        self.road = Road(trust_dir / "minisign.key")
        self.bootstrapper = Bootstrapper()
        self.time_stamps = TimeStamps()
        self.stopping = threading.Event()
        self.pac = ""  # the proxy script at /proxy.pac
        self._servers = [
            self._serve(None),
            self._serve(self.trusted),
            self._serve(self.unknown),
            self._serve(self.built_in),
        ]

    def _serve(self, identity):
        server = _Server(("127.0.0.1", 0), _Handler)
        server.road = self.road
        server.bootstrapper = self.bootstrapper
        server.time_stamps = self.time_stamps
        server.pac_holder = self
        server.stopping = self.stopping
        if identity:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(identity.cert, identity.key)
            server.socket = context.wrap_socket(server.socket, server_side=True)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        return server

    def url(self, index):
        # By name: curl's Schannel backend matches a host name against the certificate's DNS
        # names only, never an address against its IP entries (as the update server has a name).
        scheme = "http" if index == 0 else "https"
        return f"{scheme}://localhost:{self._servers[index].server_address[1]}"

    @property
    def http(self):
        return self.url(0)

    @property
    def https(self):
        return self.url(1)

    @property
    def https_unknown(self):
        return self.url(2)

    @property
    def https_built_in(self):
        return self.url(3)

    def stop(self):
        self.stopping.set()
        for server in self._servers:
            server.shutdown()
            server.server_close()
