#!/usr/bin/env python3
"""Start-up figures of the launcher against a bare web view window (a benchmark: it prints
figures and never fails on slowness).

    tools/bench-startup.py [--runs N] [--offline-runs N] [--build-dir DIR] [--no-build]

Builds what it needs, starts a virtual display (Xvfb + openbox), then, alternating, starts the
launcher and the baseline (the same host library and window settings with an empty one-file
page) N times each, and prints for each: the time from exec to the page's first command and to
the first paint, the resident memory 2 s after that paint, the CPU the first drawing of the
launcher screen takes, and the CPU use over 10 s idle. The launcher copy has "updater.json" with
{"enabled": false} beside it, so no network is used. Then the offline start: the launcher
pointed at an update server that accepts connections and never answers (`--runs 0`: only these).
See docs/startup-benchmark.md.
"""

import argparse
import os
import select
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
from harness import VirtualDisplay  # noqa: E402  (the e2e tests' Xvfb + openbox)

TARGETS = ["startup_watch", "startup_launcher", "startup_baseline", "velmora"]
PHASE_TIMEOUT = 30.0
# The check's bound when the server is silent: its manifest fetch gives up after 20 s at most.
CHECK_BOUND_S = 20.0
OFFLINE_TIMEOUT = CHECK_BOUND_S + PHASE_TIMEOUT
MAIN_STAGE = (1520, 900)
CLK_TCK = os.sysconf("SC_CLK_TCK")
ROLES = {"WebKitWebProces": "web", "WebKitNetworkPr": "network"}


# ---- build -----------------------------------------------------------------------------------

