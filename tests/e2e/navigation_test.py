"""Where the window goes: foreign addresses are handed to the system's
handler, the dashboard stays, and a dashboard the customer comes back to
from the payment page is a new document."""

import json
import os
import signal
import time

from window import ORIGIN, PAGE_HEAD, PAY_ORIGIN, PORT, WindowTest, alive, x11_only

# An installation that ends when the test says so.
INSTALL_UNTIL_TOLD = """#!/bin/sh
echo "instaluji"
while [ ! -e "$HOME/finish-install" ]; do sleep 0.1; done
echo "hotovo"
"""


class Navigation(WindowTest):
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
        # Content before the script: the first navigation stops the parser,
        # and the frame goes into the body.
        self.start_app("""<p>dashboard</p><script>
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
        </script>""" % json.dumps(targets))
        self.assertEqual(self.server.wait("still-here"), ORIGIN + "/dashboard")
        expected = [f"http://localhost:{PORT}/plain", "https://example.org/elsewhere",
                    "mailto:podpora@example.org", "tel:+420123456789", "https://example.org/framed"]
        self.assert_handed_over(expected)
        self.assertNotIn("/plain", self.server.requests)

    @x11_only("window.open needs a user's click: xdotool")
    def test_ForeignPopupHandedOver(self):
        self.start_app("""<button id="hit">open</button><script>
          document.getElementById('hit').onclick = () => {
            report('popup', window.open('https://example.org/popup') === null);
          };
          report('ready', true);
        </script>""")
        self.server.wait("ready")
        self.wait_for(self.windows, "the window")
        self.click()
        self.assertTrue(self.server.wait("popup"), "window.open of a foreign URL must give no window")
        self.assert_handed_over(["https://example.org/popup"])

    def test_BackFromThePaymentPageGivesANewDashboard(self):
        # The dashboard leaves for the payment page with an installation not
        # yet answered and a run going; both end while the payment page
        # shows, then the payment page goes back. Had WebKit kept the
        # dashboard in its page cache, the answer and the run's vort_exit,
        # sent while another document was shown, would never reach it.
        # The dashboard comes the way dashboards usually do, cacheable:
        # WebKit keeps no page in that cache that came over https with
        # no-store, the test server's default.
        self.server.headers["/dashboard"] = {"cache-control": "no-cache"}
        self.server.pages["/install.sh"] = INSTALL_UNTIL_TOLD
        self.server.pages["/pay"] = PAGE_HEAD + """<p>pay</p><script>
          (async () => {
            await report('pay', true);
            while ((await fetch('/back')).status !== 200) await new Promise(r => setTimeout(r, 200));
            history.back();
          })();
        </script>"""
        self.start_app("""<p>dashboard</p><script>
          const seen = {messages: []};
          addEventListener('pageshow', (event) => {
            // Back out of the page cache: what was sent meanwhile has had
            // time to arrive.
            if (event.persisted) setTimeout(() => report('restored', seen), 3000);
          });
          (async () => {
            if (performance.getEntriesByType('navigation')[0].type === 'back_forward') {
              report('fresh', await caught(vort.invoke('claude_status')));
              return;
            }
            const onLine = new vort.Channel();
            caught(vort.invoke('claude_install', {onLine})).then((answer) => { seen.install = answer; });
            const onEvent = new vort.Channel();
            onEvent.onmessage = (message) => seen.messages.push(message);
            await report('run', await caught(vort.invoke('claude_run', {prompt: 'HANG', token: TOKEN, onEvent})));
            location.href = '%s/pay';
          })();
        </script>""" % PAY_ORIGIN)
        self.assertTrue(self.server.wait("run")["ok"])
        pid_file = os.path.join(self.claude_log, "hanging.pid")
        self.wait_for(lambda: os.path.exists(pid_file), "the tool to start")
        with open(pid_file) as f:
            tool = int(f.read())
        self.server.wait("pay")
        # The installation and the run end while the payment page shows.
        self.write(os.path.join(self.home, "finish-install"), "")
        os.kill(tool, signal.SIGKILL)
        self.wait_for(lambda: not alive(tool), "the tool to end")
        time.sleep(2)  # the answer and the vort_exit go out to the window
        self.server.pages["/back"] = "back"

        def came_back():
            with self.server.changed:
                return {key: self.server.results[key][0] for key in ("fresh", "restored")
                        if key in self.server.results}
        back = self.wait_for(came_back, "the dashboard again")
        self.assertNotIn("restored", back, "the dashboard came back out of the page cache")
        self.assertTrue(back["fresh"]["ok"], back)
        self.assertEqual(len(self.server.results["run"]), 1)

    def assert_handed_over(self, expected):
        """Exactly `expected` went to the system's handler, which saw none of
        what the window sets for WebKit, and no window was opened."""
        self.wait_for(lambda: len(self.opened()) >= len(expected), f"{expected} handed over")
        time.sleep(1)  # anything handed over by mistake would be here by now
        self.assertCountEqual(self.opened(), expected)
        self.assertEqual(len(self.windows()), 1)
        with open(self.opened_log + ".env") as f:
            self.assertEqual(f.read(), "")
