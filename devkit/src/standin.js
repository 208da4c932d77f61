// vortStandin: what makes the page API of the Kelvara VORT window exist in
// any browser, for the dashboard's developers and their tests. It installs
// the window's own page API (src/page/js/page_api.js, compiled into this
// file unchanged) and puts the simulated native side (native_side.js) where
// the window's relay would be.
//
// Never active by accident: it installs itself only when the page asks, with
// data-vort-standin="SCENARIO" on its own script tag or a call of
// vortStandin.install({ scenario }), and does nothing at all where
// window.vort already exists, as it does in the window itself (the window's
// page API is there before any script of the page runs). A dashboard that
// ships this file by mistake still talks to the application in the window.

/* exported vortStandin */

const SCENARIOS = Object.keys(VORT.status);

// What the stand-in prints for an installation: the tool makers' install
// script is not run here, so its lines are the stand-in's own.
const INSTALL_LINES = [
  'vort-standin: here the Claude Code install script would print its progress,',
  'vort-standin: one message per output line, as the window sends them.',
  'vort-standin: nothing was installed.',
];

const recordings = new Map();
for (const [name, text] of Object.entries(RECORDINGS)) recordings.set(name, readRecording(name, text));

let nativeSide = null;

const option = (value, otherwise) => (value === undefined || value === null ? otherwise : value);

const install = (options) => {
  if (window.vort) return false;
  const o = options || {};
  if (!SCENARIOS.includes(o.scenario)) {
    throw new TypeError('vortStandin.install: scenario must be one of ' + SCENARIOS.join(', ') + '; got ' + o.scenario);
  }
  const plan = o.install || {};
  if (![undefined, null, 'start', 'interrupted', 'failed'].includes(plan.fails)) {
    throw new TypeError('vortStandin.install: install.fails must be "start", "interrupted", "failed" or null');
  }
  if (typeof o.run === 'string' && !recordings.has(o.run)) {
    throw new TypeError('vortStandin.install: no recording named ' + o.run + '; there are ' + [...recordings.keys()].join(', '));
  }
  nativeSide = startNativeSide({
    scenario: o.scenario,
    instant: Boolean(o.instant),
    run: o.run,
    statusDelayMs: option(o.statusDelayMs, 300),
    install: {
      fails: option(plan.fails, null),
      lines: option(plan.lines, INSTALL_LINES),
      lineDelayMs: option(plan.lineDelayMs, 400),
    },
    signInCompletesAfterMs: option(o.signInCompletesAfterMs, null),
    signInFails: Boolean(o.signInFails),
    terminalFails: Boolean(o.terminalFails),
    recordings,
  });
  installPageApi();
  return true;
};

const addRecording = (name, recording) => {
  if (typeof name !== 'string' || !name) throw new TypeError('vortStandin.addRecording: a recording needs a name');
  recordings.set(name, readRecording(name, recording));
};

const vortStandin = Object.freeze({
  version: VORT.appVersion,
  toolVersion: VORT.toolVersion,
  scenarios: Object.freeze(SCENARIOS.slice()),
  recordings: () => [...recordings.keys()],
  install,
  addRecording,
  // The customer has finished signing in (in the browser the in-window
  // sign-in opened, or in the terminal): an in-window sign-in's channel gets
  // the done marker, and claude_status says signed in.
  finishSignIn: () => { if (nativeSide) nativeSide.finishSignIn(); },
  // The scenario the stand-in is in now (an installation or a sign-in moves
  // it on), or null before install().
  scenario: () => (nativeSide ? nativeSide.state() : null),
});

Object.defineProperty(globalThis, 'vortStandin', { value: vortStandin, enumerable: true });
if (typeof module === 'object' && module && module.exports) module.exports = vortStandin;

// <script src="vort-standin.js" data-vort-standin="signed-in"> (optionally
// data-vort-standin-instant, data-vort-standin-run="mcp-tool-call").
{
  const script = typeof document !== 'undefined' ? document.currentScript : null;
  const data = script && /** @type {HTMLElement} */ (script).dataset;
  if (data && data.vortStandin) {
    install({ scenario: data.vortStandin, instant: 'vortStandinInstant' in data, run: data.vortStandinRun });
  }
}
