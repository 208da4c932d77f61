// The stand-in's own controls, for a dashboard's tests, under Node on the
// built vort-standin.js: install twice and outside a window, reset, the
// call log, the status and runFails options, and run ids over a reload.
// What the stand-in answers for a call is held against the application by
// conformance_test.py; here, what the test controls do to it.
//   node standin_test.js     (VORT_DEVKIT_STANDIN: the built stand-in)
'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const { pathToFileURL } = require('node:url');
const { page, Storage } = require('./page');

const standin = fs.readFileSync(process.env.VORT_DEVKIT_STANDIN || '', 'utf8');
const DECLARATIONS = path.join(__dirname, '..', '..', 'devkit', 'vort-standin.d.ts');
const TOKEN = 'vort_tok-2f9c.ABCDEFGHIJ_0123456789';
const FILE = { name: 'a.txt', data: 'QUJD' };

// Values of the page's realm, compared as JSON.
const plain = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const caught = (promise) => promise.then((value) => ({ ok: true, value: plain(value) }),
                                         (value) => ({ ok: false, value: plain(value) }));

const open = (options, pageOptions) => {
  const p = page(standin, pageOptions);
  if (options) assert.equal(p.vortStandin.install(options), true);
  return p;
};
// A channel that keeps its messages.
const channel = (p) => {
  const c = new p.vort.Channel();
  c.messages = [];
  c.onmessage = (message) => c.messages.push(message);
  return c;
};
const run = async (p, args = {}) => {
  const onEvent = channel(p);
  const answer = await caught(p.vort.invoke('claude_run', { prompt: 'Ahoj', token: TOKEN, onEvent, ...args }));
  return { answer, onEvent };
};
const status = async (p) => (await caught(p.vort.invoke('claude_status'))).value;
const exited = (c) => c.messages.some((m) => m.includes('"vort_exit"'));
const until = async (done) => {
  for (let i = 0; i < 400 && !done(); i++) await pause(5);
};

test('a second install changes nothing and says once to use reset', async () => {
  const warnings = [];
  const pageConsole = { ...console, warn: (...words) => warnings.push(words.join(' ')) };
  const p = open({ scenario: 'signed-out', instant: true }, { console: pageConsole });
  const api = p.vort;
  assert.equal(p.vortStandin.install({ scenario: 'signed-in', instant: true }), false);
  assert.equal(p.vortStandin.install({ scenario: 'signed-in', instant: true }), false);
  assert.equal(warnings.length, 1);
  assert.match(warnings[0], /installed already.*vortStandin\.reset\(options\)/);
  assert.equal(p.vort, api);
  assert.equal(p.vortStandin.scenario(), 'signed-out');
  assert.equal((await status(p)).loggedIn, false);
  // Loaded a second time (a script tag and a bundle's import): the first
  // stays in charge, and module.exports is it.
  const first = p.vortStandin;
  p.module = { exports: {} };
  require('node:vm').runInContext(standin, p);
  assert.equal(p.vortStandin, first);
  assert.equal(p.module.exports, first);
});

test('outside a window, install and reset say what they need', () => {
  const p = page(standin, { window: false });
  for (const call of [() => p.vortStandin.install({ scenario: 'signed-in' }), () => p.vortStandin.reset()]) {
    assert.throws(call, (error) => /needs a window: run it in a browser or jsdom/.test(error.message));
  }
  assert.throws(() => open().vortStandin.reset(), /not installed on this page; call install first/);
});

