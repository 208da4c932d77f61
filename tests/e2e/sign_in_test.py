"""The terminal sign-in through the page never holds up the window: it may
wait long (for the login shell the locator asks, without a time limit, and
up to 5 s for a terminal to run the script), and it waits on a thread of its
own while the main loop answers every other call at once."""

import os
import signal
import time

from window import WindowTest

# Stands for the login shell or the terminal: notes its pid, never ends by itself.
HANGS = """#!/bin/sh
echo $$ >> "$HANGS"
exec sleep 600
"""

# Sign-ins in a row, then a claude_cancel right behind them: how long the
# cancel took to settle, measured by the page, and then the sign-ins' answers.
PAGE = """<script>
  (async () => {
    const asked = performance.now();
    const signIns = [];
    for (let i = 0; i < %d; i++) signIns.push(caught(vort.invoke('claude_login_terminal')));
    const cancel = await caught(vort.invoke('claude_cancel', {runId: 1}));
    report('cancel', {cancel, ms: performance.now() - asked});
    report('sign-ins', await Promise.all(signIns));
  })();
</script>"""


class TerminalSignIn(WindowTest):
    def hangs(self, env):
        """A program that hangs, and its pids file; `env` is added to the
        program's environment."""
        script = os.path.join(self.path("bin"), "hangs")
        self.write(script, HANGS, 0o755)
        pids = os.path.join(self.dir, "hanging.pids")
        chosen = self.environment
        self.environment = lambda: {**chosen(), "HANGS": pids, **env}
        self.addCleanup(self.kill_all, pids)
        return script, pids

    @staticmethod
    def pids_in(path):
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return [int(pid) for pid in f.read().split()]

    def kill_all(self, pids):
        for pid in self.pids_in(pids):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def assert_cancel_settled_at_once(self):
        cancel = self.server.wait("cancel")
        self.assertEqual(cancel["cancel"], {"ok": True, "value": None})
        self.assertLess(cancel["ms"], 500, cancel)

    def test_ACancelBehindATerminalSignInWhoseLoginShellHangsSettlesAtOnce(self):
        # No tool where the locator looks first: it asks the login shell.
        os.remove(os.path.join(self.home, ".local", "bin", "claude"))
        shell, pids = self.hangs({"SHELL": os.path.join(self.dir, "bin", "hangs")})
        self.start_app(PAGE % 1)
        self.assert_cancel_settled_at_once()
        self.wait_for(lambda: self.pids_in(pids), "the login shell")
        self.kill_all(pids)
        self.assertEqual(self.server.wait("sign-ins"),
                         [{"ok": False, "value": "Claude Code v počítači není. Nejdřív ho nainstaluj.",
                           "isString": True}])

    def test_ACancelBehindTerminalSignInsWhoseTerminalNeverOpensSettlesAtOnce(self):
        script, pids = self.hangs({"PATH": f"{os.path.join(self.dir, 'bin')}:/usr/bin:/bin"})
        os.rename(script, os.path.join(os.path.dirname(script), "x-terminal-emulator"))
        started = time.monotonic()
        self.start_app(PAGE % 4)
        self.assert_cancel_settled_at_once()
        # Each counts as started once it has not ended within 5 s; they wait
        # side by side, not one after another.
        self.assertEqual(self.server.wait("sign-ins"), [{"ok": True, "value": None}] * 4)
        self.assertLess(time.monotonic() - started, 5 * 4)
        self.wait_for(lambda: len(self.pids_in(pids)) == 4, "four terminals")
