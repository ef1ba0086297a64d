"""The signature and roll-out rules of the manifest under Wine, with the road launcher (the real
shell and core behind the fake host) against the road server: a manifest changed after signing,
an expired one and one rolled out to no install offer nothing; a critical release is offered
whatever the share and installs."""

import re
import time

OLD_VERSION = "0.2.0"
NEW_VERSION = "0.3.0"


def steered(suite, label: str, members: dict, tampered: bool, line: str, installs: bool):
    started = time.monotonic()
    folder_name = f"Spiele & Tools/Gesteuert {label}"
    folder, old_exe, new_exe = suite.road_folder(folder_name, NEW_VERSION)
    road = suite.servers.road
    road.members = members
    road.tampered_notes = ["Jetzt kostenlos: hier klicken"] if tampered else None
    try:
        code = suite.start(folder_name, dict(suite.env)).wait(timeout=120)
        ended = suite.wait_for_wine(timeout=120)
    finally:
        road.members, road.tampered_notes = {}, None
    report = suite.read(folder / "velmora-road-report.txt").splitlines()
    log = suite.read(folder / "velmora-update.log")
    problems = []
    if code != 0:
        problems.append(f"the old build exited with {code}")
    if not ended:
        problems.append("Wine processes still ran after 120 s")
    expected = [OLD_VERSION, NEW_VERSION] if installs else [OLD_VERSION]
    if report != expected:
        problems.append(f"report {report} instead of {expected}")
    if not re.search(r"^\[\d+\] " + line + "$", log, re.M):
        problems.append(f"no log line matching {line!r}")
    installed = (folder / "velmora.exe").read_bytes()
    if installed != (new_exe if installs else old_exe):
        problems.append("velmora.exe is not the expected build")
    if "rollout" in members:
        id_file = folder / "velmora-install-id"
        if not re.fullmatch(r"[0-9a-f]{32}\n", suite.read(id_file)):
            problems.append(f"install id {suite.read(id_file)!r}")
    suite.check(not problems, f"steered release: {label} ({time.monotonic() - started:.1f} s)",
                "; ".join(problems) + ("\n--- log:\n" + log if problems else ""))


def run(suite):
    steered(suite, "verändert", {}, True, "manifest signature invalid", installs=False)
    steered(suite, "abgelaufen", {"expires": "2026-12-01T00:00:00Z"}, False, "manifest expired",
            installs=False)
    steered(suite, "0 %", {"rollout": {"percent": 0}}, False,
            rf"rollout: {NEW_VERSION} at 0 %, this install at \d+ %: nothing offered",
            installs=False)
    steered(suite, "kritisch", {"rollout": {"percent": 0}, "critical": True}, False,
            rf"rollout: {NEW_VERSION} at 100 %, this install at \d+ %: offered {NEW_VERSION}",
            installs=True)
