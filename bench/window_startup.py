#!/usr/bin/env python3
"""Start-up time, memory and idle load of the Kelvara VORT window next to a
Chromium --app window on the same page, measured side by side.

Both open the demo dashboard (demo/), served over HTTPS on localhost by
demo/server.py (HTTP/2, or HTTP/1.1 only with --http1), under one Xvfb of
1360x860. The variants start in turn
(A, B, A, B, ..., with the order reversed every other round), so that the
load of a shared machine falls on all of them alike. For each start:
  - time: from starting the process to the page's `load` event, which the
    page reports to the server (polled every 5 ms), and the CPU time that the
    process tree had used by then (the part of the start that a busy
    machine cannot overlap);
  - memory: 5 s after that, the PSS (/proc/<pid>/smaps_rollup) of the
    started process alone (the UI or browser process) and summed over it and
    all its descendants (WebKit's web and network processes; Chromium's
    renderer, GPU and utility processes); next to it the USS (private pages
    only) of the tree, which other WebKit or Chromium processes running on
    the machine at the same time do not shrink.
Then, unless --idle 0, one more start of each variant is left alone with the
page loaded: from 5 s after the load, the CPU time (utime + stime) of its
whole process tree over --idle seconds, as a share of one core.
Every start gets a fresh HOME and profile, so nothing is cached by the
browser engines; the disk cache of the machine is warm (one start of each is
made and thrown away first). Prints Markdown tables of medians, ranges and
ratios to the last variant, and the load average before and after.

    bench/window_startup.py [--runs 5] [--idle 60] [--http1]
        [--variant 'LABEL;PROGRAM;VAR=VALUE VAR=VALUE' ...]
PROGRAM is a path to a build of the window or the word `chromium`; without
--variant the variants are the demo build and Chromium. The port is
$VORT_DEMO_PORT as for scripts/demo. Needs the demo build
(scripts/demo --build-only) and `chromium` (scripts/setup --bench).
"""
import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from harness import display, procs  # noqa: E402
APP = os.path.join(ROOT, "build/demo/src/gtk/kelvara-vort")
CERT_DIR = os.path.join(ROOT, "build/demo/state")
# The demo server speaks HTTP/2 with Debian's python3-h2, installed for the
# system's interpreter (scripts/setup).
SERVER_PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else "python3"
SETTLE = 5  # seconds between the load event and the memory reading
TICK = os.sysconf("SC_CLK_TCK")


def descendants(pid):
    return list(procs.tree(pid))


def pss_kib(pids, fields=("Pss:",)):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith(fields):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def uss_kib(pids):
    """Pages that no other process maps: unlike PSS, this does not shrink
    when other WebKit or Chromium processes on the machine share libraries."""
    return pss_kib(pids, ("Private_Clean:", "Private_Dirty:"))


def cpu_ticks(pids, reaped=False):
    """utime + stime of each live process, by pid; with `reaped`, also that
    of its children that have ended and been waited for."""
    ticks = {}
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            ticks[pid] = sum(int(x) for x in fields[11:15 if reaped else 13])
        except (OSError, IndexError, ValueError):
            pass
    return ticks


def stop_tree(process):
    pids = descendants(process.pid)
    process.terminate()
    try:
        process.wait(10)
    except subprocess.TimeoutExpired:
        pass
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    process.wait()


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


class Bench:
    def __init__(self, port, http1=False):
        self.port = port
        self.work = tempfile.mkdtemp(prefix="vort-bench-")
        self.events = os.path.join(self.work, "events")
        open(self.events, "w").close()
        self.screen = display.start("x11", (1360, 860))
        self.server = subprocess.Popen(
            [SERVER_PYTHON, os.path.join(ROOT, "demo/server.py"), "--port", str(port), "--http-port", str(port + 1),
             "--cert", os.path.join(CERT_DIR, "cert.pem"), "--key", os.path.join(CERT_DIR, "key.pem"),
             "--events", self.events, "--simulator"] + (["--http1"] if http1 else []))
        time.sleep(1)

    def close(self):
        procs.stop(self.server)
        self.screen.stop()
        shutil.rmtree(self.work, ignore_errors=True)

    def loads(self):
        with open(self.events) as f:
            return f.read().split().count("load")

    def launch(self, program, extra_env):
        """Starts one window; returns the process, the seconds to the load
        event and the CPU seconds its processes had used by then."""
        home = tempfile.mkdtemp(dir=self.work)
        env = {"PATH": os.path.join(ROOT, "demo/simulator") + ":/usr/bin:/bin", "HOME": home,
               "XDG_RUNTIME_DIR": home, "NO_AT_BRIDGE": "1",
               "VORT_DEMO_STATE": home, **self.screen.env}
        env.update(extra_env)
        url = f"https://localhost:{self.port}/dashboard"
        if program == "chromium":
            command = ["chromium", f"--app={url}", "--no-sandbox", "--disable-gpu", "--no-first-run",
                       "--disable-background-networking", "--disable-component-update", "--disable-sync",
                       f"--user-data-dir={home}/profile", "--ignore-certificate-errors",
                       "--window-size=1360,860"]
        else:
            command = [program]
        before = self.loads()
        started = time.monotonic()
        process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        while self.loads() == before:
            if time.monotonic() - started > 120 or process.poll() is not None:
                stop_tree(process)
                raise RuntimeError(f"{program}: the page never loaded")
            time.sleep(0.005)
        elapsed = time.monotonic() - started
        cpu = sum(cpu_ticks(descendants(process.pid), reaped=True).values()) / TICK
        return process, elapsed, cpu

    def start(self, program, extra_env):
        process, elapsed, cpu = self.launch(program, extra_env)
        time.sleep(SETTLE)
        pids = descendants(process.pid)
        total, ui, private = pss_kib(pids), pss_kib([process.pid]), uss_kib(pids)
        stop_tree(process)
        return elapsed, total, ui, len(pids), cpu, private

    def idle(self, program, extra_env, seconds):
        """Share of one core that the loaded, untouched window uses."""
        process, _, _ = self.launch(program, extra_env)
        time.sleep(SETTLE)
        before = cpu_ticks(descendants(process.pid))
        time.sleep(seconds)
        after = cpu_ticks(descendants(process.pid))
        stop_tree(process)
        used = sum(t - before.get(pid, 0) for pid, t in after.items())
        return used / TICK / seconds


