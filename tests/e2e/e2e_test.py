#!/usr/bin/env python3
"""End-to-end tests of the window program, driven through real pages.

Each test starts its own Xvfb (a free display picked by Xvfb itself), an
HTTPS test server on localhost (the agency host of the test build) and
127.0.0.1 (its payment domain) on the build's fixed port, and the test copy
of the program in a sandbox: HOME, XDG folders and TMPDIR of its own, a fake
`claude` in ~/.local/bin, and a URL handler registered the freedesktop way
(a .desktop file plus mimeapps.list) that records every URL the program
hands to the system. Pages report what they saw by POSTing JSON to /result.
What GTK shows (menus, dialogs) the tests read from the test program's
widget dump (widget_dump.cpp), written on SIGUSR2.

Run one case: e2e_test.py E2E.test_StatusAnswers (CTest runs them one by one).
"""

import glob
import http.server
import json
import os
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest

APP = os.environ.get("VORT_E2E_APP", "")
# The same program built as a developer build (inspector, --dashboard), and
# the release program itself (the build's real agency).
DEVELOPER_APP = os.environ.get("VORT_E2E_DEVELOPER_APP", "")
RELEASE_APP = os.environ.get("VORT_E2E_RELEASE_APP", "")
PORT = int(os.environ.get("VORT_E2E_PORT", "0"))
CERT = os.environ.get("VORT_E2E_CERT", "")
KEY = os.environ.get("VORT_E2E_KEY", "")
ORIGIN = f"https://localhost:{PORT}"
PAY_ORIGIN = f"https://127.0.0.1:{PORT}"
# Shared machines are slow; nothing here should take more than a few seconds.
WAIT = 60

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
        self.results = {}
        self.requests = []
        self.changed = threading.Condition()
        self.servers = []

    def start(self):
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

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
                self.send_header("content-type", "text/html; charset=utf-8")
                self.send_header("cache-control", "no-store")
                self.send_header("content-length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def do_POST(self):
                length = int(self.headers.get("content-length", "0"))
                message = json.loads(self.rfile.read(length) or b"null")
                self.send_response(204)
                self.send_header("access-control-allow-origin", "*")
                self.end_headers()
                with server.changed:
                    server.results.setdefault(message["key"], []).append(message["value"])
                    server.changed.notify_all()

        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(CERT, KEY)

        class V4(http.server.ThreadingHTTPServer):
            allow_reuse_address = True
            daemon_threads = True

        class V6(V4):
            address_family = socket.AF_INET6

        # localhost may resolve to either address; both reach the same pages.
        for cls, host in ((V4, "127.0.0.1"), (V6, "::1")):
            try:
                httpd = cls((host, PORT), Handler)
            except OSError as error:
                if host == "::1":
                    continue
                raise RuntimeError(f"test port {PORT} is busy: {error}")
            # The handshake happens in the handler thread, not in accept().
            httpd.socket = context.wrap_socket(httpd.socket, server_side=True,
                                               do_handshake_on_connect=False)
            threading.Thread(target=httpd.serve_forever, daemon=True).start()
            self.servers.append(httpd)

    def stop(self):
        for httpd in self.servers:
            httpd.shutdown()
            httpd.server_close()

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


FAKE_CLAUDE = r"""#!/bin/sh
log="$FAKE_CLAUDE_LOG"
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
exit 0
"""

# A spinner like the one every dashboard shows during a run: it keeps GTK's
# frame clock busy for 40 s.
SPINNER = """<style>@keyframes spin { to { transform: rotate(360deg); } }
#spinner { width: 400px; height: 400px; border: 30px solid #08f; border-top-color: transparent;
           border-radius: 50%; animation: spin .8s linear 50; }</style><div id="spinner"></div>
"""

# An install script that prints fast.
FAST_INSTALLER = """#!/bin/sh
i=1
while [ $i -le 400 ]; do echo "řádek $i"; i=$((i + 1)); done
"""

RECORDER = """#!/bin/sh
printf '%s\\n' "$1" >> "{log}"
# What the window sets for WebKit's own processes is not the handler's.
env | grep -E '^(WEBKIT_|GLIBC_TUNABLES|GDK_DEBUG)' >> "{log}.env"
"""

HANDLED_TYPES = ["x-scheme-handler/http", "x-scheme-handler/https", "x-scheme-handler/mailto",
                 "x-scheme-handler/tel", "text/plain", "inode/directory"]


class E2E(unittest.TestCase):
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
        self.app_log = os.path.join(self.dir, "app.log")
        self.widgets_file = os.path.join(self.dir, "widgets.json")
        self.widgets_seen = 0

        self.write(os.path.join(self.home, ".local/bin/claude"), FAKE_CLAUDE, 0o755)
        recorder = os.path.join(self.dir, "recorder")
        self.write(recorder, RECORDER.replace("{log}", self.opened_log), 0o755)
        self.write(os.path.join(self.data, "applications/vort-recorder.desktop"),
                   "[Desktop Entry]\nType=Application\nName=Recorder\n"
                   f"Exec={recorder} %u\nMimeType={';'.join(HANDLED_TYPES)};\nNoDisplay=true\n")
        self.write(os.path.join(self.config, "mimeapps.list"),
                   "[Default Applications]\n"
                   + "".join(f"{t}=vort-recorder.desktop\n" for t in HANDLED_TYPES))

        self.start_xvfb()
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

    def start_xvfb(self):
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
            pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        self.addCleanup(self.stop_process, self.xvfb)
        number = b""
        with os.fdopen(read_end, "rb") as pipe:
            while not number.endswith(b"\n"):
                chunk = pipe.read(1)
                if not chunk:
                    raise RuntimeError("Xvfb did not start")
                number += chunk
        self.display = ":" + number.decode().strip()

    @staticmethod
    def stop_process(process, timeout=20):
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(timeout)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()

    def environment(self):
        return {
            "PATH": "/usr/bin:/bin",
            "HOME": self.home,
            "XDG_DATA_HOME": self.data,
            "XDG_CONFIG_HOME": self.config,
            "XDG_CACHE_HOME": self.path("cache"),
            "XDG_RUNTIME_DIR": self.path("runtime"),
            "TMPDIR": self.path("tmp"),
            "SHELL": "/bin/false",
            "DISPLAY": self.display,
            "NO_AT_BRIDGE": "1",
            "GSK_RENDERER": "cairo",
            "FAKE_CLAUDE_LOG": self.claude_log,
            "VORT_E2E_WIDGETS": self.widgets_file,
            # The installer's curl fetches from the test server.
            "CURL_CA_BUNDLE": CERT,
        }

    def start_app(self, dashboard, program=None, args=()):
        self.server.pages["/dashboard"] = PAGE_HEAD + dashboard
        log = open(self.app_log, "wb")
        self.app = subprocess.Popen([program or APP, *args], env=self.environment(), stdout=log, stderr=log)
        log.close()
        self.addCleanup(self.stop_process, self.app)
        self.addCleanup(self.show_app_log_on_failure)

    def show_app_log_on_failure(self):
        outcome = getattr(self, "_outcome", None)
        errors = getattr(getattr(outcome, "result", None), "errors", []) + \
            getattr(getattr(outcome, "result", None), "failures", [])
        if errors and os.path.exists(self.app_log):
            with open(self.app_log, errors="replace") as f:
                sys.stderr.write("--- program output ---\n" + f.read()[-4000:])

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env={"DISPLAY": self.display, "PATH": "/usr/bin:/bin"},
                              capture_output=True, text=True, timeout=WAIT).stdout

    def windows(self):
        return self.xdotool("search", "--onlyvisible", "--name", "^Kelvara VORT$").split()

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

    def web_process_memory(self):
        """Resident memory of the program's web processes, in bytes."""
        children = {}
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as f:
                    stat = f.read()
            except OSError:
                continue
            name = stat[stat.index("(") + 1:stat.rindex(")")]
            parent = int(stat[stat.rindex(")") + 2:].split()[1])
            children.setdefault(parent, []).append((int(entry), name))
        total, todo = 0, [self.app.pid]
        while todo:
            for pid, name in children.get(todo.pop(), []):
                todo.append(pid)
                if name.startswith("WebKitWebProc"):
                    try:
                        with open(f"/proc/{pid}/statm") as f:
                            total += int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
                    except OSError:
                        pass
        return total

    def click(self, x=300, y=300):
        self.xdotool("mousemove", "--sync", str(x), str(y), "click", "1")

    def web_processes(self):
        """The web content processes the program has started, at any depth."""
        parents, names = {}, {}
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as f:
                    head, tail = f.read().rsplit(")", 1)
            except OSError:
                continue
            pid = int(entry)
            names[pid] = head.split("(", 1)[1]
            parents[pid] = int(tail.split()[1])

        def descends(pid):
            while pid > 1:
                pid = parents.get(pid, 0)
                if pid == self.app.pid:
                    return True
            return False
        return sorted(p for p, n in names.items() if n.startswith("WebKitWebProces") and descends(p))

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

    def key(self, keys):
        # No window manager: the keyboard goes where the pointer is.
        self.xdotool("mousemove", "--sync", "300", "300")
        self.xdotool("key", keys)

    def opened(self):
        if not os.path.exists(self.opened_log):
            return []
        with open(self.opened_log) as f:
            return f.read().split()

    def claude_calls(self):
        path = os.path.join(self.claude_log, "calls")
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return f.read().splitlines()

    # -- tests -------------------------------------------------------------

    def test_DashboardLoads(self):
        self.start_app("""<p>dashboard</p><script>
          document.title = 'Jiný titulek';
          report('loaded', {ua: navigator.userAgent, vort: typeof window.vort,
                            webkit: typeof window.webkit, channel: typeof (window.vort || {}).Channel});
          addEventListener('load', () => report('size', [innerWidth, innerHeight]));
        </script>""")
        loaded = self.server.wait("loaded")
        self.assertEqual(loaded["ua"], "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 "
                                       "(KHTML, like Gecko) Version/18.0 Safari/605.1.15 KelvaraVORT/1.1")
        self.assertEqual(loaded["vort"], "object")
        self.assertEqual(loaded["channel"], "function")
        # The message handler lives in a world of its own: the page cannot see it.
        self.assertEqual(loaded["webkit"], "undefined")
        # The page's title does not become the window's; the content area has
        # the default size (the window's header bar comes on top of it).
        self.wait_for(self.windows, "the window titled Kelvara VORT")
        self.assertEqual(self.server.wait("size"), [1360, 860])

    def test_PageDrawsWithWebGLAndCanvas(self):
        # Under software GL the window keeps OpenGL out of its own process and
        # tunes its helpers' environment; what a page can draw stays the same.
        self.start_app("""<canvas id=g width=4 height=4></canvas><canvas id=c width=4 height=4></canvas><script>
          const gl = document.getElementById('g').getContext('webgl', {preserveDrawingBuffer: true});
          let webgl = null;
          if (gl) {
            gl.clearColor(0, 1, 0, 1);
            gl.clear(gl.COLOR_BUFFER_BIT);
            const pixel = new Uint8Array(4);
            gl.readPixels(1, 1, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, pixel);
            webgl = Array.from(pixel);
          }
          const c = document.getElementById('c').getContext('2d');
          c.fillStyle = '#0000ff';
          c.fillRect(0, 0, 4, 4);
          report('drawn', {webgl, canvas: Array.from(c.getImageData(1, 1, 1, 1).data)});
        </script>""")
        drawn = self.server.wait("drawn")
        self.assertEqual(drawn["webgl"], [0, 255, 0, 255])
        self.assertEqual(drawn["canvas"], [0, 0, 255, 255])
        # The web process starts GTK too: it keeps GDK's OpenGL off, which
        # its drawing above does not use.
        if not glob.glob("/dev/dri/renderD*") and not os.path.exists("/dev/nvidiactl"):
            for pid in self.web_processes():
                with open(f"/proc/{pid}/environ", "rb") as f:
                    environment = f.read().split(b"\0")
                self.assertTrue({b"GDK_DEBUG=gl-disable", b"GDK_DISABLE=gl"} & set(environment))

    def test_StatusAnswers(self):
        self.start_app("""<script>
          (async () => {
            report('status', await caught(vort.invoke('claude_status')));
            report('cancel', await caught(vort.invoke('claude_cancel', {runId: 7})));
            report('bad', await caught(vort.invoke('claude_cancel', {runId: -1})));
            report('unknown', await caught(vort.invoke('claude_nothing', {})));
          })();
        </script>""")
        status = self.server.wait("status")
        self.assertTrue(status["ok"], status)
        self.assertEqual(list(status["value"]),
                         ["installed", "version", "loggedIn", "subscription", "authMethod", "features",
                          "appVersion"])
        self.assertTrue(status["value"]["installed"])
        self.assertEqual(status["value"]["appVersion"], "1.3.0")
        self.assertEqual(self.server.wait("cancel"), {"ok": True, "value": None})
        bad = self.server.wait("bad")
        # Rejections are the bare text, not an Error wrapping it.
        self.assertFalse(bad["ok"])
        self.assertTrue(bad["isString"], bad)
        self.assertIn("runId", bad["value"])
        self.assertEqual(self.server.wait("unknown"),
                         {"ok": False, "value": "Command claude_nothing not allowed by ACL", "isString": True})

    def test_RunStreamsAndCancels(self):
        self.start_app("""<script>
          function run(prompt, key) {
            const channel = new vort.Channel();
            const messages = [];
            channel.onmessage = (message) => {
              messages.push(message);
              if (typeof message === 'string' && message.includes('"vort_exit"')) report(key, messages);
            };
            return caught(vort.invoke('claude_run', {prompt, token: TOKEN, onEvent: channel}));
          }
          (async () => {
            report('first', await run('Ahoj', 'first-events'));
            const hanging = await run('HANG', 'hanging-events');
            report('hanging', hanging);
            report('cancel', await caught(vort.invoke('claude_cancel', {runId: hanging.value})));
            report('many', await run('MANY', 'many-events'));
          })();
        </script>""")
        first = self.server.wait("first")
        self.assertTrue(first["ok"], first)
        self.assertEqual(first["value"], 1)
        events = [json.loads(m) if m.startswith("{") else m for m in self.server.wait("first-events")]
        exits = [e for e in events if isinstance(e, dict) and e.get("type") == "vort_exit"]
        self.assertEqual(exits, [{"code": 0, "stderr": "varování", "type": "vort_exit"}])
        self.assertEqual(events[-1], exits[0])
        text = "".join(e["text"] for e in events if isinstance(e, dict) and e.get("type") == "vort_text")
        self.assertEqual(text, "Ahoj světe")
        self.assertIn({"type": "result", "subtype": "success", "result": "Ahoj světe"}, events)

        hanging = self.server.wait("hanging")
        self.assertEqual(hanging, {"ok": True, "value": 2})
        self.assertEqual(self.server.wait("cancel"), {"ok": True, "value": None})
        last = json.loads(self.server.wait("hanging-events")[-1])
        self.assertEqual(last, {"code": None, "stderr": "", "type": "vort_exit"})

        # A burst of lines arrives complete and in order.
        self.assertEqual(self.server.wait("many"), {"ok": True, "value": 3})
        many = [json.loads(m) for m in self.server.wait("many-events")]
        self.assertEqual(many[:-1], [{"n": n} for n in range(1, 401)])
        self.assertEqual(many[-1]["type"], "vort_exit")

    def test_DeveloperToolsOnlyInADeveloperBuild(self):
        status_page = "<script>(async () => report('status', await caught(vort.invoke('claude_status'))))();</script>"
        # The release program does not know the option, and starts nothing.
        release = subprocess.run([RELEASE_APP, "--dashboard", f"{ORIGIN}/dashboard"], env=self.environment(),
                                 capture_output=True, timeout=WAIT)
        self.assertNotEqual(release.returncode, 0)
        self.assertIn(b"--dashboard", release.stderr)

        # A build as released: Ctrl+Shift+I opens no inspector.
        self.start_app(status_page)
        self.assertTrue(self.server.wait("status")["ok"])
        before = self.wait_for(self.web_processes, "the page's web process")
        self.key("ctrl+shift+i")
        time.sleep(3)
        self.assertEqual(self.web_processes(), before)
        self.stop_process(self.app)

        # A developer build opens the dashboard it is given (here the test
        # server under its IP address, which the access list then treats as
        # the agency), and Ctrl+Shift+I opens the inspector in a web process
        # of its own.
        self.start_app(status_page, DEVELOPER_APP, ["--dashboard", f"{PAY_ORIGIN}/dashboard"])
        self.assertTrue(self.server.wait("status", count=2)[1]["ok"])
        before = self.wait_for(self.web_processes, "the page's web process")
        self.key("ctrl+shift+i")
        self.wait_for(lambda: len(self.web_processes()) > len(before), "the inspector's web process")

        help_text = subprocess.run([DEVELOPER_APP, "--help"], env=self.environment(), capture_output=True,
                                   timeout=WAIT)
        self.assertEqual(help_text.returncode, 0)
        self.assertIn(b"--dashboard URL", help_text.stdout)

        bad = subprocess.run([DEVELOPER_APP, "--dashboard", "http://example.com/dashboard"],
                             env=self.environment(), capture_output=True, timeout=WAIT)
        self.assertEqual(bad.returncode, 2)
        self.assertIn(b"--dashboard must be an https:// URL", bad.stderr)

    def test_UnreadableCallsSettle(self):
        # What a real page sends by accident: half of an emoji cut off, an
        # argument nested too deep, values JSON.stringify cannot write. Each
        # call settles with a string, nothing starts, and the next call works.
        self.start_app("""<script>
          (async () => {
            const seen = {};
            const half = '\\u{1F600}'.slice(0, 1);
            seen.surrogate = await caught(vort.invoke('claude_run',
                {prompt: 'Ahoj ' + half, token: TOKEN, onEvent: new vort.Channel()}));
            let deep = [];
            for (let i = 0; i < 1000; i++) deep = [deep];
            seen.deep = await caught(vort.invoke('claude_run',
                {prompt: 'x', token: TOKEN, files: deep, onEvent: new vort.Channel()}));
            const cyclic = {};
            cyclic.self = cyclic;
            seen.cyclic = await caught(vort.invoke('claude_run',
                {prompt: cyclic, token: TOKEN, onEvent: new vort.Channel()}));
            seen.bigint = await caught(vort.invoke('claude_cancel', {runId: 1n}));
            try {
              seen.badName = await caught(vort.invoke({toString() { throw new Error('no name'); }}));
            } catch (e) {
              seen.badName = 'threw';
            }
            seen.next = await caught(vort.invoke('claude_cancel', {runId: 7}));
            report('seen', seen);
          })();
        </script>""")
        seen = self.server.wait("seen")
        self.assertEqual(seen["surrogate"], {
            "ok": False, "isString": True,
            "value": "Command claude_run: invalid value for key prompt: a string holds an unpaired surrogate \\ud83d"})
        self.assertEqual(seen["deep"], {
            "ok": False, "isString": True,
            "value": "Command claude_run: invalid value for key files: nested deeper than 512 arrays and objects"})
        for key, command in (("cyclic", "claude_run"), ("bigint", "claude_cancel")):
            self.assertFalse(seen[key]["ok"], seen)
            self.assertTrue(seen[key]["isString"], seen)
            self.assertTrue(seen[key]["value"].startswith(f"Command {command}: invalid arguments: "), seen)
        self.assertEqual(seen["badName"], {"ok": False, "isString": True, "value": "Command ? not allowed by ACL"})
        self.assertEqual(seen["next"], {"ok": True, "value": None})
        self.assertEqual(self.claude_calls(), [])

    def test_RunStreamsWhileThePageAnimates(self):
        # A spinner turns and every core is busy: the run's messages must
        # still come as they are sent, not when the spinner stops.
        self.keep_cores_busy()
        self.start_app(SPINNER + """<script>
          (async () => {
            const start = performance.now();
            const arrivals = [];
            const channel = new vort.Channel();
            channel.onmessage = (message) => {
              arrivals.push(Math.round(performance.now() - start));
              if (message.includes('"vort_exit"')) {
                report('slow', {arrivals, spinning: document.getAnimations().length > 0});
              }
            };
            const run = await caught(vort.invoke('claude_run', {prompt: 'SLOW', token: TOKEN, onEvent: channel}));
            report('run', {run, at: Math.round(performance.now() - start)});
          })();
        </script>""")
        run = self.server.wait("run")
        self.assertTrue(run["run"]["ok"], run)
        slow = self.server.wait("slow")
        # Ten lines 0.3 s apart, then the exit: a few seconds even on a busy
        # machine, where held-back messages would come only after 40 s.
        self.assertTrue(slow["spinning"], slow)
        self.assertGreaterEqual(len(slow["arrivals"]), 5, slow)
        self.assertLess(slow["arrivals"][0] - run["at"], 10000, slow)
        self.assertLess(slow["arrivals"][-1] - run["at"], 20000, slow)

    def test_InstallLinesArriveBeforeTheAnswer(self):
        # The installer sends every line before it answers; with a spinner
        # turning, the page must still get them all before the promise settles.
        self.server.pages["/install.sh"] = FAST_INSTALLER
        self.start_app(SPINNER + """<script>
          (async () => {
            const lines = [];
            const onLine = new vort.Channel();
            onLine.onmessage = (line) => lines.push(line);
            const answer = await caught(vort.invoke('claude_install', {onLine}));
            const atAnswer = lines.length;
            await new Promise(r => setTimeout(r, 1000));
            report('install', {answer, atAnswer, lines, spinning: document.getAnimations().length > 0});
          })();
        </script>""")
        install = self.server.wait("install")
        self.assertEqual(install["answer"], {"ok": True, "value": None})
        self.assertTrue(install["spinning"], "the spinner stopped before the installer ended")
        self.assertEqual(install["lines"], [f"řádek {n}" for n in range(1, 401)])
        self.assertEqual(install["atAnswer"], 400)

    def test_FinishedChannelsAreLetGo(self):
        # A dashboard open all day makes a channel for every run; whatever a
        # finished run's handler holds must be collectable. 150 runs whose
        # handlers each hold 2 MiB would grow the web process by 300 MiB if
        # the page API kept its channels.
        runs, buffer_mib = 150, 2
        self.server.pages["/go"] = None
        self.start_app("""<script>
          const runOnce = () => new Promise((resolve) => {
            const buffer = new Uint8Array(%d * 1024 * 1024).fill(7);
            const channel = new vort.Channel();
            channel.onmessage = (message) => {
              buffer[0]++;
              if (message.includes('"vort_exit"')) resolve();
            };
            vort.invoke('claude_run', {prompt: 'Ahoj', token: TOKEN, onEvent: channel});
          });
          (async () => {
            await report('ready', true);
            while ((await fetch('/go')).status !== 200) await new Promise(r => setTimeout(r, 200));
            for (let i = 0; i < %d; i++) await runOnce();
            report('done', true);
          })();
        </script>""" % (buffer_mib, runs))
        self.server.wait("ready")
        time.sleep(2)  # let the freshly loaded page settle
        before = self.web_process_memory()
        self.assertGreater(before, 0, "no web process found")
        self.server.pages["/go"] = "go"
        self.server.wait("done", timeout=150)
        time.sleep(2)
        grown = (self.web_process_memory() - before) / 2**20
        self.assertLess(grown, runs * buffer_mib / 2,
                        f"the web process grew by {grown:.0f} MiB over {runs} runs")

    def test_SecondStartIsIndependent(self):
        self.start_app("<script>(async () => report('status', await caught(vort.invoke('claude_status'))))();</script>")
        first = self.app
        self.server.wait("status")
        self.start_app("<script>(async () => report('status', await caught(vort.invoke('claude_status'))))();</script>")
        second = self.server.wait("status", count=2)[1]
        self.assertTrue(second["ok"], second)
        self.wait_for(lambda: len(self.windows()) == 2, "two windows")
        first.terminate()
        self.assertEqual(first.wait(WAIT), 0)
        self.assertIsNone(self.app.poll())
        # xdotool's search can miss every window while one is being destroyed.
        self.wait_for(lambda: len(self.windows()) == 1, "the second window alone")

    def test_PaymentPageRefused(self):
        self.server.pages["/pay"] = PAGE_HEAD + """<script>
          (async () => {
            const run = vort.invoke('claude_run', {prompt: 'x', token: TOKEN, onEvent: new vort.Channel()});
            // A navigation stops the page's pending requests: report first.
            await report('pay', await caught(run));
            // Leaving for the dashboard through a redirect: while the next
            // page loads, this page still runs, and the window already shows
            // the redirect's target.
            location.href = '%s/to-dashboard';
            setTimeout(async () => {
              report('leaving', await caught(vort.invoke('claude_status')));
            }, 300);
          })();
        </script>""" % ORIGIN
        self.server.pages["/slow-dashboard"] = PAGE_HEAD + "<p>slow</p>"
        self.server.redirects["/to-dashboard"] = ORIGIN + "/slow-dashboard"
        self.server.delays["/slow-dashboard"] = 4
        self.start_app("<script>location.href = '%s/pay';</script>" % PAY_ORIGIN)
        refusal = {"ok": False, "isString": True}
        self.assertEqual(self.server.wait("pay"), dict(refusal, value="Command claude_run not allowed by ACL"))
        self.assertEqual(self.server.wait("leaving"), dict(refusal, value="Command claude_status not allowed by ACL"))
        self.assertEqual(self.claude_calls(), [])

    def test_CrossOriginFrameIsolated(self):
        self.server.pages["/frame"] = PAGE_HEAD + """<script>
          const seen = {vort: typeof window.vort, webkit: typeof window.webkit};
          try { parent.document.title; seen.parentDocument = 'reachable'; }
          catch (e) { seen.parentDocument = e.name; }
          try { parent.vort.invoke('claude_status'); seen.parentVort = 'reachable'; }
          catch (e) { seen.parentVort = e.name; }
          // Speaking the relay's event language in the frame reaches nobody.
          let answered = false;
          document.addEventListener('vort:answer', () => { answered = true; });
          document.dispatchEvent(new CustomEvent('vort:call', {detail: '[1,"claude_status",{}]'}));
          setTimeout(() => { seen.answered = answered; report('frame', seen); }, 2000);
        </script>"""
        self.start_app("""<iframe src="%s/frame"></iframe><script>
          (async () => report('top', await caught(vort.invoke('claude_cancel', {runId: 3}))))();
        </script>""" % PAY_ORIGIN)
        self.assertEqual(self.server.wait("frame"),
                         {"vort": "undefined", "webkit": "undefined", "parentDocument": "SecurityError",
                          "parentVort": "SecurityError", "answered": False})
        self.assertEqual(self.server.wait("top"), {"ok": True, "value": None})
        self.assertEqual(self.claude_calls(), [])

    def test_ForeignUrlsHandedOver(self):
        text_file = os.path.join(self.dir, "soubor.txt")
        self.write(text_file, "text")
        targets = [
            f"http://localhost:{PORT}/plain",
            "https://example.org/elsewhere",
            "mailto:podpora@example.org",
            "tel:+420123456789",
            f"file://{text_file}",
            "vscode://file/etc/passwd",
        ]
        self.start_app("""<button id="hit">open</button>
          <script>
          const targets = %s;
          (async () => {
            for (const url of targets) {
              location.href = url;
              await new Promise(r => setTimeout(r, 400));
            }
            const frame = document.createElement('iframe');
            frame.src = 'https://example.org/framed';
            document.body.appendChild(frame);
            await new Promise(r => setTimeout(r, 400));
            report('still-here', location.href);
          })();
          document.getElementById('hit').onclick = () => {
            report('popup', window.open('https://example.org/popup') === null);
          };
        </script>""" % json.dumps(targets))
        self.assertEqual(self.server.wait("still-here"), ORIGIN + "/dashboard")
        self.click()
        self.assertTrue(self.server.wait("popup"), "window.open of a foreign URL must give no window")
        expected = [f"http://localhost:{PORT}/plain", "https://example.org/elsewhere",
                    "mailto:podpora@example.org", "tel:+420123456789", "https://example.org/framed",
                    "https://example.org/popup"]
        self.wait_for(lambda: len(self.opened()) >= len(expected), f"{expected} handed over")
        time.sleep(1)  # anything handed over by mistake would be here by now
        self.assertCountEqual(self.opened(), expected)
        self.assertEqual(len(self.windows()), 1)
        with open(self.opened_log + ".env") as f:
            self.assertEqual(f.read(), "")
        self.assertNotIn("/plain", self.server.requests)

    def test_SecondWindowRefused(self):
        self.server.pages["/second"] = PAGE_HEAD + """<script>
          (async () => report('second', await caught(vort.invoke('claude_status'))))();
        </script>"""
        self.start_app("""<button id="hit">open</button><script>
          document.getElementById('hit').onclick = async () => {
            window.open('/second');
            await new Promise(r => setTimeout(r, 1500));
            report('main', await caught(vort.invoke('claude_cancel', {runId: 1})));
          };
          report('ready', true);
        </script>""")
        self.server.wait("ready")
        self.wait_for(self.windows, "the main window")
        self.click()
        self.assertEqual(self.server.wait("second"),
                         {"ok": False, "value": "Command claude_status not allowed by ACL", "isString": True})
        self.assertEqual(self.server.wait("main"), {"ok": True, "value": None})
        self.assertEqual(len(self.wait_for(lambda: len(self.windows()) == 2 and self.windows(),
                                           "the second window")), 2)
        self.assertEqual(self.claude_calls(), [])

    def test_SessionSurvivesRestart(self):
        # Persistent cookies, local storage and IndexedDB outlive the process;
        # a session cookie does not. The second start has the same home.
        idb = """<script>
          function idb(write) {
            return new Promise((resolve, reject) => {
              const open = indexedDB.open('vort-test', 1);
              open.onupgradeneeded = () => open.result.createObjectStore('kv');
              open.onerror = () => reject(open.error);
              open.onsuccess = () => {
                const tx = open.result.transaction('kv', write ? 'readwrite' : 'readonly');
                const store = tx.objectStore('kv');
                const request = write ? store.put('přihlášen', 'who') : store.get('who');
                tx.oncomplete = () => { open.result.close(); resolve(request.result); };
                tx.onerror = () => reject(tx.error);
              };
            });
          }
        </script>"""
        self.start_app(idb + """<script>
          (async () => {
            document.cookie = 'tab=1; Secure; SameSite=Lax';
            document.cookie = 'signin=abc; Max-Age=86400; Secure; SameSite=Lax';
            localStorage.setItem('signedIn', 'ano');
            await idb(true);
            report('first', document.cookie);
          })().catch(e => report('error', String(e)));
        </script>""")
        self.assertIn("signin=abc", self.server.wait("first"))
        window = self.wait_for(self.windows, "the window")[0]
        # One identity: the X11 class is the application id, the desktop
        # entry's name, and so are WebKit's folders.
        wm_class = subprocess.run(["xprop", "-id", window, "WM_CLASS"], capture_output=True, text=True,
                                  env={"DISPLAY": self.display, "PATH": "/usr/bin:/bin"}, timeout=WAIT).stdout
        self.assertIn('"cz.kelvara.vort", "cz.kelvara.vort"', wm_class)
        self.assertEqual(self.widgets()["prgname"], "cz.kelvara.vort")
        time.sleep(1)  # WebKit writes local storage to disk in batches
        self.key("ctrl+q")
        self.assertEqual(self.app.wait(WAIT), 0)

        self.start_app(idb + """<script>
          (async () => {
            report('second', {cookies: document.cookie, local: localStorage.getItem('signedIn'),
                              indexed: await idb(false)});
          })().catch(e => report('error', String(e)));
        </script>""")
        second = self.server.wait("second")
        self.assertEqual(self.server.results.get("error"), None)
        self.assertEqual(second["cookies"], "signin=abc")
        self.assertEqual(second["local"], "ano")
        self.assertEqual(second["indexed"], "přihlášen")

        app_data = os.path.join(self.data, "cz.kelvara.vort")
        self.assertTrue(os.path.isfile(os.path.join(app_data, "cookies.sqlite")))
        for base in (self.data, self.path("cache")):
            stray = [name for name in os.listdir(base) if "kelvara-vort" in name or name == "webkitgtk"]
            self.assertEqual(stray, [], f"a second data folder in {base}")

    def test_MenuAndAbout(self):
        self.start_app("<script>document.title = 'Jiný titulek'; report('ready', true);</script>")
        self.server.wait("ready")
        self.wait_for(self.windows, "the window")
        dump = self.widgets()
        self.assertEqual(dump["accels"], {"app.about": [], "app.quit": ["<Control>q"],
                                          "win.close": ["<Control>w"], "win.fullscreen": ["F11"]})
        [main] = dump["windows"]
        self.assertEqual(main["title"], "Kelvara VORT")
        header = find(main, lambda w: w["type"] == "GtkHeaderBar")
        self.assertIsNotNone(header, "the window has a header bar")
        self.assertIsNotNone(find(header, lambda w: w.get("label") == "Kelvara VORT"), "the fixed title")
        button = find(header, lambda w: w["type"] == "GtkMenuButton")
        self.assertTrue(button["primary"])
        self.assertEqual(button["menu"], [
            {"label": "Celá obrazovka", "action": "win.fullscreen"},
            {"label": "O aplikaci Kelvara VORT", "action": "app.about"},
            {"label": "Ukončit", "action": "app.quit"},
        ])

        # The customer's way there: click the menu button, choose About.
        # Bounds count from the content's corner; the X window's corner is the
        # window's own (negative) origin, at 0,0 on a screen without a
        # window manager.
        origin_x, origin_y = main["bounds"][:2]
        x, y, w, h = button["bounds"]
        self.click(int(x - origin_x + w / 2), int(y - origin_y + h / 2))
        about_item = self.wait_for(lambda: find_all(self.widgets()["popovers"], lambda w: w.get("mapped") and
                                                    w.get("text") == "O aplikaci Kelvara VORT"),
                                   "the open menu")[0]
        for _ in range(4):
            if about_item.get("focus"):
                break
            self.xdotool("key", "Down")
            about_item = find_all(self.widgets()["popovers"],
                                  lambda w: w.get("text") == "O aplikaci Kelvara VORT")[0]
        self.assertTrue(about_item.get("focus"), "the About item takes the keyboard focus")
        self.xdotool("key", "Return")

        def about_dialog():
            return find_all(self.widgets()["windows"], lambda w: w["type"] == "GtkAboutDialog")
        [about] = self.wait_for(about_dialog, "the About dialog")
        self.assertEqual(about["program-name"], "Kelvara VORT")
        self.assertEqual(about["version"], "1.3.0")
        self.assertEqual(about["website"], "https://localhost/")
        self.assertEqual(about["logo-icon-name"], "cz.kelvara.vort")
        main = [w for w in self.widgets()["windows"] if w["type"] != "GtkAboutDialog"][0]
        self.assertEqual(main["title"], "Kelvara VORT")

    def test_QuitKillsRun(self):
        self.quit_with_hanging_run("ctrl+q")

    def test_CloseWindowKillsRun(self):
        self.quit_with_hanging_run("ctrl+w")

    def quit_with_hanging_run(self, keys):
        self.start_app("""<script>
          (async () => {
            const channel = new vort.Channel();
            report('run', await caught(vort.invoke('claude_run',
                                                   {prompt: 'HANG', token: TOKEN, onEvent: channel})));
          })();
        </script>""")
        self.assertTrue(self.server.wait("run")["ok"])
        pid_file = os.path.join(self.claude_log, "hanging.pid")
        self.wait_for(lambda: os.path.exists(pid_file), "the tool to start")
        with open(pid_file) as f:
            pid = int(f.read())
        self.wait_for(self.windows, "the window")
        # No window manager: the keyboard goes where the pointer is.
        self.xdotool("mousemove", "--sync", "300", "300")
        self.xdotool("key", keys)
        self.assertEqual(self.app.wait(WAIT), 0)
        self.wait_for(lambda: not alive(pid), "the tool to be killed")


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


def alive(pid):
    """True while `pid` runs; a zombie waiting for its reaper counts as ended."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


if __name__ == "__main__":
    unittest.main(verbosity=2)
