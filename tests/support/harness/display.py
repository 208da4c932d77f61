"""A display for a window on a machine without a desktop: Xvfb (X11) or
Weston's headless back end (Wayland), behind one interface.

    with display.start("wayland", runtime_dir=folder) as screen:
        subprocess.run([program], env={**own_env, **screen.env})

`env` holds what a client needs: DISPLAY for X11; WAYLAND_DISPLAY and
XDG_RUNTIME_DIR for Wayland. WAYLAND_DISPLAY is the socket's name relative to
the runtime folder: libwayland would take an absolute path too, but WebKit's
sandbox then cannot bind the socket, and the web process dies at once.

Only X11 lets another program look into the screen and act on it (xdotool
for keys and clicks, xprop, ImageMagick's import): X11_ONLY_TOOLS, reached
through X11Display.run(). Weston 10 has no way to inject input. A test that
needs one of them is marked with @x11_only, which the suites read when they
register a test once per display kind.

As a script it starts one display, prints its variables as NAME=VALUE lines
and keeps it until SIGTERM, SIGINT or SIGHUP (scripts/demo):

    python3 -m harness.display x11 1360x860
"""

import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

KINDS = ("x11", "wayland")
X11_ONLY_TOOLS = ("xdotool", "xprop", "import")
# What the X11 tools are run with: Debian's own folders only.
TOOL_PATH = "/usr/bin:/bin"
# The start of every line libwayland prints under WAYLAND_DEBUG.
WAYLAND_TRACE = re.compile(r"^\[ *[0-9.]+\] ")


def x11_only(reason):
    """Marks a test that reaches into the display with an X11-only tool."""
    def mark(test):
        test.display_kinds = ("x11",)
        test.x11_only_reason = reason
        return test
    return mark


def in_browser_too(test):
    """Marks a window test that also runs as the kind "standin": the same
    page in headless Chromium with the devkit's page stand-in in place of
    the window (tests/e2e/window.py)."""
    test.in_browser_too = True
    return test


def kinds_of(test):
    """The display kinds a test method runs under, and "standin" where it
    runs in the browser too."""
    kinds = tuple(getattr(test, "display_kinds", KINDS))
    return kinds + (("standin",) if getattr(test, "in_browser_too", False) else ())


class Display:
    kind = ""

    def __init__(self):
        self.process = None
        self.env = {}

    def run(self, tool, *args, timeout=60):
        raise RuntimeError(f"{tool} needs an X11 display, this one is {self.kind}: mark the test @x11_only")

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class X11Display(Display):
    """An Xvfb on a free display number, which Xvfb picks itself: the first
    whose abstract socket it can bind (no lock file), so Xvfbs in chroots,
    which share the machine's network but not its /tmp, never take the same.

    -noreset: an X server resets when its last client leaves, and drops a
    client that connected before it noticed. A window started again after
    its predecessor ended (the predecessor's web process leaves the display
    tens of milliseconds after the program) was refused as "cannot open
    display" on a busy machine."""
    kind = "x11"

    def __init__(self, size):
        super().__init__()
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "%dx%dx24" % size, "-nolisten", "tcp",
             "-noreset"],
            pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end, "rb") as pipe:
            number = pipe.readline()
        if not number.endswith(b"\n"):
            self.stop()
            raise RuntimeError("Xvfb did not start")
        self.env = {"DISPLAY": ":" + number.decode().strip()}

    def run(self, tool, *args, timeout=60):
        """Standard output of an X11 tool run against this display."""
        if tool not in X11_ONLY_TOOLS:
            raise ValueError(f"{tool} is not among X11_ONLY_TOOLS: add it there, so the list stays whole")
        return subprocess.run([tool, *args], env={**self.env, "PATH": TOOL_PATH}, capture_output=True,
                              text=True, timeout=timeout).stdout


