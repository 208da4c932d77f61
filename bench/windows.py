"""What the window benchmarks share: a display without a screen (the tests'
harness: Xvfb, or a headless Weston for Wayland), the page's server
(demo/server.py, or nginx as an agency's host would run it), a slow line
in front of it (bench/delay_proxy.py) and what the server saw, the programs
that show the page (a build of the window, the floor program
bench/floor_window.cpp, Chromium) and the process-tree readings.

Programs are found by name on PATH (and /usr/sbin, where Debian keeps
nginx), so that the benchmarks run unchanged in a chroot of another
release; the project's own builds are found under the work tree."""
import os
import shutil
import json
import signal
import subprocess
import sys
import tempfile
import time
import urllib.parse

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from harness import display, procs  # noqa: E402
APP = os.path.join(ROOT, "build/demo/src/gtk/kelvara-vort")
FLOOR = os.path.join(ROOT, "build/bench/bench/vort_bench_floor")
PROXY = os.path.join(ROOT, "bench/delay_proxy.py")
CERT_DIR = os.path.join(ROOT, "build/demo/state")
TICK = os.sysconf("SC_CLK_TCK")
SEARCH_PATH = os.environ.get("PATH", "/usr/bin:/bin") + ":/usr/sbin:/sbin"


def program(name):
    found = shutil.which(name, path=SEARCH_PATH)
    if not found:
        raise SystemExit(f"{name} not found: scripts/setup --bench installs it")
    return found


def server_python():
    """The demo server speaks HTTP/2 with Debian's python3-h2, installed for
    the system's interpreter, which another python3 first on PATH lacks."""
    for candidate in ("/usr/bin/python3", "python3"):
        found = shutil.which(candidate)
        if found:
            return found
    raise SystemExit("python3 not found")


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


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


class Display:
    """The harness's display of 1360x860 (X11), or with `wayland` a headless
    Weston whose socket is in `work`, and a D-Bus session bus, as every
    desktop session has; `env` is what a client needs to reach both, and
    `wayland` says which display it is.

    Without a session bus GLib looks for one by running `dbus-launch`, from
    a fork of the calling process, each time a library asks for the bus (a
    failed answer is not kept): the window's UI process tries three times
    before its page loads, the floor once, a cost that no customer's
    desktop has."""

    def __init__(self, work, wayland=False):
        self.screen = display.start("wayland" if wayland else "x11", (1360, 860),
                                    os.path.join(work, "runtime") if wayland else None)
        self.env = dict(self.screen.env)
        self.wayland = wayland
        try:
            bus = subprocess.run([program("dbus-daemon"), "--session", "--fork", "--print-address=1",
                                  "--print-pid=1"], stdout=subprocess.PIPE, text=True, check=True, timeout=30)
            address, pid = bus.stdout.split()
            self.bus = int(pid)
            self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        except BaseException:
            self.screen.stop()
            raise

    def close(self):
        try:
            os.kill(self.bus, signal.SIGTERM)
        except OSError:
            pass
        self.screen.stop()


class SlowLine:
    """bench/delay_proxy.py on `port`, in front of the server on
    `server_port`, with a round trip of `rtt` ms; its log is the connections
    the server was asked for, which `opened` reads."""

    def __init__(self, work, port, server_port, rtt):
        self.log = os.path.join(work, "connections")
        self.process = subprocess.Popen([sys.executable, PROXY, "--listen", str(port), "--to", str(server_port),
                                         "--rtt", str(rtt), "--log", self.log], stdout=subprocess.PIPE, text=True)
        if self.process.stdout.readline().strip() != "listening":
            self.process.wait()
            raise SystemExit(f"the delaying proxy did not start on port {port}")

    def opened(self, since, until=None):
        """The connections opened from `since` (time.time()) on, up to
        `until`: dicts of `t` (opened), `tls` and `resumed`."""
        connections = {}
        try:
            with open(self.log) as f:
                for line in f:
                    entry = json.loads(line)
                    if entry["event"] == "open" and entry["t"] >= since and (until is None or entry["t"] <= until):
                        connections[entry["conn"]] = {"t": entry["t"], "tls": False, "resumed": False}
                    elif entry["event"] == "tls" and entry["conn"] in connections:
                        connections[entry["conn"]].update(tls=True, resumed=entry["resumed"])
        except FileNotFoundError:
            pass
        return list(connections.values())

    def close(self):
        procs.stop(self.process)