def parse_variant(text):
    label, program, *rest = text.split(";")
    env = dict(item.split("=", 1) for item in (rest[0].split() if rest else []))
    if program != "chromium":
        program = os.path.abspath(program)
    return label, program, env


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--idle", type=int, default=60, help="seconds of idle measurement; 0 skips it")
    parser.add_argument("--variant", action="append",
                        help="'LABEL;PROGRAM;VAR=VALUE ...' (PROGRAM: a window build or `chromium`)")
    # The demo build has its dashboard port compiled in.
    parser.add_argument("--http1", action="store_true",
                        help="serve the dashboard in HTTP/1.1 only (default: HTTP/2, as a dashboard host would)")
    parser.add_argument("--port", type=int, default=int(os.environ.get("VORT_DEMO_PORT", "47480")))
    args = parser.parse_args()
    if args.variant:
        variants = [parse_variant(v) for v in args.variant]
    else:
        variants = [("Kelvara VORT", APP, {}), ("Chromium --app", "chromium", {})]
    for _, program, _ in variants:
        if program != "chromium" and not os.path.exists(program):
            raise SystemExit(f"{program} missing: build the demo window first (scripts/demo --build-only)")
    load_before = load_average()
    bench = Bench(args.port, args.http1)
    samples = {label: [] for label, _, _ in variants}
    idle = {}
    try:
        for _, program, env in variants:
            bench.start(program, env)  # warm the disk cache; not counted
        for run in range(args.runs):
            order = variants if run % 2 == 0 else list(reversed(variants))
            for label, program, env in order:
                samples[label].append(bench.start(program, env))
        if args.idle:
            for label, program, env in variants:
                idle[label] = bench.idle(program, env, args.idle)
    finally:
        bench.close()
    load_after = load_average()

    def med(label, i, scale):
        return statistics.median(s[i] * scale for s in samples[label])

    base = variants[-1][0]
    print(f"load average before {load_before}, after {load_after}; {args.runs} alternating starts each; "
          f"dashboard over {'HTTP/1.1' if args.http1 else 'HTTP/2'}\n")
    print("| window | start to page load, ms (median, min–max) | PSS total 5 s after load, MiB (median, min–max) "
          "| PSS of the UI process, MiB | USS total, MiB | processes | CPU time to page load, s |"
          + (f" CPU idle over {args.idle} s |" if args.idle else ""))
    print("|---|---|---|---|---|---|---|" + ("---|" if args.idle else ""))
    for label, _, _ in variants:
        s = samples[label]
        times = [x[0] * 1000 for x in s]
        total = [x[1] / 1024 for x in s]
        row = (f"| {label} | {med(label, 0, 1000):.0f} ({min(times):.0f}–{max(times):.0f}) "
               f"| {med(label, 1, 1 / 1024):.0f} ({min(total):.0f}–{max(total):.0f}) "
               f"| {med(label, 2, 1 / 1024):.0f} | {med(label, 5, 1 / 1024):.0f} | {s[0][3]} "
               f"| {med(label, 4, 1):.2f} |")
        if args.idle:
            row += f" {idle[label] * 100:.2f} % |"
        print(row)
    print(f"\n| window | time / {base} | PSS total / {base} | USS total / {base} | CPU time to load / {base} |")
    print("|---|---|---|---|---|")
    for label, _, _ in variants[:-1]:
        print(f"| {label} | {med(label, 0, 1) / med(base, 0, 1):.2f} | {med(label, 1, 1) / med(base, 1, 1):.2f} "
              f"| {med(label, 5, 1) / med(base, 5, 1):.2f} | {med(label, 4, 1) / med(base, 4, 1):.2f} |")


if __name__ == "__main__":
    main()
