"""Where the window goes: foreign addresses are handed to the system's
handler, and the dashboard stays."""

import json
import os
import time

from window import ORIGIN, PORT, WindowTest, x11_only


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

    def assert_handed_over(self, expected):
        """Exactly `expected` went to the system's handler, which saw none of
        what the window sets for WebKit, and no window was opened."""
        self.wait_for(lambda: len(self.opened()) >= len(expected), f"{expected} handed over")
        time.sleep(1)  # anything handed over by mistake would be here by now
        self.assertCountEqual(self.opened(), expected)
        self.assertEqual(len(self.windows()), 1)
        with open(self.opened_log + ".env") as f:
            self.assertEqual(f.read(), "")
