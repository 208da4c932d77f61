"""The developer build for the dashboard's tests: WebKitWebDriver drives the
window (--automation) with the window's own rules and commands, and a run's
tool output recorded with --record-runs replays in the page stand-in as the
window showed it."""

import json
import os
import shutil
import subprocess

from window import DEVELOPER_APP, ORIGIN, PAGE_HEAD, PAY_ORIGIN, STANDIN, WAIT, WindowTest
from harness import fake_tool, procs, webdriver  # noqa: E402 (window.py puts the harness on the path)

RUN_STANDIN = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "devkit", "run_standin.js")

# A page API call from a WebDriver script, its result or its refusal.
INVOKE = """const done = arguments[arguments.length - 1];
vort.invoke(arguments[0], arguments[1]).then((value) => done({value}), (refused) => done({refused}));"""
RUN = """const done = arguments[arguments.length - 1];
const messages = [];
const onEvent = new vort.Channel();
onEvent.onmessage = (message) => { messages.push(message); if (message.includes('"vort_exit"')) done(messages); };
vort.invoke('claude_run', {prompt: arguments[0], token: TOKEN, onEvent}).catch((refused) => done({refused}));"""

# A tool whose lines come well apart, so that the window's 150 ms text
# batches fall where the recording says they fell; it also quotes the
# token it was given.
PACED_CLAUDE = r"""case "$1" in
  --version) echo "2.1.0 (Claude Code)"; exit 0 ;;
  auth) echo '{"loggedIn":true,"authMethod":"claude.ai","subscriptionType":"pro"}'; exit 0 ;;
esac
printf '%s\n' "$*" >> "$FAKE_CLAUDE_LOG/calls"
cat >/dev/null
echo '{"type":"system","subtype":"init"}'
sleep 0.4
echo '{"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"Ahoj"}}}'
sleep 0.4
echo '{"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":" světe"}}}'
echo "401 for Bearer $VORT_TOKEN" >&2
sleep 0.4
echo '{"type":"result","subtype":"success","result":"Ahoj světe"}'
exit 3"""


