"""A code-signing authority, a publisher certificate and a time-stamping authority made by the
openssl command for one test run, and Authenticode signing and checking with osslsigncode as the
publishing recipe does it (with an RFC 3161 time stamp when a server's address is given)."""

import hashlib
import subprocess
import tempfile
import threading
from pathlib import Path


def _run(*args, cwd=None):
    return subprocess.run(list(args), cwd=cwd, capture_output=True, text=True, errors="replace")


class CodeSigning:
    def __init__(self, folder: Path):
        folder.mkdir(parents=True, exist_ok=True)
        self.ca = folder / "codesign-ca.pem"
        self.cert = folder / "codesign.pem"
        self.key = folder / "codesign.key"
        self.folder = folder
        for name, usage in (("codesign", "codeSigning"), ("tsa", "critical,timeStamping")):
            (folder / f"{name}.ext").write_text(
                "basicConstraints=critical,CA:FALSE\n"
                "keyUsage=critical,digitalSignature\n"
                f"extendedKeyUsage={usage}\n")
        steps = [
            ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
             "codesign-ca.key", "-out", "codesign-ca.pem", "-days", "2",
             "-subj", "/CN=Velmora test code-signing CA",
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign"],
            ["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", "codesign.key",
             "-out", "codesign.csr", "-subj", "/O=tessaline/CN=tessaline test publisher"],
            ["openssl", "x509", "-req", "-in", "codesign.csr", "-CA", "codesign-ca.pem",
             "-CAkey", "codesign-ca.key", "-CAcreateserial", "-out", "codesign.pem", "-days", "2",
             "-extfile", "codesign.ext"],
            ["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", "tsa.key",
             "-out", "tsa.csr", "-subj", "/CN=Velmora test time stamps"],
            ["openssl", "x509", "-req", "-in", "tsa.csr", "-CA", "codesign-ca.pem",
             "-CAkey", "codesign-ca.key", "-CAcreateserial", "-out", "tsa.pem", "-days", "2",
             "-extfile", "tsa.ext"],
        ]
        for step in steps:
            result = _run(*step, cwd=folder)
            if result.returncode != 0:
                raise RuntimeError(" ".join(step[:3]) + ": " + result.stderr)

        # The time-stamping authority's settings for `openssl ts -reply`.
        (folder / "tsa-serial").write_text("01\n")
        (folder / "tsa.cnf").write_text(
            "[ tsa ]\ndefault_tsa = test_tsa\n[ test_tsa ]\n"
            f"serial = {folder / 'tsa-serial'}\nsigner_cert = {folder / 'tsa.pem'}\n"
            f"signer_key = {folder / 'tsa.key'}\ncerts = {self.ca}\nsigner_digest = sha256\n"
            "default_policy = 1.2.3.4.1\ndigests = sha256, sha384, sha512\naccuracy = secs:1\n"
            "ordering = yes\ntsa_name = yes\ness_cert_id_alg = sha256\n")
        self._replying = threading.Lock()
        self._publishers = {}

    def publisher(self, name: str) -> tuple[Path, Path]:
        """The certificate and key of another publisher, whose certificate's common name (and
        organisation) is `name`, issued by the same authority: made once per name."""
        if name not in self._publishers:
            stem = "publisher-" + hashlib.sha256(name.encode()).hexdigest()[:12]
            steps = [
                ["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{stem}.key",
                 "-out", f"{stem}.csr", "-subj", f"/O={name}/CN={name}"],
                ["openssl", "x509", "-req", "-in", f"{stem}.csr", "-CA", "codesign-ca.pem",
                 "-CAkey", "codesign-ca.key", "-CAcreateserial", "-out", f"{stem}.pem",
                 "-days", "2", "-extfile", "codesign.ext"],
            ]
            for step in steps:
                result = _run(*step, cwd=self.folder)
                if result.returncode != 0:
                    raise RuntimeError(" ".join(step[:3]) + ": " + result.stderr)
            self._publishers[name] = (self.folder / f"{stem}.pem", self.folder / f"{stem}.key")
        return self._publishers[name]

    def time_stamp_reply(self, query: bytes) -> bytes:
        """The time-stamping authority's answer to an RFC 3161 query (empty when it fails)."""
        with self._replying, tempfile.TemporaryDirectory(dir=self.folder) as work:
            (Path(work) / "query.tsq").write_bytes(query)
            result = _run("openssl", "ts", "-reply", "-config", str(self.folder / "tsa.cnf"),
                          "-queryfile", "query.tsq", "-out", "reply.tsr", cwd=work)
            reply = Path(work) / "reply.tsr"
            return reply.read_bytes() if result.returncode == 0 and reply.exists() else b""

    def sign(self, source: Path, target: Path, description: str, time_stamps: str = "",
             publisher: str = ""):
        """Signs a copy of `source` as `target` (SHA-256, the authority's certificate included),
        time-stamped by the RFC 3161 server at `time_stamps` when given, with the certificate
        of `publisher` (see publisher()) when given, else the test publisher's."""
        target.unlink(missing_ok=True)
        stamp = ["-ts", time_stamps] if time_stamps else []
        cert, key = self.publisher(publisher) if publisher else (self.cert, self.key)
        result = _run("osslsigncode", "sign", "-certs", str(cert), "-ac", str(self.ca),
                      "-key", str(key), "-h", "sha256", "-n", description,
                      "-i", "https://tessaline.de/velmora", *stamp, "-in", str(source),
                      "-out", str(target))
        if result.returncode != 0:
            raise RuntimeError(f"osslsigncode sign {source}: {result.stdout}{result.stderr}")

    def verify(self, file: Path, at: int = 0) -> subprocess.CompletedProcess:
        """osslsigncode's judgement of `file` against the test authorities, now or at the Unix
        time `at`."""
        when = ["-time", str(at)] if at else []
        return _run("osslsigncode", "verify", "-CAfile", str(self.ca), "-TSA-CAfile", str(self.ca),
                    *when, "-in", str(file))
