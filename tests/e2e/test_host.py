"""The GTK host's bridge, driven by a probe program with a page of its own."""

import json
import os
import subprocess
import unittest

from harness import StaticServer, VirtualDisplay


class HostBridgeTest(unittest.TestCase):
    def test_bridge_round_trip_errors_events_and_foreign_navigation(self):
        server = StaticServer({"/": (200, {"Content-Type": "text/html"}, b"<p>foreign</p>")})
        try:
            with VirtualDisplay() as display:
                proc = subprocess.Popen([os.environ["VELMORA_HOST_PROBE"], server.url + "/"],
                                        env=display.env, stdout=subprocess.PIPE, text=True)
                reports = []
                try:
                    for line in proc.stdout:
                        if line.startswith("REPORT "):
                            reports.append(json.loads(line[7:]))
                            if reports[-1]["what"] == "still-here":
                                break
                finally:
                    proc.kill()
                    proc.wait(5)
        finally:
            server.close()

        seen = {(r["what"], json.dumps(r["value"], ensure_ascii=False)) for r in reports}
        self.assertIn(("echo", '{"a": [1, "ü"]}'), seen)
        # Errors reject the page's call with exactly the native text.
        self.assertIn(("fail", '"Kaputt: \\"ü\\" (os error 2)"'), seen)
        self.assertIn(("nope", '"Command nope not found"'), seen)
        self.assertIn(("policy", '"window operation set_content_protected not allowed"'), seen)
        # Events sent from another thread reach the page's listener, in order.
        events = [r["value"]["payload"]["n"] for r in reports if r["what"] == "event"]
        self.assertEqual(events, [1, 2])
        # Navigation to another origin is refused: the page stays, the server saw nothing.
        self.assertIn(("still-here", '"velmora://app/index.html"'), seen)
        self.assertEqual(server.requests, [])


if __name__ == "__main__":
    unittest.main()
