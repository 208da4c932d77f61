"""The page API as a dashboard meets it: the page loads with `vort` and without
WebKit's own handler, the commands answer, unreadable calls settle with a
text, and the page draws as in a browser."""

import glob
import os

from window import WindowTest, fake_tool, in_browser_too


class PageApi(WindowTest):
    def test_DashboardLoads(self):
        self.start_app("""<p>dashboard</p><script>
          document.title = 'Jiný titulek';
          report('loaded', {ua: navigator.userAgent, vort: typeof window.vort,
                            webkit: typeof window.webkit, channel: typeof (window.vort || {}).Channel});
          addEventListener('load', () => report('size', [innerWidth, innerHeight]));
        </script>""")
        loaded = self.server.wait("loaded")
        self.assertEqual(loaded["ua"], "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 "
                                       "(KHTML, like Gecko) Version/18.0 Safari/605.1.15 KelvaraVORT/1.1")
        self.assertEqual(loaded["vort"], "object")
        self.assertEqual(loaded["channel"], "function")
        # The message handler lives in a world of its own: the page cannot see it.
        self.assertEqual(loaded["webkit"], "undefined")
        # The page's title does not become the window's; the content area has
        # the default size (the window's header bar comes on top of it).
        self.wait_for(self.windows, "the window titled Kelvara VORT")
        # One identity under either display: the product's title and the
        # desktop entry's application id (X11's WM_CLASS, Wayland's app id).
        self.assertEqual(self.window_identities(), [("Kelvara VORT", "cz.kelvara.vort")])
        self.assertEqual(self.server.wait("size"), [1360, 860])

    def test_PageDrawsWithWebGLAndCanvas(self):
        # Under software GL the window keeps OpenGL out of its own process and
        # tunes its helpers' environment; what a page can draw stays the same.
        # As on a customer's machine: no renderer chosen for GTK.
        chosen = self.environment
        self.environment = lambda: {k: v for k, v in chosen().items() if k != "GSK_RENDERER"}
        self.start_app("""<canvas id=g width=4 height=4></canvas><canvas id=c width=4 height=4></canvas><script>
          const gl = document.getElementById('g').getContext('webgl', {preserveDrawingBuffer: true});
          let webgl = null;
          if (gl) {
            gl.clearColor(0, 1, 0, 1);
            gl.clear(gl.COLOR_BUFFER_BIT);
            const pixel = new Uint8Array(4);
            gl.readPixels(1, 1, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, pixel);
            webgl = Array.from(pixel);
          }
          const c = document.getElementById('c').getContext('2d');
          c.fillStyle = '#0000ff';
          c.fillRect(0, 0, 4, 4);
          report('drawn', {webgl, canvas: Array.from(c.getImageData(1, 1, 1, 1).data)});
        </script>""")
        drawn = self.server.wait("drawn")
        self.assertEqual(drawn["webgl"], [0, 255, 0, 255])
        self.assertEqual(drawn["canvas"], [0, 0, 255, 255])
        # The web process starts GTK too: it keeps GDK's OpenGL off, which
        # its drawing above does not use.
        if not glob.glob("/dev/dri/renderD*") and not os.path.exists("/dev/nvidiactl"):
            for pid in self.web_processes():
                with open(f"/proc/{pid}/environ", "rb") as f:
                    environment = f.read().split(b"\0")
                self.assertTrue({b"GDK_DEBUG=gl-disable", b"GDK_DISABLE=gl"} & set(environment))

    @in_browser_too
    def test_StatusAnswers(self):
        self.start_app("""<script>
          (async () => {
            report('status', await caught(vort.invoke('claude_status')));
            report('cancel', await caught(vort.invoke('claude_cancel', {runId: 7})));
            report('bad', await caught(vort.invoke('claude_cancel', {runId: -1})));
            report('unknown', await caught(vort.invoke('claude_nothing', {})));
          })();
        </script>""")
        status = self.server.wait("status")
        self.assertTrue(status["ok"], status)
        self.assertEqual(list(status["value"]),
                         ["installed", "version", "loggedIn", "subscription", "authMethod", "features",
                          "appVersion"])
        self.assertTrue(status["value"]["installed"])
        self.assertEqual(status["value"]["appVersion"], "1.3.0")
        self.assertEqual(self.server.wait("cancel"), {"ok": True, "value": None})
        bad = self.server.wait("bad")
        # Rejections are the bare text, not an Error wrapping it.
        self.assertFalse(bad["ok"])
        self.assertTrue(bad["isString"], bad)
        self.assertIn("runId", bad["value"])
        self.assertEqual(self.server.wait("unknown"),
                         {"ok": False, "value": "Command claude_nothing not allowed by ACL", "isString": True})

    @in_browser_too
    def test_NamesThatAreNoCommandSettle(self):
        # Names JSON cannot carry whole (half of an emoji, a lone low
        # surrogate) and names no command has: each call settles at once
        # with the access list's text, the name as the page wrote it, with
        # U+FFFD where JSON could not carry it.
        self.start_app("""<script>
          (async () => {
            const half = '\\u{1F600}'.slice(0, 1);
            const long = 'n'.repeat(1 << 20);
            const names = {
              halfEmoji: 'claude_status' + half, lowSurrogate: '\\udc00', nul: 'claude_status\\u0000',
              long, unknown: 'claude_nothing',
            };
            const seen = {};
            for (const [key, name] of Object.entries(names)) {
              const pending = new Promise((resolve) => setTimeout(() => resolve('pending'), 10000));
              const settled = await Promise.race([caught(vort.invoke(name, {runId: 1})), pending]);
              seen[key] = key === 'long' && settled.value === 'Command ' + long + ' not allowed by ACL'
                  ? 'the whole name' : settled;
            }
            report('seen', seen);
          })();
        </script>""")
        refused = lambda name: {"ok": False, "isString": True, "value": f"Command {name} not allowed by ACL"}
        self.assertEqual(self.server.wait("seen", timeout=120), {
            "halfEmoji": refused("claude_status\ufffd"),
            "lowSurrogate": refused("\ufffd"),
            "nul": refused("claude_status\u0000"),
            "long": "the whole name",
            "unknown": refused("claude_nothing"),
        })
        # Nothing started the tool (the stand-in starts no process at all).
        self.assertEqual(self.claude_calls(), [])

    @in_browser_too
    def test_ThousandsOfStatusCallsSettleAndCancelWaitsForNone(self):
        # A dashboard that polls in a loop while the tool is slow: the
        # probes wait their turn behind a ceiling, every call settles, and
        # a command answered at once is not kept waiting by them.
        fake_tool.install_fake_claude(self.home, '[ "$1" = --version ] && { sleep 3; exit 1; }\nexit 1')
        self.standin_options = {"scenario": "not-installed", "statusDelayMs": 3000}
        self.start_app("""<script>
          (async () => {
            const order = [];
            const probes = [];
            for (let i = 0; i < 2000; i++) {
              probes.push(caught(vort.invoke('claude_status')).then((r) => { order.push('status'); return r; }));
            }
            const cancel = await caught(vort.invoke('claude_cancel', {runId: 1}));
            order.push('cancel');
            const answers = await Promise.all(probes);
            report('seen', {cancel, cancelPlace: order.indexOf('cancel'), settled: answers.length,
                            notInstalled: answers.filter((a) => a.ok && a.value.installed === false).length});
          })();
        </script>""")
        self.assertEqual(self.server.wait("seen", timeout=300),
                         {"cancel": {"ok": True, "value": None}, "cancelPlace": 0, "settled": 2000,
                          "notInstalled": 2000})

    @in_browser_too
    def test_UnreadableCallsSettle(self):
        # What a real page sends by accident: half of an emoji cut off, an
        # argument nested too deep, values JSON.stringify cannot write. Each
        # call settles with a string, nothing starts, and the next call works.
        self.start_app("""<script>
          (async () => {
            const seen = {};
            const half = '\\u{1F600}'.slice(0, 1);
            seen.surrogate = await caught(vort.invoke('claude_run',
                {prompt: 'Ahoj ' + half, token: TOKEN, onEvent: new vort.Channel()}));
            let deep = [];
            for (let i = 0; i < 1000; i++) deep = [deep];
            seen.deep = await caught(vort.invoke('claude_run',
                {prompt: 'x', token: TOKEN, files: deep, onEvent: new vort.Channel()}));
            const cyclic = {};
            cyclic.self = cyclic;
            seen.cyclic = await caught(vort.invoke('claude_run',
                {prompt: cyclic, token: TOKEN, onEvent: new vort.Channel()}));
            seen.bigint = await caught(vort.invoke('claude_cancel', {runId: 1n}));
            try {
              seen.badName = await caught(vort.invoke({toString() { throw new Error('no name'); }}));
            } catch (e) {
              seen.badName = 'threw';
            }
            seen.next = await caught(vort.invoke('claude_cancel', {runId: 7}));
            report('seen', seen);
          })();
        </script>""")
        seen = self.server.wait("seen")
        self.assertEqual(seen["surrogate"], {
            "ok": False, "isString": True,
            "value": "Command claude_run: invalid value for key prompt: a string holds an unpaired surrogate \\ud83d"})
        self.assertEqual(seen["deep"], {
            "ok": False, "isString": True,
            "value": "Command claude_run: invalid value for key files: nested deeper than 512 arrays and objects"})
        for key, command in (("cyclic", "claude_run"), ("bigint", "claude_cancel")):
            self.assertFalse(seen[key]["ok"], seen)
            self.assertTrue(seen[key]["isString"], seen)
            self.assertTrue(seen[key]["value"].startswith(f"Command {command}: invalid arguments: "), seen)
        self.assertEqual(seen["badName"], {"ok": False, "isString": True, "value": "Command ? not allowed by ACL"})
        self.assertEqual(seen["next"], {"ok": True, "value": None})
        # Nothing started the tool (the stand-in starts no process at all).
        self.assertEqual(self.claude_calls(), [])
