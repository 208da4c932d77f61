"""The window as an application: its menu and About dialog, its identity and
the session it keeps across a restart, a second start beside the first,
quitting with the tool's run ended, and the developer build's extras."""

import os
import subprocess
import time

from window import DEVELOPER_APP, ORIGIN, PAY_ORIGIN, RELEASE_APP, WAIT, WindowTest, alive, find, find_all, x11_only


class MenuAndLifecycle(WindowTest):
    @x11_only("the menu opens with a click and keys: xdotool")
    def test_MenuAndAbout(self):
        self.start_app("<script>document.title = 'Jiný titulek'; report('ready', true);</script>")
        self.server.wait("ready")
        self.wait_for(self.windows, "the window")
        dump = self.widgets()
        self.assertEqual(dump["accels"], {"app.about": [], "app.quit": ["<Control>q"],
                                          "win.close": ["<Control>w"], "win.fullscreen": ["F11"]})
        [main] = dump["windows"]
        self.assertEqual(main["title"], "Kelvara VORT")
        header = find(main, lambda w: w["type"] == "GtkHeaderBar")
        self.assertIsNotNone(header, "the window has a header bar")
        self.assertIsNotNone(find(header, lambda w: w.get("label") == "Kelvara VORT"), "the fixed title")
        button = find(header, lambda w: w["type"] == "GtkMenuButton")
        self.assertTrue(button["primary"])
        self.assertEqual(button["menu"], [
            {"label": "Celá obrazovka", "action": "win.fullscreen"},
            {"label": "O aplikaci Kelvara VORT", "action": "app.about"},
            {"label": "Ukončit", "action": "app.quit"},
        ])

        # The customer's way there: click the menu button, choose About.
        # Bounds count from the content's corner; the X window's corner is the
        # window's own (negative) origin, at 0,0 on a screen without a
        # window manager.
        origin_x, origin_y = main["bounds"][:2]
        x, y, w, h = button["bounds"]
        self.click(int(x - origin_x + w / 2), int(y - origin_y + h / 2))
        about_item = self.wait_for(lambda: find_all(self.widgets()["popovers"], lambda w: w.get("mapped") and
                                                    w.get("text") == "O aplikaci Kelvara VORT"),
                                   "the open menu")[0]
        for _ in range(4):
            if about_item.get("focus"):
                break
            self.xdotool("key", "Down")
            about_item = find_all(self.widgets()["popovers"],
                                  lambda w: w.get("text") == "O aplikaci Kelvara VORT")[0]
        self.assertTrue(about_item.get("focus"), "the About item takes the keyboard focus")
        self.xdotool("key", "Return")

        def about_dialog():
            return find_all(self.widgets()["windows"], lambda w: w["type"] == "GtkAboutDialog")
        [about] = self.wait_for(about_dialog, "the About dialog")
        self.assertEqual(about["program-name"], "Kelvara VORT")
        self.assertEqual(about["version"], "1.3.0")
        self.assertEqual(about["website"], "https://localhost/")
        self.assertEqual(about["logo-icon-name"], "cz.kelvara.vort")
        main = [w for w in self.widgets()["windows"] if w["type"] != "GtkAboutDialog"][0]
        self.assertEqual(main["title"], "Kelvara VORT")

    @x11_only("quits with Ctrl+Q (xdotool) and reads WM_CLASS (xprop)")
    def test_SessionSurvivesRestart(self):
        # Persistent cookies, local storage and IndexedDB outlive the process;
        # a session cookie does not. The second start has the same home.
        idb = """<script>
          function idb(write) {
            return new Promise((resolve, reject) => {
              const open = indexedDB.open('vort-test', 1);
              open.onupgradeneeded = () => open.result.createObjectStore('kv');
              open.onerror = () => reject(open.error);
              open.onsuccess = () => {
                const tx = open.result.transaction('kv', write ? 'readwrite' : 'readonly');
                const store = tx.objectStore('kv');
                const request = write ? store.put('přihlášen', 'who') : store.get('who');
                tx.oncomplete = () => { open.result.close(); resolve(request.result); };
                tx.onerror = () => reject(tx.error);
              };
            });
          }
        </script>"""
        self.start_app(idb + """<script>
          (async () => {
            document.cookie = 'tab=1; Secure; SameSite=Lax';
            document.cookie = 'signin=abc; Max-Age=86400; Secure; SameSite=Lax';
            localStorage.setItem('signedIn', 'ano');
            await idb(true);
            report('first', document.cookie);
          })().catch(e => report('error', String(e)));
        </script>""")
        self.assertIn("signin=abc", self.server.wait("first"))
        window = self.wait_for(self.windows, "the window")[0]
        # One identity: the X11 class is the application id, the desktop
        # entry's name, and so are WebKit's folders.
        wm_class = self.display.run("xprop", "-id", window, "WM_CLASS", timeout=WAIT)
        self.assertIn('"cz.kelvara.vort", "cz.kelvara.vort"', wm_class)
        self.assertEqual(self.widgets()["prgname"], "cz.kelvara.vort")
        time.sleep(1)  # WebKit writes local storage to disk in batches
        self.key("ctrl+q")
        self.assertEqual(self.app.wait(WAIT), 0)

        self.start_app(idb + """<script>
          (async () => {
            report('second', {cookies: document.cookie, local: localStorage.getItem('signedIn'),
                              indexed: await idb(false)});
          })().catch(e => report('error', String(e)));
        </script>""")
        second = self.server.wait("second")
        self.assertEqual(self.server.results.get("error"), None)
        self.assertEqual(second["cookies"], "signin=abc")
        self.assertEqual(second["local"], "ano")
        self.assertEqual(second["indexed"], "přihlášen")

        app_data = os.path.join(self.data, "cz.kelvara.vort")
        self.assertTrue(os.path.isfile(os.path.join(app_data, "cookies.sqlite")))
        for base in (self.data, self.path("cache")):
            stray = [name for name in os.listdir(base) if "kelvara-vort" in name or name == "webkitgtk"]
            self.assertEqual(stray, [], f"a second data folder in {base}")

    def test_SecondStartIsIndependent(self):
        self.start_app("<script>(async () => report('status', await caught(vort.invoke('claude_status'))))();</script>")
        first = self.app
        self.server.wait("status")
        self.start_app("<script>(async () => report('status', await caught(vort.invoke('claude_status'))))();</script>")
        second = self.server.wait("status", count=2)[1]
        self.assertTrue(second["ok"], second)
        self.wait_for(lambda: len(self.windows()) == 2, "two windows")
        first.terminate()
        self.assertEqual(first.wait(WAIT), 0)
        self.assertIsNone(self.app.poll())
        # xdotool's search can miss every window while one is being destroyed.
        self.wait_for(lambda: len(self.windows()) == 1, "the second window alone")

    @x11_only("Ctrl+Q: xdotool")
    def test_QuitKillsRun(self):
        self.quit_with_hanging_run(lambda: self.key("ctrl+q"))

    @x11_only("Ctrl+W: xdotool")
    def test_CloseWindowKillsRun(self):
        self.quit_with_hanging_run(lambda: self.key("ctrl+w"))

    def test_TerminationSignalKillsRun(self):
        # What the session sends at logout.
        self.quit_with_hanging_run(lambda: self.app.terminate())

    def quit_with_hanging_run(self, quit):
        self.start_app("""<script>
          (async () => {
            const channel = new vort.Channel();
            report('run', await caught(vort.invoke('claude_run',
                                                   {prompt: 'HANG', token: TOKEN, onEvent: channel})));
          })();
        </script>""")
        self.assertTrue(self.server.wait("run")["ok"])
        pid_file = os.path.join(self.claude_log, "hanging.pid")
        self.wait_for(lambda: os.path.exists(pid_file), "the tool to start")
        with open(pid_file) as f:
            pid = int(f.read())
        self.wait_for(self.windows, "the window")
        quit()
        self.assertEqual(self.app.wait(WAIT), 0)
        self.wait_for(lambda: not alive(pid), "the tool to be killed")

    @x11_only("Ctrl+Shift+I: xdotool")
    def test_DeveloperToolsOnlyInADeveloperBuild(self):
        status_page = "<script>(async () => report('status', await caught(vort.invoke('claude_status'))))();</script>"
        # The release program does not know the option, and starts nothing.
        release = subprocess.run([RELEASE_APP, "--dashboard", f"{ORIGIN}/dashboard"], env=self.environment(),
                                 capture_output=True, timeout=WAIT)
        self.assertNotEqual(release.returncode, 0)
        self.assertIn(b"--dashboard", release.stderr)

        # A build as released: Ctrl+Shift+I opens no inspector.
        self.start_app(status_page)
        self.assertTrue(self.server.wait("status")["ok"])
        before = self.wait_for(self.web_processes, "the page's web process")
        self.key("ctrl+shift+i")
        time.sleep(3)
        self.assertEqual(self.web_processes(), before)
        self.stop_process(self.app)

        # A developer build opens the dashboard it is given (here the test
        # server under its IP address, which the access list then treats as
        # the agency), and Ctrl+Shift+I opens the inspector in a web process
        # of its own.
        self.start_app(status_page, DEVELOPER_APP, ["--dashboard", f"{PAY_ORIGIN}/dashboard"])
        self.assertTrue(self.server.wait("status", count=2)[1]["ok"])
        before = self.wait_for(self.web_processes, "the page's web process")
        self.key("ctrl+shift+i")
        self.wait_for(lambda: len(self.web_processes()) > len(before), "the inspector's web process")

        help_text = subprocess.run([DEVELOPER_APP, "--help"], env=self.environment(), capture_output=True,
                                   timeout=WAIT)
        self.assertEqual(help_text.returncode, 0)
        self.assertIn(b"--dashboard URL", help_text.stdout)

        bad = subprocess.run([DEVELOPER_APP, "--dashboard", "http://example.com/dashboard"],
                             env=self.environment(), capture_output=True, timeout=WAIT)
        self.assertEqual(bad.returncode, 2)
        self.assertIn(b"--dashboard must be an https:// URL", bad.stderr)
