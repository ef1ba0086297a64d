"""Downloads that break off, against nginx serving the release as the README's publishing recipe
does, through a relay of the test's own that cuts the connection after a number of bytes. The
update worker (run by download_probe with the test build's keys and authority) must resume with a
range request, start over when the file changed or ranges are not served (each start counting as
one of the three resumptions), give up after three, and check a resumed file exactly as an
unbroken one."""

import hashlib
import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from harness import TRUST_DIR, sign_release, wait_for
from readme_nginx import Nginx, make_readable
from relay import CuttingRelay

PROBE = os.environ["VELMORA_DOWNLOAD_PROBE"]
NEWER_EXE = os.environ["VELMORA_NEWER_EXE"]
VERSION = os.environ.get("VELMORA_NEWER_VERSION", "0.3.0")
PATH = f"/version/{VERSION}/velmora"


class ResumeTest(unittest.TestCase):
    def setUp(self):
        self.work = Path(tempfile.mkdtemp(prefix="velmora-resume-"))
        self.release = Path(NEWER_EXE).read_bytes()
        self.cut = len(self.release) // 8
        self.server = None
        self.relay = None

    def tearDown(self):
        if self.relay:
            self.relay.close()
        if self.server:
            self.server.close()
        shutil.rmtree(self.work, ignore_errors=True)

    def serve(self, ranges=True):
        root = self.work / "srv"
        self.served = root / PATH.lstrip("/")
        self.served.parent.mkdir(parents=True)
        self.served.write_bytes(self.release)
        self.signature = self.work / "velmora.minisig"
        self.signature.write_text(sign_release(self.served, VERSION, self.work))
        make_readable(self.work)
        self.server = Nginx(root, self.work, TRUST_DIR, ranges=ranges)

    def fetch(self, cuts, on_cut=None):
        """Events of one download through a relay that cuts the first connections after `cuts`
        bytes; the launcher's folder."""
        self.relay = CuttingRelay(self.server.port, cuts, on_cut)
        folder = self.work / "launcher"
        folder.mkdir()
        out = subprocess.run(
            [PROBE, str(folder), f"https://127.0.0.1:{self.relay.port}{PATH}", VERSION,
             str(len(self.release)), hashlib.sha256(self.release).hexdigest(),
             str(self.signature)], capture_output=True, text=True, timeout=120, check=True)
        return [json.loads(line) for line in out.stdout.splitlines()], folder

    def assert_ready_with_the_release(self, events, folder):
        ends = [e for e in events if e["event"] != "update-progress"]
        self.assertEqual([e["event"] for e in ends], ["update-ready"], ends)
        self.assertEqual((folder / "velmora_update").read_bytes(), self.release)
        self.assertEqual([p.name for p in folder.iterdir()], ["velmora_update"])
        # The page's progress never goes back, not even when the file starts over.
        progress = [json.loads(e["payload"]) for e in events if e["event"] == "update-progress"]
        # (the final event at 100 % repeats the count of the loop's last one).
        loaded = [p["loaded"] for p in progress[:-1]]
        self.assertEqual(loaded, sorted(set(loaded)))
        pct = [p["pct"] for p in progress]
        self.assertEqual(pct, sorted(pct))
        self.assertEqual(progress[-1], {"pct": 100, "loaded": len(self.release),
                                        "total": len(self.release)})

    def statuses(self, count):
        """The statuses of the release's requests, once the access log holds `count` of them:
        nginx logs a request whose connection was cut only when it notices, which may be after
        the worker has given up."""
        def found():
            return [status for path, status, _ in self.server.answers_given() if path == PATH]
        try:
            wait_for(lambda: len(found()) >= count, timeout=10, what=f"{count} requests logged")
        except AssertionError:
            pass  # the caller's assertion shows what was logged
        return found()

    def test_a_cut_download_resumes_where_it_broke(self):
        self.serve()
        events, folder = self.fetch([self.cut])
        self.assert_ready_with_the_release(events, folder)
        answers = [a for a in self.server.answers_given() if a[0] == PATH]
        self.assertEqual([status for _, status, _ in answers], [200, 206])
        # The second answer carried only the rest: what had reached the worker was kept (what
        # still sat in the socket when the reset came is lost, as on a real link).
        self.assertGreater(answers[1][2], 0)
        self.assertLess(answers[1][2], len(self.release))

    def test_a_file_replaced_between_requests_starts_over(self):
        self.serve()

        def republish(_):
            # The same release published again: a new file, so a new validator.
            fresh = self.served.with_name("velmora.new")
            fresh.write_bytes(self.release)
            fresh.chmod(0o644)
            later = time.time() + 60
            os.utime(fresh, (later, later))
            os.replace(fresh, self.served)

        events, folder = self.fetch([self.cut], republish)
        self.assert_ready_with_the_release(events, folder)
        self.assertEqual(self.statuses(2), [200, 200])

    def test_a_server_without_ranges_starts_over_at_every_cut(self):
        self.serve(ranges=False)
        events, folder = self.fetch([self.cut] * 3)
        self.assert_ready_with_the_release(events, folder)
        self.assertEqual(self.statuses(4), [200, 200, 200, 200])

    def test_four_cuts_without_ranges_end_saying_so(self):
        self.serve(ranges=False)
        events, folder = self.fetch([self.cut] * 4)
        ends = [e for e in events if e["event"] != "update-progress"]
        self.assertEqual([e["event"] for e in ends], ["update-error"])
        message = json.loads(ends[0]["payload"])
        self.assertTrue(message.startswith("Lesen: "), message)
        self.assertTrue(message.endswith(
            "(nach 3 Wiederaufnahmen aufgegeben; der Server setzt abgebrochene Downloads nicht fort)"),
            message)
        self.assertEqual(self.statuses(4), [200, 200, 200, 200])
        self.assertEqual(list(folder.iterdir()), [])

    def test_four_cuts_end_with_a_clear_error(self):
        self.serve()
        events, folder = self.fetch([self.cut] * 4)
        ends = [e for e in events if e["event"] != "update-progress"]
        self.assertEqual([e["event"] for e in ends], ["update-error"])
        message = json.loads(ends[0]["payload"])
        self.assertTrue(message.startswith("Lesen: "), message)
        self.assertTrue(message.endswith("(nach 3 Wiederaufnahmen aufgegeben)"), message)
        self.assertEqual(len(self.statuses(4)), 4)
        self.assertEqual(list(folder.iterdir()), [])


if __name__ == "__main__":
    unittest.main()
