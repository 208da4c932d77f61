"""The web engine's sandbox stays on: WebKit's own switch for running web
processes without bubblewrap, set by whoever starts the window (a desktop
entry or a wrapper of their own), changes nothing, in the test build as in
a developer build."""

import os

from window import DEVELOPER_APP, WindowTest, procs


def namespace(pid, kind):
    return os.readlink(f"/proc/{pid}/ns/{kind}")


class Sandbox(WindowTest):
    def test_SandboxCannotBeSwitchedOff(self):
        chosen = self.environment
        self.environment = lambda: {**chosen(), "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS": "1"}
        for program in (None, DEVELOPER_APP):
            with self.subTest(program=program or "test build"):
                key = f"loaded-{len(self.started)}"
                self.start_app(f"<script>report('{key}', location.pathname)</script>", program)
                self.assertEqual(self.server.wait(key), "/dashboard")
                web = self.wait_for(self.web_processes, "the page's web process")
                self.assertIn("bwrap", procs.tree(self.app.pid).values())
                # Namespaces of its own (a user namespace too, unless the
                # window runs as root, for whom bubblewrap needs none).
                kinds = ["pid", "mnt", "uts"] + (["user"] if os.geteuid() != 0 else [])
                for pid in web:
                    for kind in kinds:
                        self.assertNotEqual(namespace(pid, kind), namespace(self.app.pid, kind), kind)
                self.stop_process(self.app)
