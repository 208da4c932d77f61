"""claude_login_terminal through vort-bridge with the terminals customers
have, from Debian's packages, in one throwaway chroot of a release
(scripts/chroot run RELEASE terminals; CMakeLists.txt beside it starts it):

    sign_in_cases.py RELEASE BRIDGE [CASE...]

A case is a terminal under a display kind, "x11:xterm" or "wayland:kgx"
(all of the release's when none is named). Each has its own display (Xvfb,
or a headless Weston), its own session bus as a desktop has, its own HOME
with a fake `claude`, and a TMPDIR whose path holds a space and an
apostrophe. The alternative x-terminal-emulator is switched to the case's
terminal (update-alternatives --set) just before the bridge is asked; from
then on the case runs on its own thread while the next one starts. Every
case checks that:

  - claude_login_terminal answers null;
  - the script's `claude` runs with a terminal on its standard input and
    output (isatty), and prints a line there;

and under X11 also (no test can see a window under Weston) that:

  - the terminal's window is still there HELD seconds after the script
    ended;
  - closing it as a window manager does (WM_DELETE_WINDOW) leaves no
    process of the sign-in: none started by the bridge (they carry the
    case's mark in their environment), none in the terminal's session, none
    running the script, and the bridge has reaped its children.

Where the window suite's test build is given (VORT_E2E_APP and the rest,
as tests/e2e has them), one case more asks from the window's page, with
GNOME Terminal, the terminal the package recommends. Last, with no
x-terminal-emulator at all, the answer is the Czech rejection. Refuses to run outside a chroot of scripts/chroot: it switches
the system's alternatives.
"""

import json
import os
import select
import subprocess
import sys
import threading
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "support"))
from harness import display, procs  # noqa: E402

from Xlib import X  # noqa: E402
from Xlib import display as xlib_display  # noqa: E402
from Xlib import error as xlib_error  # noqa: E402
from Xlib.protocol import event as xlib_event  # noqa: E402

# Each terminal: the file Debian's alternative names, whether it speaks
# Wayland, and whether it asks before it closes any of its windows, as
# QTerminal does by default ("Are you sure you want to exit?", of a plain
# shell's window too): its close path is that question answered yes.
TERMINALS = {
    "gnome-terminal": ("/usr/bin/gnome-terminal.wrapper", True, False),
    "kgx": ("/usr/bin/kgx", True, False),
    "konsole": ("/usr/bin/konsole", True, False),
    "xfce4-terminal": ("/usr/bin/xfce4-terminal.wrapper", True, False),
    "mate-terminal": ("/usr/bin/mate-terminal.wrapper", True, False),
    "qterminal": ("/usr/bin/qterminal", True, True),
    "lxterminal": ("/usr/bin/lxterminal", True, False),
    "xterm": ("/usr/bin/xterm", False, False),
}
RELEASES = {
    "trixie": list(TERMINALS),
    "bookworm": ["gnome-terminal", "kgx", "xfce4-terminal"],
}
HELD = 10
WAIT = 60
MARK = "VORT_SIGN_IN_CASE"
TERMINAL_FAILED = "Terminál se nepodařilo otevřít. Otevři ho sám a napiš: claude auth login"

# The fake tool: where it ran, what it was asked, and a line on the terminal.
FAKE_CLAUDE = """#!/bin/sh
if [ -t 0 ] && [ -t 1 ]; then on=terminal; else on=none; fi
printf '%s %s %s\\n' "$on" "$(ps -o sid= -p $$ | tr -d ' ')" "$*" > "{log}/claude.new"
mv "{log}/claude.new" "{log}/claude"
echo "Falešné přihlášení proběhlo."
"""


class Failed(Exception):
    pass


def wait_for(condition, what, timeout=WAIT):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failed(f"timed out ({timeout} s) waiting for {what}")
        time.sleep(0.1)


