"""Outcome reports from the real launcher to a loopback server: a confirmed install, a rollback
and a failed download each reach the server as one GET /update/report/{from}/{to}/{outcome}
carrying nothing but the client's usual headers; "reports": false sends none; a server that never
answers a report does not hold up a start."""

import os
import threading
import time
import unittest
from pathlib import Path

from harness import RoadSteps, shell_build, wait_for, wait_for_log

EXE = os.environ["VELMORA_EXE"]
NEWER_EXE = os.environ["VELMORA_NEWER_EXE"]
NEW = os.environ.get("VELMORA_NEWER_VERSION", "0.3.0")


class ReleaseReportsTest(RoadSteps, unittest.TestCase):
    def setUp(self):
        self.newer = Path(NEWER_EXE).read_bytes()
        super().setUp()
        self.release_reports = threading.Event()

    def tearDown(self):
        self.release_reports.set()
        super().tearDown()

    def answer_reports(self, outcome, handler=None):
        path = f"/update/report/0.2.0/{NEW}/{outcome}"
        self.server.routes[path] = handler or (204, {}, b"")
        return path

    def reports(self):
        return [(line, headers) for line, headers in self.server.seen
                if line.split()[1].startswith("/update/report/")]

    def assert_one_report(self, path):
        report = wait_for(lambda: self.reports(), timeout=30, what="the report")
        time.sleep(1)  # a second request would follow at once
        self.assertEqual(len(self.reports()), 1, self.reports())
        line, headers = report[0]
        self.assertEqual(line, f"GET {path} HTTP/1.1")
        # The client's usual headers and nothing else: no cookie, no id, no body.
        self.assertEqual(sorted(name for name, _ in headers), ["Accept", "Host", "User-Agent"])
        self.assertEqual(dict(headers)["User-Agent"].split("/")[0], "velmora")

    def test_a_confirmed_install_is_reported_by_the_new_version(self):
        path = self.answer_reports("installed")
        self.serve(NEW, download=self.newer)
        self.click_install(self.start())
        # Sent once the new version has confirmed its start, as the installer keeps it.
        wait_for_log(self.launcher, f"report {self.server.url}{path}: sent")
        wait_for_log(self.launcher, f"install: installed {NEW}")
        self.assert_one_report(path)

    def test_a_failed_download_is_reported_by_the_worker(self):
        path = self.answer_reports("download_failed")
        self.serve(NEW, download=None)  # 404
        self.wait_button(self.update_stage(self.start()), "error-report")
        wait_for_log(self.launcher, f"report {self.server.url}{path}: sent")
        self.assert_one_report(path)

    def test_reports_false_sends_none(self):
        self.answer_reports("download_failed")
        self.serve(NEW, download=None)
        self.wait_button(self.update_stage(self.start({"updater.json": {
            "manifest_url": self.server.url + "/update/load/lastversion", "reports": False}})),
            "error-no-report")
        time.sleep(2)  # where reports are on, the report has come by now
        self.assertEqual(self.reports(), [])
        self.assertFalse(any(m.startswith("report ") for m in self.launcher.log_messages()))

    def test_a_rollback_is_reported_by_the_old_version_and_a_silent_server_holds_up_nothing(self):
        held = threading.Event()

        def never_answers(handler):
            held.set()
            self.release_reports.wait(60)
        path = self.answer_reports("rolled_back", never_answers)
        self.serve(NEW, download=shell_build("exit 1"))
        win = self.start()
        first = self.launcher.proc.pid
        self.click_install(win)
        wait_for_log(self.launcher, f"install: rolled back {NEW}: *")
        pid = wait_for(lambda: [p for p in self.launcher.processes() if p != first],
                       what="the old version started again")[0]
        # The old version's start reaches its stage (the update offered again: one try that
        # ended is no verdict yet) while its report still waits for an answer: the start never
        # waited for it.
        self.update_stage(self.launcher.window(pid=pid))
        self.assertTrue(held.wait(30))
        self.assertFalse(any(m.startswith(f"report {self.server.url}{path}")
                             for m in self.launcher.log_messages()))
        wait_for_log(self.launcher, f"report {self.server.url}{path} dropped: *", timeout=20)
        self.assert_one_report(path)


if __name__ == "__main__":
    unittest.main()
