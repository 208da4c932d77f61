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
        [--rtt MS[,MS...] [--cache none|files|all ...] [--version 2|1.1 ...]]
PROGRAM is a path to a build of the window, `floor`, `floor-app-env` or
`chromium`; without --variant the variants are the demo build, the floor
with the window's environment, the bare floor and Chromium, and the ratios
are given to the floor with the window's environment and to Chromium. The
port is $VORT_DEMO_PORT as for scripts/demo. Needs the demo build
(scripts/demo --build-only), the floor (scripts/bench floor builds it) and
`chromium` (scripts/setup); weston for --wayland.

With --rtt the page comes over a slow line instead (bench/delay_proxy.py
with that round trip, over HTTP/2 and HTTP/1.1 unless --version or --http1
says which), and the variants (by default the demo build, the floor with
the window's environment and Chromium) start twice each round: first with
an empty HOME and profile, then again with what the first start left. For
each start: from starting the process to the page's load event by the
page's own navigation timing (reported by a GET, whose way to the server is
not counted), to the report's arrival, to the first connection the server
saw, and the connections (and TLS handshakes, resumed or not) opened up to
the report. With --cache the demo server sends the page's files with cache
headers (demo/server.py --cache), for what the second start keeps.
"""
import argparse
import os
import shutil
import statistics
import sys
import tempfile
import time

from windows import (APP, Display, DemoServer, SlowLine, check_program, cpu_ticks, descendants, launch,
                     load_average, parse_variant, pss_kib, stop_tree, uss_kib, TICK)

# The server behind the slow line listens this far above the port that the
# programs open (the demo build has that one compiled in).
SERVER_OFFSET = 10
# Seconds a start is left after its load before it is stopped: the engines
# write what they keep in their caches by then.
KEEP_AFTER_LOAD = 2
STARTS = ("first", "second")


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
        return sum(1 for line in self.server.events() if line == "load" or line.startswith("load "))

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


def loaded_at(events):
    """The last load report's time (time.time()) by the page's navigation
    timing."""
    reports = [line for line in events if line.startswith("load ")]
    return float(reports[-1].split()[1]) / 1000


def start_over_slow_line(server, line, program, env, url, work, display, home=None):
    """One start through the slow line: its figures and the HOME it left."""
    before = len([e for e in server.events() if e.startswith("load ")])
    process, _, _ = launch(program, env, url, work, display,
                           lambda: len([e for e in server.events() if e.startswith("load ")]) > before, home)
    arrived = time.time()
    loaded = loaded_at(server.events())
    time.sleep(KEEP_AFTER_LOAD)
    stop_tree(process)
    connections = line.opened(process.started_at, arrived)
    since = process.started_at
    return {
        "load": (loaded - since) * 1000,
        "report": (arrived - since) * 1000,
        "first": (min(c["t"] for c in connections) - since) * 1000 if connections else float("nan"),
        "connections": len(connections),
        "tls": sum(c["tls"] for c in connections),
        "resumed": sum(c["resumed"] for c in connections),
    }, process.home


def slow_line(args):
    rtts = [float(x) for item in args.rtt for x in item.split(",")]
    versions = ["1.1"] if args.http1 else (args.version or ["2", "1.1"])
    caches = args.cache or ["none"]
    if args.variant:
        variants = [parse_variant(v) for v in args.variant]
    else:
        variants = [("Kelvara VORT", APP, {}), ("floor", "floor-app-env", {}), ("Chromium --app", "chromium", {})]
    for _, program, _ in variants:
        check_program(program)
    base = variants[-1][0]
    page = args.page and os.path.abspath(args.page)
    load_before = load_average()
    work = tempfile.mkdtemp(prefix="vort-slow-line-")
    display = Display(work, args.wayland)
    url = f"https://localhost:{args.port}/dashboard"
    samples = {}
    failures = []
    try:
        for version in versions:
            for cache in caches:
                for rtt in rtts:
                    part = tempfile.mkdtemp(dir=work)
                    server = DemoServer(part, args.port + SERVER_OFFSET, version == "1.1", page, cache)
                    try:
                        line = SlowLine(part, args.port, args.port + SERVER_OFFSET, rtt)
                    except BaseException:
                        server.close()
                        raise
                    try:
                        for run in range(args.runs + 1):
                            order = variants if run % 2 == 0 else list(reversed(variants))
                            for label, program, env in order:
                                for attempt in range(3):
                                    try:
                                        home, pair = None, []
                                        for start in STARTS:
                                            figures, home = start_over_slow_line(server, line, program, env, url,
                                                                                 part, display, home)
                                            pair.append(figures)
                                        break
                                    except RuntimeError as error:
                                        # Counted and told: a start lost on a shared machine is made again,
                                        # first and second start together.
                                        failures.append(f"HTTP/{version}, {rtt:g} ms, {label}: {error}")
                                        print(f"start failed, made again: {failures[-1]}", file=sys.stderr)
                                else:
                                    raise RuntimeError(f"{label}: three failed starts in a row")
                                if run:  # the first round warms the machine's disk cache
                                    for start, figures in zip(STARTS, pair):
                                        samples.setdefault((version, cache, rtt, start, label), []).append(figures)
                    finally:
                        line.close()
                        server.close()
    finally:
        display.close()
        shutil.rmtree(work, ignore_errors=True)

    print(f"load average before {load_before}, after {load_average()}; {args.runs} alternating rounds, each "
          f"program started twice a round (first with an empty profile, then with the profile kept); "
          f"{args.page or 'the demo dashboard'} through bench/delay_proxy.py; "
          f"{'Wayland' if args.wayland else 'X11'}; times in ms from the program's start, medians "
          f"(min–max); {len(failures)} failed starts made again\n")
    for failure in failures:
        print(f"- failed and made again: {failure}")
    print(f"| HTTP | cache headers | round trip | start | program | to the load event | load / {base}'s "
          f"| to the report's arrival | to the first connection | connections (TLS handshakes, resumed) |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for version in versions:
        for cache in caches:
            for rtt in rtts:
                for start in STARTS:
                    for label, _, _ in variants:
                        s = samples[(version, cache, rtt, start, label)]
                        base_load = statistics.median(x["load"] for x in samples[(version, cache, rtt, start, base)])

                        def cell(name):
                            values = [x[name] for x in s]
                            return f"{statistics.median(values):.0f} ({min(values):.0f}–{max(values):.0f})"

                        load = statistics.median(x["load"] for x in s)
                        counts = "/".join(str(round(statistics.median(x[n] for x in s)))
                                          for n in ("connections", "tls", "resumed"))
                        spread = {x["connections"] for x in s}
                        if len(spread) > 1:
                            counts += f" ({min(spread)}–{max(spread)})"
                        print(f"| {version} | {cache} | {rtt:g} | {start} | {label} | {cell('load')} "
                              f"| {load / base_load:.2f} | {cell('report')} | {cell('first')} | {counts} |")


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
    parser.add_argument("--rtt", action="append",
                        help="round trip in ms (several: 0,50,100): the page over a slow line, first and second "
                             "start")
    parser.add_argument("--version", action="append", choices=("2", "1.1"), help="with --rtt: HTTP versions")
    parser.add_argument("--cache", action="append", choices=("none", "files", "all"),
                        help="with --rtt: the demo server's cache headers for the page's files")
    # The demo build has its dashboard port compiled in.
    parser.add_argument("--port", type=int, default=int(os.environ.get("VORT_DEMO_PORT", "47480")))
    args = parser.parse_args()
    if args.rtt:
        slow_line(args)
        return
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
