#!/usr/bin/env node
// vort-devkit-claude: a stand-in for the Claude Code CLI (`claude`) that
// replays the devkit's recordings, for tests of the dashboard in the real
// Kelvara VORT window (a developer build) without the real tool, an account
// or a network. It answers the calls the window makes:
//
//   claude --version                the version that made the recordings
//   claude auth status --json       signed in with a Claude account (pro),
//                                   as the stand-in's scenario "signed-in"
//   claude auth login …             the recording "sign-in", then it waits, as
//                                   the real tool waits for the customer
//   claude -p …                     a run: reads its task from standard input,
//                                   then replays a recording line by line with
//                                   its pauses, and exits with its exit code
//                                   (one that ends in "exit": null waits until
//                                   the window stops it, as claude_cancel does)
//
// Which recording a run replays, it reads from its environment (the window
// passes its own environment on to the tool):
//
//   VORT_DEVKIT_RECORDING=NAME      one of the kit's recordings (recordings/NAME.jsonl)
//   VORT_DEVKIT_RECORDING=PATH      a recording file of your own (a path with a "/"),
//                                   for example one the window wrote with --record-runs
//   unset                           text-answer, or studio-answer for a Studio run
//
// Put it where the window looks for the tool, in a home folder of the test's
// own: ln -s "$PWD/node_modules/.bin/vort-devkit-claude" "$HOME/.local/bin/claude".
'use strict';

const fs = require('fs');
const path = require('path');

const RECORDINGS = path.join(__dirname, 'recordings');

const fail = (text) => {
  process.stderr.write('vort-devkit-claude: ' + text + '\n');
  process.exit(2);
};

const readRecording = (file) => {
  let text;
  try {
    text = fs.readFileSync(file, 'utf8');
  } catch (error) {
    return fail('cannot read the recording ' + file + ': ' + error.message);
  }
  const entries = text.split('\n').filter((line) => line.trim() !== '').map((line, index) => {
    try {
      return JSON.parse(line);
    } catch (error) {
      return fail(file + ', line ' + (index + 1) + ': ' + error.message);
    }
  });
  if (!entries.length || !entries[0] || entries[0].vort_recording !== 1) {
    fail(file + ' does not begin with {"vort_recording":1,…}');
  }
  const steps = entries.slice(1);
  if (!steps.length || !('exit' in steps[steps.length - 1])) fail(file + ' must end with an "exit" entry');
  return { header: entries[0], steps };
};

const recordingFile = (name) => (name.includes('/') ? name : path.join(RECORDINGS, name + '.jsonl'));

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const write = (stream, text) => new Promise((resolve) => stream.write(text, resolve));

// Each line with the pause recorded before it, standard output and standard
// error as the tool wrote them; then its exit.
const replay = async ({ steps }) => {
  for (const step of steps) {
    if (step.ms > 0) await sleep(step.ms);
    if ('exit' in step) {
      if (step.exit === null) {
        // Stopped here when it was recorded: wait to be stopped again.
        setInterval(() => {}, 1 << 30);
        return;
      }
      process.exitCode = step.exit;
      return;
    }
    const stream = 'out' in step ? process.stdout : process.stderr;
    const line = 'out' in step ? step.out : step.err;
    await write(stream, step.open_line ? line : line + '\n');
  }
};

const readTask = () => new Promise((resolve) => {
  process.stdin.on('data', () => {});
  process.stdin.on('end', resolve);
  process.stdin.on('error', resolve);
});

const main = async (args) => {
  if (args.length === 1 && args[0] === '--version') {
    const version = readRecording(recordingFile('text-answer')).header.tool;
    process.stdout.write(version + ' (Claude Code)\n');
  } else if (args[0] === 'auth' && args[1] === 'status') {
    process.stdout.write(JSON.stringify({ loggedIn: true, authMethod: 'claude.ai', subscriptionType: 'pro' }) + '\n');
  } else if (args[0] === 'auth' && args[1] === 'login') {
    await replay(readRecording(recordingFile('sign-in')));
  } else if (args.includes('-p')) {
    await readTask();
    const chosen = process.env.VORT_DEVKIT_RECORDING;
    const name = chosen || (args.includes('--system-prompt-file') ? 'studio-answer' : 'text-answer');
    await replay(readRecording(recordingFile(name)));
  } else {
    fail('not a call the Kelvara VORT window makes: claude ' + args.join(' '));
  }
};

main(process.argv.slice(2));
