"""What every window test stands on: the test server, the sandbox and the
helpers that start the program and look at it.

Each test starts its own display (Xvfb, or a headless Weston under
VORT_E2E_DISPLAY=wayland; tests/support/harness/display.py), an HTTPS test
server on localhost (the agency host of the test build) and 127.0.0.1 (its
payment domain) on the build's fixed port, and the test copy of the program
in a sandbox: HOME, XDG folders and TMPDIR of its own, a fake `claude` in
~/.local/bin, and a URL handler registered the freedesktop way (a .desktop
file plus mimeapps.list) that records every URL the program hands to the
system. Pages report what they saw by POSTing JSON to /result. What GTK shows
(menus, dialogs) the tests read from the test program's widget dump
(widget_dump.cpp), written on SIGUSR2; which windows there are, from the X
server or, under Wayland, from the requests libwayland prints for the
program (WAYLAND_DEBUG=client).

The tests are the *_test.py files beside this one, one file per subject.
CTest runs each test method as a case of its own, once per display kind it
can run under (tests/support/harness/cases.py lists them), with the build's
programs, port and certificate in the environment:
ctest --preset default -R 'e2e.(wayland.)?StatusAnswers'
"""

import json
import os
import re
import signal
import socket
import subprocess
import shutil
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "support"))
from harness import accessibility, display, fake_tool, https_server, procs  # noqa: E402

x11_only = display.x11_only
alive = procs.alive
in_browser_too = display.in_browser_too

APP = os.environ.get("VORT_E2E_APP", "")
# The same program built as a developer build (inspector, --dashboard), and
# the release program itself (the build's real agency).
DEVELOPER_APP = os.environ.get("VORT_E2E_DEVELOPER_APP", "")
RELEASE_APP = os.environ.get("VORT_E2E_RELEASE_APP", "")
PORT = int(os.environ.get("VORT_E2E_PORT", "0"))
CERT = os.environ.get("VORT_E2E_CERT", "")
KEY = os.environ.get("VORT_E2E_KEY", "")
DISPLAY_KIND = os.environ.get("VORT_E2E_DISPLAY", "x11")
# The kind "standin": the same page in Debian's headless Chromium, with the
# devkit's page stand-in (devkit/) in place of the window.
STANDIN = os.environ.get("VORT_E2E_STANDIN", "")
CHROMIUM = os.environ.get("VORT_E2E_CHROMIUM", "/usr/bin/chromium")
ORIGIN = f"https://localhost:{PORT}"
PAY_ORIGIN = f"https://127.0.0.1:{PORT}"
# Shared machines are slow; nothing here should take more than a few seconds.
WAIT = 60
TITLE = "Kelvara VORT"

# Every test page starts with this: report(key, value) posts to /result.
PAGE_HEAD = """<!doctype html><meta charset="utf-8"><title>Test</title>
<style>html,body{margin:0;height:100%}
#hit{position:fixed;inset:0;width:100%;height:100%;font-size:40px}</style>
<script>
const TOKEN = 'vort-test-token-0123456789';
function report(key, value) {
  return fetch('/result', {method: 'POST', body: JSON.stringify({key, value})});
}
function caught(promise) {
  return promise.then(v => ({ok: true, value: v}),
                      e => ({ok: false, value: e, isString: typeof e === 'string'}));
}
</script>
"""