test('reset ends the work in progress and starts over on the same window.vort', async () => {
  const p = open({ scenario: 'signed-in', instant: false, statusDelayMs: 1000, install: { lineDelayMs: 1000 },
                   run: 'cancelled' });
  const api = p.vort;
  const first = await run(p);
  assert.deepEqual(first.answer, { ok: true, value: 1 });
  const signIn = channel(p);
  assert.deepEqual(await caught(api.invoke('claude_login', { onLine: signIn })), { ok: true, value: null });
  const installLines = channel(p);
  const installing = caught(api.invoke('claude_install', { onLine: installLines }));
  const asking = caught(api.invoke('claude_status'));
  await pause(10);
  const seen = [first.onEvent.messages.length, signIn.messages.length, installLines.messages.length];
  assert.equal(seen[2], 1, 'the installation is under way');

  p.vortStandin.reset({ scenario: 'signed-out', instant: true });
  assert.equal(p.vort, api);
  assert.equal(p.vortStandin.scenario(), 'signed-out');
  assert.deepEqual(plain(p.vortStandin.calls()), []);
  // The installation is answered as an interrupted one; the status call
  // under way by the new scenario.
  assert.deepEqual(await installing, { ok: false, value: 'Instalace Claude se přerušila.' });
  const record = await asking;
  assert.equal(record.ok && record.value.loggedIn, false);
  // The old run is gone: cancelling its id finds nothing, and nothing more
  // arrives on the old channels.
  assert.deepEqual(await caught(api.invoke('claude_cancel', { runId: 1 })), { ok: true, value: null });
  await caught(api.invoke('claude_login_cancel'));
  await pause(150);
  assert.deepEqual([first.onEvent.messages.length, signIn.messages.length, installLines.messages.length], seen);
  assert.ok(!exited(first.onEvent));
  // Runs count from 1 again, with the new scenario's recording.
  const next = await run(p);
  assert.deepEqual(next.answer, { ok: true, value: 1 });
  await until(() => exited(next.onEvent));
  assert.ok(next.onEvent.messages.some((m) => m.includes('"vort_exit"') && m.includes('"code":1')),
            'signed out: the not-signed-in recording');
  // Without options, the last ones again; bad options throw and change nothing.
  p.vortStandin.reset();
  assert.equal(p.vortStandin.scenario(), 'signed-out');
  assert.throws(() => p.vortStandin.reset({ scenario: 'signed-in', runFails: 'disk-full' }), /runFails must be one of/);
  assert.equal(p.vortStandin.scenario(), 'signed-out');
});

test('calls() lists every call in call order with its outcome', async () => {
  const p = open({ scenario: 'signed-in', instant: true, statusDelayMs: 30 });
  const asking = p.vort.invoke('claude_status');
  assert.deepEqual(plain(p.vortStandin.calls()), [{ command: 'claude_status', args: {}, outcome: 'pending' }]);
  await asking;
  const refused = await run(p, { prompt: ' ' });
  await caught(p.vort.invoke('claude_nothing', { x: 1 }));
  const started = await run(p, { model: 'opus' });
  await pause(20);
  const calls = plain(p.vortStandin.calls());
  assert.deepEqual(calls.map((c) => [c.command, c.outcome]), [
    ['claude_status', 'resolved'], ['claude_run', 'rejected'], ['claude_nothing', 'rejected'], ['claude_run', 'resolved']]);
  assert.deepEqual(calls[0].value, await status(p));
  assert.equal(calls[1].error, 'Zadání je prázdné nebo moc dlouhé.');
  assert.equal(calls[2].error, 'Command claude_nothing not allowed by ACL');
  assert.deepEqual(calls[3].args, { prompt: 'Ahoj', token: TOKEN, onEvent: { __channel: 2 }, model: 'opus' });
  assert.equal(calls[3].value, started.answer.value);
  assert.ok(!('value' in calls[1]) && !('error' in calls[3]));
  // The page's own copy: changing it changes nothing.
  p.vortStandin.calls()[0].outcome = 'changed';
  assert.equal(p.vortStandin.calls()[0].outcome, 'resolved');
  assert.ok(refused.answer.ok === false);
});

test('status: members that replace the scenario\'s, the others as the application writes them', async () => {
  const base = await status(open({ scenario: 'signed-in', instant: true }));
  const cases = [
    ['signed-in', { subscription: 'max' }],
    ['signed-in', { version: '' }],
    ['signed-in', { loggedIn: false, authMethod: 'claude.ai', subscription: null }],
    ['not-installed', { appVersion: '9.9.9' }],
  ];
  for (const [scenario, members] of cases) {
    const p = open({ scenario, instant: true, status: members });
    const record = await status(p);
    const expected = { ...(await status(open({ scenario, instant: true }))), ...members };
    assert.deepEqual(record, expected, JSON.stringify(members));
    // The members keep the application's order.
    assert.deepEqual(Object.keys(record), Object.keys(base));
  }
  // The scenario moves on; the given members stay.
  const p = open({ scenario: 'signed-out', instant: true, status: { subscription: 'max' } });
  p.vortStandin.finishSignIn();
  assert.deepEqual([(await status(p)).loggedIn, (await status(p)).subscription], [true, 'max']);
  assert.throws(() => open({ scenario: 'signed-in', status: { plan: 'max' } }),
                /the status has no member plan; its members are .*subscription/);
});

