"""A code-signing authority and publisher certificate made by the openssl command for one test run,
and Authenticode signing and checking with osslsigncode as the publishing recipe does it."""

import subprocess
from pathlib import Path


def _run(*args, cwd=None):
    return subprocess.run(list(args), cwd=cwd, capture_output=True, text=True, errors="replace")


class CodeSigning:
    def __init__(self, folder: Path):
        folder.mkdir(parents=True, exist_ok=True)
        self.ca = folder / "codesign-ca.pem"
        self.cert = folder / "codesign.pem"
        self.key = folder / "codesign.key"
        (folder / "codesign.ext").write_text(
            "basicConstraints=critical,CA:FALSE\n"
            "keyUsage=critical,digitalSignature\n"
            "extendedKeyUsage=codeSigning\n")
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
        ]
        for step in steps:
            result = _run(*step, cwd=folder)
            if result.returncode != 0:
                raise RuntimeError(" ".join(step[:3]) + ": " + result.stderr)

    def sign(self, source: Path, target: Path, description: str):
        """Signs a copy of `source` as `target` (SHA-256, the authority's certificate included)."""
        target.unlink(missing_ok=True)
        result = _run("osslsigncode", "sign", "-certs", str(self.cert), "-ac", str(self.ca),
                      "-key", str(self.key), "-h", "sha256", "-n", description,
                      "-i", "https://tessaline.de/velmora", "-in", str(source), "-out", str(target))
        if result.returncode != 0:
            raise RuntimeError(f"osslsigncode sign {source}: {result.stdout}{result.stderr}")

    def verify(self, file: Path) -> subprocess.CompletedProcess:
        """osslsigncode's judgement of `file` against the test authority."""
        return _run("osslsigncode", "verify", "-CAfile", str(self.ca), "-in", str(file))
