#!/usr/bin/env python3
"""What a window build does before it needs a display, timed: library
loading, the start-up choices and the sandbox trial, up to its failed start
without a display ("cannot open display"). Builds start in turn (A, B, A,
B, ..., the order reversed every other round), so that a shared machine's
load falls on all alike; prints medians and the spread.

    bench/start_before_display.py [--runs 100] LABEL=PROGRAM LABEL=PROGRAM ...
"""
import argparse
import statistics
import subprocess
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=100)
    parser.add_argument("builds", nargs="+", help="LABEL=PROGRAM")
    args = parser.parse_args()
    builds = [tuple(b.split("=", 1)) for b in args.builds]
    env = {"PATH": "/usr/bin:/bin", "HOME": "/nonexistent", "LANG": "C.UTF-8"}
    times = {label: [] for label, _ in builds}
    for run in range(args.runs):
        for label, program in (builds if run % 2 == 0 else list(reversed(builds))):
            start = time.perf_counter()
            ended = subprocess.run([program], env=env, capture_output=True)
            times[label].append((time.perf_counter() - start) * 1000)
            if b"cannot open display" not in ended.stderr:
                raise SystemExit(f"{label}: {ended.stderr.decode(errors='replace')}")
    print(f"| build | to the failed start without a display, ms (median, p10–p90) |\n|---|---|")
    for label, t in times.items():
        t.sort()
        print(f"| {label} | {statistics.median(t):.1f} ({t[len(t) // 10]:.1f}–{t[len(t) * 9 // 10]:.1f}) |")


if __name__ == "__main__":
    main()
