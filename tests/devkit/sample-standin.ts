// A dashboard's test set-up with the devkit installed from its tarball,
// checked by `tsc --strict` against the package's own types: the stand-in
// is installed before the dashboard's code, which then uses window.vort as
// it does in the window. The lines after `// @ts-expect-error` are mistakes
// that must stay compile errors. The first line is CommonJS;
// npm_install_test.sh makes it an ES module's default import for the ES
// module projects.
import vortStandin = require('@kelvara/vort-devkit');
import { parseRunMessage } from '@kelvara/vort-devkit/run-message';

const recorded: VortStandinRecording = [
  { vort_recording: 1, name: 'hello' },
  { ms: 0, out: '{"type":"stream_event","event":{"delta":{"type":"text_delta","text":"Ahoj"}}}' },
  { ms: 10, err: 'warning' },
  { ms: 0, exit: 0 },
];
vortStandin.addRecording('hello', recorded);

const installed: boolean = vortStandin.install({
  scenario: 'signed-out',
  instant: true,
  run: (request, scenario) => (scenario === 'signed-in' && request.system === null ? 'mcp-tool-call' : 'hello'),
  install: { lines: ['one', 'two'], fails: null },
  signInCompletesAfterMs: 100,
  status: { subscription: 'max', version: '' },
});
globalThis.vortStandin.finishSignIn();
const now: VortStandinScenario | null = vortStandin.scenario();
// The next test: a machine whose tool cannot start, signed in with an API key.
vortStandin.reset({ scenario: 'signed-in-api-key', instant: true, runFails: 'start', status: null });
vortStandin.reset();
const failure: VortStandinRunFailure = 'attachments-folder';
for (const call of vortStandin.calls()) {
  const outcome: 'pending' | 'resolved' | 'rejected' = call.outcome;
  console.log(call.command, outcome, call.error ?? call.value, failure);
}

// @ts-expect-error: not a scenario
vortStandin.install({ scenario: 'signed_in' });
// @ts-expect-error: an installation fails only in the three ways the application's does
vortStandin.install({ scenario: 'signed-in', install: { fails: 'network' } });
// @ts-expect-error: a recording step has one line or the exit
vortStandin.addRecording('x', [{ vort_recording: 1 }, { ms: 0, exit: 'done' }]);
// @ts-expect-error: runs fail only where the application's do
vortStandin.reset({ scenario: 'signed-in', runFails: 'disk-full' });
// @ts-expect-error: the status record has no such member
vortStandin.reset({ scenario: 'signed-in', status: { plan: 'max' } });
// @ts-expect-error: loggedIn is a boolean
vortStandin.reset({ scenario: 'signed-in', status: { loggedIn: 'yes' } });

async function useTheApi(): Promise<void> {
  if (!window.vort) return;
  const status = await window.vort.invoke('claude_status');
  const onEvent = new window.vort.Channel<VortRunMessage>();
  onEvent.onmessage = (message) => {
    const event = parseRunMessage(message);
    if (event.type === 'vort_exit') console.log(event.code, installed, now, status.installed);
    // @ts-expect-error: a progress event has no text
    else if (event.type === 'vort_progress') console.log(event.text);
  };
  await window.vort.invoke('claude_run', { prompt: 'Ahoj', token: 'x'.repeat(20), onEvent });
}
void useTheApi();
