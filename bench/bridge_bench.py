#!/usr/bin/env python3
"""Whole-process measurements of vort-bridge with a stand-in tool.

  (b) throughput: a run whose tool streams a file of input-delta lines (and,
      for comparison, a realistic session), timed from the claude_run request
      to the run's vort_exit, next to `cat FILE | cat >/dev/null`;
  (c) memory: the bridge's peak resident memory (VmHWM) after one run with
      the largest request it accepts, next to the request's size.

  bridge_bench.py --bridge PATH --write-stream PATH [--megabytes 200] [--repeat 3]

The stand-in tool is a shell script in a throwaway HOME (~/.local/bin/claude,
the locator's first place); the application data folder is a throwaway
XDG_DATA_HOME. Prints a Markdown table for bench/README.md.
"""
import argparse
import base64
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "support"))
from harness.fake_tool import install_fake_claude  # noqa: E402


class Bridge:
    def __init__(self, exe, home, data):
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=data, PATH="/usr/bin:/bin")
        self.proc = subprocess.Popen([exe], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)

    def send(self, obj):
        self.proc.stdin.write(json.dumps(obj, ensure_ascii=False, separators=(",", ":")).encode() + b"\n")
        self.proc.stdin.flush()

    def send_raw(self, line):
        self.proc.stdin.write(line)
        self.proc.stdin.flush()

    def until_exit(self):
        """Reads lines until the run's vort_exit and returns that event."""
        for raw in self.proc.stdout:
            msg = json.loads(raw)
            if "error" in msg:
                raise SystemExit(f"claude_run refused: {msg['error']}")
            if "message" in msg:
                # Run events travel as JSON texts on the channel.
                event = msg["message"]
                if isinstance(event, str) and event.startswith("{"):
                    event = json.loads(event)
                if isinstance(event, dict) and event.get("type") == "vort_exit":
                    return event
        raise SystemExit("vort-bridge ended before the run's exit event")

    def peak_rss_kib(self):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
        raise SystemExit("no VmHWM")

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=60)


def run_request(prompt, files=None):
    args = {"prompt": prompt, "token": "bench-token-0123456789abcdef", "onEvent": {"__channel": 1}}
    if files is not None:
        args["files"] = files
    return {"id": 1, "cmd": "claude_run", "args": args}


def time_cat(path):
    start = time.perf_counter()
    subprocess.run(f"cat '{path}' | cat >/dev/null", shell=True, check=True)
    return time.perf_counter() - start


def time_bridge_run(exe, tmp, stream_path):
    home = tempfile.mkdtemp(dir=tmp)
    install_fake_claude(home, f"cat >/dev/null; exec cat '{stream_path}'")
    bridge = Bridge(exe, home, os.path.join(home, "data"))
    start = time.perf_counter()
    bridge.send(run_request("bench"))
    exit_message = bridge.until_exit()
    elapsed = time.perf_counter() - start
    bridge.close()
    if exit_message.get("code") != 0:
        raise SystemExit(f"run ended with {exit_message}")
    return elapsed


def throughput(args, tmp):
    rows = []
    for mix in ("input-deltas", "realistic"):
        path = os.path.join(tmp, f"{mix}.jsonl")
        subprocess.run([args.write_stream, mix, str(args.megabytes), path], check=True)
        size = os.path.getsize(path)
        subprocess.run(["cat", path], stdout=subprocess.DEVNULL, check=True)  # into the page cache
        # Interleaved, so that a busy moment of the machine hits both.
        bridge_times, cat_times = [], []
        for _ in range(args.repeat):
            bridge_times.append(time_bridge_run(args.bridge, tmp, path))
            cat_times.append(time_cat(path))
        b = statistics.median(bridge_times)
        c = statistics.median(cat_times)
        rows.append((mix, size, b, c))
        os.unlink(path)
    print(f"### (b) one run through vort-bridge vs cat through a pipe (median of {args.repeat})\n")
    print("| stream | size, MB | vort-bridge run, s | MB/s | cat \\| cat, s | MB/s | bridge / cat |")
    print("|---|---|---|---|---|---|---|")
    for mix, size, b, c in rows:
        print(f"| {mix} | {size / 1e6:.0f} | {b:.3f} | {size / 1e6 / b:.0f} | {c:.3f} | {size / 1e6 / c:.0f} | {c / b:.2f} |")
    print()


def memory(args, tmp):
    home = tempfile.mkdtemp(dir=tmp)
    install_fake_claude(home, "exec cat >/dev/null")
    prompt = "ř" * 1_000_000  # 2,000,000 bytes of UTF-8
    total = 12 * 1024 * 1024
    sizes = [total // 10] * 9 + [total - 9 * (total // 10)]
    files = [{"name": f"priloha-{i}.bin", "data": base64.b64encode(os.urandom(n)).decode()} for i, n in enumerate(sizes)]
    line = (json.dumps(run_request(prompt, files), ensure_ascii=False, separators=(",", ":")) + "\n").encode()
    del files

    bridge = Bridge(args.bridge, home, os.path.join(home, "data"))
    bridge.send({"id": 0, "cmd": "claude_cancel", "args": {"runId": 0}})
    bridge.proc.stdout.readline()
    idle = bridge.peak_rss_kib()
    bridge.send_raw(line)
    exit_message = bridge.until_exit()
    peak = bridge.peak_rss_kib()
    bridge.close()
    if exit_message.get("code") != 0:
        raise SystemExit(f"run ended with {exit_message}")
    request = len(line)
    print("### (c) peak resident memory of vort-bridge for the largest request\n")
    print("| request line, MB | peak RSS before, MiB | peak RSS after the run, MiB | peak / request | growth / request |")
    print("|---|---|---|---|---|")
    print(f"| {request / 1e6:.1f} | {idle / 1024:.1f} | {peak / 1024:.1f} | {peak * 1024 / request:.2f} | {(peak - idle) * 1024 / request:.2f} |")
    print()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--bridge", required=True)
    p.add_argument("--write-stream", required=True)
    p.add_argument("--megabytes", type=int, default=200)
    p.add_argument("--repeat", type=int, default=9)
    p.add_argument("--only", choices=("throughput", "memory"))
    args = p.parse_args()
    with tempfile.TemporaryDirectory(prefix="vort-bench-") as tmp:
        if args.only in (None, "throughput"):
            throughput(args, tmp)
        if args.only in (None, "memory"):
            memory(args, tmp)
    return 0


if __name__ == "__main__":
    sys.exit(main())
