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
let warnedInstalled = false;

// The run rejections that come from the machine rather than from the
// arguments (the option runFails), each met at the application's step.
const RUN_FAILURES = ['not-installed', 'app-folder', 'run-folder', 'attachments-folder', 'attachment-file',
                      'studio-file', 'start'];
const STATUS_MEMBERS = Object.keys(JSON.parse(VORT.status['not-installed']));

// install()'s and reset()'s options, checked and with their defaults.
const settled = (caller, options) => {
  const o = options || {};
  const fail = (text) => { throw new TypeError('vortStandin.' + caller + ': ' + text); };
  if (!SCENARIOS.includes(o.scenario)) fail('scenario must be one of ' + SCENARIOS.join(', ') + '; got ' + o.scenario);
  const plan = o.install || {};
  if (![undefined, null, 'start', 'interrupted', 'failed'].includes(plan.fails)) {
    fail('install.fails must be "start", "interrupted", "failed" or null');
  }
  if (typeof o.run === 'string' && !recordings.has(o.run)) {
    fail('no recording named ' + o.run + '; there are ' + [...recordings.keys()].join(', '));
  }
  if (![undefined, null, ...RUN_FAILURES].includes(o.runFails)) {
    fail('runFails must be one of ' + RUN_FAILURES.join(', ') + ' or null; got ' + o.runFails);
  }
  let status = null;
  if (o.status !== undefined && o.status !== null) {
    if (typeof o.status !== 'object') fail('status must be an object of status members');
    status = {};
    for (const [key, value] of Object.entries(o.status)) {
      if (!STATUS_MEMBERS.includes(key)) fail('the status has no member ' + key + '; its members are ' + STATUS_MEMBERS.join(', '));
      if (value !== undefined) status[key] = value;
    }
  }
  return {
    scenario: o.scenario,
    instant: Boolean(o.instant),
    run: o.run,
    statusDelayMs: option(o.statusDelayMs, 300),
    status,
    install: {
      fails: option(plan.fails, null),
      lines: option(plan.lines, INSTALL_LINES),
      lineDelayMs: option(plan.lineDelayMs, 400),
    },
    signInCompletesAfterMs: option(o.signInCompletesAfterMs, null),
    signInFails: Boolean(o.signInFails),
    terminalFails: Boolean(o.terminalFails),
    runFails: option(o.runFails, null),
    recordings,
  };
};

// The page API needs a page: a window with its document and events.
const needWindow = (caller) => {
  if (typeof window === 'undefined' || typeof document === 'undefined' || typeof CustomEvent !== 'function') {
    throw new Error('vortStandin.' + caller + ' needs a window: run it in a browser or jsdom ' +
                    '(in Vitest or Jest, environment "jsdom" or "happy-dom")');
  }
};

let lastOptions = null;

const install = (options) => {
  needWindow('install');
  if (window.vort) {
    // In the window, the window's own page API is there: nothing to say.
    if (nativeSide && !warnedInstalled) {
      warnedInstalled = true;
      console.warn('vortStandin.install: the stand-in is installed already, and this call changed nothing ' +
                   '(it keeps its scenario and its work); vortStandin.reset(options) starts it over with new options');
    }
    return false;
  }
  const checked = settled('install', options);
  lastOptions = options;
  nativeSide = startNativeSide(checked);
  installPageApi();
  return true;
};

// A fresh start for the next test on the same page and the same window.vort.
const reset = (options) => {
  needWindow('reset');
  if (!nativeSide) throw new Error('vortStandin.reset: the stand-in is not installed on this page; call install first');
  const next = options === undefined ? lastOptions : options;
  const checked = settled('reset', next);
  lastOptions = next;
  nativeSide.reset(checked);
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
  reset,
  // Every call since install() or reset(), in call order, as the page was
  // answered so far.
  calls: () => (nativeSide ? nativeSide.calls() : []),
  addRecording,
  // The customer has finished signing in (in the browser the in-window
  // sign-in opened, or in the terminal): an in-window sign-in's channel gets
  // the done marker, and claude_status says signed in.
  finishSignIn: () => { if (nativeSide) nativeSide.finishSignIn(); },
  // The scenario the stand-in is in now (an installation or a sign-in moves
  // it on), or null before install().
  scenario: () => (nativeSide ? nativeSide.state() : null),
});

// Loaded twice (a script tag and a bundle's import), the first stays in charge.
const inCharge = /** @type {typeof vortStandin} */ (/** @type {any} */ (globalThis).vortStandin) || vortStandin;
if (inCharge === vortStandin) Object.defineProperty(globalThis, 'vortStandin', { value: vortStandin, enumerable: true });
if (typeof module === 'object' && module && module.exports) module.exports = inCharge;

// <script src="vort-standin.js" data-vort-standin="signed-in"> (optionally
// data-vort-standin-instant, data-vort-standin-run="mcp-tool-call").
{
  const script = typeof document !== 'undefined' ? document.currentScript : null;
  const data = script && /** @type {HTMLElement} */ (script).dataset;
  if (data && data.vortStandin) {
    inCharge.install({ scenario: data.vortStandin, instant: 'vortStandinInstant' in data, run: data.vortStandinRun });
  }
}
