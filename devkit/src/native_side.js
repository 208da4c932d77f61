// The simulated native side: what the window's relay and the application do
// with a call, without the window. It takes the page API's "vort:call"
// events, refuses at once through "vort:answer" what the application refuses
// before taking a call (no call, no command), and sends everything else as
// the window does: "vort:deliver" batches with {"open":N} when a channel is
// taken, [N, message] for its messages, the answer, and {"end":N} after the
// channel's last message, in the order the application sends them.
//
// Every limit and text comes from VORT, which the build writes from the
// application's own constants (devkit/constants_main.cpp). Commands that the
// application answers on the caller's thread are answered in the same turn;
// the others after their work, the status probes at most VORT.limits.maxProbes
// at once.

/* exported startNativeSide */

// "Command \u0001 not allowed by ACL" and the like, filled in.
const fill = (template, ...parts) => template.replace(/[\u0001-\u0003]/g, (c) => parts[c.charCodeAt(0) - 1]);

const utf8Bytes = (text) => {
  let n = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c < 0x80) n += 1;
    else if (c < 0x800) n += 2;
    else if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length) { n += 4; i++; }
    else n += 3;
  }
  return n;
};

// Unicode White_Space, as the application trims a prompt.
const SPACE = '\t\n\u000b\f\r \u0085\u00a0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200a' +
              '\u2028\u2029\u202f\u205f\u3000';
const trimmed = (text) => {
  let begin = 0, end = text.length;
  while (begin < end && SPACE.includes(text[begin])) begin++;
  while (end > begin && SPACE.includes(text[end - 1])) end--;
  return text.slice(begin, end);
};

const BASE64 = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
// The decoded length of strict Base64 (canonical padding, no other
// characters, unused bits zero), or -1.
const base64Size = (text) => {
  if (!text.length) return 0;
  if (text.length % 4) return -1;
  const body = text.length - 4;
  if (!/^[A-Za-z0-9+/]*$/.test(text.slice(0, body))) return -1;
  const [a, b, c, d] = [...text.slice(body)].map((ch) => (ch === '=' ? -2 : BASE64.indexOf(ch)));
  if (a < 0 || b < 0) return -1;
  if (c === -2) return d === -2 && (b & 0x0f) === 0 ? body / 4 * 3 + 1 : -1;
  if (c < 0) return -1;
  if (d === -2) return (c & 0x03) === 0 ? body / 4 * 3 + 2 : -1;
  return d < 0 ? -1 : body / 4 * 3 + 3;
};

const kindOf = (value) => {
  if (value === null) return 'null';
  if (Array.isArray(value)) return 'array';
  if (value instanceof JsonFloat) return 'float';
  return typeof value === 'number' ? 'integer' : typeof value;
};
const asU32 = (value) => (kindOf(value) === 'integer' && value >= 0 && value <= 0xffffffff ? value : null);

// Decoding one command's arguments in its order; the first failure is the
// rejection (src/intake/command_args.cpp).
class Decoder {
  constructor(command, args) {
    this.command = command;
    this.args = args;
    this.error = null;
  }
  member(key) {
    const args = this.args;
    return kindOf(args) === 'object' && Object.prototype.hasOwnProperty.call(args, key) ? args[key] : undefined;
  }
  fail(key, expected) { this.error = fill(VORT.texts.invalidValue, this.command, key, expected); return false; }
  missing(key) { this.error = fill(VORT.texts.missingKey, this.command, key); return false; }
  string(key, out) {
    const v = this.member(key);
    if (v === undefined || v === null) return this.missing(key);
    if (typeof v !== 'string') return this.fail(key, VORT.texts.expected.string);
    out[key] = v;
    return true;
  }
  optionalString(key, out) {
    const v = this.member(key);
    if (v !== undefined && v !== null && typeof v !== 'string') return this.fail(key, VORT.texts.expected.optionalString);
    out[key] = v === undefined ? null : v;
    return true;
  }
  optionalBool(key, out) {
    const v = this.member(key);
    if (v !== undefined && v !== null && typeof v !== 'boolean') return this.fail(key, VORT.texts.expected.optionalBool);
    out[key] = v === undefined ? null : v;
    return true;
  }
  optionalFiles(key, out) {
    const v = this.member(key);
    if (v === undefined || v === null) { out[key] = null; return true; }
    if (!Array.isArray(v)) return this.fail(key, VORT.texts.expected.files);
    const files = [];
    for (const item of v) {
      let file = null;
      if (kindOf(item) === 'object') {
        const repeated = item[REPEATED] || [];
        if (!repeated.includes('name') && !repeated.includes('data') &&
            typeof item.name === 'string' && typeof item.data === 'string') {
          file = { name: item.name, data: item.data };
        }
      } else if (Array.isArray(item) && item.length === 2 && typeof item[0] === 'string' && typeof item[1] === 'string') {
        file = { name: item[0], data: item[1] };
      }
      if (!file) return this.fail(key, VORT.texts.expected.files);
      files.push(file);
    }
    out[key] = files;
    return true;
  }
  runId(key, out) {
    const v = this.member(key);
    if (v === undefined || v === null) return this.missing(key);
    const id = asU32(v);
    if (id === null) return this.fail(key, VORT.texts.expected.runId);
    out[key] = id;
    return true;
  }
  channel(key, out) {
    const v = this.member(key);
    if (v === undefined || v === null) return this.missing(key);
    const keys = kindOf(v) === 'object' ? Object.keys(v) : [];
    const number = keys.length === 1 && keys[0] === '__channel' ? asU32(v.__channel) : null;
    if (number === null) return this.fail(key, VORT.texts.expected.channel);
    out[key] = number;
    return true;
  }
}

