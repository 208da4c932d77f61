"""A web process lost under the page, as the OOM killer takes it (SIGKILL):
the page loads again and its calls work, the work it started goes on, a
second loss right after the reload leaves the window as it is, a window the
page opened reloads its own page, and Ctrl+Q still ends the application and
its tools."""

import os
import signal
import time

from window import PAGE_HEAD, WAIT, WindowTest, alive, x11_only

# The page before the loss starts a run that outlives it.
HANGING_RUN = """<script>
  (async () => {
    const channel = new vort.Channel();
    report('run', await caught(vort.invoke('claude_run', {prompt: 'HANG', token: TOKEN, onEvent: channel})));
  })();
</script>"""

# The page after the reload (the server serves it from then on), and what it
# does next: only once the test has seen that the run outlived the loss
# (the server then serves /proceed), so that what it does cannot come first.
RELOADED = PAGE_HEAD + """<script>
  (async () => {
    await report('reloaded', await caught(vort.invoke('claude_status')));
    while ((await fetch('/proceed')).status !== 200) await new Promise((go) => setTimeout(go, 100));
    {then}
  })();
</script>"""


class LostWebProcess(WindowTest):
    def kill_web_processes(self):
        """SIGKILL to every web process the program has now."""
        pids = self.wait_for(self.web_processes, "the page's web process")
        for pid in pids:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.wait_for(lambda: not any(alive(pid) for pid in pids), "the web processes to end")

    def dashboard_loads(self):
        return self.server.requests.count("/dashboard")

    def lose_the_page_mid_run(self, then=""):
        """Starts a run that hangs, kills the page's web process and waits
        for the reloaded page's status; returns the tool's pid. The reloaded
        page goes on with the script `then`."""
        self.start_app(HANGING_RUN)
        self.assertTrue(self.server.wait("run")["ok"])
        pid_file = os.path.join(self.claude_log, "hanging.pid")
        self.wait_for(lambda: os.path.exists(pid_file), "the tool to start")
        with open(pid_file) as f:
            tool = int(f.read())
        self.server.pages["/dashboard"] = RELOADED.replace("{then}", then)
        self.kill_web_processes()
        reloaded = self.server.wait("reloaded")
        self.assertTrue(reloaded["ok"], reloaded)
        self.assertEqual(self.dashboard_loads(), 2)
        self.assertTrue(alive(tool), "the run's tool died with the page")
        self.server.pages["/proceed"] = "go"
        return tool

    def test_PageReloadsOnceWhenItsProcessIsKilled(self):
        # The run went on: the reloaded page cancels it by its id, and its
        # end goes to the lost page's channel, where it is dropped.
        tool = self.lose_the_page_mid_run(
            "report('cancel', await caught(vort.invoke('claude_cancel', {runId: 1})));")
        self.assertEqual(self.server.wait("cancel"), {"ok": True, "value": None})
        self.wait_for(lambda: not alive(tool), "the run's tool to be killed")

        # Lost again right after the reload: the window is left as it is.
        self.kill_web_processes()
        time.sleep(8)  # a reload would have asked for the page long before this
        self.assertEqual(self.dashboard_loads(), 2, "a second loss right after the reload reloaded again")
        self.assertIsNone(self.app.poll(), "the program ended")
        self.assertEqual(len(self.windows()), 1)

    @x11_only("Ctrl+Q: xdotool")
    def test_QuitAfterTheProcessIsLost(self):
        tool = self.lose_the_page_mid_run()
        self.wait_for(self.windows, "the window")
        self.key("ctrl+q")
        self.assertEqual(self.app.wait(WAIT), 0)
        self.wait_for(lambda: not alive(tool), "the tool to be killed")

    def open_second_window(self):
        """Starts the dashboard and has it open /second in a window of its
        own, which shares the dashboard's web process."""
        self.server.pages["/second"] = PAGE_HEAD + "<script>report('second', location.pathname);</script>"
        self.start_app("""<button id="hit">open</button><script>
          document.getElementById('hit').onclick = () => window.open('/second');
          report('dashboard', location.pathname);
        </script>""")
        self.server.wait("dashboard")
        self.wait_for(self.windows, "the main window")
        self.click()

    @x11_only("the page opens the second window on a click: xdotool")
    def test_EveryWindowReloadsItsOwnPage(self):
        self.open_second_window()
        self.server.wait("second")
        self.wait_for(lambda: len(self.windows()) == 2, "the second window")
        self.kill_web_processes()
        self.assertEqual(self.server.wait("dashboard", count=2), ["/dashboard"] * 2)
        self.assertEqual(self.server.wait("second", count=2), ["/second"] * 2)
        self.assertEqual(len(self.windows()), 2)

    @x11_only("the page opens the second window on a click: xdotool")
    def test_WindowLosingItsProcessBeforeItsPageArrivesLoadsIt(self):
        # The opened window's page is still on its way when the process goes:
        # the window has not yet been told which page it shows.
        self.server.delays["/second"] = 3
        self.open_second_window()
        self.wait_for(lambda: "/second" in self.server.requests, "the opened window's request")
        self.kill_web_processes()
        self.assertEqual(self.server.wait("second"), "/second")
        self.assertEqual(self.server.wait("dashboard", count=2), ["/dashboard"] * 2)
        self.wait_for(lambda: len(self.windows()) == 2, "the second window")
