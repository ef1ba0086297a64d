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
                try:
                    # The page ends the loop itself; the probe then checks what happens after it.
                    out, _ = proc.communicate(timeout=60)
                finally:
                    proc.kill()
                    proc.wait(5)
        finally:
            server.close()

        lines = out.splitlines()
        reports = [json.loads(line[7:]) for line in lines if line.startswith("REPORT ")]
        seen = {(r["what"], json.dumps(r["value"], ensure_ascii=False)) for r in reports}
        self.assertIn(("echo", '{"a": [1, "ü"]}'), seen)
        # Errors reject the page's call with exactly the native text.
        self.assertIn(("fail", '"Kaputt: \\"ü\\" (os error 2)"'), seen)
        self.assertIn(("nope", '"Command nope not found"'), seen)
        self.assertIn(("policy", '"window operation set_content_protected not allowed"'), seen)
        # Events sent from another thread reach the page's listener, in order.
        events = [r["value"] for r in reports if r["what"] == "event"]
        self.assertEqual([e["payload"]["n"] for e in events if e["name"] == "probe-event"], [1, 2])
        # An event sent from the UI thread, inside a command, is queued and delivered too.
        self.assertIn({"name": "ui-event", "payload": {"from": "ui"}}, events)
        # Navigation to another origin is refused: the page stays, the server saw nothing.
        self.assertIn(("still-here", '"velmora://app/index.html"'), seen)
        self.assertEqual(server.requests, [])
        # After the loop has ended, events and tasks from a worker and from the UI thread are
        # dropped: none runs then, none in a later loop on the same context.
        self.assertIn("LOOP-ENDED 0", lines)
        self.assertEqual([e for e in events if e["name"] == "late-event"], [])
        self.assertEqual([line for line in lines if line.startswith("LATE-TASK")], [])
        self.assertEqual(lines[-1], "DONE")
        self.assertEqual(proc.returncode, 0)


if __name__ == "__main__":
    unittest.main()