class DemoServer:
    """demo/server.py: HTTP/2, or HTTP/1.1 only with `http1`; `page` is
    served as /dashboard instead of the demo dashboard; `cache` is its
    --cache (none, files or all)."""

    def __init__(self, work, port, http1=False, page=None, cache="none"):
        self.events_file = os.path.join(work, "events")
        open(self.events_file, "w").close()
        self.process = subprocess.Popen(
            [server_python(), os.path.join(ROOT, "demo/server.py"), "--port", str(port),
             "--http-port", str(port + 1), "--cert", os.path.join(CERT_DIR, "cert.pem"),
             "--key", os.path.join(CERT_DIR, "key.pem"), "--events", self.events_file, "--simulator"]
            + (["--http1"] if http1 else []) + (["--page", page] if page else []) + ["--cache", cache])
        time.sleep(1)

    def events(self):
        with open(self.events_file) as f:
            return f.read().splitlines()

    def close(self):
        procs.stop(self.process)


NGINX_CONF = """\
daemon off;
worker_processes 1;
pid {work}/nginx.pid;
error_log {work}/nginx-error.log;
events {{}}
http {{
    access_log off;
    client_body_temp_path {work}/nginx-body;
    proxy_temp_path {work}/nginx-proxy;
    fastcgi_temp_path {work}/nginx-fastcgi;
    uwsgi_temp_path {work}/nginx-uwsgi;
    scgi_temp_path {work}/nginx-scgi;
    log_format event '$connection $args';
    upstream app {{
        server 127.0.0.1:{app_port};
        keepalive 4;
    }}
    server {{
        listen 127.0.0.1:{port} ssl{http2};
        listen [::1]:{port} ssl{http2};
        ssl_certificate {cert};
        ssl_certificate_key {key};
        # As a host set up today: nginx before 1.23.4 (Debian 12's 1.22)
        # offers TLS 1.3 only when told, and a TLS 1.2 handshake costs a
        # new connection one round trip more.
        ssl_protocols TLSv1.2 TLSv1.3;
        location = /dashboard {{
            default_type text/html;
            alias {page};
        }}
        location = /demo-event {{
            access_log {work}/nginx-events.log event;
            return 204;
        }}
        # The dashboard's API behind the host, as an application server:
        # nginx reads each request's body whole before passing it on.
        location /api/ {{
            access_log {work}/nginx-api.log event;
            proxy_pass http://app;
            proxy_http_version 1.1;
            proxy_set_header Connection "";
        }}
    }}
    server {{
        listen 127.0.0.1:{app_port};
        location /api/ {{
            default_type application/json;
            return 200 '{{"ok":true}}';
        }}
    }}
}}
"""


class NginxServer:
    """Debian's nginx serving `page` as /dashboard over HTTPS (HTTP/2, or
    HTTP/1.1 only with `http1`), its API from an upstream on loopback. Each
    event line is prefixed by nginx's number of the connection it came on."""

    def __init__(self, work, port, http1=False, page=None):
        self.work = work
        conf = os.path.join(work, "nginx.conf")
        with open(conf, "w") as f:
            f.write(NGINX_CONF.format(work=work, port=port, app_port=port + 1, http2="" if http1 else " http2",
                                      cert=os.path.join(CERT_DIR, "cert.pem"), key=os.path.join(CERT_DIR, "key.pem"),
                                      page=page or os.path.join(ROOT, "demo/index.html")))
        self.process = subprocess.Popen([program("nginx"), "-c", conf, "-e", os.path.join(work, "nginx-error.log")],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1)
        if self.process.poll() is not None:
            raise SystemExit(f"nginx did not start: see {work}/nginx-error.log")

    def _lines(self, name):
        try:
            with open(os.path.join(self.work, name)) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def events(self):
        return [urllib.parse.unquote(line.split(" ", 1)[1]) for line in self._lines("nginx-events.log")]

    def api_connections(self):
        """nginx's connection numbers of the API requests so far."""
        return [line.split(" ", 1)[0] for line in self._lines("nginx-api.log")]

    def close(self):
        procs.stop(self.process)


