#!/usr/bin/env python3
"""Bytes per update and time to a verified executable, for three pairs of real builds of this
project (a benchmark, not a test: it prints figures and has no threshold; see
docs/package-benchmark.md).

    tests/bench/package_bench.py BUILD_DIR [--work DIR] [--windows]

BUILD_DIR is a test build (-DVELMORA_TEST_BUILD=ON) with package_bench built. The pairs are
release builds (Release, stripped) made here: this checkout as 0.2.0 and as 0.3.0 (the same
source at another version); a commit ten before HEAD against HEAD (the previous release of the
history); and the last commit of the previous wave against HEAD. Older commits are checked out
with `git worktree add` into the work folder, which is removed at the end unless --work names one.
With --windows the same pairs of velmora.exe release builds (tools/windows/build.sh --release, with
the Windows libraries of build-windows/) are compared by size only.
"""

import argparse
import gzip
import hashlib
import json
import lzma
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

PREVIOUS_RELEASE = "17c74b7"  # ten commits before the packages were measured
PREVIOUS_WAVE = "2898a3a"  # the last commit of the previous wave
RATE = "2441k"  # 20 Mbit/s in nginx's units (1k = 1024 bytes)
JOBS = os.environ.get("JOBS", "6")


def run(*args, **kw):
    return subprocess.run([str(a) for a in args], check=True, capture_output=True, **kw)


def build_release(source, folder, version):
    """The launcher of `source` as a stripped release build of `version`, cached in `folder`."""
    exe = folder / "velmora.stripped"
    if exe.exists():
        return exe
    modules = source / "ui" / "node_modules"
    if not modules.exists() and (ROOT / "ui" / "node_modules").exists():
        shutil.copytree(ROOT / "ui" / "node_modules", modules, symlinks=True)
    run("cmake", "-S", source, "-B", folder, "-DCMAKE_BUILD_TYPE=Release",
        "-DVELMORA_BUILD_TESTS=OFF", "-DVELMORA_ALLOW_UNSIGNED_UPDATES=ON",
        # Older commits meet a false alarm of GCC 12's optimiser in a build tool; a warning
        # changes no code.
        "-DCMAKE_CXX_FLAGS=-Wno-error=restrict", f"-DVELMORA_VERSION={version}")
    run("cmake", "--build", folder, "-j", JOBS, "--target", "velmora")
    run("strip", "--strip-all", "-o", exe, folder / "velmora")
    return exe


def build_commit(work, commit, version):
    source = work / f"src-{commit.replace('~', '-')}"
    if not source.exists():
        run("git", "-C", ROOT, "worktree", "add", "--detach", source, commit)
    return build_release(source, work / f"build-{commit.replace('~', '-')}", version)


def build_windows(work, commit, version):
    """velmora.exe of `commit` as the release build of `version`, cached in the work folder."""
    name = f"win-{commit.replace('~', '-')}-{version}"
    exe = work / f"{name}.exe"
    if exe.exists():
        return exe
    source = work / f"src-{name}"
    if not source.exists():
        run("git", "-C", ROOT, "worktree", "add", "--detach", source, commit)
    (source / "build-windows").mkdir(exist_ok=True)
    for shared in ("deps", "webview2"):
        link = source / "build-windows" / shared
        if not link.exists():
            link.symlink_to(ROOT / "build-windows" / shared)
    if not (source / "ui" / "node_modules").exists():
        shutil.copytree(ROOT / "ui" / "node_modules", source / "ui" / "node_modules", symlinks=True)
    env = dict(os.environ, VELMORA_VERSION=version, JOBS=JOBS)
    env.pop("VELMORA_UPDATE_PUBLIC_KEYS", None)
    script = source / "tools" / "windows" / "build.sh"
    if "--release" in script.read_text():
        run(script, "--release", cwd=source, env=env)
    else:
        # Older scripts build the test builds too, on every core they see: six of them here.
        run("taskset", "-c", f"0-{int(JOBS) - 1}", script, cwd=source, env=env)
    shutil.copy(source / "build-windows" / "dist" / "velmora.exe", exe)
    return exe


def print_sizes(name, old, new, figures):
    raw = figures["raw"]
    print(f"## {name}")
    print(f"old {old.stat().st_size} bytes, new {raw} bytes")
    for kind, size in figures.items():
        print(f"  {kind:10} {size:>10} bytes  {100 * size / raw:6.2f} %")
    print(f"  patch / bsdiff: {figures['patch'] / figures['bsdiff']:.2f}")


def windows_main(work):
    head = run("git", "-C", ROOT, "rev-parse", "--short", "HEAD", text=True).stdout.strip()
    new = build_windows(work, head, "0.3.0")
    pairs = [("velmora.exe: same source, another version", build_windows(work, head, "0.2.0")),
             (f"velmora.exe: previous release ({PREVIOUS_RELEASE}) to HEAD",
              build_windows(work, PREVIOUS_RELEASE, "0.2.0")),
             (f"velmora.exe: previous wave ({PREVIOUS_WAVE}) to HEAD",
              build_windows(work, PREVIOUS_WAVE, "0.2.0"))]
    for name, old in pairs:
        print_sizes(name, old, new, sizes(old, new, work)[0])
        sys.stdout.flush()


