"""Runs and the installer through the page: events stream in order, a run is
cancelled, messages keep coming while the page animates on a busy machine,
and a finished run's channel is let go."""

import json
import time

from window import WindowTest, in_browser_too, procs

# A spinner like the one every dashboard shows during a run: it keeps GTK's
# frame clock busy for 40 s.
SPINNER = """<style>@keyframes spin { to { transform: rotate(360deg); } }
#spinner { width: 400px; height: 400px; border: 30px solid #08f; border-top-color: transparent;
           border-radius: 50%; animation: spin .8s linear 50; }</style><div id="spinner"></div>
"""

# An install script that prints fast.
FAST_INSTALLER = """#!/bin/sh
i=1
while [ $i -le 400 ]; do echo "řádek $i"; i=$((i + 1)); done
"""


class RunsAndInstall(WindowTest):
    @in_browser_too
    def test_RunStreamsAndCancels(self):
        self.start_app("""<script>
          function run(prompt, key) {
            const channel = new vort.Channel();
            const messages = [];
            channel.onmessage = (message) => {
              messages.push(message);
              if (typeof message === 'string' && message.includes('"vort_exit"')) report(key, messages);
            };
            return caught(vort.invoke('claude_run', {prompt, token: TOKEN, onEvent: channel}));
          }
          (async () => {
            report('first', await run('Ahoj', 'first-events'));
            const hanging = await run('HANG', 'hanging-events');
            report('hanging', hanging);
            report('cancel', await caught(vort.invoke('claude_cancel', {runId: hanging.value})));
            report('many', await run('MANY', 'many-events'));
          })();
        </script>""")
        first = self.server.wait("first")
        self.assertTrue(first["ok"], first)
        self.assertEqual(first["value"], 1)
        events = [json.loads(m) if m.startswith("{") else m for m in self.server.wait("first-events")]
        exits = [e for e in events if isinstance(e, dict) and e.get("type") == "vort_exit"]
        self.assertEqual(exits, [{"code": 0, "stderr": "varování", "type": "vort_exit"}])
        self.assertEqual(events[-1], exits[0])
        text = "".join(e["text"] for e in events if isinstance(e, dict) and e.get("type") == "vort_text")
        self.assertEqual(text, "Ahoj světe")
        self.assertIn({"type": "result", "subtype": "success", "result": "Ahoj světe"}, events)

        hanging = self.server.wait("hanging")
        self.assertEqual(hanging, {"ok": True, "value": 2})
        self.assertEqual(self.server.wait("cancel"), {"ok": True, "value": None})
        last = json.loads(self.server.wait("hanging-events")[-1])
        self.assertEqual(last, {"code": None, "stderr": "", "type": "vort_exit"})

        # A burst of lines arrives complete and in order.
        self.assertEqual(self.server.wait("many"), {"ok": True, "value": 3})
        many = [json.loads(m) for m in self.server.wait("many-events")]
        self.assertEqual(many[:-1], [{"n": n} for n in range(1, 401)])
        self.assertEqual(many[-1]["type"], "vort_exit")

    def test_ARunWhoseThreadsAreRefusedIsRefusedAndTheWindowGoesOn(self):
        # The test build refuses every thread of ours asked for off the main
        # thread (app_main.cpp): the run's command thread is made, the run's
        # own threads are not. Its tool is started, ended and reaped, the call
        # is refused as a tool that could not start, and the window answers
        # the calls after it.
        chosen = self.environment
        self.environment = lambda: {**chosen(), "VORT_E2E_REFUSE_WORKER_THREADS": "1"}
        self.start_app("""<script>
          (async () => {
            const messages = [];
            const channel = new vort.Channel();
            channel.onmessage = (message) => messages.push(message);
            const run = await caught(vort.invoke('claude_run', {prompt: 'HANG', token: TOKEN, onEvent: channel}));
            const status = await caught(vort.invoke('claude_status'));
            const cancel = await caught(vort.invoke('claude_cancel', {runId: 1}));
            await new Promise((resolve) => setTimeout(resolve, 500));
            report('after', {run, status, cancel, messages});
          })();
        </script>""")
        after = self.server.wait("after")
        self.assertEqual(after["run"], {"ok": False, "value": "Claude se nepodařilo spustit.", "isString": True})
        self.assertTrue(after["status"]["ok"], after)
        self.assertTrue(after["status"]["value"]["installed"], after)
        self.assertEqual(after["cancel"], {"ok": True, "value": None})
        self.assertEqual(after["messages"], [])
        self.assertFalse([pid for pid, name in procs.tree(self.app.pid).items() if name == "claude"],
                         "the run's tool is left")

    @in_browser_too
    def test_RunIdsGoOnOverAReload(self):
        # The application counts run ids for its life, and a reload is not
        # the end of it: a page that keeps a run id over a reload (to cancel
        # it afterwards) must never meet the same id for another run.
        self.start_app("""<script>
          (async () => {
            const run = () => caught(vort.invoke('claude_run', {prompt: 'Ahoj', token: TOKEN, onEvent: new vort.Channel()}));
            if (!sessionStorage.getItem('reloaded')) {
              const before = await run();
              sessionStorage.setItem('reloaded', 'yes');
              await report('before', before);
              location.reload();
            } else {
              report('after', await run());
            }
          })();
        </script>""")
        self.assertEqual(self.server.wait("before"), {"ok": True, "value": 1})
        self.assertEqual(self.server.wait("after"), {"ok": True, "value": 2})

    @in_browser_too
    def test_RunStreamsWhileThePageAnimates(self):
        # A spinner turns and every core is busy: the run's messages must
        # still come as they are sent, not when the spinner stops.
        self.keep_cores_busy()
        self.start_app(SPINNER + """<script>
          (async () => {
            const start = performance.now();
            const arrivals = [];
            const channel = new vort.Channel();
            channel.onmessage = (message) => {
              arrivals.push(Math.round(performance.now() - start));
              if (message.includes('"vort_exit"')) {
                report('slow', {arrivals, spinning: document.getAnimations().length > 0});
              }
            };
            const run = await caught(vort.invoke('claude_run', {prompt: 'SLOW', token: TOKEN, onEvent: channel}));
            report('run', {run, at: Math.round(performance.now() - start)});
          })();
        </script>""")
        run = self.server.wait("run")
        self.assertTrue(run["run"]["ok"], run)
        slow = self.server.wait("slow")
        # Ten lines 0.3 s apart, then the exit: a few seconds even on a busy
        # machine, where held-back messages would come only after 40 s.
        self.assertTrue(slow["spinning"], slow)
        self.assertGreaterEqual(len(slow["arrivals"]), 5, slow)
        self.assertLess(slow["arrivals"][0] - run["at"], 10000, slow)
        self.assertLess(slow["arrivals"][-1] - run["at"], 20000, slow)

    @in_browser_too
    def test_InstallLinesArriveBeforeTheAnswer(self):
        # The installer sends every line before it answers; with a spinner
        # turning, the page must still get them all before the promise settles.
        self.server.pages["/install.sh"] = FAST_INSTALLER
        self.standin_options = {"scenario": "signed-in",
                                "install": {"lines": [f"řádek {n}" for n in range(1, 401)], "lineDelayMs": 0}}
        self.start_app(SPINNER + """<script>
          (async () => {
            const lines = [];
            const onLine = new vort.Channel();
            onLine.onmessage = (line) => lines.push(line);
            const answer = await caught(vort.invoke('claude_install', {onLine}));
            const atAnswer = lines.length;
            await new Promise(r => setTimeout(r, 1000));
            report('install', {answer, atAnswer, lines, spinning: document.getAnimations().length > 0});
          })();
        </script>""")
        install = self.server.wait("install")
        self.assertEqual(install["answer"], {"ok": True, "value": None})
        self.assertTrue(install["spinning"], "the spinner stopped before the installer ended")
        self.assertEqual(install["lines"], [f"řádek {n}" for n in range(1, 401)])
        self.assertEqual(install["atAnswer"], 400)

    @in_browser_too
    def test_FinishedChannelsAreLetGo(self):
        # A dashboard open all day makes a channel for every run; whatever a
        # finished run's handler holds must be collectable. 150 runs whose
        # handlers each hold 2 MiB would grow the web process by 300 MiB if
        # the page API kept its channels.
        runs, buffer_mib = 150, 2
        self.server.pages["/go"] = None
        self.start_app("""<script>
          const runOnce = () => new Promise((resolve) => {
            const buffer = new Uint8Array(%d * 1024 * 1024).fill(7);
            const channel = new vort.Channel();
            channel.onmessage = (message) => {
              buffer[0]++;
              if (message.includes('"vort_exit"')) resolve();
            };
            vort.invoke('claude_run', {prompt: 'Ahoj', token: TOKEN, onEvent: channel});
          });
          (async () => {
            await report('ready', true);
            while ((await fetch('/go')).status !== 200) await new Promise(r => setTimeout(r, 200));
            for (let i = 0; i < %d; i++) await runOnce();
            report('done', true);
          })();
        </script>""" % (buffer_mib, runs))
        self.server.wait("ready")
        time.sleep(2)  # let the freshly loaded page settle
        before = self.web_process_memory()
        self.assertGreater(before, 0, "no web process found")
        self.server.pages["/go"] = "go"
        self.server.wait("done", timeout=150)
        time.sleep(2)
        grown = (self.web_process_memory() - before) / 2**20
        self.assertLess(grown, runs * buffer_mib / 2,
                        f"the web process grew by {grown:.0f} MiB over {runs} runs")