// claude_run's checks of the request alone, in the application's order
// (src/claude/run_preparation.cpp); the rejection, or null.
const checkRunRequest = (r) => {
  const L = VORT.limits, T = VORT.texts;
  const nameChars = /^[A-Za-z0-9._-]*$/;
  if (utf8Bytes(r.prompt) > L.maxPromptBytes || trimmed(r.prompt) === '') return T.prompt;
  const token = utf8Bytes(r.token);
  if (r.system === null && !(token >= L.minTokenBytes && token <= L.maxTokenBytes && nameChars.test(r.token))) {
    return T.token;
  }
  if (r.resume !== null && !(r.resume.length === L.resumeBytes && /^[0-9a-fA-F-]*$/.test(r.resume))) return T.resume;
  if (r.system !== null && utf8Bytes(r.system) > L.maxSystemBytes) return T.systemTooLong;
  if (r.model !== null && !L.models.includes(r.model)) {
    const bytes = utf8Bytes(r.model);
    if (!(bytes >= L.minModelIdBytes && bytes <= L.maxModelIdBytes && r.model.startsWith(L.modelIdPrefix) &&
          /^[a-z0-9-]*$/.test(r.model))) {
      return T.model;
    }
  }
  if (r.effort !== null && !L.efforts.includes(r.effort)) return T.effort;
  return null;
};

// The attachment step: the first VORT.limits.maxAttachments are checked in
// order, each for Base64, then for the running total.
const checkAttachments = (files) => {
  if (!files) return null;
  let total = 0;
  for (const file of files.slice(0, VORT.limits.maxAttachments)) {
    const size = base64Size(file.data);
    if (size < 0) return VORT.texts.attachmentUnreadable;
    total += size;
    if (total > VORT.limits.maxAttachmentBytes) return VORT.texts.attachmentsTooLarge;
  }
  return null;
};

// The stream translation of a run's output (src/claude/stream_translator.cpp),
// on the recording's own clock: the same lines at the same times give the
// same messages, whether the replay waits or not.
class StreamTranslator {
  constructor(send, start) {
    this.send = send;
    this.batch = '';
    this.inputBytes = 0;
    this.lastProgress = start - 1000;
    this.lastText = start;
  }
  line(line, now) {
    if (line.includes('"input_json_delta"')) {
      this.inputBytes += utf8Bytes(line);
      if (now - this.lastProgress >= VORT.limits.progressIntervalMs) {
        this.lastProgress = now;
        this.send('{"type":"vort_progress","chars":' + this.inputBytes + '}');
      }
      return;
    }
    if (line.includes('"text_delta"')) {
      const text = deltaText(line);
      if (text !== null) {
        this.batch += text;
        if (now - this.lastText >= VORT.limits.textIntervalMs) {
          this.flush();
          this.lastText = now;
        }
        return;
      }
    }
    this.flush();
    this.send(line);
  }
  flush() {
    if (!this.batch) return;
    this.send('{"text":' + JSON.stringify(this.batch) + ',"type":"vort_text"}');
    this.batch = '';
  }
}
// The string at /event/delta/text of a line the application's reader
// accepts, or null.
const deltaText = (line) => {
  /** @type {any} */
  let node;
  try { node = readStrict(line); } catch (e) { return null; }
  for (const key of ['event', 'delta', 'text']) {
    if (kindOf(node) !== 'object' || !Object.prototype.hasOwnProperty.call(node, key)) return null;
    node = node[key];
  }
  return typeof node === 'string' ? node : null;
};

