"""A TCP relay on loopback that can cut connections: it passes bytes both ways between a client
and a server, and ends chosen connections abruptly (a reset) once they have carried a given number
of bytes from the server, as a dropping Wi-Fi link would."""

import select
import socket
import struct
import threading


class CuttingRelay:
    """Relays 127.0.0.1:port to `target_port`. The n-th connection (from 0) is cut after
    cuts[n] bytes from the server; later ones are relayed whole. `on_cut(n)` runs right after
    the n-th cut, before the client can ask again."""

    def __init__(self, target_port, cuts, on_cut=None):
        self.target_port = target_port
        self.cuts = list(cuts)
        self.on_cut = on_cut
        self.connections = 0
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        self.closed = False
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            index = self.connections
            self.connections += 1
            limit = self.cuts[index] if index < len(self.cuts) else None
            server = socket.create_connection(("127.0.0.1", self.target_port))
            threading.Thread(target=self._relay, args=(client, server, limit, index),
                             daemon=True).start()

    def _relay(self, client, server, limit, index):
        # One thread per connection, so that a cut socket is closed by the only one using it
        # and the reset goes out at once.
        passed = 0
        try:
            while True:
                readable, _, _ = select.select([client, server], [], [], 60)
                if not readable:
                    break
                if client in readable:
                    data = client.recv(65536)
                    if not data:
                        break
                    server.sendall(data)
                if server in readable:
                    want = 65536 if limit is None else min(65536, limit - passed)
                    data = server.recv(want)
                    if not data:
                        break
                    client.sendall(data)
                    passed += len(data)
                    if limit is not None and passed >= limit:
                        self._reset(client)
                        self._reset(server)
                        if self.on_cut:
                            self.on_cut(index)
                        return
        except OSError:
            pass
        for s in (client, server):
            s.close()

    @staticmethod
    def _reset(sock):
        # Closing with a zero linger time sends a reset, not an orderly end.
        try:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            sock.close()
        except OSError:
            pass

    def close(self):
        self.listener.close()