class WaylandDisplay(Display):
    """Weston with its headless back end and software rendering, its socket
    in `runtime_dir` (a private folder of its own when none is given)."""
    kind = "wayland"
    SOCKET = "wayland-vort"

    def __init__(self, size, runtime_dir=None, timeout=60):
        super().__init__()
        self.own_runtime_dir = runtime_dir is None
        self.runtime_dir = tempfile.mkdtemp(prefix="vort-wayland-") if runtime_dir is None else runtime_dir
        os.makedirs(self.runtime_dir, mode=0o700, exist_ok=True)
        self.log = os.path.join(self.runtime_dir, "weston.log")
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET")}
        env["XDG_RUNTIME_DIR"] = self.runtime_dir
        # No configuration file: what the machine's user set up for Weston
        # does not reach the tests.
        self.process = subprocess.Popen(
            ["weston", "--backend=headless-backend.so", "--use-pixman", "--no-config", "--idle-time=0",
             f"--socket={self.SOCKET}", "--width=%d" % size[0], "--height=%d" % size[1], f"--log={self.log}"],
            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # The socket is there once Weston accepts clients.
        path = os.path.join(self.runtime_dir, self.SOCKET)
        deadline = time.monotonic() + timeout
        while True:
            try:
                with socket.socket(socket.AF_UNIX) as probe:
                    probe.connect(path)
                break
            except OSError:
                if self.process.poll() is not None or time.monotonic() > deadline:
                    self.stop()
                    raise RuntimeError("Weston did not start:\n" + self.log_tail())
                time.sleep(0.05)
        self.env = {"WAYLAND_DISPLAY": self.SOCKET, "XDG_RUNTIME_DIR": self.runtime_dir}

    def log_tail(self):
        try:
            with open(self.log, errors="replace") as f:
                return f.read()[-4000:]
        except OSError:
            return "(no log)"

    def stop(self):
        super().stop()
        if self.own_runtime_dir:
            shutil.rmtree(self.runtime_dir, ignore_errors=True)


def start(kind, size=(1600, 1000), runtime_dir=None):
    """A running display of `kind` ("x11" or "wayland"), `size` pixels large.
    A Wayland display's socket goes into `runtime_dir`, which its clients
    must have as their XDG_RUNTIME_DIR."""
    if kind == "x11":
        return X11Display(size)
    if kind == "wayland":
        return WaylandDisplay(size, runtime_dir)
    raise ValueError(f"unknown display kind {kind!r}; one of {', '.join(KINDS)}")


class Toplevels:
    """The windows a Wayland client has, read from what libwayland prints
    on its standard error under WAYLAND_DEBUG=client: each xdg_toplevel with
    the title and application id the client gave it, and whether a buffer
    is attached to its surface (what X11 calls mapped). Read incrementally:
    the log grows with every frame the window draws."""

    # libwayland 1.21 (Debian 12) prints `[time]  -> iface@id.request(args)`;
    # 1.23 (Debian 13) puts the queue's name first and writes `iface#id`.
    REQUEST = re.compile(WAYLAND_TRACE.pattern + r"(?:\{[^}]*\} )? *-> ([a-z_0-9]+)[@#](\d+)\.([a-z_]+)\((.*)\)$")
    ID = re.compile(r"[@#](\d+)")

    def __init__(self, log_path):
        self.log_path = log_path
        self.offset = 0
        self.rest = b""
        self.surface_of_xdg = {}
        self.toplevels = {}  # xdg_toplevel id: {"surface", "title", "app_id"}
        self.attached = set()  # wl_surface ids with a buffer

    def windows(self):
        """[{"title", "app_id", "mapped"}] of the client's live toplevels."""
        try:
            with open(self.log_path, "rb") as f:
                f.seek(self.offset)
                data = f.read()
        except FileNotFoundError:
            data = b""
        self.offset += len(data)
        *lines, self.rest = (self.rest + data).split(b"\n")
        for line in lines:
            self.feed(line.decode(errors="replace"))
        return [{"title": t["title"], "app_id": t["app_id"], "mapped": t["surface"] in self.attached}
                for t in self.toplevels.values()]

    def feed(self, line):
        match = self.REQUEST.match(line)
        if not match:
            return
        interface, number, request, args = match.groups()
        if interface == "xdg_wm_base" and request == "get_xdg_surface":
            ids = self.ID.findall(args)
            self.surface_of_xdg[ids[0]] = ids[1]
        elif interface == "xdg_surface" and request == "get_toplevel":
            toplevel = self.ID.search(args).group(1)
            self.toplevels[toplevel] = {"surface": self.surface_of_xdg.get(number), "title": None, "app_id": None}
        elif interface == "xdg_toplevel" and number in self.toplevels:
            if request in ("set_title", "set_app_id"):
                self.toplevels[number]["title" if request == "set_title" else "app_id"] = _string(args)
            elif request == "destroy":
                del self.toplevels[number]
        elif interface == "wl_surface" and request == "attach":
            (self.attached.discard if args.startswith("nil") else self.attached.add)(number)
        elif interface == "wl_surface" and request == "destroy":
            self.attached.discard(number)


def _string(args):
    """The string argument of a request as WAYLAND_DEBUG prints it."""
    return args[1:-1] if args.startswith('"') and args.endswith('"') else args


def main():
    kind, size = sys.argv[1], tuple(int(n) for n in sys.argv[2].split("x"))
    # A signal that comes while the display starts ends it as soon as it
    # runs: it is never left behind.
    state = {"screen": None, "ending": False}

    def end(*_):
        state["ending"] = True
        if state["screen"]:
            state["screen"].stop()
            sys.exit(0)
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, end)
    state["screen"] = start(kind, size)
    if state["ending"]:
        end()
    for name, value in state["screen"].env.items():
        print(f"{name}={value}", flush=True)
    while True:
        signal.pause()


if __name__ == "__main__":
    main()
