#!/usr/bin/env python3
"""Start-up time and memory of the Kelvara VORT window next to a Chromium
--app window on the same page.

Both open the demo dashboard (demo/), served over HTTPS on localhost by
demo/server.py, under one Xvfb of 1360x860. For each start:
  - time: from starting the process to the page's `load` event, which the
    page reports to the server (polled every 5 ms);
  - memory: 3 s after that, the PSS (/proc/<pid>/smaps_rollup) summed over
    the process and all its descendants (WebKit's web and network processes;
    Chromium's renderer, GPU and utility processes).
Every start gets a fresh HOME and profile, so nothing is cached by the
browser engines; the disk cache of the machine is warm (one start of each is
made and thrown away first). Prints a Markdown table of medians and ranges.

    bench/window_startup.py [--runs 5]   (port: $VORT_DEMO_PORT as for scripts/demo)
Needs the demo build (scripts/demo --build-only) and `chromium` (scripts/setup --bench).
"""
import argparse
import os
import shutil
import signal
import statistics
import subprocess
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
APP = os.path.join(ROOT, "build/demo/src/main/kelvara-vort")
CERT_DIR = os.path.join(ROOT, "build/demo/state")


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(ppid, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo.extend(children.get(p, []))
    return found


def pss_kib(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
                        break
        except OSError:
            pass
    return total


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


class Bench:
    def __init__(self, port):
        self.port = port
        self.work = tempfile.mkdtemp(prefix="vort-bench-")
        self.events = os.path.join(self.work, "events")
        open(self.events, "w").close()
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1360x860x24",
                                      "-nolisten", "tcp"], pass_fds=[write_end],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            self.display = ":" + pipe.readline().strip()
        self.server = subprocess.Popen(
            ["python3", os.path.join(ROOT, "demo/server.py"), "--port", str(port), "--http-port", str(port + 1),
             "--cert", os.path.join(CERT_DIR, "cert.pem"), "--key", os.path.join(CERT_DIR, "key.pem"),
             "--events", self.events, "--simulator"])
        time.sleep(1)

    def close(self):
        for process in (self.server, self.xvfb):
            process.terminate()
            process.wait()
        shutil.rmtree(self.work, ignore_errors=True)

    def loads(self):
        with open(self.events) as f:
            return f.read().split().count("load")

    def start(self, kind, extra_env=None):
        home = tempfile.mkdtemp(dir=self.work)
        env = {"PATH": os.path.join(ROOT, "demo/simulator") + ":/usr/bin:/bin", "HOME": home,
               "XDG_RUNTIME_DIR": home, "DISPLAY": self.display, "NO_AT_BRIDGE": "1",
               "VORT_DEMO_STATE": home}
        env.update(extra_env or {})
        url = f"https://localhost:{self.port}/dashboard"
        if kind == "chromium":
            command = ["chromium", f"--app={url}", "--no-sandbox", "--disable-gpu", "--no-first-run",
                       "--disable-background-networking", "--disable-component-update", "--disable-sync",
                       f"--user-data-dir={home}/profile", "--ignore-certificate-errors",
                       "--window-size=1360,860"]
        else:
            command = [APP]
        before = self.loads()
        started = time.monotonic()
        process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        while self.loads() == before:
            if time.monotonic() - started > 120 or process.poll() is not None:
                stop_tree(process)
                raise RuntimeError(f"{kind}: the page never loaded")
            time.sleep(0.005)
        elapsed = time.monotonic() - started
        time.sleep(3)
        pids = descendants(process.pid)
        memory = pss_kib(pids)
        stop_tree(process)
        return elapsed, memory, len(pids)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    # The demo build has its dashboard port compiled in.
    parser.add_argument("--port", type=int, default=int(os.environ.get("VORT_DEMO_PORT", "47480")))
    args = parser.parse_args()
    if not os.path.exists(APP):
        raise SystemExit("build the demo window first: scripts/demo --build-only")
    variants = [
        ("Kelvara VORT (WebKitGTK 6.0, GTK 4 default renderer)", "vort", {}),
        ("Kelvara VORT, GSK_RENDERER=cairo", "vort", {"GSK_RENDERER": "cairo"}),
        ("Chromium --app", "chromium", {}),
    ]
    bench = Bench(args.port)
    try:
        rows = []
        for name, kind, env in variants:
            bench.start(kind, env)  # warm the disk cache; not counted
            samples = [bench.start(kind, env) for _ in range(args.runs)]
            times = [s[0] * 1000 for s in samples]
            memory = [s[1] / 1024 for s in samples]
            rows.append((name, statistics.median(times), min(times), max(times),
                         statistics.median(memory), min(memory), max(memory), samples[0][2]))
    finally:
        bench.close()
    print(f"| window | start to page load, ms (median, min–max of {args.runs}) "
          "| PSS total, MiB (median, min–max) | processes |")
    print("|---|---|---|---|")
    for name, t, tmin, tmax, m, mmin, mmax, count in rows:
        print(f"| {name} | {t:.0f} ({tmin:.0f}–{tmax:.0f}) | {m:.0f} ({mmin:.0f}–{mmax:.0f}) | {count} |")


if __name__ == "__main__":
    main()