const exitMessage = (code, stderr) =>
  '{"code":' + (code === null ? 'null' : String(code)) + ',"stderr":' + JSON.stringify(stderr) + ',"type":"vort_exit"}';

// A recording's entries: text (JSON lines, the first a header) or an array
// of the objects. Each entry after the header is {"ms": N} and one of
// "out" (a line of standard output; "open_line": true for a last line
// without a line end), "err" (a line of standard error) or "exit" (the exit
// code, or null: the tool was stopped there).
const readRecording = (name, source) => {
  const entries = typeof source === 'string'
    ? source.split('\n').filter((line) => line.trim() !== '').map((line) => JSON.parse(line))
    : source;
  if (!Array.isArray(entries) || !entries.length || !entries[0] || entries[0].vort_recording !== 1) {
    throw new TypeError('vortStandin: recording ' + name + ' does not begin with {"vort_recording":1,…}');
  }
  const steps = entries.slice(1);
  for (const step of steps) {
    const kinds = ['out', 'err', 'exit'].filter((k) => k in step);
    if (typeof step.ms !== 'number' || kinds.length !== 1 ||
        (kinds[0] === 'exit' ? step.exit !== null && !Number.isInteger(step.exit) : typeof step[kinds[0]] !== 'string')) {
      throw new TypeError('vortStandin: recording ' + name + ' has an entry it cannot replay: ' + JSON.stringify(step));
    }
  }
  if (!steps.length || !('exit' in steps[steps.length - 1])) {
    throw new TypeError('vortStandin: recording ' + name + ' must end with an "exit" entry');
  }
  return { header: entries[0], steps };
};