class TestServer:
    """Serves the pages a test sets and collects what the pages report."""

    def __init__(self):
        self.pages = {}
        self.redirects = {}
        self.delays = {}
        self.headers = {}  # path: {header: value} in place of, or besides, the usual ones
        self.results = {}
        self.requests = []
        self.changed = threading.Condition()
        self.servers = []
        self.connections = set()

    def start(self):
        server = self

        class Handler(https_server.QuietHandler):
            def setup(self):
                super().setup()
                with server.changed:
                    server.connections.add(self.connection)

            def finish(self):
                with server.changed:
                    server.connections.discard(self.connection)
                super().finish()

            def do_GET(self):
                path = self.path.split("?")[0]
                with server.changed:
                    server.requests.append(path)
                time.sleep(server.delays.get(path, 0))
                if path in server.redirects:
                    self.send_response(302)
                    self.send_header("location", server.redirects[path])
                    self.send_header("content-length", "0")
                    self.end_headers()
                    return
                body = server.pages.get(path)
                if body is None:
                    self.send_response(404)
                    self.send_header("content-length", "0")
                    self.end_headers()
                    return
                data = body.encode()
                self.send_response(200)
                headers = {"content-type": "text/html; charset=utf-8", "cache-control": "no-store"}
                headers.update(server.headers.get(path, {}))
                for name, value in headers.items():
                    self.send_header(name, value)
                self.send_header("content-length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def do_POST(self):
                length = int(self.headers.get("content-length", "0"))
                message = json.loads(self.rfile.read(length) or b"null")
                # Recorded before the page hears back: a page that awaits its
                # report and goes on never gets ahead of what it reported.
                with server.changed:
                    server.results.setdefault(message["key"], []).append(message["value"])
                    server.changed.notify_all()
                self.send_response(204)
                self.send_header("access-control-allow-origin", "*")
                self.end_headers()

        self.servers = https_server.listen(Handler, PORT, https_server.tls_context(CERT, KEY))
        https_server.serve(self.servers)

    def stop(self):
        """Gone, as for a window that can no longer reach it: no listener,
        and no connection kept alive that would still answer the window.
        start() brings it back on the same port."""
        https_server.stop(self.servers)
        with self.changed:
            connections = list(self.connections)
        for connection in connections:
            try:
                connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def wait(self, key, count=1, timeout=WAIT):
        """The first `count` values reported under `key` (fails on timeout)."""
        deadline = time.monotonic() + timeout
        with self.changed:
            while len(self.results.get(key, [])) < count:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"page never reported {key!r}; got {sorted(self.results)}")
                self.changed.wait(left)
            values = self.results[key][:count]
        return values[0] if count == 1 else values


FAKE_CLAUDE = r"""log="$FAKE_CLAUDE_LOG"
printf '%s\n' "$*" >> "$log/calls"
case "$1" in
  --version) echo "2.1.0 (Claude Code)"; exit 0 ;;
  auth) echo '{"loggedIn":true,"authMethod":"claude.ai","subscriptionType":"pro"}'; exit 0 ;;
esac
prompt=$(cat)
case "$prompt" in
  *HANG*)
    echo $$ > "$log/hanging.pid"
    exec sleep 600 ;;
  *SLOW*)
    # A run that streams for a few seconds, the way a real one does.
    i=1
    while [ $i -le 10 ]; do
      echo "{\"type\":\"stream_event\",\"event\":{\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"$i \"}}}"
      sleep 0.3
      i=$((i + 1))
    done
    exit 0 ;;
  *MANY*)
    i=1
    while [ $i -le 400 ]; do echo "{\"n\":$i}"; i=$((i + 1)); done
    exit 0 ;;
esac
echo '{"type":"system","subtype":"init"}'
echo '{"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"Ahoj"}}}'
echo '{"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":" světe"}}}'
echo '{"type":"result","subtype":"success","result":"Ahoj světe"}'
echo "varování" >&2
exit 0"""

# What FAKE_CLAUDE writes, as recordings for the page stand-in, and the run
# that picks them by the prompt as FAKE_CLAUDE does.
def _recording(name, steps):
    return [{"vort_recording": 1, "name": name}] + steps


STANDIN_FAKE_TOOL = {
    "fake-answer": _recording("fake-answer", [
        {"ms": 0, "out": '{"type":"system","subtype":"init"}'},
        {"ms": 0, "out": '{"type":"stream_event","event":{"type":"content_block_delta","delta":'
                         '{"type":"text_delta","text":"Ahoj"}}}'},
        {"ms": 0, "out": '{"type":"stream_event","event":{"type":"content_block_delta","delta":'
                         '{"type":"text_delta","text":" světe"}}}'},
        {"ms": 0, "out": '{"type":"result","subtype":"success","result":"Ahoj světe"}'},
        {"ms": 0, "err": "varování"}, {"ms": 0, "exit": 0}]),
    "fake-hang": _recording("fake-hang", [{"ms": 0, "exit": None}]),
    "fake-slow": _recording("fake-slow", [
        {"ms": 0 if i == 1 else 300, "out": '{"type":"stream_event","event":{"type":"content_block_delta",'
                                             f'"delta":{{"type":"text_delta","text":"{i} "}}}}}}'}
        for i in range(1, 11)] + [{"ms": 0, "exit": 0}]),
    "fake-many": _recording("fake-many", [{"ms": 0, "out": json.dumps({"n": n})} for n in range(1, 401)]
                            + [{"ms": 0, "exit": 0}]),
}
STANDIN_FAKE_RUN = """(request) => request.prompt.includes('HANG') ? 'fake-hang' :
  request.prompt.includes('SLOW') ? 'fake-slow' : request.prompt.includes('MANY') ? 'fake-many' : 'fake-answer'"""

