// A dashboard's test set-up with the devkit installed from its tarball,
// checked by `tsc --strict` against the package's own types: the stand-in
// is installed before the dashboard's code, which then uses window.vort as
// it does in the window. The lines after `// @ts-expect-error` are mistakes
// that must stay compile errors.
import vortStandin = require('@kelvara/vort-devkit');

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
});
globalThis.vortStandin.finishSignIn();
const now: VortStandinScenario | null = vortStandin.scenario();

// @ts-expect-error: not a scenario
vortStandin.install({ scenario: 'signed_in' });
// @ts-expect-error: an installation fails only in the three ways the application's does
vortStandin.install({ scenario: 'signed-in', install: { fails: 'network' } });
// @ts-expect-error: a recording step has one line or the exit
vortStandin.addRecording('x', [{ vort_recording: 1 }, { ms: 0, exit: 'done' }]);

async function useTheApi(): Promise<void> {
  if (!window.vort) return;
  const status = await window.vort.invoke('claude_status');
  const onEvent = new window.vort.Channel<VortRunMessage>();
  onEvent.onmessage = (message) => console.log(message, installed, now, status.installed);
  await window.vort.invoke('claude_run', { prompt: 'Ahoj', token: 'x'.repeat(20), onEvent });
}
void useTheApi();
