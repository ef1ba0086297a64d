"""What `make windows` puts in dist/ for users carries nothing of the test trust: no file holds
the test key or the test authority, and velmora.exe's own record names no test build and no
authority beyond the public roots."""

import os
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests/e2e"))
from readme_recipe import test_trust_in  # noqa: E402

RELEASE_TOOL = Path(os.environ.get("VELMORA_RELEASE",
                                   ROOT / "build/tools/release/velmora-release"))


def check_dist(suite):
    dist, trust = suite.build / "dist", suite.build / "test-trust"
    files = sorted(p for p in dist.rglob("*") if p.is_file())
    found = {str(p.relative_to(dist)): test_trust_in(p, trust) for p in files}
    carried = {name: what for name, what in found.items() if what}
    suite.check(bool(files) and not carried, "nothing in dist/ carries the test key or authority",
                f"{carried or 'dist/ is empty'}")
    if not RELEASE_TOOL.exists():
        suite.check(False, "dist/velmora.exe's trust record", f"{RELEASE_TOOL} is not built")
        return
    shown = subprocess.run([RELEASE_TOOL, "--show-trust", dist / "velmora.exe"],
                           capture_output=True, text=True)
    lines = shown.stdout.splitlines()
    suite.check(shown.returncode == 0 and lines[0] in ("build release", "build development")
                and not any(line.startswith("authority") for line in lines),
                "dist/velmora.exe's trust record names no test build and no test authority",
                shown.stdout + shown.stderr)
