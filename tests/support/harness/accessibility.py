"""What a screen reader sees of a window under test: the accessibility bus
(AT-SPI) and the tree of accessible objects a program shows there, read the
way Orca reads it.

    bus = accessibility.Bus(screen.env)
    subprocess.Popen([program], env={**own_env, **screen.env, **bus.env})
    tree = bus.application("cz.kelvara.vort")   # None until it is there
    bus.stop()

The bus is a session bus of its own (dbus-run-session) on which the
accessibility bus is launched at once (at-spi-bus-launcher
--launch-immediately); a program finds it through DBUS_SESSION_BUS_ADDRESS,
as on a desktop, and under X11 also through the root window's AT_SPI_BUS
property, which the launcher sets. The registry on that bus starts when
first asked for.

The tree is read by this file run as a script with Debian's own Python,
where Debian's pyatspi is; the suites' Python may be another one:

    python3 -m harness.accessibility [APPLICATION-NAME]

prints a JSON list of the applications on the bus (or the one named), each
node {"role", "name", "description"?, "labelled_by"?, "states",
"children"?}, with the application's toolkit and its version ("GTK",
"4.8.3") at the top. `labelled_by` is, for a node without a name, the text
of the objects it is labelled by: what Orca reads for it then.
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import time

# Debian's folders only: its python3 with pyatspi, and the D-Bus programs.
TOOL_PATH = "/usr/bin:/bin"
LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
SUPPORT_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# How deep the reader goes: a web page's tree under the window is a few
# dozen levels at most; a cycle in a broken tree stops here.
MAX_DEPTH = 60


class Bus:
    """A session bus with the accessibility bus running on it, until stop()."""

    def __init__(self, display_env, timeout=60):
        self.display_env = dict(display_env)
        if not (shutil.which("dbus-run-session", path=TOOL_PATH) and os.access(LAUNCHER, os.X_OK)):
            raise RuntimeError("an accessibility bus needs dbus and at-spi2-core (scripts/setup installs them)")
        # The launcher runs as dbus-run-session's child: when it ends, so do
        # both buses. A process group of their own lets stop() end all of
        # them, the registry that the accessibility bus started included.
        self.process = subprocess.Popen(
            ["dbus-run-session", "--", "sh", "-c", 'echo "$DBUS_SESSION_BUS_ADDRESS"; exec "$0" --launch-immediately',
             LAUNCHER],
            env={"PATH": TOOL_PATH, **self.display_env}, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL, start_new_session=True, text=True)
        address = self.process.stdout.readline().strip()
        self.env = {"DBUS_SESSION_BUS_ADDRESS": address}
        deadline = time.monotonic() + timeout
        while not self.name_has_owner("org.a11y.Bus"):
            if not address or self.process.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError("the accessibility bus did not start")
            time.sleep(0.05)

    def name_has_owner(self, name):
        reply = subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
             "org.freedesktop.DBus.NameHasOwner", f"string:{name}"],
            env={"PATH": TOOL_PATH, **self.env}, capture_output=True, text=True, timeout=30)
        return "boolean true" in reply.stdout

    def application(self, name, timeout=60):
        """The tree of the application called `name`, or None while no such
        application is on the bus."""
        found = self.read(name, timeout)
        return found[0] if found else None

    def read(self, name=None, timeout=60):
        """The trees of every application on the bus (or of those called `name`)."""
        result = subprocess.run(
            ["python3", "-m", "harness.accessibility", *([name] if name else [])],
            env={"PATH": TOOL_PATH, "PYTHONPATH": SUPPORT_DIR, "PYTHONDONTWRITEBYTECODE": "1",
                 **self.display_env, **self.env},
            capture_output=True, text=True, timeout=timeout)
        if result.returncode != 0:
            raise RuntimeError("reading the accessibility tree failed:\n" + result.stderr[-4000:])
        return json.loads(result.stdout)

    def stop(self):
        if self.process.poll() is None:
            try:
                os.killpg(self.process.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                self.process.wait(20)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
        self.process.stdout.close()


def text_of(accessible):
    """An object's name or, without one, its text."""
    if accessible.name:
        return accessible.name
    try:
        return accessible.queryText().getText(0, -1)
    except NotImplementedError:
        return ""


def describe(accessible, depth=0):
    import pyatspi  # noqa: PLC0415 - only in Debian's Python, which runs this as a script
    node = {"role": accessible.getRoleName(), "name": accessible.name or "",
            "states": sorted(pyatspi.stateToString(s) for s in accessible.getState().getStates())}
    if accessible.description:
        node["description"] = accessible.description
    if not node["name"]:
        # GTK 4.18 leaves a popover menu's items without a name of their own
        # and points at their label instead, whose text Orca then reads.
        labels = [text_of(target) for relation in accessible.getRelationSet()
                  if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY
                  for target in (relation.getTarget(i) for i in range(relation.getNTargets())) if target]
        if any(labels):
            node["labelled_by"] = " ".join(label for label in labels if label)
    children = []
    if depth < MAX_DEPTH:
        for i in range(accessible.childCount):
            child = accessible.getChildAtIndex(i)
            if child is not None:
                children.append(describe(child, depth + 1))
    if children:
        node["children"] = children
    return node


def main():
    import pyatspi  # noqa: PLC0415
    wanted = sys.argv[1] if len(sys.argv) > 1 else None
    desktop = pyatspi.Registry.getDesktop(0)
    applications = []
    for i in range(desktop.childCount):
        application = desktop.getChildAtIndex(i)
        if application is None or (wanted is not None and application.name != wanted):
            continue
        node = describe(application)
        node["toolkit"] = application.toolkitName
        node["toolkit_version"] = application.toolkitVersion
        applications.append(node)
    json.dump(applications, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()
