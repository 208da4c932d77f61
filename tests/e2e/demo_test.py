"""The demo dashboard in the window, served by the demo server under the
Content-Security-Policy that the page API reference recommends to agencies:
the policy blocks nothing the page or the window does, and a run completes."""

import os
import socket
import subprocess
import sys

from window import CERT, KEY, PORT, WindowTest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# Debian's own interpreter, which has python3-h2: the demo server speaks
# HTTP/2 to the window, as scripts/demo runs it.
SERVER_PYTHON = "/usr/bin/python3" if os.access("/usr/bin/python3", os.X_OK) else sys.executable


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def accepts(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return True
    except OSError:
        return False


class DemoDashboard(WindowTest):
    def test_DemoRunsUnderTheRecommendedPolicy(self):
        # The demo server takes the test server's place, on the test build's
        # origin and with its certificate; the page reports every violation
        # of its policy as an event.
        self.server.stop()
        events = os.path.join(self.dir, "events")
        open(events, "w").close()
        server = subprocess.Popen([SERVER_PYTHON, os.path.join(ROOT, "demo", "server.py"),
                                   "--port", str(PORT), "--http-port", str(free_port()),
                                   "--cert", CERT, "--key", KEY, "--events", events, "--autorun"])
        self.addCleanup(self.stop_process, server)
        self.wait_for(lambda: accepts(PORT) or server.poll() is not None, "the demo server")
        self.assertIsNone(server.poll(), "the demo server did not start")

        def seen():
            with open(events, encoding="utf-8") as f:
                return f.read().splitlines()
        self.start_app(None)
        self.wait_for(lambda: "run-finished" in seen(), "the demo's run to finish")
        self.assertIn("dashboard-loaded", seen())
        self.assertEqual([event for event in seen() if event.startswith("csp-violation")], [])
