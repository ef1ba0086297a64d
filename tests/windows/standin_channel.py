"""The test's end of the stand-in WebView2 runtime's channel
(tests/windows/webview2_standin/standin.cpp): a loopback TCP listener; each velmora.exe that
loads the stand-in connects once, is sent one line of settings for its process (see
Channel.settings_for_next), then sends JSON lines of what its host asked, and takes JSON
command lines that play the page's part."""

import json
import socket
import threading
import time


class Connection:
    def __init__(self, sock: socket.socket):
        self.sock = sock
        self.records = []
        self.closed = False
        self.changed = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        pending = b""
        while True:
            try:
                data = self.sock.recv(65536)
            except OSError:
                data = b""
            if not data:
                with self.changed:
                    self.closed = True
                    self.changed.notify_all()
                return
            pending += data
            lines = pending.split(b"\n")
            pending = lines.pop()
            with self.changed:
                for line in lines:
                    self.records.append(json.loads(line))
                self.changed.notify_all()

    def send(self, command: dict):
        self.sock.sendall(json.dumps(command).encode() + b"\n")

    def wait(self, match, timeout=30.0, start=0):
        """The first record from index `start` on that `match` accepts, or None after the
        time-out (or once the connection closed without one)."""
        deadline = time.monotonic() + timeout
        with self.changed:
            while True:
                for record in self.records[start:]:
                    if match(record):
                        return record
                left = deadline - time.monotonic()
                if left <= 0 or self.closed:
                    return None
                self.changed.wait(left)

    def wait_closed(self, timeout=30.0) -> bool:
        deadline = time.monotonic() + timeout
        with self.changed:
            while not self.closed:
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self.changed.wait(left)
            return True

    def of(self, ev: str) -> list:
        with self.changed:
            return [r for r in self.records if r.get("ev") == ev]

    def ask(self, command: dict, ev: str, timeout=30.0):
        """Sends a command and waits for the next record of kind `ev`."""
        with self.changed:
            start = len(self.records)
        self.send(command)
        return self.wait(lambda r: r.get("ev") == ev, timeout, start)


class Channel:
    def __init__(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        self.connections = []
        self.pending_settings = []
        self.changed = threading.Condition()
        threading.Thread(target=self._accept, daemon=True).start()

    def settings_for_next(self, *settings: dict):
        """Settings for the next connections, one each in order (later ones get none), such as
        {"controller_failure": {"hr": 0x8007139F, "times": 2}}."""
        with self.changed:
            self.pending_settings = list(settings)

    def _accept(self):
        while True:
            try:
                sock, _ = self.listener.accept()
            except OSError:
                return
            with self.changed:
                settings = self.pending_settings.pop(0) if self.pending_settings else {}
                sock.sendall(json.dumps(settings).encode() + b"\n")
                self.connections.append(Connection(sock))
                self.changed.notify_all()

    def next_connection(self, already: int, timeout=60.0):
        """The connection after the first `already` ones, or None after the time-out."""
        deadline = time.monotonic() + timeout
        with self.changed:
            while len(self.connections) <= already:
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.changed.wait(left)
            return self.connections[already]

    def count(self) -> int:
        with self.changed:
            return len(self.connections)

    def close(self):
        self.listener.close()
        for connection in self.connections:
            connection.sock.close()


class Page:
    """Plays the page through the stand-in: each call carries an id, and its reply (a message
    the host posted to the page) is found by that id."""

    def __init__(self, connection: Connection):
        self.connection = connection
        self.next_id = 1

    def call(self, message: dict, source: str | None = None, timeout=60.0):
        """The host's reply {kind, id, ok, value | error}, or None after the time-out."""
        number = self.next_id
        self.next_id += 1
        command = {"op": "message", "text": json.dumps(dict(message, id=number))}
        if source is not None:
            command["source"] = source
        with self.connection.changed:
            start = len(self.connection.records)
        self.connection.send(command)
        reply = self.connection.wait(
            lambda r: r.get("ev") == "to-page" and isinstance(r.get("json"), dict)
            and r["json"].get("kind") == "reply" and r["json"].get("id") == number,
            timeout, start)
        return reply["json"] if reply else None

    def invoke(self, cmd: str, args: dict | None = None, timeout=60.0):
        return self.call({"kind": "invoke", "cmd": cmd, "args": args or {}}, timeout=timeout)

    def window_op(self, op: str):
        return self.call({"kind": "window", "op": op})

    def events(self, start=0) -> list:
        """The events the host posted to the page, in order: (name, payload)."""
        with self.connection.changed:
            records = self.connection.records[start:]
        return [(r["json"]["name"], r["json"]["payload"]) for r in records
                if r.get("ev") == "to-page" and isinstance(r.get("json"), dict)
                and r["json"].get("kind") == "event"]
