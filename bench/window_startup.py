#!/usr/bin/env python3
"""Start-up time, memory and idle load of the Kelvara VORT window next to the
floor (bench/floor_window.cpp: a bare WebKitGTK window on the same page,
with and without the environment the window sets for GTK and WebKit) and a
Chromium --app window, measured side by side.

All open the demo dashboard (demo/), served over HTTPS on localhost by
demo/server.py (HTTP/2, or HTTP/1.1 only with --http1), under one Xvfb of
1360x860, or with --wayland a headless Weston. The variants start in turn
(A, B, A, B, ..., with the order reversed every other round), so that the
load of a shared machine falls on all of them alike. For each start:
  - time: from starting the process to the page's `load` event, which the
    page reports to the server (polled every 5 ms), and the CPU time that the
    process tree had used by then (the part of the start that a busy
    machine cannot overlap);
  - memory: 5 s (--settle) after that, the PSS (/proc/<pid>/smaps_rollup) of the
    started process alone (the UI or browser process) and summed over it and
    all its descendants (WebKit's web and network processes; Chromium's
    renderer, GPU and utility processes); next to it the USS (private pages
    only) of the tree, which other WebKit or Chromium processes running on
    the machine at the same time do not shrink.
Then, unless --idle 0, one more start of each variant is left alone with the
page loaded: from --settle s after the load, the CPU time (utime + stime) of its
whole process tree over --idle seconds, as a share of one core.
Every start gets a fresh HOME and profile, so nothing is cached by the
browser engines; the disk cache of the machine is warm (one start of each is
made and thrown away first). Prints Markdown tables of medians, ranges and
ratios to the last variant, and the load average before and after.

    bench/window_startup.py [--runs 7] [--idle 60] [--http1] [--wayland] [--page FILE]
        [--settle 5] [--variant 'LABEL;PROGRAM;VAR=VALUE VAR=VALUE' ...]
PROGRAM is a path to a build of the window, `floor`, `floor-app-env` or
`chromium`; without --variant the variants are the demo build, the floor
with the window's environment, the bare floor and Chromium, and the ratios
are given to the floor with the window's environment and to Chromium. The
port is $VORT_DEMO_PORT as for scripts/demo. Needs the demo build
(scripts/demo --build-only), the floor (scripts/bench floor builds it) and
`chromium` (scripts/setup); weston for --wayland.
"""
import argparse
import os
import shutil
import statistics
import tempfile
import time

from windows import (APP, Display, DemoServer, check_program, cpu_ticks, descendants, launch, load_average,
                     parse_variant, pss_kib, stop_tree, uss_kib, TICK)