def sizes(old, new, work):
    data = new.read_bytes()
    patch = run("zstd", "-19", "-q", "-c", f"--patch-from={old}", new).stdout
    bsdiff = work / "bsdiff.out"
    run("bsdiff", old, new, bsdiff)
    return {"raw": len(data), "gzip -9": len(gzip.compress(data, 9)),
            "xz -9e": len(lzma.compress(data, preset=9 | lzma.PRESET_EXTREME)),
            "zstd -19": len(run("zstd", "-19", "-q", "-c", new).stdout),
            "patch": len(patch), "bsdiff": bsdiff.stat().st_size}, patch


def rebuild_figures(bench, old, new, patch, work):
    package = work / "patch.zst"
    package.write_bytes(patch)
    out = work / "rebuilt"
    out.mkdir(exist_ok=True)
    ms, peak = run(bench, "rebuild", old, package, out, text=True).stdout.split()
    compressed = work / "velmora.zst"
    compressed.write_bytes(run("zstd", "-19", "-q", "-c", new).stdout)
    ms_c, peak_c = run(bench, "rebuild", "-", compressed, out, text=True).stdout.split()
    shutil.rmtree(out)
    return float(ms), int(peak), float(ms_c), int(peak_c)


def fetch_times(bench, trust_dir, old, new, patch, work):
    """Seconds from the start of the download to its ready report, against nginx paced at
    20 Mbit/s: the full executable, and the package the worker chooses (the patch)."""
    from harness import sign_release
    from readme_nginx import Nginx, make_readable
    site = work / "site"
    shutil.rmtree(site, ignore_errors=True)
    folder = site / "srv" / "version" / "0.3.0"
    folder.mkdir(parents=True)
    (folder / "velmora").write_bytes(new.read_bytes())
    (folder / "velmora.zst").write_bytes(run("zstd", "-19", "-q", "-c", new).stdout)
    (folder / "velmora.from-0.2.0.zst").write_bytes(patch)
    signature = site / "velmora.minisig"
    signature.write_text(sign_release(folder / "velmora", "0.3.0", site))
    running = site / "running"
    running.mkdir()
    (running / "velmora").write_bytes(old.read_bytes())
    make_readable(site)
    server = Nginx(site / "srv", site, trust_dir, download_rate=RATE)
    try:
        base = server.url + "/version/0.3.0/"
        sha = lambda p: hashlib.sha256(p.read_bytes()).hexdigest()
        packages = site / "packages.json"
        packages.write_text(json.dumps([
            {"url": base + "velmora.zst", "size": (folder / "velmora.zst").stat().st_size,
             "sha256": sha(folder / "velmora.zst")},
            {"from": "0.2.0", "from_sha256": sha(old), "url": base + "velmora.from-0.2.0.zst",
             "size": len(patch), "sha256": hashlib.sha256(patch).hexdigest()}]))
        args = [bench, "fetch", running, base + "velmora", "0.3.0", new.stat().st_size,
                sha(new), signature]
        best = {}
        for name, extra in (("full", []), ("package", [packages])):
            times = []
            for _ in range(3):
                (running / "velmora_update").unlink(missing_ok=True)
                times.append(float(run(*args, *extra, text=True).stdout))
            best[name] = min(times)
        return best
    finally:
        server.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--work")
    parser.add_argument("--windows", action="store_true")
    options = parser.parse_args()
    build = Path(options.build).resolve()
    bench = build / "tests" / "bench" / "package_bench"
    trust_dir = build / "test-trust"
    work = Path(options.work or tempfile.mkdtemp(prefix="velmora-package-bench-")).resolve()
    work.mkdir(parents=True, exist_ok=True)
    try:
        if options.windows:
            return windows_main(work)
        head_old = build_release(ROOT, work / "build-head-0.2.0", "0.2.0")
        head = build_release(ROOT, work / "build-head-0.3.0", "0.3.0")
        pairs = [("same source, another version", head_old, head),
                 (f"previous release ({PREVIOUS_RELEASE}) to HEAD",
                  build_commit(work, PREVIOUS_RELEASE, "0.2.0"), head),
                 (f"previous wave ({PREVIOUS_WAVE}) to HEAD",
                  build_commit(work, PREVIOUS_WAVE, "0.2.0"), head)]
        for name, old, new in pairs:
            figures, patch = sizes(old, new, work)
            print_sizes(name, old, new, figures)
            raw = figures["raw"]
            ms, peak, ms_c, peak_c = rebuild_figures(bench, old, new, patch, work)
            print(f"  rebuild from the patch: {ms:.1f} ms, peak memory +{peak} bytes "
                  f"(executable + {(peak - raw) / 2**20:.2f} MiB)")
            print(f"  rebuild from the compressed executable: {ms_c:.1f} ms, "
                  f"peak memory +{peak_c} bytes")
            times = fetch_times(bench, trust_dir, old, new, patch, work)
            print(f"  start to ready at 20 Mbit/s: full {times['full']:.3f} s, "
                  f"package {times['package']:.3f} s "
                  f"({times['package'] / times['full']:.3f} x)")
            sys.stdout.flush()
    finally:
        for source in work.glob("src-*"):
            subprocess.run(["git", "-C", str(ROOT), "worktree", "remove", "--force", str(source)],
                           capture_output=True)
        if not options.work:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