test('runFails: each fault where the application meets it, with its text', async () => {
  const named = new Map([...fs.readFileSync(DECLARATIONS, 'utf8').matchAll(/^ +\* - "([a-z-]+)": "([^"]+)"/gm)]
    .map((m) => [m[1], m[2]]));
  const kinds = { standard: {}, attachments: { files: [FILE] }, studio: { system: '# Studio', token: '' } };
  // Which kinds of run each fault stops (the others run).
  const stops = {
    'not-installed': ['standard', 'attachments', 'studio'], 'app-folder': ['standard', 'attachments', 'studio'],
    'run-folder': ['standard', 'attachments', 'studio'], 'attachments-folder': ['attachments'],
    'attachment-file': ['attachments'], 'studio-file': ['studio'], start: ['standard', 'attachments', 'studio'],
  };
  assert.deepEqual([...named.keys()].sort(), Object.keys(stops).sort(), 'vort-standin.d.ts names every fault');
  const readme = fs.readFileSync(path.join(path.dirname(DECLARATIONS), 'README.md'), 'utf8');
  const listed = new Map([...readme.matchAll(/^\| `"([a-z-]+)"` \| "([^"]+)" \|/gm)].map((m) => [m[1], m[2]]));
  assert.deepEqual(listed, named, 'devkit/README.md gives the same texts');
  for (const [fault, stopped] of Object.entries(stops)) {
    for (const [kind, args] of Object.entries(kinds)) {
      const p = open({ scenario: 'signed-in', instant: true, runFails: fault });
      const { answer, onEvent } = await run(p, args);
      await pause(5);
      if (stopped.includes(kind)) {
        assert.deepEqual(answer, { ok: false, value: named.get(fault) }, `${fault}, ${kind}`);
        assert.deepEqual(onEvent.messages, []);
      } else {
        assert.equal(answer.ok, true, `${fault}, ${kind}: ${JSON.stringify(answer)}`);
      }
    }
  }
  // The arguments' checks come first, and an attachment's own before its saving.
  const p = open({ scenario: 'signed-in', instant: true, runFails: 'attachment-file' });
  assert.equal((await run(p, { prompt: '' })).answer.value, 'Zadání je prázdné nebo moc dlouhé.');
  assert.equal((await run(p, { files: [{ name: 'a', data: '!' }] })).answer.value, 'Přílohu se nepodařilo načíst.');
  assert.equal((await run(open({ scenario: 'signed-in', instant: true, runFails: 'app-folder' }), { files: [{ name: 'a', data: '!' }] }))
    .answer.value, named.get('app-folder'));
  // A run that the tool's start fails has used up its id, as in the window.
  const q = open({ scenario: 'signed-in', instant: true, runFails: 'start' });
  await run(q);
  q.vortStandin.reset({ scenario: 'signed-in', instant: true });
  await run(q, {});
  q.vortStandin.reset({ scenario: 'signed-in', instant: true, runFails: 'studio-file' });
  await run(q, kinds.studio);
  assert.deepEqual((await run(q)).answer, { ok: true, value: 2 });
  assert.throws(() => open({ scenario: 'signed-in', runFails: 'disk' }), /runFails must be one of not-installed, /);
});

test('run ids go on over a reload of the tab, as the window counts them', async () => {
  const tab = new Storage();
  const first = open({ scenario: 'signed-in', instant: true }, { storage: tab });
  assert.deepEqual([(await run(first)).answer.value, (await run(first)).answer.value], [1, 2]);
  const reloaded = open({ scenario: 'signed-in', instant: true }, { storage: tab });
  assert.equal((await run(reloaded)).answer.value, 3);
  // Another tab, and a page without storage, begin at 1; so does a reset.
  assert.equal((await run(open({ scenario: 'signed-in', instant: true }, { storage: new Storage() }))).answer.value, 1);
  assert.equal((await run(open({ scenario: 'signed-in', instant: true }))).answer.value, 1);
  reloaded.vortStandin.reset();
  assert.equal((await run(open({ scenario: 'signed-in', instant: true }, { storage: tab }))).answer.value, 1);
  // Storage the browser refuses is no reason to fail.
  const refusing = { getItem() { throw new Error('SecurityError'); }, setItem() { throw new Error('SecurityError'); } };
  const p = open({ scenario: 'signed-in', instant: true }, { storage: refusing });
  assert.deepEqual([(await run(p)).answer.value, (await run(p)).answer.value], [1, 2]);
});

test('parseRunMessage types each message by what it holds, as CommonJS and as an ES module', async () => {
  const folder = path.dirname(path.resolve(process.env.VORT_DEVKIT_STANDIN || ''));
  const { parseRunMessage } = require(path.join(folder, 'run-message.js'));
  const esm = await import(pathToFileURL(path.join(folder, 'run-message.mjs')).href);
  const line = (text, json) => ({ type: 'tool_line', line: text, json });
  const cases = [
    ['{"text":"Ahoj","type":"vort_text"}', { type: 'vort_text', text: 'Ahoj' }],
    ['{"type":"vort_progress","chars":1234}', { type: 'vort_progress', chars: 1234 }],
    ['{"code":null,"stderr":"","type":"vort_exit"}', { type: 'vort_exit', code: null, stderr: '' }],
    ['{"code":1,"stderr":"a\\nb","type":"vort_exit"}', { type: 'vort_exit', code: 1, stderr: 'a\nb' }],
    // Only what the application sends is its event.
    ['{"code":"0","stderr":"","type":"vort_exit"}', line('{"code":"0","stderr":"","type":"vort_exit"}',
                                                        { code: '0', stderr: '', type: 'vort_exit' })],
    ['{"type":"vort_text"}', line('{"type":"vort_text"}', { type: 'vort_text' })],
    ['{"type":"system","session_id":"s"}', line('{"type":"system","session_id":"s"}', { type: 'system', session_id: 's' })],
    ['', line('', undefined)], ['Error: no', line('Error: no', undefined)],
    ['[1,2]', line('[1,2]', [1, 2])], ['"vort_text"', line('"vort_text"', 'vort_text')], ['null', line('null', null)],
  ];
  for (const [message, expected] of cases) {
    assert.deepEqual(parseRunMessage(message), expected, message);
    assert.deepEqual(esm.parseRunMessage(message), expected, message);
  }
  // Every message of every shipped recording: the application's events
  // are events, the tool's lines are lines.
  const p = open({ scenario: 'signed-in', instant: true });
  for (const name of p.vortStandin.recordings().filter((r) => r !== 'sign-in' && r !== 'cancelled')) {
    p.vortStandin.reset({ scenario: 'signed-in', instant: true, run: name });
    const { onEvent } = await run(p);
    await until(() => exited(onEvent));
    assert.ok(exited(onEvent), name);
    for (const message of onEvent.messages) {
      const own = /^\{"(code|text|type)":/.test(message) && message.includes('"type":"vort_');
      assert.equal(parseRunMessage(message).type.startsWith('vort_'), own, `${name}: ${message.slice(0, 100)}`);
    }
  }
});

test('the recordings were made by the pinned tool, whose version the status shows', async () => {
  const root = path.join(__dirname, '..', '..');
  const pinned = fs.readFileSync(path.join(root, 'tests', 'realtool', 'tool-version'), 'utf8').trim();
  const p = open({ scenario: 'signed-in', instant: true });
  assert.equal(p.vortStandin.toolVersion, pinned);
  assert.equal((await status(p)).version, `${pinned} (Claude Code)`);  // what its --version prints
  const folder = path.join(root, 'devkit', 'recordings');
  const made = fs.readdirSync(folder).filter((name) => name.endsWith('.jsonl')).map((name) =>
    [name, JSON.parse(fs.readFileSync(path.join(folder, name), 'utf8').split('\n')[0]).tool]);
  assert.ok(made.length >= 7);
  // devkit/record-runs re-records them with the pinned tool.
  assert.deepEqual(made.filter(([, tool]) => tool !== pinned), []);
});