const startNativeSide = (options) => {
  const T = VORT.texts;
  const instant = Boolean(options.instant);
  const wait = (ms) => (instant ? 0 : ms);
  const commands = new Map(VORT.commands.map((c) => [c.name, c]));
  const recordings = options.recordings;
  /** @type {{ status: string, nextRun: number, runs: Map<number, { timer: any, finish: (code: number | null) => void }>,
   *            signIn: any, probes: number, waitingProbes: (() => void)[] }} */
  const state = {
    status: options.scenario,
    nextRun: 1,
    runs: new Map(),
    signIn: null,
    probes: 0,
    waitingProbes: [],
  };

  // The outbox: whatever is sent in one turn goes out in one batch, in order.
  const outbox = [];
  const drain = () => {
    const batch = '[' + outbox.splice(0).join(',') + ']';
    document.dispatchEvent(new CustomEvent('vort:deliver', { detail: batch }));
  };
  const post = (entryText) => {
    if (!outbox.length) setTimeout(drain, 0);
    outbox.push(entryText);
  };
  const answerText = (id, ok, valueText) => '{"id":' + writeJson(id) + ',"ok":' + ok + ',"value":' + valueText + '}';
  const resolve = (id, valueText) => post(answerText(id, true, valueText));
  const reject = (id, text) => post(answerText(id, false, JSON.stringify(text)));

  class Channel {
    constructor(number) {
      this.number = number;
      this.open = true;
      post('{"open":' + number + '}');
    }
    send(message) { if (this.open) post('[' + this.number + ',' + JSON.stringify(message) + ']'); }
    end() {
      if (!this.open) return;
      this.open = false;
      post('{"end":' + this.number + '}');
    }
  }

  // -- the commands ----------------------------------------------------------

  const status = (id) => {
    const finish = () => {
      resolve(id, VORT.status[state.status]);
      state.probes--;
      const next = state.waitingProbes.shift();
      if (next) next();
    };
    const start = () => { state.probes++; setTimeout(finish, wait(options.statusDelayMs)); };
    if (state.probes < VORT.limits.maxProbes) start();
    else state.waitingProbes.push(start);
  };

  // Lines of a line channel, paced; `then` after the last.
  const sendLines = (channel, lines, pace, then) => {
    let i = 0;
    const next = () => {
      while (i < lines.length) {
        channel.send(lines[i++]);
        if (!instant && pace > 0) { setTimeout(next, pace); return; }
      }
      then();
    };
    next();
  };

  const install = (id, args) => {
    const d = new Decoder('claude_install', args);
    const out = {};
    if (!d.channel('onLine', out)) return reject(id, d.error);
    const channel = new Channel(out.onLine);
    const plan = options.install;
    if (plan.fails === 'start') { channel.end(); return reject(id, T.installStartFailed); }
    sendLines(channel, plan.lines, plan.lineDelayMs, () => {
      channel.end();
      if (plan.fails === 'interrupted') return reject(id, T.installInterrupted);
      if (plan.fails === 'failed') return reject(id, T.installFailed);
      if (state.status === 'not-installed') state.status = 'signed-out';
      resolve(id, 'null');
    });
  };

  // The in-window sign-in: the tool's lines as recorded, then it waits for
  // the customer. A last line without a line end is held until the output
  // ends. A stop sends what the tool had written and the done marker.
  const stopSignIn = (signedIn) => {
    const signIn = state.signIn;
    if (!signIn) return;
    state.signIn = null;
    clearTimeout(signIn.timer);
    if (signIn.held !== null) signIn.channel.send(signIn.held);
    signIn.channel.send(T.loginDone);
    signIn.channel.end();
    if (signedIn) state.status = 'signed-in';
  };

  const login = (id, args) => {
    const d = new Decoder('claude_login', args);
    const out = {};
    if (!d.channel('onLine', out)) return reject(id, d.error);
    const channel = new Channel(out.onLine);
    if (state.status === 'not-installed') { channel.end(); return reject(id, T.signInToolMissing); }
    if (options.signInFails) { channel.end(); return reject(id, T.signInStartFailed); }
    stopSignIn(false);
    const queue = recordings.get('sign-in').steps.filter((s) => !('exit' in s));
    const signIn = { channel, held: null, timer: 0 };
    state.signIn = signIn;
    resolve(id, 'null');
    const next = () => {
      const step = queue.shift();
      if (step) {
        const line = 'out' in step ? step.out : step.err;
        if (step.open_line) signIn.held = line;
        else channel.send(line);
      }
      if (queue.length) signIn.timer = setTimeout(next, wait(queue[0].ms));
      else if (options.signInCompletesAfterMs !== null) {
        signIn.timer = setTimeout(() => stopSignIn(true), wait(options.signInCompletesAfterMs));
      }
    };
    signIn.timer = setTimeout(next, wait(queue.length ? queue[0].ms : 0));
  };

  // The customer signs in in the terminal the application opened.
  const signInCompletes = () => {
    if (options.signInCompletesAfterMs === null) return;
    setTimeout(() => {
      if (state.status === 'signed-out') state.status = 'signed-in';
    }, wait(options.signInCompletesAfterMs));
  };

  const loginTerminal = (id) => {
    if (state.status === 'not-installed') return reject(id, T.signInToolMissing);
    stopSignIn(false);
    if (options.terminalFails) return reject(id, T.terminalFailed);
    signInCompletes();
    resolve(id, 'null');
  };

  const loginCancel = (id) => {
    stopSignIn(false);
    resolve(id, 'null');
  };

  const run = (id, args) => {
    const d = new Decoder('claude_run', args);
    const r = {};
    if (!(d.string('prompt', r) && d.string('token', r) && d.optionalString('resume', r) && d.optionalFiles('files', r) &&
          d.optionalString('system', r) && d.optionalBool('web', r) && d.optionalString('model', r) &&
          d.optionalString('effort', r) && d.channel('onEvent', r))) {
      return reject(id, d.error);
    }
    const channel = new Channel(r.onEvent);
    const refusal = checkRunRequest(r) || (state.status === 'not-installed' ? T.toolMissing : null) ||
                    checkAttachments(r.files);
    if (refusal) { channel.end(); return reject(id, refusal); }
    let recording;
    try {
      recording = pickRecording(r);
    } catch (error) {
      // The page's own set-up is at fault; the call still settles, as one
      // whose tool could not be started.
      setTimeout(() => { throw error; });
      channel.end();
      return reject(id, T.spawnFailed);
    }
    const runId = state.nextRun++;
    resolve(id, String(runId));
    replay(runId, channel, recording);
  };

  const pickRecording = (request) => {
    let chosen = typeof options.run === 'function'
      ? options.run(Object.assign({}, request, { onEvent: undefined }), state.status) : options.run;
    if (chosen === undefined || chosen === null) {
      chosen = state.status === 'signed-out' ? 'not-signed-in' : request.system !== null ? 'studio-answer' : 'text-answer';
    }
    if (typeof chosen !== 'string') return readRecording('(given)', chosen);
    const found = recordings.get(chosen);
    if (!found) throw new TypeError('vortStandin: no recording named ' + chosen);
    return found;
  };

  // A run replays its recording: standard output through the stream
  // translator, standard error into the tail, the exit last. An exit of
  // null is where the tool was stopped: the run waits there for a cancel.
  const replay = (runId, channel, recording) => {
    const translator = new StreamTranslator((message) => channel.send(message), 0);
    const tail = [];
    const entry = { timer: /** @type {any} */ (0), finish: /** @type {(code: number | null) => void} */ (() => {}) };
    state.runs.set(runId, entry);
    const finish = (code) => {
      clearTimeout(entry.timer);
      state.runs.delete(runId);
      translator.flush();
      channel.send(exitMessage(code, tail.join('\n')));
      channel.end();
    };
    entry.finish = finish;
    const steps = recording.steps;
    let i = 0, clock = 0;
    const next = () => {
      while (i < steps.length) {
        const step = steps[i++];
        clock += step.ms;
        if ('out' in step) translator.line(step.out, clock);
        else if ('err' in step) { tail.push(step.err); if (tail.length > VORT.limits.stderrTailLines) tail.shift(); }
        else if (step.exit !== null) return finish(step.exit);
        else return;  // stopped here in the recording: the run waits for claude_cancel
        if (!instant && i < steps.length && steps[i].ms > 0) { entry.timer = setTimeout(next, steps[i].ms); return; }
      }
    };
    // The tool starts on a thread of its own, after the answer.
    entry.timer = setTimeout(next, wait(steps[0].ms));
  };

  const cancel = (id, args) => {
    const d = new Decoder('claude_cancel', args);
    const out = {};
    if (!d.runId('runId', out)) return reject(id, d.error);
    const running = state.runs.get(out.runId);
    if (running) running.finish(null);
    resolve(id, 'null');
  };

  const bodies = {
    claude_status: status, claude_install: install, claude_login: login, claude_login_terminal: loginTerminal,
    claude_login_cancel: loginCancel, claude_run: run, claude_cancel: cancel,
  };

  // -- taking a call -----------------------------------------------------------

  const refuseNow = (id, text) => {
    const reply = answerText(id, false, JSON.stringify(text));
    setTimeout(() => document.dispatchEvent(new CustomEvent('vort:answer', { detail: reply })), 0);
  };

  const take = (text) => {
    const call = readPageCall(text);
    if (call.notACall) return refuseNow(call.id, T.invalidCall);
    const command = commands.get(/** @type {string} */ (call.command));
    if (!command) return refuseNow(call.id, fill(T.accessRefusal, call.command));
    const body = bodies[command.name];
    const work = () => {
      if (call.unreadable) {
        const u = call.unreadable;
        return reject(call.id, u.key !== null ? fill(T.invalidValue, command.name, u.key, u.why)
          : fill(T.invalidArguments, command.name, u.why));
      }
      body(call.id, call.args);
    };
    if (command.answered === 'at-once' || call.unreadable) work();
    else if (command.answered === 'probe') work();
    else setTimeout(work, 0);
  };

  document.addEventListener('vort:call', (event) => {
    if (typeof event.detail === 'string') take(event.detail);
  });

  return {
    state: () => state.status,
    // The customer finished signing in: in the window (its sign-in ends
    // with the done marker) or in the terminal.
    finishSignIn: () => {
      if (state.signIn) stopSignIn(true);
      else if (state.status === 'signed-out') state.status = 'signed-in';
    },
  };
};
