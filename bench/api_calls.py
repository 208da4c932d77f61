#!/usr/bin/env python3
"""A dashboard's API calls to its own origin, in the window and in Chromium.

The page bench/api_calls.html, served as the dashboard, makes one GET and
one POST that are not timed, then 20 sequential fetch GETs, 20 POSTs and
20 PUTs with small JSON bodies to /api/echo, each waiting for its JSON
answer, and reports the three times to the server. It runs against the
demo server (demo/server.py) and against Debian's nginx (its API behind it
on an upstream, as an application server would answer), each over HTTP/2
and HTTP/1.1 only, under one Xvfb. For each server the programs start in
turn (A, B, C, A, ..., the order reversed every other round), each with a
fresh HOME; medians of --runs starts. With nginx, its connection numbers
tell how many TLS connections each series used.

    bench/api_calls.py [--runs 7] [--server demo|nginx ...] [--version 1.1|2 ...]
        [--variant 'LABEL;PROGRAM;VAR=VALUE ...' ...] [--rtt MS[,MS...]]
PROGRAM as for bench/window_startup.py; without --variant: the demo build
of the window, the floor with the window's environment, and Chromium. The
port is $VORT_DEMO_PORT, which the demo build has compiled in.

With --rtt the dashboard is bench/api_after_quiet.html, over a slow line
with that round trip (bench/delay_proxy.py): after the load, a GET, a PUT,
a DELETE, a POST and a PATCH, each after 2 s of quiet, each timed by the
page, with the connections the server saw opened while it was on its way;
then, where the server has one (the demo server), a WebSocket opened and,
after the same quiet, one message on it and its echo. The programs start
with an empty profile.
"""
import argparse
import os
import shutil
import statistics
import sys
import tempfile

from windows import (APP, ROOT, DemoServer, Display, NginxServer, SlowLine, check_program, launch,
                     load_average, parse_variant, stop_tree)

PAGE = os.path.join(ROOT, "bench/api_calls.html")
QUIET_PAGE = os.path.join(ROOT, "bench/api_after_quiet.html")
QUIET_METHODS = ("get", "put", "delete", "post", "patch")
SOCKET = ("ws_open", "ws")  # a WebSocket's opening and one message on it, where the server has one
SERVER_OFFSET = 10  # the server's port above the programs' one, behind the slow line
SERIES = ("get", "post", "put")
COUNT = 20  # calls in each series, as the page makes them


def result_of(events):
    for line in events:
        if line.startswith("api-calls "):
            return line
    return None


def run_one(server, program, env, port, work, display):
    process, _, _ = launch(program, env, f"https://localhost:{port}/dashboard", work, display,
                           lambda: result_of(server.events()) is not None)
    line = result_of(server.events())
    stop_tree(process)
    fields = dict(item.split("=", 1) for item in line.split()[1:])
    if "error" in fields:
        raise RuntimeError(f"{program}: {fields['error']}")
    times = {name: float(fields[name]) for name in SERIES}
    connections = {}
    if isinstance(server, NginxServer):
        numbers = server.api_connections()
        # The two calls that are not timed come first.
        for i, name in enumerate(SERIES):
            connections[name] = len(set(numbers[2 + i * COUNT:2 + (i + 1) * COUNT]))
    return times, connections


def measure(kind, version, variants, runs, port):
    work = tempfile.mkdtemp(prefix="vort-api-")
    display = Display(work)
    samples = {label: [] for label, _, _ in variants}
    try:
        for run in range(runs + 1):
            order = variants if run % 2 == 0 else list(reversed(variants))
            for label, program, env in order:
                # A server of its own for each start: its logs then hold
                # this start's calls alone.
                start_dir = tempfile.mkdtemp(dir=work)
                server = (NginxServer if kind == "nginx" else DemoServer)(start_dir, port, version == "1.1", PAGE)
                try:
                    sample = run_one(server, program, env, port, start_dir, display)
                finally:
                    server.close()
                if run:  # the first round warms the disk cache
                    samples[label].append(sample)
    finally:
        display.close()
        shutil.rmtree(work, ignore_errors=True)
    return samples


def quiet_result(events):
    reports = [line for line in events if line.startswith("api-quiet ")]
    return reports[-1] if reports else None


def run_after_quiet(server, line, program, env, port, work, display):
    """One start on the page of calls after a pause: for each method its
    time and the connections opened for it, and the load's figures."""
    before = sum(1 for e in server.events() if e.startswith("api-quiet "))
    process, _, _ = launch(program, env, f"https://localhost:{port}/dashboard", work, display,
                           lambda: sum(1 for e in server.events() if e.startswith("api-quiet ")) > before)
    text = quiet_result(server.events())
    stop_tree(process)
    fields = dict(item.split("=", 1) for item in text.split()[1:])
    if "error" in fields:
        raise RuntimeError(f"{program}: {fields['error']}")
    loaded = float(fields["load"]) / 1000
    figures = {"load": ((loaded - process.started_at) * 1000, len(line.opened(process.started_at, loaded)))}
    for name in QUIET_METHODS + SOCKET:
        if fields.get(name, "none") == "none":
            continue
        took, at = (float(x) for x in fields[name].split("@"))
        # The page's clock reads a little behind the proxy's at times.
        figures[name] = (took, len(line.opened(at / 1000 - 0.002, (at + took) / 1000)))
    return figures


