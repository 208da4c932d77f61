"""A customer's Debian release meeting the agency's repository: runs
customer.sh in one fresh chroot of RELEASE (scripts/chroot, the flavour
`customer`: the minimal system with unattended-upgrades and gdb), with
what it talks to outside it on this machine's loopback, which the chroot
shares:

  - the repository over plain HTTP (the test build's VORT_APT_URL), serving
    WORK/served, the state of the repository that customer.sh picks;
  - the dashboard over HTTPS (the test build's dashboard), whose page asks
    the window for claude_status whenever the script asks it to, and hands
    the answer back (GET /ask?step=N);
  - an Xvfb, which the window inside reaches through its abstract socket.

    customer_test.py RELEASE SOURCE_DIR WORK DASHBOARD_PORT REPOSITORY_PORT

make_packages.sh has filled WORK. Exits 77 (skipped) where chroots cannot
be made: not root, no mmdebstrap, or inside one of them already.
"""

import functools
import http.server
import json
import os
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "support"))
from harness import chroot, https_server  # noqa: E402

WAIT = 60

# The page asks for claude_status each time the step number it polls grows,
# and posts the answer back: the window that loaded it is asked again after
# the upgrade without being reloaded or restarted.
PAGE = """<!doctype html><meta charset="utf-8"><title>Dashboard</title><p>dashboard</p><script>
let answered = 0;
async function poll() {
  try {
    const step = Number(await (await fetch('/step', {cache: 'no-store'})).text());
    if (step > answered) {
      answered = step;
      const status = await vort.invoke('claude_status').then(v => ({ok: true, value: v}),
                                                               e => ({ok: false, value: String(e)}));
      await fetch('/result', {method: 'POST', body: JSON.stringify({step, status})});
    }
  } catch (e) {}
  setTimeout(poll, 200);
}
poll();
</script>
"""


class Dashboard:
    def __init__(self):
        self.step = 0
        self.answers = {}
        self.changed = threading.Condition()

    def handler(self):
        dashboard = self

        class Handler(https_server.QuietHandler):
            def do_GET(self):
                path, _, query = self.path.partition("?")
                if path == "/dashboard":
                    self.reply(200, PAGE.encode(), "text/html; charset=utf-8")
                elif path == "/step":
                    with dashboard.changed:
                        self.reply(200, str(dashboard.step).encode())
                elif path == "/ask" and query.startswith("step="):
                    step = int(query[len("step="):])
                    deadline = time.monotonic() + WAIT
                    with dashboard.changed:
                        dashboard.step = max(dashboard.step, step)
                        while step not in dashboard.answers and time.monotonic() < deadline:
                            dashboard.changed.wait(deadline - time.monotonic())
                        answer = dashboard.answers.get(step)
                    if answer is None:
                        self.reply(504, b"the page did not answer")
                    else:
                        self.reply(200, json.dumps(answer, sort_keys=True).encode(), "application/json")
                else:
                    self.reply(404)

            def do_POST(self):
                message = json.loads(self.rfile.read(int(self.headers.get("content-length", "0"))))
                self.reply(204)
                with dashboard.changed:
                    dashboard.answers[message["step"]] = message["status"]
                    dashboard.changed.notify_all()

        return Handler


class RepositoryFiles(http.server.SimpleHTTPRequestHandler):
    """The repository's files, always whole: the states are published
    seconds apart, and the server's If-Modified-Since, to the second, would
    call a newer one unchanged."""

    def log_message(self, *args):
        pass

    def do_GET(self):
        del self.headers["If-Modified-Since"]
        super().do_GET()


def main():
    release, source_dir, work, dashboard_port, repository_port = sys.argv[1:6]
    if (why := chroot.refusal()):
        print(f"skipped: {why}")
        return chroot.SKIP

    dashboard = Dashboard()
    origin = f"https://localhost:{dashboard_port}"
    servers = https_server.listen(dashboard.handler(), int(dashboard_port),
                                  https_server.tls_context(f"{work}/cert.pem", f"{work}/key.pem"),
                                  busy_timeout=30)
    servers += https_server.listen(functools.partial(RepositoryFiles, directory=f"{work}/served"),
                                   int(repository_port), hosts=("127.0.0.1",), busy_timeout=30)
    options = ["--bind", work, "--ro-bind", f"{source_dir}/tests/apt:/checks"]
    command = ["bash", "/checks/customer.sh", work, f"http://127.0.0.1:{repository_port}/", origin,
               f"{work}/cert.pem"]
    return chroot.run_with_display(source_dir, release, "customer", options, command, servers)


if __name__ == "__main__":
    sys.exit(main())