class Bench:
    def __init__(self, port, http1=False, wayland=False, settle=5, page=None):
        self.port = port
        self.settle = settle  # seconds between the load event and the memory reading
        self.work = tempfile.mkdtemp(prefix="vort-bench-")
        self.display = Display(self.work, wayland)
        self.server = DemoServer(self.work, port, http1, page)

    def close(self):
        for part in (self.server, self.display):
            part.close()
        shutil.rmtree(self.work, ignore_errors=True)

    def loads(self):
        return self.server.events().count("load")

    def launch(self, program, extra_env):
        """Starts one window; returns the process, the seconds to the load
        event and the CPU seconds its processes had used by then."""
        before = self.loads()
        return launch(program, extra_env, f"https://localhost:{self.port}/dashboard", self.work, self.display,
                      lambda: self.loads() > before)

    def start(self, program, extra_env):
        process, elapsed, cpu = self.launch(program, extra_env)
        time.sleep(self.settle)
        pids = descendants(process.pid)
        total, ui, private = pss_kib(pids), pss_kib([process.pid]), uss_kib(pids)
        stop_tree(process)
        return elapsed, total, ui, len(pids), cpu, private

    def idle(self, program, extra_env, seconds):
        """Share of one core that the loaded, untouched window uses."""
        process, _, _ = self.launch(program, extra_env)
        time.sleep(self.settle)
        before = cpu_ticks(descendants(process.pid))
        time.sleep(seconds)
        after = cpu_ticks(descendants(process.pid))
        stop_tree(process)
        used = sum(t - before.get(pid, 0) for pid, t in after.items())
        return used / TICK / seconds


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--idle", type=int, default=60, help="seconds of idle measurement; 0 skips it")
    parser.add_argument("--variant", action="append",
                        help="'LABEL;PROGRAM;VAR=VALUE ...' (PROGRAM: a window build, floor, floor-app-env "
                             "or chromium)")
    parser.add_argument("--http1", action="store_true",
                        help="serve the dashboard in HTTP/1.1 only (default: HTTP/2, as a dashboard host would)")
    parser.add_argument("--wayland", action="store_true", help="under a headless Weston instead of Xvfb")
    parser.add_argument("--page", help="serve this file as the dashboard instead of the demo dashboard, e.g. "
                                       "bench/page_without_calls.html")
    parser.add_argument("--settle", type=int, default=5,
                        help="seconds from the load to the memory reading (more on a busy machine, where the "
                             "page may not have been drawn after 5 s)")
    # The demo build has its dashboard port compiled in.
    parser.add_argument("--port", type=int, default=int(os.environ.get("VORT_DEMO_PORT", "47480")))
    args = parser.parse_args()
    if args.variant:
        variants = [parse_variant(v) for v in args.variant]
        bases = [variants[-1][0]]
    else:
        variants = [("Kelvara VORT", APP, {}), ("floor, window's environment", "floor-app-env", {}),
                    ("floor, bare", "floor", {}), ("Chromium --app", "chromium", {})]
        bases = ["floor, window's environment", "Chromium --app"]
    for _, program, _ in variants:
        check_program(program)
    load_before = load_average()
    bench = Bench(args.port, args.http1, args.wayland, args.settle, args.page and os.path.abspath(args.page))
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

    def med(label, i, scale=1):
        return statistics.median(s[i] * scale for s in samples[label])

    print(f"load average before {load_before}, after {load_after}; {args.runs} alternating starts each; "
          f"{args.page or 'the demo dashboard'} over {'HTTP/1.1' if args.http1 else 'HTTP/2'}; "
          f"{'Wayland' if args.wayland else 'X11'}; "
          f"memory read {args.settle} s after the load\n")
    print("| window | start to page load, ms (median, min–max) | PSS total after load, MiB (median, min–max) "
          "| PSS of the UI process, MiB | USS total, MiB | processes | CPU time to page load, s |"
          + (f" CPU idle over {args.idle} s |" if args.idle else ""))
    print("|---|---|---|---|---|---|---|" + ("---|" if args.idle else ""))
    for label, _, _ in variants:
        s = samples[label]
        times = [x[0] * 1000 for x in s]
        total = [x[1] / 1024 for x in s]
        row = (f"| {label} | {med(label, 0, 1000):.0f} ({min(times):.0f}–{max(times):.0f}) "
               f"| {med(label, 1, 1 / 1024):.1f} ({min(total):.1f}–{max(total):.1f}) "
               f"| {med(label, 2, 1 / 1024):.1f} | {med(label, 5, 1 / 1024):.0f} | {s[0][3]} "
               f"| {med(label, 4):.2f} |")
        if args.idle:
            row += f" {idle[label] * 100:.2f} % |"
        print(row)
    for base in bases:
        print(f"\n| window / {base} | start | PSS total | PSS of the UI process | USS total | CPU time to load |")
        print("|---|---|---|---|---|---|")
        for label, _, _ in variants:
            if label == base:
                continue
            print(f"| {label} | {med(label, 0) / med(base, 0):.2f} | {med(label, 1) / med(base, 1):.3f} "
                  f"| {med(label, 2) / med(base, 2):.2f} | {med(label, 5) / med(base, 5):.2f} "
                  f"| {med(label, 4) / med(base, 4):.2f} |")


if __name__ == "__main__":
    main()