RECORDER = """#!/bin/sh
printf '%s\\n' "$1" >> "{log}"
# What the window sets for WebKit's own processes is not the handler's.
env | grep -E '^(WEBKIT_|GLIBC_TUNABLES|GDK_DEBUG)' >> "{log}.env"
"""

HANDLED_TYPES = ["x-scheme-handler/http", "x-scheme-handler/https", "x-scheme-handler/mailto",
                 "x-scheme-handler/tel", "text/plain", "inode/directory"]

class WindowTest(unittest.TestCase):
    def setUp(self):
        if not (APP and PORT and CERT):
            self.skipTest("run through CTest: the test build's settings are missing")
        self.dir = tempfile.mkdtemp(prefix="vort-e2e-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.home = self.path("home")
        self.data = self.path("data")
        self.config = self.path("config")
        self.claude_log = self.path("claude-log")
        self.opened_log = os.path.join(self.dir, "opened.txt")
        self.app = None
        self.started = []  # (process, its output file, its windows under Wayland)
        self.widgets_file = os.path.join(self.dir, "widgets.json")
        self.widgets_seen = 0
        self.accessibility_bus = None

        fake_tool.install_fake_claude(self.home, FAKE_CLAUDE)
        recorder = os.path.join(self.dir, "recorder")
        self.write(recorder, RECORDER.replace("{log}", self.opened_log), 0o755)
        self.write(os.path.join(self.data, "applications/vort-recorder.desktop"),
                   "[Desktop Entry]\nType=Application\nName=Recorder\n"
                   f"Exec={recorder} %u\nMimeType={';'.join(HANDLED_TYPES)};\nNoDisplay=true\n")
        self.write(os.path.join(self.config, "mimeapps.list"),
                   "[Default Applications]\n"
                   + "".join(f"{t}=vort-recorder.desktop\n" for t in HANDLED_TYPES))

        self.in_browser = DISPLAY_KIND == "standin"
        # The stand-in's counterpart of the fake tool above; a test that
        # changes the fake tool changes these to match.
        self.standin_options = {"scenario": "signed-in", "instant": False}
        if self.in_browser:
            if not (STANDIN and os.access(CHROMIUM, os.X_OK)):
                self.fail(f"the stand-in runs need {CHROMIUM} (scripts/setup installs chromium) and the built "
                          f"stand-in (VORT_E2E_STANDIN)")
        else:
            self.display = display.start(DISPLAY_KIND, (1600, 1000), runtime_dir=self.path("runtime"))
            self.addCleanup(self.display.stop)
        self.server = TestServer()
        self.server.start()
        self.addCleanup(self.server.stop)

    # -- sandbox -----------------------------------------------------------

    def path(self, name):
        full = os.path.join(self.dir, name)
        os.makedirs(full, mode=0o700, exist_ok=True)
        return full

    @staticmethod
    def write(path, text, mode=0o644):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, mode)

    stop_process = staticmethod(procs.stop)

    def environment(self):
        env = {
            "PATH": "/usr/bin:/bin",
            "HOME": self.home,
            "XDG_DATA_HOME": self.data,
            "XDG_CONFIG_HOME": self.config,
            "XDG_CACHE_HOME": self.path("cache"),
            "XDG_RUNTIME_DIR": self.path("runtime"),
            "TMPDIR": self.path("tmp"),
            "SHELL": "/bin/false",
            "NO_AT_BRIDGE": "1",
            "GSK_RENDERER": "cairo",
            "FAKE_CLAUDE_LOG": self.claude_log,
            "VORT_E2E_WIDGETS": self.widgets_file,
            # The installer's curl fetches from the test server.
            "CURL_CA_BUNDLE": CERT,
        }
        if not self.in_browser:
            env.update(self.display.env)
        if self.accessibility_bus:
            del env["NO_AT_BRIDGE"]
            env.update(self.accessibility_bus.env)
        if not self.in_browser and self.display.kind == "wayland":
            env["WAYLAND_DEBUG"] = "client"
        return env

    def listen_as_screen_reader(self):
        """Gives the programs started from now on an accessibility bus, and
        returns it: what they show there is what a screen reader reads."""
        self.accessibility_bus = accessibility.Bus(self.display.env)
        self.addCleanup(self.accessibility_bus.stop)
        return self.accessibility_bus

    def start_app(self, dashboard, program=None, args=()):
        """Starts the program on the test server's page with `dashboard`
        after PAGE_HEAD; with None, on whatever serves the origin. In a
        stand-in run, headless Chromium on the same page, with the stand-in
        installed first (self.standin_options)."""
        if self.in_browser:
            return self.start_browser(dashboard)
        if dashboard is not None:
            self.server.pages["/dashboard"] = PAGE_HEAD + dashboard
        # A file per start: the first program may still be writing to its own.
        log_path = os.path.join(self.dir, f"app-{len(self.started) + 1}.log")
        with open(log_path, "wb") as log:
            self.app = subprocess.Popen([program or APP, *args], env=self.environment(), stdout=log, stderr=log)
        self.started.append((self.app, log_path, display.Toplevels(log_path)))
        self.addCleanup(self.stop_process, self.app)
        self.addCleanup(self.show_app_log_on_failure, log_path)
        self.addCleanup(self.expect_children_reaped, self.app)

    def expect_children_reaped(self, process):
        """A program that still runs at the end of its test has collected
        every child of its own that has ended (the driver's, and WebKit's):
        the driver's child handle neither stops nor waits when it is
        destroyed, so a path that forgets to wait leaves a zombie, which
        this finds. Quitting waits for nobody: a program that has ended is
        not looked at."""
        if process.poll() is not None:
            return
        left = sorted(procs.wait_for_reaped_children(process.pid, 30).items())
        self.assertFalse(left, f"the program never reaped {len(left)} children of its own: {left[:8]}")

    def start_browser(self, dashboard):
        with open(STANDIN, encoding="utf-8") as f:
            self.server.pages["/vort-standin.js"] = f.read()
        self.server.headers["/vort-standin.js"] = {"content-type": "text/javascript; charset=utf-8"}
        options = dict(self.standin_options)
        run = options.pop("run", None)
        self.server.pages["/dashboard"] = (
            '<!doctype html><script src="/vort-standin.js"></script><script>\n'
            + "".join(f"vortStandin.addRecording({json.dumps(name)}, {json.dumps(recording)});\n"
                      for name, recording in STANDIN_FAKE_TOOL.items())
            + f"vortStandin.install(Object.assign({json.dumps(options)}, {{run: {run or STANDIN_FAKE_RUN}}}));\n"
            + "</script>\n" + PAGE_HEAD + dashboard)
        log_path = os.path.join(self.dir, f"browser-{len(self.started) + 1}.log")
        # The flags a headless Chromium needs on these machines: no GPU, no
        # outside traffic of its own, a profile of its own; --no-sandbox only
        # as root, where Chromium refuses to start with its sandbox.
        command = [CHROMIUM, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                   "--disable-background-networking", "--disable-component-update", "--disable-sync",
                   f"--user-data-dir={self.path('chromium-profile')}", "--ignore-certificate-errors",
                   "--window-size=1360,860", *(["--no-sandbox"] if os.geteuid() == 0 else []),
                   f"{ORIGIN}/dashboard"]
        with open(log_path, "wb") as log:
            self.app = subprocess.Popen(command, env={**self.environment(), "PATH": "/usr/bin:/bin"},
                                        stdout=log, stderr=log, start_new_session=True)
        self.started.append((self.app, log_path, None))
        self.addCleanup(self.stop_browser, self.app)
        self.addCleanup(self.show_app_log_on_failure, log_path)

    def stop_browser(self, process):
        # Chromium's helpers end with it; its group, should one linger.
        self.stop_process(process)
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass

    def show_app_log_on_failure(self, log_path):
        outcome = getattr(self, "_outcome", None)
        errors = getattr(getattr(outcome, "result", None), "errors", []) + \
            getattr(getattr(outcome, "result", None), "failures", [])
        if errors and os.path.exists(log_path):
            with open(log_path, errors="replace") as f:
                # Without what libwayland traces under WAYLAND_DEBUG.
                lines = [line for line in f if not display.WAYLAND_TRACE.match(line)]
            sys.stderr.write(f"--- program output ({os.path.basename(log_path)}) ---\n"
                             + "".join(lines)[-4000:])

    # -- what the display shows ----------------------------------------------

    def windows(self):
        """The program's visible windows titled Kelvara VORT (under X11 their
        ids, under Wayland what the program asked the compositor for)."""
        if self.display.kind == "x11":
            return self.xdotool("search", "--onlyvisible", "--name", f"^{TITLE}$").split()
        return [window for process, _, toplevels in self.started if process.poll() is None
                for window in toplevels.windows() if window["mapped"] and window["title"] == TITLE]

    def window_identities(self):
        """(title, application id) of each visible window: under X11 the
        class of WM_CLASS, under Wayland the xdg_toplevel's app id."""
        if self.display.kind == "wayland":
            return [(window["title"], window["app_id"]) for window in self.windows()]
        identities = []
        for window in self.windows():
            wm_class = self.display.run("xprop", "-id", window, "WM_CLASS", timeout=WAIT)
            identities.append((self.display.run("xdotool", "getwindowname", window, timeout=WAIT).strip(),
                               re.findall(r'"([^"]*)"', wm_class)[-1]))
        return identities

    def xdotool(self, *args):
        return self.display.run("xdotool", *args, timeout=WAIT)

    def click(self, x=300, y=300):
        self.xdotool("mousemove", "--sync", str(x), str(y), "click", "1")

    def key(self, keys):
        # No window manager: the keyboard goes where the pointer is. Moved
        # only when it is elsewhere: --sync waits for a motion that a move to
        # where the pointer already is never makes (15 s, then xdotool gives up).
        if not re.match(r"x:300 y:300 ", self.xdotool("getmouselocation")):
            self.xdotool("mousemove", "--sync", "300", "300")
        self.xdotool("key", keys)

    def widgets(self):
        """What GTK shows now: the test program's widget dump (widget_dump.cpp)."""
        self.app.send_signal(signal.SIGUSR2)

        def fresh():
            try:
                with open(self.widgets_file) as f:
                    document = json.load(f)
            except (FileNotFoundError, ValueError):
                return None
            return document if document["sequence"] > self.widgets_seen else None
        document = self.wait_for(fresh, "the widget dump")
        self.widgets_seen = document["sequence"]
        return document

    # -- the program's processes and what it did ------------------------------

    def wait_for(self, condition, what, timeout=WAIT):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            value = condition()
            if value:
                return value
            time.sleep(0.1)
        self.fail(f"timed out waiting for {what}")

    def keep_cores_busy(self):
        """Busy loops on every core until the test ends, as on a loaded machine."""
        for _ in range(os.cpu_count() or 2):
            loop = subprocess.Popen(["sh", "-c", "while :; do :; done"])
            self.addCleanup(self.stop_process, loop)

    def web_processes(self):
        """The web content processes the program has started, at any depth
        (in a stand-in run, Chromium's renderers)."""
        if self.in_browser:
            return sorted(pid for pid in procs.tree(self.app.pid) if b"--type=renderer" in procs.command_line(pid))
        return sorted(pid for pid, name in procs.tree(self.app.pid).items() if name.startswith("WebKitWebProces"))

    def web_process_memory(self):
        """Resident memory of the program's web processes, in bytes."""
        total = 0
        for pid in self.web_processes():
            try:
                with open(f"/proc/{pid}/statm") as f:
                    total += int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
            except OSError:
                pass
        return total

    def opened(self):
        if not os.path.exists(self.opened_log):
            return []
        with open(self.opened_log) as f:
            return f.read().split()

    def claude_calls(self):
        """How the program ran the fake tool. The stand-in starts no process:
        a stand-in run has no calls, and a test that counts them says so."""
        path = os.path.join(self.claude_log, "calls")
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return f.read().splitlines()


def find_all(nodes, match):
    """Every widget of the dumped trees `nodes` (one or a list) that `match` accepts."""
    found = []
    for node in nodes if isinstance(nodes, list) else [nodes]:
        if match(node):
            found.append(node)
        found += find_all(node.get("children", []), match)
    return found


def find(node, match):
    found = find_all(node, match)
    return found[0] if found else None