class Automation(WindowTest):
    def start_driver(self):
        log_path = os.path.join(self.dir, "driver.log")
        driver = webdriver.Driver(self.environment(), log_path)
        self.addCleanup(driver.stop)
        self.addCleanup(self.show_app_log_on_failure, log_path)
        return driver

    def test_WebDriverDrivesTheWindowWithItsRules(self):
        self.server.pages["/dashboard"] = PAGE_HEAD + """<h1 id="title">Nástěnka</h1>
          <button id="status" onclick="vort.invoke('claude_status').then((s) => { out.textContent = s.version; })">
            Stav</button><p id="out"></p>
          <script>document.cookie = 'page=1; path=/';</script>"""
        self.server.pages["/pay"] = PAGE_HEAD + "<p>Platba</p>"
        driver = self.start_driver()
        session = driver.session(DEVELOPER_APP, ["--automation", "--dashboard", f"{ORIGIN}/dashboard"])
        # The driver found the application it was told to start.
        self.assertEqual(session.capabilities["browserName"], "Kelvara VORT")
        self.assertEqual(session.url(), f"{ORIGIN}/dashboard")
        self.assertEqual(session.text(session.find("#title")), "Nástěnka")
        self.assertTrue(session.execute("return navigator.webdriver"))

        # The real commands, on the fake tool: a click from a script (native
        # input is not there in WebKitGTK's GTK 4 port), a call, a run.
        session.execute("document.querySelector('#status').click()")
        self.wait_for(lambda: session.text(session.find("#out")) == "2.1.0 (Claude Code)", "the clicked status")
        self.assertEqual(session.execute_async(INVOKE, "claude_cancel", {"runId": 99}), {"value": None})
        messages = [json.loads(m) for m in session.execute_async(RUN, "Ahoj")]
        self.assertEqual(messages[-1], {"code": 0, "stderr": "varování", "type": "vort_exit"})
        self.assertIn({"type": "vort_text", "text": "Ahoj světe"}, messages)
        self.assertIn("--mcp-config", self.claude_calls()[-1])

        # Cookies: the page's, and one WebDriver sets, are the page's session's.
        # (Without a sameSite, WebKitWebDriver 2.54 sends SameSite=None, not
        # secure, which Debian 13's libsoup drops without a word.)
        session.add_cookie({"name": "webdriver", "value": "2", "sameSite": "Lax"})
        self.assertEqual(sorted(session.execute("return document.cookie").split("; ")), ["page=1", "webdriver=2"])
        self.assertEqual(sorted(c["name"] for c in session.cookies()), ["page", "webdriver"])

        # The navigation policy and the access list are the window's: the
        # payment page is shown but may not call; another site goes to the
        # customer's browser, the dashboard stays, and the navigation never
        # completes for WebDriver.
        session.get(f"{PAY_ORIGIN}/pay")
        self.assertEqual(session.execute_async(INVOKE, "claude_status", {}),
                         {"refused": "Command claude_status not allowed by ACL"})
        session.get(f"{ORIGIN}/dashboard")
        session.set_timeouts(pageLoad=3000)
        with self.assertRaises(webdriver.WebDriverError) as refused:
            session.get("https://example.org/elsewhere")
        self.assertEqual(refused.exception.error, "timeout")
        self.wait_for(lambda: "https://example.org/elsewhere" in self.opened(), "the foreign page handed over")
        self.assertEqual(session.url(), f"{ORIGIN}/dashboard")

        # The session has the one window; it gets no second.
        with self.assertRaises(webdriver.WebDriverError):
            session.new_window()

        # Ending the session closes the window, and the program ends.
        program = [pid for pid, name in procs.tree(driver.process.pid).items() if pid != driver.process.pid
                   and procs.command_line(pid).startswith(DEVELOPER_APP.encode())]
        self.assertEqual(len(program), 1, program)
        session.delete()
        self.wait_for(lambda: program[0] not in procs.tree(driver.process.pid), "the program's end")

    def test_ARecordedRunReplaysInTheStandin(self):
        if not (STANDIN and shutil.which("node")):
            self.fail("the replay needs node and the built stand-in (VORT_E2E_STANDIN)")
        fake_tool.install_fake_claude(self.home, PACED_CLAUDE)
        recordings = os.path.join(self.dir, "recordings")
        # The test server under its other name as the dashboard: its origin's
        # MCP endpoint is the runs' (never the build's own).
        self.start_app("""<script>
          const messages = [];
          const onEvent = new vort.Channel();
          onEvent.onmessage = (message) => {
            messages.push(message);
            if (message.includes('"vort_exit"')) report('messages', messages);
          };
          vort.invoke('claude_run', {prompt: 'Tajné zadání', token: TOKEN, onEvent,
                                     files: [{name: 'a.txt', data: btoa('tajna priloha')}]})
            .catch((refused) => report('messages', {refused}));
        </script>""", DEVELOPER_APP, ["--record-runs", recordings, "--dashboard", f"{PAY_ORIGIN}/dashboard"])
        window_messages = self.server.wait("messages")
        self.assertIsInstance(window_messages, list, window_messages)
        self.assertEqual(json.loads(window_messages[-1])["code"], 3)
        self.assertIn(f'"url":"{PAY_ORIGIN}/api/mcp"', self.claude_calls()[-1])

        files = self.wait_for(lambda: [f for f in os.listdir(recordings) if f.endswith(".jsonl")], "the recording")
        self.assertEqual(len(files), 1, files)
        self.assertFalse([f for f in os.listdir(recordings) if f.endswith(".part")])
        path = os.path.join(recordings, files[0])
        with open(path, encoding="utf-8") as f:
            text = f.read()
        lines = [json.loads(line) for line in text.splitlines()]
        self.assertEqual(lines[0]["vort_recording"], 1)
        self.assertEqual(lines[0]["name"], files[0][:-len(".jsonl")])
        self.assertEqual(lines[0]["request"], {"command": "claude_run", "kind": "standard"})
        self.assertEqual(lines[-1], {"ms": lines[-1]["ms"], "exit": 3})
        self.assertIn("401 for Bearer ${VORT_TOKEN}", [line.get("err") for line in lines])
        # What the application gave the tool is not in it.
        for given in ("vort-test-token-0123456789", "Tajné zadání", "tajna priloha"):
            self.assertNotIn(given, text)

        replay = subprocess.run(["node", RUN_STANDIN, STANDIN, "translate", path], capture_output=True, text=True,
                                timeout=WAIT)
        self.assertEqual(replay.returncode, 0, replay.stderr)
        # The same messages, but for the token the tool quoted.
        self.assertEqual([json.loads(line) for line in replay.stdout.splitlines()],
                         [m.replace("vort-test-token-0123456789", "${VORT_TOKEN}") for m in window_messages])