def build(build_dir):
    run = lambda *a: subprocess.run(a, cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    # The optimised build that `make build` and the test run make, not whatever the tree held.
    build_type = "-DCMAKE_BUILD_TYPE=RelWithDebInfo"
    # Its programs are test programs: a test build, asked for by name.
    run("cmake", "-S", ".", "-B", str(build_dir), build_type, "-DVELMORA_TEST_BUILD=ON")
    print(f"building {', '.join(TARGETS)} in {build_dir.name}/ …", flush=True)
    subprocess.run(["cmake", "--build", str(build_dir), "-j2", "--target", *TARGETS], cwd=ROOT,
                   check=True, stdout=subprocess.DEVNULL)
    return build_dir


def executables(build_dir):
    bench = build_dir / "tests" / "bench" / "startup"
    return {"watch": bench / "startup_watch", "launcher": bench / "startup_launcher",
            "baseline": bench / "startup_baseline", "velmora": build_dir / "velmora"}


# ---- /proc -------------------------------------------------------------------------------------

def read(path):
    try:
        return Path(path).read_text()
    except OSError:
        return None


def stat_fields(pid):
    text = read(f"/proc/{pid}/stat")
    # Fields after the command name, which may hold spaces and parentheses.
    return text[text.rindex(")") + 2:].split() if text else None


def processes(pid):
    """The program and every process below it, as {pid: role}."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            fields = stat_fields(entry)
            if fields:
                children.setdefault(int(fields[1]), []).append(int(entry))
    found, todo = {pid: "ui"}, [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            comm = (read(f"/proc/{child}/comm") or "").strip()
            found[child] = ROLES.get(comm, f"other ({comm})")
            todo.append(child)
    return found


def memory(pid):
    """{role: (RSS kB, PSS kB)} from smaps_rollup."""
    out = {}
    for p, role in processes(pid).items():
        text = read(f"/proc/{p}/smaps_rollup") or ""
        values = {line.split(":")[0]: int(line.split()[1]) for line in text.splitlines()
                  if line.startswith(("Rss:", "Pss:"))}
        if values:
            rss, pss = out.get(role, (0, 0))
            out[role] = (rss + values.get("Rss", 0), pss + values.get("Pss", 0))
    return out


def cpu_ticks(pids):
    out = {}
    for p in pids:
        fields = stat_fields(p)
        if fields:
            out[p] = int(fields[11]) + int(fields[12])  # utime + stime
    return out


# ---- one run -----------------------------------------------------------------------------------

class Run:
    """One program started by startup_watch; its report lines are read as they come."""

    def __init__(self, watch, exe, until, env, log):
        self.proc = subprocess.Popen([str(watch), "--until", until, "--", str(exe)], cwd=exe.parent,
                                     env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=log, bufsize=0)
        self.events = []
        self.pid = None
        self.seen_pids = {}
        self.ended = False
        self._buffer = b""

    def _read(self, timeout):
        """Takes in what the watcher has written, waiting up to `timeout` seconds for it."""
        if self.ended:
            time.sleep(max(timeout, 0))
            return
        fd = self.proc.stdout.fileno()
        if not select.select([fd], [], [], max(timeout, 0))[0]:
            return
        chunk = os.read(fd, 65536)
        if not chunk:
            self.ended = True
            return
        self._buffer += chunk
        *lines, self._buffer = self._buffer.split(b"\n")
        for line in lines:
            f = line.decode(errors="replace").split()
            if not f:
                continue
            self.events.append(f)
            if f[0] == "pid":
                self.pid = int(f[1])

    def wait(self, predicate, timeout=PHASE_TIMEOUT):
        """Reads lines until one satisfies the predicate; returns it, or None on time-out or when
        the program has ended."""
        deadline = time.monotonic() + timeout
        checked = 0
        while True:
            while checked < len(self.events):
                checked += 1
                if predicate(self.events[checked - 1]):
                    return self.events[checked - 1]
            left = deadline - time.monotonic()
            if left <= 0 or self.ended:
                return None
            self._read(left)

    def sleep_until(self, ns):
        """Keeps reading lines until the monotonic clock reaches `ns`."""
        while time.monotonic_ns() < ns:
            self._read((ns - time.monotonic_ns()) / 1e9)

    def first(self, *head):
        for f in self.events:
            if tuple(f[:len(head)]) == head:
                return f
        return None

    def ms(self, ns):
        start = int(self.first("start")[1])
        return (int(ns) - start) / 1e6

    def quit(self):
        if self.pid:
            self.seen_pids.update(processes(self.pid))
        try:
            self.proc.stdin.write(b"quit\n")
        except BrokenPipeError:
            pass
        self.proc.communicate(timeout=15)
        # The web and network processes end when the program does; make sure of it.
        for p in self.seen_pids:
            if p == self.pid:
                continue
            try:
                fd = os.pidfd_open(p)
            except ProcessLookupError:
                continue
            if not select.select([fd], [], [], 5)[0]:
                print(f"  note: process {p} outlived its program; ending it")
                os.kill(p, signal.SIGKILL)
            os.close(fd)


def timing_run(exes, which, env, log, settle):
    until = "splash" if which == "launcher" else "page"
    run = Run(exes["watch"], exes[which], until, env, log)
    result = {}
    try:
        paint = run.wait(lambda f: f[:2] == ["paint", until])
        if paint is None:
            print(f"  note: {which}: no {until} paint within {PHASE_TIMEOUT:.0f} s")
            return None
        run.sleep_until(int(paint[2]) + int(settle * 1e9))
        result["memory"] = memory(run.pid)
        cmd = run.first("command")
        window = run.first("window")
        page = run.first("paint", "page")
        result.update(
            first_command=run.ms(cmd[2]) if cmd else None,
            command_name=cmd[1] if cmd else None,
            window=run.ms(window[6]) if window else None,
            page=run.ms(page[2]),
            paint=run.ms(paint[2]),
            capture_us=[int(f[3]) for f in run.events if f[0] == "paint"],
        )
        return result
    finally:
        run.quit()


def total_ticks(ticks):
    return sum(ticks.values())


def idle_run(exes, which, env, log, settle, seconds):
    """CPU use over `seconds` once the program is at rest: the launcher on its main stage, the
    baseline on its page. At rest means `settle` seconds after the stage (or the paint) and then
    the first whole second in which all its processes together used under 2 % of one core: the
    first drawing of the launcher screen is work, not idleness. Returns ({role: % of one core},
    seconds from the stage to rest, CPU seconds spent in between)."""
    until = "splash" if which == "velmora" else "page"
    run = Run(exes["watch"], exes[which], until, env, log)
    try:
        if which == "velmora":
            ready = run.wait(lambda f: f[0] == "size" and (int(f[1]), int(f[2])) == MAIN_STAGE)
            at = int(ready[3]) if ready else None
        else:
            ready = run.wait(lambda f: f[:2] == ["paint", "page"])
            at = int(ready[2]) if ready else None
        if at is None:
            print(f"  note: {which}: not at rest within {PHASE_TIMEOUT:.0f} s")
            return None
        roles = processes(run.pid)
        at_stage = cpu_ticks(roles)
        run.sleep_until(at + int(settle * 1e9))
        # Looks at /proc twice a second until a quiet second; only this harness polls.
        window = [(time.monotonic_ns(), cpu_ticks(roles))]
        while True:
            run.sleep_until(window[-1][0] + 500_000_000)
            window.append((time.monotonic_ns(), cpu_ticks(roles)))
            window = window[-3:]
            if len(window) == 3:
                span = (window[-1][0] - window[0][0]) / 1e9
                used = (total_ticks(window[-1][1]) - total_ticks(window[0][1])) / CLK_TCK
                if used / span < 0.02:
                    break
            if (time.monotonic_ns() - at) / 1e9 > PHASE_TIMEOUT:
                print(f"  note: {which}: never quiet; measuring anyway")
                break
        t0, before = window[-1]
        to_rest = ((t0 - at) / 1e9, (total_ticks(before) - total_ticks(at_stage)) / CLK_TCK)
        run.sleep_until(t0 + int(seconds * 1e9))
        t1, after = time.monotonic_ns(), cpu_ticks(roles)
        elapsed = (t1 - t0) / 1e9
        usage = {}
        for p, role in roles.items():
            if p in before and p in after:
                share = (after[p] - before[p]) / CLK_TCK / elapsed * 100
                usage[role] = usage.get(role, 0.0) + share
        return usage, to_rest
    finally:
        run.quit()


class SilentServer:
    """A TCP port on loopback that accepts connections and never answers: it listens and never
    calls accept(), so the kernel completes each connection and nothing is ever read or sent."""

    def __enter__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(64)
        self.url = f"http://127.0.0.1:{self.sock.getsockname()[1]}/update/load/lastversion"
        return self

    def __exit__(self, *exc):
        self.sock.close()


def offline_run(exes, env, log):
    """The launcher while its update server stays silent: when the window shows the page's dark
    background, and when the splash's look comes (the page shows it when get_boot_state has had
    no answer for half a second; a launcher without that look shows its splash only once the
    check has given up)."""
    run = Run(exes["watch"], exes["offline"], "splash", env, log)
    try:
        splash = run.wait(lambda f: f[:2] == ["paint", "splash"], timeout=OFFLINE_TIMEOUT)
        if splash is None:
            print(f"  note: offline: no splash within {OFFLINE_TIMEOUT:.0f} s")
            return None
        page = run.first("paint", "page")
        return {"page": run.ms(page[2]) if page else None, "splash": run.ms(splash[2])}
    finally:
        run.quit()


# ---- report ------------------------------------------------------------------------------------

def spread(values):
    values = [v for v in values if v is not None]
    if not values:
        return None
    return min(values), statistics.median(values), max(values)


def fmt_spread(s):
    return "—" if s is None else f"{s[1]:.0f} [{s[0]:.0f}–{s[2]:.0f}]"


def ratio(a, b):
    return "—" if a is None or b is None or b == 0 else f"{a / b:5.2f}"


LABELS = {"ui": "program (UI process)", "web": "WebKitWebProcess",
          "network": "WebKitNetworkProcess"}


def line(label, launcher, baseline, r="", paired=""):
    print(f"{label:38} {launcher:>25} {baseline:>25} {r:>6} {paired:>7}")


def paired_ratio(pairs, key):
    """Median of the launcher / baseline ratios of single rounds: the two runs of a round meet
    about the same load, so this is steadier than the ratio of the medians on a busy machine."""
    values = [a[key] / b[key] for a, b in pairs if a[key] and b[key]]
    return f"{statistics.median(values):5.2f}" if values else "—"


def print_report(runs, idle, idle_s, settle, offline):
    if runs["launcher"] and runs["baseline"]:
        print_main_report(runs, idle, idle_s, settle)
    print_offline_report(offline)


def print_main_report(runs, idle, idle_s, settle):
    L, B, pairs = runs["launcher"], runs["baseline"], runs["pairs"]
    print()
    print(f"Start-up: ms from exec, median [min–max] of {len(L)} launcher and {len(B)} "
          "baseline runs; ratio of the medians, and median of the rounds' own ratios")
    line("", "launcher", "baseline", "ratio", "paired")
    for label, key in (("window on screen", "window"),
                       ("first command (get_boot_state|ready)", "first_command"),
                       ("page background painted", "page"),
                       ("first paint (splash|empty page)", "paint")):
        ls, bs = spread([r[key] for r in L]), spread([r[key] for r in B])
        line(label, fmt_spread(ls), fmt_spread(bs), ratio(ls and ls[1], bs and bs[1]),
             paired_ratio(pairs, key))
    names = sorted({r["command_name"] for r in L + B if r["command_name"]})
    looks = [c / 1000 for r in L + B for c in r["capture_us"]]
    if looks:
        print(f"(first commands: {', '.join(names)}; one look at the window took "
              f"{statistics.median(looks):.1f} ms median, {max(looks):.1f} ms at most)")

    print()
    print(f"Memory {settle:g} s after the first paint: MiB RSS / PSS, median of the runs")
    line("", "launcher", "baseline", "PSS ×", "paired")
    roles = ["ui", "web", "network"]
    roles += sorted({k for r in L + B for k in r["memory"]} - set(roles))
    for role in roles:
        cells = []
        for rs in (L, B):
            rss = statistics.median([r["memory"].get(role, (0, 0))[0] for r in rs]) / 1024
            pss = statistics.median([r["memory"].get(role, (0, 0))[1] for r in rs]) / 1024
            cells.append((rss, pss))
        line(LABELS.get(role, role), f"{cells[0][0]:.1f} / {cells[0][1]:.1f}",
             f"{cells[1][0]:.1f} / {cells[1][1]:.1f}", ratio(cells[0][1], cells[1][1]))
    totals = [statistics.median([sum(v[1] for v in r["memory"].values()) for r in rs]) / 1024
              for rs in (L, B)]
    pss = [({"pss": sum(v[1] for v in a["memory"].values())},
            {"pss": sum(v[1] for v in b["memory"].values())}) for a, b in pairs]
    line("all processes, PSS", f"{totals[0]:.1f}", f"{totals[1]:.1f}", ratio(*totals),
         paired_ratio(pss, "pss"))

    print()
    results = [idle.get("velmora"), idle.get("baseline")]
    drawing = results[0] and results[0][1]
    print("Launcher screen first drawing (from the main stage until at rest): " +
          ("—" if not drawing else f"{drawing[1]:.2f} CPU s ({drawing[0]:.1f} s)"))

    print()
    print(f"Idle CPU over {idle_s:g} s: % of one core (launcher on its main stage, baseline on "
          "its page)")
    line("", "launcher", "baseline", "ratio")
    rest = ["—" if r is None else f"{r[1][0]:.1f} s, {r[1][1]:.2f} CPU s" for r in results]
    line("at rest after (time, CPU used)", *rest)
    for role in ["ui", "web", "network", "total"]:
        vals = [None if r is None else
                (sum(r[0].values()) if role == "total" else r[0].get(role, 0.0))
                for r in results]
        cells = ["—" if v is None else f"{v:.2f} %" for v in vals]
        line(LABELS.get(role, role), *cells, ratio(*vals))


def print_offline_report(offline):
    if offline["launcher"]:
        runs = offline["launcher"]
        print()
        print(f"Offline start (the update server accepts connections and never answers): ms "
              f"from exec, median [min–max] of {len(runs)} runs, each after a baseline run")
        line("", "launcher", "bare window", "ratio", "paired")
        page = spread([r["page"] for r in runs])
        bare = spread([r["page"] for r in offline["baseline"]])
        line("window painted (page background)", fmt_spread(page), fmt_spread(bare),
             ratio(page and page[1], bare and bare[1]),
             paired_ratio(list(zip(runs, offline["baseline"])), "page"))
        splash = spread([r["splash"] for r in runs])
        line("splash's look", fmt_spread(splash), f"(check's bound {CHECK_BOUND_S:g} s)", "")


# ---- main --------------------------------------------------------------------------------------

def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--runs", type=int, default=10,
                    help="timed runs of each program (10); 0: the offline rounds only")
    ap.add_argument("--build-dir", type=Path, default=ROOT / "build")
    ap.add_argument("--no-build", action="store_true", help="use what is built")
    ap.add_argument("--settle", type=float, default=2.0, help="seconds after the paint (2)")
    ap.add_argument("--idle", type=float, default=10.0, help="seconds of idle CPU (10)")
    ap.add_argument("--offline-runs", type=int, default=3,
                    help="runs against a silent update server, each until the splash's look (3)")
    args = ap.parse_args()

    build_dir = args.build_dir.resolve()
    if not args.no_build:
        build_dir = build(build_dir)
    exes = executables(build_dir)

    work = Path(tempfile.mkdtemp(prefix="velmora-startup-bench-"))
    try:
        # Each program runs from a copy in a folder of its own; the launchers find updater.json
        # beside them and skip the update check's network request.
        copies = {}
        for which in ("launcher", "baseline", "velmora"):
            folder = work / which
            folder.mkdir()
            copies[which] = Path(shutil.copy2(exes[which], folder))
            if which != "baseline":
                (folder / "updater.json").write_text('{"enabled": false}\n')
        copies["watch"] = exes["watch"]
        silent = SilentServer().__enter__()
        folder = work / "offline"
        folder.mkdir()
        copies["offline"] = Path(shutil.copy2(exes["launcher"], folder))
        (folder / "updater.json").write_text(f'{{"manifest_url": "{silent.url}"}}\n')
        log = open(work / "programs.log", "w")
        started = time.monotonic()
        load = os.getloadavg()
        with VirtualDisplay() as display:
            env = dict(display.env)
            # Web view caches and data of these runs stay in the temporary folder.
            for var, sub in (("XDG_CACHE_HOME", "cache"), ("XDG_DATA_HOME", "data"),
                             ("XDG_CONFIG_HOME", "config")):
                env[var] = str(work / sub)
            print(f"display {display.name}; warming up (one run each, not counted) …", flush=True)
            for which in ("launcher", "baseline"):
                timing_run(copies, which, env, log, 0.0)
            runs = {"launcher": [], "baseline": [], "pairs": []}
            for i in range(args.runs):
                order = ("launcher", "baseline") if i % 2 == 0 else ("baseline", "launcher")
                round_results = {}
                for which in order:
                    r = timing_run(copies, which, env, log, args.settle)
                    if r:
                        runs[which].append(r)
                        round_results[which] = r
                if len(round_results) == 2:
                    runs["pairs"].append((round_results["launcher"], round_results["baseline"]))
                last = {w: f"{runs[w][-1]['paint']:.0f} ms" if runs[w] else "—"
                        for w in ("launcher", "baseline")}
                print(f"  round {i + 1}/{args.runs}: launcher splash {last['launcher']}, "
                      f"baseline paint {last['baseline']}", flush=True)
            idle = {}
            if args.runs:
                print(f"idle CPU: {args.idle:.0f} s each …", flush=True)
                idle = {which: idle_run(copies, which, env, log, args.settle, args.idle)
                        for which in ("velmora", "baseline")}
            # Each offline start is paired with a baseline run just before it, so that both
            # meet the same load.
            offline = {"launcher": [], "baseline": []}
            for i in range(args.offline_runs):
                print(f"offline start {i + 1}/{args.offline_runs} …", flush=True)
                bare = timing_run(copies, "baseline", env, log, 0.0)
                r = offline_run(copies, env, log)
                if r and bare:
                    offline["launcher"].append(r)
                    offline["baseline"].append(bare)
        log.close()
        silent.__exit__(None, None, None)
        if args.runs and (not runs["launcher"] or not runs["baseline"]):
            print("no complete runs; the programs' output:\n" + (work / "programs.log").read_text())
            return 0
        print_report(runs, idle, args.idle, args.settle, offline)
        cache = read(build_dir / "CMakeCache.txt") or ""
        build_type = next((l.split("=", 1)[1] for l in cache.splitlines()
                           if l.startswith("CMAKE_BUILD_TYPE:")), "?")
        print(f"\n{build_dir.name}/ ({build_type or 'no build type'}); {os.cpu_count()} cores; "
              f"load average {load[0]:.2f} before, "
              f"{os.getloadavg()[0]:.2f} after; {time.monotonic() - started:.0f} s of runs")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
