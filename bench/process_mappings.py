#!/usr/bin/env python3
"""Where two windows' memory differs, mapping by mapping: the PSS and the
private pages of each file or kind of anonymous memory in the UI process
(or, with --process, in WebKit's web or network process, or all of them),
read from /proc/<pid>/smaps --settle s after the page's load, as medians of
--runs alternating starts. Prints one table sorted by the PSS difference to
the last variant, so that what the first window maps or touches beyond it
stands at the top.

    bench/process_mappings.py [--runs 3] [--settle 10] [--wayland] [--process ui|web|network|all]
        [--min 0.1] --variant 'LABEL;PROGRAM;VAR=VALUE ...' --variant ...
PROGRAM as for bench/window_startup.py: a window build, `floor`,
`floor-app-env`, `floor-app-env-header-bar` or `chromium`. The port is
$VORT_DEMO_PORT as for scripts/demo.
"""
import argparse
import collections
import os
import re
import statistics
import time

from window_startup import Bench
from windows import check_program, descendants, load_average, parse_variant, stop_tree

ANON_NAMES = re.compile(r"^\[(heap|stack|anon:[^\]]*|vvar|vdso|vsyscall)\]$")


def mapping_name(path):
    """Files by path, anonymous memory by the kernel's name for it."""
    if not path:
        return "[anonymous]"
    if path.startswith("/memfd:"):
        return "memfd:" + path[len("/memfd:"):].split(" (deleted)")[0]
    if ANON_NAMES.match(path) or path.startswith("[stack"):
        return path
    if path.startswith("/SYSV") or path.startswith("/dev/shm/"):
        return "shared memory (" + path.split("/")[1 if path.startswith("/SYSV") else 2][:12] + ")"
    return path.split(" (deleted)")[0]


def read_smaps(pid):
    """{mapping name: [pss KiB, private KiB]} of one process."""
    result = collections.defaultdict(lambda: [0, 0])
    name = None
    try:
        with open(f"/proc/{pid}/smaps") as f:
            for line in f:
                field = line.split()
                if not field[0].endswith(":"):
                    name = mapping_name(field[5] if len(field) > 5 else "")
                elif field[0] == "Pss:":
                    result[name][0] += int(field[1])
                elif field[0] in ("Private_Clean:", "Private_Dirty:"):
                    result[name][1] += int(field[1])
    except OSError:
        pass
    return result


def process_kind(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            command = f.read().split(b"\0")[0].decode(errors="replace")
    except OSError:
        return "gone"
    base = os.path.basename(command)
    if "WebProcess" in base:
        return "web"
    if "NetworkProcess" in base:
        return "network"
    return base


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--settle", type=int, default=10)
    parser.add_argument("--wayland", action="store_true")
    parser.add_argument("--http1", action="store_true")
    parser.add_argument("--process", default="ui", choices=("ui", "web", "network", "all"))
    parser.add_argument("--min", type=float, default=0.1, help="MiB of PSS or private difference to show a row")
    parser.add_argument("--variant", action="append", required=True)
    parser.add_argument("--port", type=int, default=int(os.environ.get("VORT_DEMO_PORT", "47480")))
    args = parser.parse_args()
    variants = [parse_variant(v) for v in args.variant]
    for _, program, _ in variants:
        check_program(program)
    load_before = load_average()
    bench = Bench(args.port, args.http1, args.wayland, args.settle)
    samples = {label: [] for label, _, _ in variants}
    try:
        for run in range(args.runs):
            order = variants if run % 2 == 0 else list(reversed(variants))
            for label, program, env in order:
                process, _, _ = bench.launch(program, env)
                time.sleep(args.settle)
                if args.process == "ui":
                    pids = [process.pid]
                else:
                    pids = [p for p in descendants(process.pid)
                            if args.process == "all" or process_kind(p) == args.process]
                merged = collections.defaultdict(lambda: [0, 0])
                for pid in pids:
                    for name, (pss, private) in read_smaps(pid).items():
                        merged[name][0] += pss
                        merged[name][1] += private
                samples[label].append(merged)
                stop_tree(process)
    finally:
        bench.close()

    names = sorted({name for runs in samples.values() for run in runs for name in run})

    def med(label, name, i):
        return statistics.median(run.get(name, (0, 0))[i] for run in samples[label]) / 1024

    base = variants[-1][0]
    rows = []
    for name in names:
        values = [(med(label, name, 0), med(label, name, 1)) for label, _, _ in variants]
        pss_diff = values[0][0] - values[-1][0]
        private_diff = values[0][1] - values[-1][1]
        if max(abs(pss_diff), abs(private_diff)) >= args.min or len(variants) > 2 and any(
                abs(v[0] - values[-1][0]) >= args.min for v in values[1:-1]):
            rows.append((pss_diff, name, values))
    rows.sort(key=lambda row: -row[0])
    print(f"load average before {load_before}, after {load_average()}; {args.runs} alternating starts each; "
          f"{'Wayland' if args.wayland else 'X11'}; process: {args.process}; memory read {args.settle} s "
          f"after the load; MiB, medians; sorted by the PSS difference of {variants[0][0]} to {base}\n")
    print("| mapping | " + " | ".join(f"{label}: PSS / private" for label, _, _ in variants)
          + f" | {variants[0][0]} − {base}: PSS / private |")
    print("|---|" + "---|" * (len(variants) + 1))
    for pss_diff, name, values in rows:
        print(f"| {name} | " + " | ".join(f"{p:.2f} / {q:.2f}" for p, q in values)
              + f" | {pss_diff:+.2f} / {values[0][1] - values[-1][1]:+.2f} |")
    totals = [(sum(med(label, n, 0) for n in names), sum(med(label, n, 1) for n in names))
              for label, _, _ in variants]
    print("| sum of the medians | " + " | ".join(f"{p:.1f} / {q:.1f}" for p, q in totals)
          + f" | {totals[0][0] - totals[-1][0]:+.1f} / {totals[0][1] - totals[-1][1]:+.1f} |")


if __name__ == "__main__":
    main()