def window_command(program_name, url, home, screen):
    """The command line that opens `url`: `chromium`, `floor` (the floor
    program, as given the environment), `floor-app-env` (the floor with the
    environment the window sets for GTK and WebKit; `floor-app-env-header-bar`
    with a header bar too) or a window build."""
    if program_name == "chromium":
        return [program("chromium"), f"--app={url}", "--no-sandbox", "--disable-gpu", "--disable-quic",
                "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync",
                f"--user-data-dir={home}/profile", "--window-size=1360,860"]\
            + (["--ozone-platform=wayland"] if screen.wayland else [])
    if program_name.startswith("floor"):
        return [FLOOR, url, os.path.join(CERT_DIR, "cert.pem")]\
            + (["--app-environment"] if "app-env" in program_name else [])\
            + (["--header-bar"] if "header-bar" in program_name else [])
    return [program_name]


def trust_for_chromium(home):
    """Chromium trusts the benchmark's certificate as the window does, from
    the NSS database in HOME: with --ignore-certificate-errors instead, it
    would keep nothing of the page in its HTTP cache for the next start."""
    database = os.path.join(home, ".pki", "nssdb")
    if os.path.isdir(database):
        return
    os.makedirs(database)
    certutil = program("certutil")
    subprocess.run([certutil, "-d", f"sql:{database}", "-N", "--empty-password"], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run([certutil, "-d", f"sql:{database}", "-A", "-n", "vort-bench", "-t", "P,,",
                    "-i", os.path.join(CERT_DIR, "cert.pem")], check=True)


def check_program(program_name):
    if program_name == "chromium":
        program("chromium")
        program("certutil")
    elif program_name.startswith("floor"):
        if not os.path.exists(FLOOR):
            raise SystemExit(f"{FLOOR} missing: build the bench preset first (scripts/bench floor)")
    elif not os.path.exists(program_name):
        raise SystemExit(f"{program_name} missing: build the demo window first (scripts/demo --build-only)")


def launch(program_name, extra_env, url, work, screen, page_loaded, home=None):
    """Starts one window with a fresh HOME, or `home` as it was left;
    returns the process once `page_loaded()` is true, with the seconds that
    took and the CPU seconds its processes had used by then. The process's
    `started_at` is when it was started, by time.time(), and its `home` the
    HOME it had."""
    home = home or tempfile.mkdtemp(dir=work)
    env = {"PATH": os.path.join(ROOT, "demo/simulator") + ":" + os.environ.get("PATH", "/usr/bin:/bin"),
           "HOME": home, "XDG_RUNTIME_DIR": home, "NO_AT_BRIDGE": "1", "VORT_DEMO_STATE": home}
    env.update(screen.env)
    env.update(extra_env)
    if program_name == "chromium":
        trust_for_chromium(home)
    started_at = time.time()
    started = time.monotonic()
    process = subprocess.Popen(window_command(program_name, url, home, screen), env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    process.started_at, process.home = started_at, home
    while not page_loaded():
        if time.monotonic() - started > 120 or process.poll() is not None:
            how = f"the program ended ({process.returncode})" if process.returncode is not None else "for 120 s"
            stop_tree(process)
            raise RuntimeError(f"{program_name}: the page never loaded: {how}")
        time.sleep(0.005)
    elapsed = time.monotonic() - started
    cpu = sum(cpu_ticks(descendants(process.pid), reaped=True).values()) / TICK
    return process, elapsed, cpu


def parse_variant(text):
    """'LABEL;PROGRAM;VAR=VALUE ...' with PROGRAM `chromium`, `floor`,
    `floor-app-env` or a path to a window build."""
    label, program_name, *rest = text.split(";")
    env = dict(item.split("=", 1) for item in (rest[0].split() if rest else []))
    if program_name != "chromium" and not program_name.startswith("floor"):
        program_name = os.path.abspath(program_name)
    return label, program_name, env