def after_quiet(args, variants):
    rtts = [float(x) for item in args.rtt for x in item.split(",")]
    base = variants[-1][0]
    print(f"load average before {load_average()}; {args.runs} alternating starts each, empty profiles; one call "
          f"of each method after 2 s of quiet, through bench/delay_proxy.py: ms, medians (min–max), then the "
          f"round trips that is and the connections it opened\n")
    print(f"| server | HTTP | round trip | program | to the load event (connections) | "
          + " | ".join(m.upper() for m in QUIET_METHODS) + f" | POST − {base}'s POST "
          "| WebSocket opened | a message on it and its echo |")
    print("|---|---|---|---|---|" + "---|" * len(QUIET_METHODS) + "---|---|---|")
    for kind in args.server or ["nginx", "demo"]:
        for version in args.version or ["2", "1.1"]:
            for rtt in rtts:
                work = tempfile.mkdtemp(prefix="vort-api-")
                display = Display(work)
                parts = [display]
                samples = {label: [] for label, _, _ in variants}
                try:
                    server = (NginxServer if kind == "nginx" else DemoServer)(work, args.port + SERVER_OFFSET,
                                                                              version == "1.1", QUIET_PAGE)
                    parts.insert(0, server)
                    line = SlowLine(work, args.port, args.port + SERVER_OFFSET, rtt)
                    parts.insert(0, line)
                    for run in range(args.runs + 1):
                        order = variants if run % 2 == 0 else list(reversed(variants))
                        for label, program, env in order:
                            for attempt in range(3):
                                try:
                                    sample = run_after_quiet(server, line, program, env, args.port, work, display)
                                    break
                                except (RuntimeError, KeyError) as error:
                                    # A start lost on a shared machine is made again, and told.
                                    print(f"start failed, made again: {kind}, HTTP/{version}, {rtt:g} ms, "
                                          f"{label}: {error!r}", file=sys.stderr)
                            else:
                                raise RuntimeError(f"{label}: three failed starts in a row")
                            if run:  # the first round warms the disk cache
                                samples[label].append(sample)
                finally:
                    for part in parts:
                        part.close()
                    shutil.rmtree(work, ignore_errors=True)

                def med(label, name, i=0):
                    return statistics.median(s[name][i] for s in samples[label])

                for label, _, _ in variants:
                    cells = []
                    for name in ("load",) + QUIET_METHODS + SOCKET:
                        if any(name not in s for s in samples[label]):
                            cells.append("—")
                            continue
                        times = [s[name][0] for s in samples[label]]
                        opened = [s[name][1] for s in samples[label]]
                        trips = f", {med(label, name) / rtt:.1f} round trips" if rtt and name != "load" else ""
                        spread = f"–{max(opened)}" if max(opened) != min(opened) else ""
                        cells.append(f"{med(label, name):.0f} ({min(times):.0f}–{max(times):.0f}){trips}, "
                                     f"{min(opened)}{spread} new")
                    print(f"| {kind} | {version} | {rtt:g} | {label} | {' | '.join(cells[:6])} "
                          f"| {med(label, 'post') - med(base, 'post'):+.0f} | {' | '.join(cells[6:])} |")
    print(f"\nload average after {load_average()}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--server", action="append", choices=("demo", "nginx"))
    parser.add_argument("--version", action="append", choices=("1.1", "2"))
    parser.add_argument("--variant", action="append", help="'LABEL;PROGRAM;VAR=VALUE ...'")
    parser.add_argument("--port", type=int, default=int(os.environ.get("VORT_DEMO_PORT", "47480")))
    parser.add_argument("--rtt", action="append",
                        help="round trip in ms (several: 0,50,100): single calls after a pause over a slow line")
    args = parser.parse_args()
    variants = ([parse_variant(v) for v in args.variant] if args.variant else
                [("Kelvara VORT", APP, {}), ("floor", "floor-app-env", {}), ("Chromium --app", "chromium", {})])
    for _, program, _ in variants:
        check_program(program)
    if args.rtt:
        after_quiet(args, variants)
        return
    base = variants[-1][0]
    print(f"load average before {load_average()}; {args.runs} alternating starts each; {COUNT} sequential "
          f"calls a series, ms (median, min–max)\n")
    print(f"| server | HTTP | window | GET | POST | PUT | POST / {base}'s | connections for GET / POST / PUT |")
    print("|---|---|---|---|---|---|---|---|")
    for kind in args.server or ["demo", "nginx"]:
        for version in args.version or ["2", "1.1"]:
            samples = measure(kind, version, variants, args.runs, args.port)

            def med(label, name):
                return statistics.median(s[0][name] for s in samples[label])

            for label, _, _ in variants:
                cells = []
                for name in SERIES:
                    values = [s[0][name] for s in samples[label]]
                    cells.append(f"{med(label, name):.0f} ({min(values):.0f}–{max(values):.0f})")
                counts = samples[label][0][1]
                conns = " / ".join(str(max(s[1][n] for s in samples[label])) for n in SERIES) if counts else "—"
                print(f"| {kind} | {version} | {label} | {' | '.join(cells)} "
                      f"| {med(label, 'post') / med(base, 'post'):.2f} | {conns} |")
    print(f"\nload average after {load_average()}")


if __name__ == "__main__":
    main()
