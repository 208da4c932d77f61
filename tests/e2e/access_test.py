"""Who may call: a page of the payment domain, a cross-origin frame and a
second window are refused, and the page's own calls go on."""

from window import ORIGIN, PAGE_HEAD, PAY_ORIGIN, WindowTest, x11_only


class AccessRules(WindowTest):
    def test_PaymentPageRefused(self):
        self.server.pages["/pay"] = PAGE_HEAD + """<script>
          (async () => {
            const run = vort.invoke('claude_run', {prompt: 'x', token: TOKEN, onEvent: new vort.Channel()});
            // A navigation stops the page's pending requests: report first.
            await report('pay', await caught(run));
            // Leaving for the dashboard through a redirect: while the next
            // page loads, this page still runs, and the window already shows
            // the redirect's target.
            location.href = '%s/to-dashboard';
            setTimeout(async () => {
              report('leaving', await caught(vort.invoke('claude_status')));
            }, 300);
          })();
        </script>""" % ORIGIN
        self.server.pages["/slow-dashboard"] = PAGE_HEAD + "<p>slow</p>"
        self.server.redirects["/to-dashboard"] = ORIGIN + "/slow-dashboard"
        self.server.delays["/slow-dashboard"] = 4
        self.start_app("<script>location.href = '%s/pay';</script>" % PAY_ORIGIN)
        refusal = {"ok": False, "isString": True}
        self.assertEqual(self.server.wait("pay"), dict(refusal, value="Command claude_run not allowed by ACL"))
        self.assertEqual(self.server.wait("leaving"), dict(refusal, value="Command claude_status not allowed by ACL"))
        self.assertEqual(self.claude_calls(), [])

    def test_CrossOriginFrameIsolated(self):
        self.server.pages["/frame"] = PAGE_HEAD + """<script>
          const seen = {vort: typeof window.vort, webkit: typeof window.webkit};
          try { parent.document.title; seen.parentDocument = 'reachable'; }
          catch (e) { seen.parentDocument = e.name; }
          try { parent.vort.invoke('claude_status'); seen.parentVort = 'reachable'; }
          catch (e) { seen.parentVort = e.name; }
          // Speaking the relay's event language in the frame reaches nobody.
          let answered = false;
          document.addEventListener('vort:answer', () => { answered = true; });
          document.dispatchEvent(new CustomEvent('vort:call', {detail: '[1,"claude_status",{}]'}));
          setTimeout(() => { seen.answered = answered; report('frame', seen); }, 2000);
        </script>"""
        self.start_app("""<iframe src="%s/frame"></iframe><script>
          (async () => report('top', await caught(vort.invoke('claude_cancel', {runId: 3}))))();
        </script>""" % PAY_ORIGIN)
        self.assertEqual(self.server.wait("frame"),
                         {"vort": "undefined", "webkit": "undefined", "parentDocument": "SecurityError",
                          "parentVort": "SecurityError", "answered": False})
        self.assertEqual(self.server.wait("top"), {"ok": True, "value": None})
        self.assertEqual(self.claude_calls(), [])

    @x11_only("the page opens the second window on a click: xdotool")
    def test_SecondWindowRefused(self):
        self.server.pages["/second"] = PAGE_HEAD + """<script>
          (async () => report('second', await caught(vort.invoke('claude_status'))))();
        </script>"""
        self.start_app("""<button id="hit">open</button><script>
          document.getElementById('hit').onclick = async () => {
            window.open('/second');
            await new Promise(r => setTimeout(r, 1500));
            report('main', await caught(vort.invoke('claude_cancel', {runId: 1})));
          };
          report('ready', true);
        </script>""")
        self.server.wait("ready")
        self.wait_for(self.windows, "the main window")
        self.click()
        self.assertEqual(self.server.wait("second"),
                         {"ok": False, "value": "Command claude_status not allowed by ACL", "isString": True})
        self.assertEqual(self.server.wait("main"), {"ok": True, "value": None})
        self.assertEqual(len(self.wait_for(lambda: len(self.windows()) == 2 and self.windows(),
                                           "the second window")), 2)
        self.assertEqual(self.claude_calls(), [])
