"""A dashboard that cannot be reached. The window adds no page of its own
for that: what the customer sees is what the dashboard's own service worker
serves. The worker here is the one docs/page-api.md gives, and the dashboard
runs under the Content-Security-Policy recommended there: its page stands in
for the dashboard in the running window when it reloads and at the next
start, also after the web view's cache folder was deleted; it has the
commands, and it brings the dashboard back once the server answers again."""

import os
import re
import shutil

from window import WAIT, WindowTest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def reference():
    with open(os.path.join(ROOT, "docs", "page-api.md"), encoding="utf-8") as f:
        return f.read()


def recommended_policy():
    return re.search(r"\n  Content-Security-Policy: (.*)\n", reference()).group(1)


def documented_worker():
    return re.search(r"\n```js\n(// /sw\.js, from the dashboard's origin\n.*?)```\n", reference(), re.S).group(1)


# Registers the worker and says so; once the worker is active, reloads as
# soon as the server is gone, as a customer's reload would.
DASHBOARD_SCRIPT = """
const report = (key, value) => fetch('/result', {method: 'POST', body: JSON.stringify({key, value})});
(async () => {
  await navigator.serviceWorker.register('/sw.js');
  await navigator.serviceWorker.ready;
  await report('ready', true);
  const ping = () => fetch('/ping', {cache: 'no-store'}).then(() => setTimeout(ping, 100), () => location.reload());
  ping();
})().catch((e) => report('ready', String(e)));
"""


class UnreachableDashboard(WindowTest):
    def serve_dashboard_with_worker(self):
        policy = recommended_policy()
        html, script = "text/html; charset=utf-8", "text/javascript; charset=utf-8"
        page = '<!doctype html><meta charset="utf-8"><title>Test</title><script src="/dashboard.js"></script>'
        for path, body, kind in (("/dashboard", page, html),
                                 ("/dashboard.js", DASHBOARD_SCRIPT, script),
                                 ("/sw.js", documented_worker(), script),
                                 ("/ping", "ok", html)):
            self.server.pages[path] = body
            self.server.headers[path] = {"content-type": kind, "content-security-policy": policy}

    def status_calls(self):
        return self.claude_calls().count("--version")

    def worker_page_stands_in(self, status_calls_before, loads_before):
        """The worker's page asks for the status while the server is gone
        (the dashboard itself never does), and once the server is back it
        loads the dashboard again."""
        self.wait_for(lambda: self.status_calls() > status_calls_before, "the worker's page's claude_status")
        self.assertEqual(len(self.server.results["ready"]), loads_before)
        self.server.start()
        self.assertIs(self.server.wait("ready", count=loads_before + 1)[-1], True)

    def test_ServiceWorkerStandsInForTheDashboardOnReloadAndAtTheNextStart(self):
        self.serve_dashboard_with_worker()
        self.start_app(None)
        self.assertIs(self.server.wait("ready"), True)
        self.assertEqual(self.status_calls(), 0)

        # The running window: the page reloads once the server is gone.
        self.server.stop()
        self.worker_page_stands_in(0, 1)

        # The next start, with the server gone from the beginning and the
        # web view's cache folder deleted meanwhile.
        self.app.terminate()
        self.assertEqual(self.app.wait(WAIT), 0)
        self.server.stop()
        shutil.rmtree(os.path.join(self.path("cache"), "cz.kelvara.vort"))
        calls = self.status_calls()
        self.start_app(None)
        self.worker_page_stands_in(calls, 2)
