// Runs the built stand-in under Node for the conformance test, each call in
// a fresh page of its own (a vm context with a minimal document), the calls
// dispatched as the page API dispatches them, raw:
//   node run_standin.js STANDIN calls SCENARIO [FAULT] < call texts (JSON strings, one a line)
//     {"now": ANSWER} or {"taken": [ENTRY, ...]} per call, as the page got them;
//     FAULT: the option runFails
//   node run_standin.js STANDIN translate RECORDING
//     the run channel's messages, one JSON string a line (a run that waits
//     for a cancel is cancelled once it waits); RECORDING is a shipped
//     one's name or a file of the same format
'use strict';
const fs = require('fs');
const { page: newPage } = require('./page');

const [, , standinPath, mode, argument, fault] = process.argv;
const standin = fs.readFileSync(standinPath, 'utf8');
const page = () => newPage(standin);
const settle = () => new Promise((resolve) => setTimeout(resolve, 5));

const calls = async (scenario, runFails) => {
  const lines = fs.readFileSync(0, 'utf8').split('\n').filter((line) => line);
  for (const line of lines) {
    const text = JSON.parse(line);
    const context = page();
    context.vortStandin.install({ scenario, instant: true, statusDelayMs: 0, runFails });
    const seen = [];
    context.document.addEventListener('vort:answer', (event) => seen.push({ now: JSON.parse(event.detail) }));
    context.document.addEventListener('vort:deliver', (event) => seen.push({ taken: JSON.parse(event.detail) }));
    context.document.dispatchEvent(new context.CustomEvent('vort:call', { detail: text }));
    for (let i = 0; i < 200 && !seen.length; i++) await settle();
    await settle();
    if (seen.length && seen[0].now) {
      console.log(JSON.stringify(seen[0]));
      continue;
    }
    // Up to and including the answer.
    const entries = [];
    for (const batch of seen) {
      for (const entry of batch.taken) {
        entries.push(entry);
        if (entry && !Array.isArray(entry) && 'id' in entry) break;
      }
    }
    const answered = entries.findIndex((entry) => entry && !Array.isArray(entry) && 'id' in entry);
    console.log(JSON.stringify({ taken: entries.slice(0, answered + 1) }));
  }
};

const translate = async (recording) => {
  let name = recording;
  const context = page();
  if (name.endsWith('.jsonl')) {
    context.vortStandin.addRecording('from-file', fs.readFileSync(name, 'utf8'));
    name = 'from-file';
  }
  context.vortStandin.install({ scenario: 'signed-in', instant: true, run: name });
  const channel = new context.vort.Channel();
  const messages = [];
  channel.onmessage = (message) => messages.push(message);
  const id = await context.vort.invoke('claude_run',
    { prompt: 'x', token: 'vort_tok-2f9c.ABCDEFGHIJ_0123456789', onEvent: channel });
  for (let i = 0; i < 50 && !messages.some((m) => m.includes('"vort_exit"')); i++) await settle();
  if (!messages.some((m) => m.includes('"vort_exit"'))) await context.vort.invoke('claude_cancel', { runId: id });
  for (let i = 0; i < 50 && !messages.some((m) => m.includes('"vort_exit"')); i++) await settle();
  for (const message of messages) console.log(JSON.stringify(message));
};

(mode === 'calls' ? calls(argument, fault) : translate(argument)).catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
