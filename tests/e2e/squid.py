"""Debian's squid on loopback as the proxy in front of the update server, with a configuration of
its own in a temporary folder: an unprivileged port, its own pid file and logs, nothing cached,
and a short shutdown. `login` is None (anyone may pass), "basic" (basic_ncsa_auth over a password
file of `users`) or "ntlm" (ntlm_fake_auth, which takes any NTLM login)."""

import os
import pwd
import shutil
import socket
import subprocess
from pathlib import Path

from harness import wait_for
from readme_nginx import free_port

SQUID = shutil.which("squid") or "/usr/sbin/squid"
HELPERS = Path("/usr/lib/squid")


def password_line(user, password):
    """One line of a password file as basic_ncsa_auth reads it (Apache's MD5 form)."""
    hashed = subprocess.run(["openssl", "passwd", "-apr1", password], capture_output=True,
                            text=True, check=True).stdout.strip()
    return f"{user}:{hashed}\n"


class Squid:
    def __init__(self, workdir, login=None, users=None):
        self.workdir = Path(workdir)
        self.workdir.mkdir(parents=True, exist_ok=True)
        self.port = free_port()
        self.url = f"http://127.0.0.1:{self.port}"
        lines = [
            f"http_port 127.0.0.1:{self.port}",
            f"pid_filename {self.workdir}/squid.pid",
            f"cache_log {self.workdir}/cache.log",
            f"access_log stdio:{self.workdir}/access.log squid",
            f"coredump_dir {self.workdir}",
            "cache deny all",
            "cache_mem 8 MB",
            "shutdown_lifetime 1 seconds",
            "pinger_enable off",
        ]
        if login == "basic":
            passwords = self.workdir / "passwords"
            passwords.write_text("".join(password_line(u, p) for u, p in (users or {}).items()))
            lines += [f"auth_param basic program {HELPERS}/basic_ncsa_auth {passwords}",
                      "auth_param basic realm Velmora-Test", "auth_param basic children 2"]
        elif login == "ntlm":
            lines += [f"auth_param ntlm program {HELPERS}/ntlm_fake_auth",
                      "auth_param ntlm children 2"]
        if login:
            lines += ["acl login proxy_auth REQUIRED", "http_access allow login"]
        else:
            lines += ["http_access allow all"]
        lines += ["http_access deny all"]
        conf = self.workdir / "squid.conf"
        conf.write_text("\n".join(line for line in lines if line) + "\n")
        # Started by root, squid works as the user "proxy": it must reach and write its folder
        # (inside the test's own, which it must be able to pass) and read its configuration and
        # password file.
        if os.geteuid() == 0:
            self.workdir.parent.chmod(0o755)
            user = pwd.getpwnam("proxy")
            for path in [self.workdir, *self.workdir.iterdir()]:
                os.chown(path, user.pw_uid, user.pw_gid)
            self.workdir.chmod(0o755)
        self.proc = subprocess.Popen([SQUID, "-N", "-f", str(conf)], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.STDOUT)
        try:
            wait_for(self.listening, timeout=20, what="squid")
        except BaseException:
            self.close()
            raise

    def listening(self):
        if self.proc.poll() is not None:
            raise AssertionError("squid ended: " + self.said())
        with socket.socket() as s:
            return s.connect_ex(("127.0.0.1", self.port)) == 0

    def said(self):
        log = self.workdir / "cache.log"
        return log.read_text(errors="replace")[-3000:] if log.exists() else ""

    def entries(self):
        """(status, method, address, user) of every request in the access log, in order; not the
        connections that only looked whether squid listens."""
        log = self.workdir / "access.log"
        if not log.exists():
            return []
        found = []
        for line in log.read_text().splitlines():
            fields = line.split()
            if len(fields) >= 8 and fields[5] != "-":
                found.append((fields[3].split("/")[-1], fields[5], fields[6], fields[7]))
        return found

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(5)