def processes():
    """{pid: (argv, environment, session id, state)} of every process."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                argv = [a.decode(errors="replace") for a in f.read().split(b"\0")[:-1]]
            with open(f"/proc/{entry}/environ", "rb") as f:
                environment = f.read().split(b"\0")
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except (OSError, IndexError):
            continue
        found[int(entry)] = (argv, environment, int(fields[3]), fields[0])
    return found


class Case:
    def __init__(self, release, kind, terminal, bridge, label=None):
        self.release, self.kind, self.terminal, self.bridge_path = release, kind, terminal, bridge
        label = label or kind
        self.name = f"{label}:{terminal}"
        self.dir = f"/tmp/cases/{label}-{terminal}"
        self.home = f"{self.dir}/home"
        self.tmp = f"{self.dir}/Jana's temp"
        self.log = f"{self.dir}/log"
        self.runtime = f"{self.dir}/runtime"
        self.script = f"{self.tmp}/vort-claude-prihlaseni.command"
        self.mark = f"{MARK}={label}-{terminal}".encode()
        self.screen = self.bus = self.bridge = self.bus_address = self.session = None
        self.notes = []
        self.error = None

    def environment(self):
        env = {"HOME": self.home, "PATH": "/usr/local/bin:/usr/bin:/bin", "LANG": "C.UTF-8",
               "XDG_RUNTIME_DIR": self.runtime, "TMPDIR": self.tmp, "SHELL": "/bin/sh", "NO_AT_BRIDGE": "1",
               "XDG_SESSION_TYPE": self.kind}
        env.update(self.screen.env)
        if self.bus_address:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        return env

    # -- the part that takes turns: the alternative is the whole system's ----

    def prepare(self):
        for folder in (self.home, self.tmp, self.log, self.runtime, f"{self.home}/.local/bin"):
            os.makedirs(folder, mode=0o700, exist_ok=True)
        with open(f"{self.home}/.local/bin/claude", "w") as f:
            f.write(FAKE_CLAUDE.replace("{log}", self.log))
        os.chmod(f"{self.home}/.local/bin/claude", 0o755)

    def open(self):
        self.prepare()
        self.screen = display.start(self.kind, (1200, 800), runtime_dir=self.runtime)
        self.bus_address = None
        # The bus starts services (GNOME Terminal's server) with its own
        # environment, as a desktop session's does.
        self.bus_log = open(f"{self.dir}/bus.log", "wb")
        self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address"],
                                    stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, stderr=self.bus_log,
                                    env=self.environment())
        self.bus_address = self.bus.stdout.readline().decode().strip()
        if not self.bus_address:
            raise Failed("the session bus did not start")

        subprocess.run(["update-alternatives", "--set", "x-terminal-emulator", TERMINALS[self.terminal][0]],
                       check=True, stdout=subprocess.DEVNULL)
        env = self.environment()
        env[MARK] = self.mark.decode().split("=", 1)[1]
        self.ask(env)

    def ask(self, env):
        self.bridge_log = open(f"{self.dir}/caller.log", "wb")
        self.bridge = subprocess.Popen([self.bridge_path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                       stderr=self.bridge_log, env=env, cwd=self.home)
        asked = time.monotonic()
        answer = self.call({"id": 1, "cmd": "claude_login_terminal", "args": {}})
        self.notes.append(f"answered in {time.monotonic() - asked:.1f} s")
        if answer != {"id": 1, "ok": None}:
            raise Failed(f"claude_login_terminal answered {answer}")

    def own(self):
        """The caller's own processes, which carry the case's mark."""
        return {self.bridge.pid}

    def end_caller(self):
        self.bridge.stdin.close()
        if self.bridge.wait(WAIT) != 0:
            raise Failed(f"vort-bridge exited with {self.bridge.returncode}")

    def call(self, request):
        self.bridge.stdin.write(json.dumps(request).encode() + b"\n")
        self.bridge.stdin.flush()
        ready, _, _ = select.select([self.bridge.stdout], [], [], WAIT)
        if not ready:
            raise Failed(f"no answer to {request['cmd']} within {WAIT} s")
        return json.loads(self.bridge.stdout.readline())

    # -- the rest, on the case's own thread -----------------------------------

    def finish(self):
        ran = wait_for(lambda: self.read(f"{self.log}/claude"), "the script's claude")
        on, session, args = ran.rstrip("\n").split(" ", 2)
        if on != "terminal" or args != "auth login --claudeai":
            raise Failed(f"the script's claude ran with: {ran!r} (not on a terminal, or other arguments)")
        self.session = int(session)
        if self.kind == "x11":
            self.held_and_closed()

    def held_and_closed(self):
        x = xlib_display.Display(self.screen.env["DISPLAY"])
        try:
            wait_for(lambda: not self.running_script(), "the script's end")
            ended = time.monotonic()
            time.sleep(max(0.0, ended + HELD - time.monotonic()))
            windows = self.windows(x)
            if not windows:
                raise Failed(f"no window {HELD} s after the script ended")
            self.notes.append("window " + ", ".join(name for _, name in windows) + f" held {HELD} s")
            self.screenshot("held")
            for window, _ in windows:
                self.close(x, window)
            if TERMINALS[self.terminal][2]:
                self.confirm(x, {window.id for window, _ in windows})
            try:
                wait_for(lambda: not self.left_behind(), "the sign-in's processes to end after closing", 30)
            except Failed:
                self.screenshot("closed")
                raise Failed("left after closing the window: " + "; ".join(
                    f"{pid} {' '.join(argv)[:120]}" for pid, argv in self.left_behind().items()))
            wait_for(lambda: not self.windows(x), "the window to go")
        finally:
            x.close()
        self.end_caller()

    def screenshot(self, moment):
        """The screen, into the folder VORT_TERMINALS_SHOTS names (if any)."""
        folder = os.environ.get("VORT_TERMINALS_SHOTS")
        if folder:
            subprocess.run(["import", "-display", self.screen.env["DISPLAY"], "-window", "root",
                            f"{folder}/{self.release}-{self.terminal}-{moment}.png"])

    def running_script(self):
        return any(len(argv) > 1 and argv[1] == self.script for argv, _, _, _ in processes().values())

    def left_behind(self):
        """{pid: argv} of the sign-in's processes still there (zombies too:
        their parent has not reaped them)."""
        found = {}
        own = self.own()
        for pid, (argv, environment, session, _) in processes().items():
            if pid in own:
                continue
            if self.mark in environment or session == self.session or self.script in argv:
                found[pid] = argv
        return found

    def windows(self, x):
        """[(window, WM_CLASS)] of the mapped top-level windows (no window
        manager: they are the root's children) but the caller's own."""
        found = []
        own = self.own()
        for window in x.screen().root.query_tree().children:
            try:
                attributes = window.get_attributes()
                if attributes.map_state != X.IsViewable or attributes.override_redirect:
                    continue
                wm_class = window.get_wm_class()
                pid = window.get_full_property(x.intern_atom("_NET_WM_PID"), X.AnyPropertyType)
            except xlib_error.XError:
                continue
            if wm_class and not (pid and pid.value[0] in own):
                found.append((window, wm_class[1]))
        return found

    @staticmethod
    def close(x, window):
        """What a window manager sends when its close button is clicked."""
        protocols = x.intern_atom("WM_PROTOCOLS")
        delete = x.intern_atom("WM_DELETE_WINDOW")
        if delete not in (window.get_wm_protocols() or []):
            raise Failed(f"window {window.id:#x} does not take WM_DELETE_WINDOW")
        message = xlib_event.ClientMessage(window=window, client_type=protocols,
                                           data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(message, event_mask=X.NoEventMask)
        x.flush()

    def confirm(self, x, earlier):
        """Answers the terminal's question before it closes: its default
        button by Return, the pointer on the question (no window manager:
        the keyboard goes where the pointer is)."""
        question = wait_for(lambda: [w for w, _ in self.windows(x) if w.id not in earlier], "the question on closing")
        geometry = question[0].get_geometry()
        self.screen.run("xdotool", "mousemove", "--sync", str(geometry.x + geometry.width // 2),
                        str(geometry.y + geometry.height // 2), timeout=WAIT)
        self.screen.run("xdotool", "key", "Return", timeout=WAIT)
        self.notes.append("its question on closing answered yes")

    @staticmethod
    def read(path):
        try:
            with open(path) as f:
                return f.read()
        except FileNotFoundError:
            return None

    def stop(self):
        for process in (self.bridge, self.bus):
            if process:
                procs.stop(process)
        if self.screen:
            self.screen.stop()
        # What the case left (a Wayland case's terminal is never closed).
        for pid in self.left_behind() if self.session else {}:
            try:
                os.kill(pid, 9)
            except ProcessLookupError:
                pass

    def show_logs(self):
        for path in (f"{self.dir}/caller.log", f"{self.dir}/bus.log"):
            text = self.read(path)
            if text:
                sys.stderr.write(f"--- {self.name}: {os.path.basename(path)}\n{text[-3000:]}\n")


class WindowCase(Case):
    """The window asked by its page: the test build of the window suite
    (tests/e2e), its test server outside the chroot's processes but on the
    same loopback."""

    def __init__(self, release, terminal):
        super().__init__(release, "x11", terminal, None, label="window")
        self.app = self.server = None

    def ask(self, env):
        sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))
        import window  # noqa: E402 - reads the test build's settings from the environment
        self.server = window.TestServer()
        self.server.pages["/dashboard"] = window.PAGE_HEAD + """<script>
          caught(vort.invoke('claude_login_terminal')).then(r => report('terminal', r));
        </script>"""
        self.server.start()
        env.update({"GSK_RENDERER": "cairo", "XDG_DATA_HOME": f"{self.home}/.local/share"})
        self.bridge_log = open(f"{self.dir}/caller.log", "wb")
        self.app = subprocess.Popen([window.APP], env=env, cwd=self.home, stdout=self.bridge_log,
                                    stderr=self.bridge_log, stdin=subprocess.DEVNULL)
        answer = self.server.wait("terminal", timeout=WAIT)
        if answer != {"ok": True, "value": None}:
            raise Failed(f"the page's claude_login_terminal got {answer}")

    def own(self):
        # The window and WebKit's processes, with its sandbox's helpers.
        return {pid for pid, name in procs.tree(self.app.pid).items()
                if pid == self.app.pid or name.startswith(("WebKit", "bwrap", "xdg-dbus-proxy"))}

    def end_caller(self):
        if self.app.poll() is not None:
            raise Failed(f"the window ended with {self.app.returncode}")

    def stop(self):
        if self.app:
            procs.stop(self.app)
        if self.server:
            self.server.stop()
        super().stop()


def without_terminal(bridge):
    """No x-terminal-emulator at all: the Czech rejection, as before."""
    subprocess.run(["update-alternatives", "--remove-all", "x-terminal-emulator"], check=True,
                   stdout=subprocess.DEVNULL)
    case = Case("", "x11", "none", bridge)
    case.prepare()
    env = {"HOME": case.home, "PATH": "/usr/local/bin:/usr/bin:/bin", "TMPDIR": case.tmp, "LANG": "C.UTF-8"}
    case.bridge = subprocess.Popen([bridge], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
    try:
        answer = case.call({"id": 1, "cmd": "claude_login_terminal", "args": {}})
    finally:
        procs.stop(case.bridge)
    if answer != {"id": 1, "error": TERMINAL_FAILED}:
        raise Failed(f"without a terminal, claude_login_terminal answered {answer}")


def main():
    release, bridge, *named = sys.argv[1:]
    if not os.path.exists("/etc/kelvara-vort-chroot"):
        raise SystemExit("not in a chroot of scripts/chroot: refusing to switch this system's alternatives")
    wanted = named or [f"{kind}:{t}" for kind in ("x11", "wayland") for t in RELEASES[release]
                       if kind == "x11" or TERMINALS[t][1]]
    # Through the window, with the terminal its package recommends, where
    # the test build of the window suite is given.
    if not named and os.environ.get("VORT_E2E_APP"):
        wanted.append("window:gnome-terminal")
    started = time.monotonic()
    cases, threads = [], []
    for name in wanted:
        kind, terminal = name.split(":")
        case = WindowCase(release, terminal) if kind == "window" else Case(release, kind, terminal, bridge)
        cases.append(case)
        try:
            case.open()
        except Exception as e:  # noqa: BLE001 - a case's failure is reported, the others go on
            case.error = e if isinstance(e, Failed) else Failed(traceback.format_exc())
            continue

        def finish(case=case):
            try:
                case.finish()
            except Exception as e:  # noqa: BLE001
                case.error = e if isinstance(e, Failed) else Failed(traceback.format_exc())
        thread = threading.Thread(target=finish)
        thread.start()
        threads.append(thread)
    for thread in threads:
        thread.join()
    for case in cases:
        case.stop()

    passed = failed = 0
    for case in cases:
        if case.error:
            failed += 1
            print(f"FAIL {release} {case.name}: {case.error} ({'; '.join(case.notes)})", flush=True)
            case.show_logs()
        else:
            passed += 1
            print(f"ok   {release} {case.name}: {'; '.join(case.notes)}", flush=True)
    if not named:
        try:
            without_terminal(bridge)
            passed += 1
            print(f"ok   {release} no terminal: the Czech rejection")
        except Failed as e:
            failed += 1
            print(f"FAIL {release} no terminal: {e}")
    print(f"{release}: {time.monotonic() - started:.0f} s for the cases")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
