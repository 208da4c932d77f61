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

// The attachment step of a run with attachments: the shared folder is made
// anew, then the first VORT.limits.maxAttachments are taken in order, each
// checked for Base64, then for the running total, then saved. `fails` is
// the machine's fault the page asked for (runFails), met where the
// application would meet it.
const checkAttachments = (files, fails) => {
  if (!files || !files.length) return null;
  if (fails === 'attachments-folder') return VORT.texts.attachmentsFolderFailed;
  let total = 0;
  for (const file of files.slice(0, VORT.limits.maxAttachments)) {
    const size = base64Size(file.data);
    if (size < 0) return VORT.texts.attachmentUnreadable;
    total += size;
    if (total > VORT.limits.maxAttachmentBytes) return VORT.texts.attachmentsTooLarge;
    if (fails === 'attachment-file') return VORT.texts.attachmentNotSaved;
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

// Run ids as the window counts them: for the application's life, which
// outlives a reload of the page. The stand-in lives only as long as its
// page, so the count is kept in the tab's sessionStorage, read afresh at
// every run (frames of one origin share it); where there is none (Node, a
// browser that refuses storage) it is kept here, per page.
const RUN_ID_KEY = 'vortStandin.nextRunId';
const runIdCounter = () => {
  let here = 1;
  const storage = () => {
    try { return typeof sessionStorage === 'object' && sessionStorage ? sessionStorage : null; } catch (e) { return null; }
  };
  const stored = () => {
    try {
      const store = storage();
      const value = store && store.getItem(RUN_ID_KEY);
      const n = value === null || value === undefined ? NaN : Number(value);
      return Number.isInteger(n) && n >= 0 && n <= 0xffffffff ? n : null;
    } catch (e) { return null; }
  };
  const keep = (n) => {
    here = n;
    try { const store = storage(); if (store) store.setItem(RUN_ID_KEY, String(n)); } catch (e) { /* kept here */ }
  };
  return {
    // The run id counter is unsigned 32-bit, as the application's.
    take: () => { const id = option(stored(), here); keep((id + 1) >>> 0); return id; },
    restart: () => keep(1),
  };
};

const option = (value, otherwise) => (value === undefined || value === null ? otherwise : value);

// The simulated application for the life of the page. `reset` gives the
// page a new one behind the same window.vort: the work of the old one ends
// without another message on its channels.
const startNativeSide = (firstOptions) => {
  const T = VORT.texts;
  const commands = new Map(VORT.commands.map((c) => [c.name, c]));
  const runIds = runIdCounter();
  let options = firstOptions;
  const wait = (ms) => (options.instant ? 0 : ms);

  // The timers of the work in progress, so that a reset can end it all.
  const timers = new Set();
  const later = (fn, ms) => {
    const timer = setTimeout(() => { timers.delete(timer); fn(); }, ms);
    timers.add(timer);
    return timer;
  };
  const drop = (timer) => { clearTimeout(timer); timers.delete(timer); };

  /** @typedef {{ channel: any, finish: (code: number | null) => void, timer: any }} Run */
  /** @returns {{ status: string, runs: Map<number, Run>, signIn: any, installs: Set<{ id: any, channel: any }>,
   *              asking: Set<{ id: any }>, probes: number, waitingProbes: (() => void)[] }} */
  const newState = () => ({
    status: options.scenario,
    runs: new Map(),
    signIn: null,
    installs: new Set(),
    asking: new Set(),  // claude_status calls not yet answered
    probes: 0,
    waitingProbes: [],
  });
  let state = newState();

  // Every call since the start or the last reset, in the order taken, and
  // its outcome as the page has been told it.
  /** @type {{ command: string, args: unknown, outcome: string, value?: unknown, error?: string }[]} */
  let log = [];
  /** @type {Map<string, any>} */
  let unanswered = new Map();
  const note = (id, command, text) => {
    let args;
    try { const whole = JSON.parse(text); args = Array.isArray(whole) ? whole[2] : undefined; } catch (e) { args = undefined; }
    const entry = { command, args, outcome: 'pending' };
    log.push(entry);
    unanswered.set(writeJson(id), entry);
  };
  // What the log learns when the answer reaches the page.
  const told = (id, ok, valueText) => {
    const key = writeJson(id);
    const entry = unanswered.get(key);
    if (!entry) return undefined;
    unanswered.delete(key);
    return () => {
      entry.outcome = ok ? 'resolved' : 'rejected';
      if (ok) entry.value = JSON.parse(valueText);
      else entry.error = JSON.parse(valueText);
    };
  };

  // The outbox: whatever is sent in one turn goes out in one batch, in order.
  /** @type {{ text: string, delivered: (() => void) | undefined, message?: boolean }[]} */
  const outbox = [];
  const drain = () => {
    const batch = outbox.splice(0);
    for (const entry of batch) if (entry.delivered) entry.delivered();
    document.dispatchEvent(new CustomEvent('vort:deliver', { detail: '[' + batch.map((e) => e.text).join(',') + ']' }));
  };
  const post = (entryText, delivered) => {
    if (!outbox.length) setTimeout(drain, 0);
    outbox.push({ text: entryText, delivered });
  };
  const answerText = (id, ok, valueText) => '{"id":' + writeJson(id) + ',"ok":' + ok + ',"value":' + valueText + '}';
  const resolve = (id, valueText) => post(answerText(id, true, valueText), told(id, true, valueText));
  const reject = (id, text) => {
    const valueText = JSON.stringify(text);
    post(answerText(id, false, valueText), told(id, false, valueText));
  };

  class Channel {
    constructor(number) {
      this.number = number;
      this.open = true;
      post('{"open":' + number + '}', undefined);
    }
    send(message) {
      if (!this.open) return;
      post('[' + this.number + ',' + JSON.stringify(message) + ']', undefined);
      outbox[outbox.length - 1].message = true;
    }
    end() {
      if (!this.open) return;
      this.open = false;
      post('{"end":' + this.number + '}', undefined);
    }
  }

  // -- the commands ----------------------------------------------------------

  // The scenario's record, with the members the page gave (`status`).
  const statusText = () => {
    const record = VORT.status[state.status];
    return options.status ? JSON.stringify(Object.assign(JSON.parse(record), options.status)) : record;
  };

  const status = (id) => {
    const call = { id };
    state.asking.add(call);
    const finish = () => {
      state.asking.delete(call);
      resolve(id, statusText());
      state.probes--;
      const next = state.waitingProbes.shift();
      if (next) next();
    };
    const start = () => { state.probes++; later(finish, wait(options.statusDelayMs)); };
    if (state.probes < VORT.limits.maxProbes) start();
    else state.waitingProbes.push(start);
  };

  // Lines of a line channel, paced; `then` after the last.
  const sendLines = (channel, lines, pace, then) => {
    let i = 0;
    const next = () => {
      while (i < lines.length) {
        channel.send(lines[i++]);
        if (!options.instant && pace > 0) { later(next, pace); return; }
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
    const job = { id, channel };
    state.installs.add(job);
    sendLines(channel, plan.lines, plan.lineDelayMs, () => {
      state.installs.delete(job);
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
    drop(signIn.timer);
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
    const queue = options.recordings.get('sign-in').steps.filter((s) => !('exit' in s));
    const signIn = { channel, held: null, timer: /** @type {any} */ (0) };
    state.signIn = signIn;
    resolve(id, 'null');
    const next = () => {
      const step = queue.shift();
      if (step) {
        const line = 'out' in step ? step.out : step.err;
        if (step.open_line) signIn.held = line;
        else channel.send(line);
      }
      if (queue.length) signIn.timer = later(next, wait(queue[0].ms));
      else if (options.signInCompletesAfterMs !== null) {
        signIn.timer = later(() => stopSignIn(true), wait(options.signInCompletesAfterMs));
      }
    };
    signIn.timer = later(next, wait(queue.length ? queue[0].ms : 0));
  };

  // The customer signs in in the terminal the application opened.
  const signInCompletes = () => {
    if (options.signInCompletesAfterMs === null) return;
    later(() => {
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
    // The preparation's steps in the application's order: the request, the
    // tool, the data folder, the run folder, the attachments.
    const fails = options.runFails;
    const refusal = checkRunRequest(r) ||
                    (state.status === 'not-installed' || fails === 'not-installed' ? T.toolMissing : null) ||
                    (fails === 'app-folder' ? T.noDataFolder : null) ||
                    (fails === 'run-folder' ? T.runFolderFailed : null) ||
                    checkAttachments(r.files, fails);
    if (refusal) { channel.end(); return reject(id, refusal); }
    // Then the start, which has taken the run's id: a Studio run's task
    // file, and the tool itself.
    const runId = runIds.take();
    const notStarted = (text) => { channel.end(); reject(id, text); };
    if (fails === 'studio-file' && r.system !== null) return notStarted(T.taskFileFailed);
    if (fails === 'start') return notStarted(T.spawnFailed);
    let recording;
    try {
      recording = pickRecording(r);
    } catch (error) {
      // The page's own set-up is at fault; the call still settles, as one
      // whose tool could not be started.
      setTimeout(() => { throw error; });
      return notStarted(T.spawnFailed);
    }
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
    const found = options.recordings.get(chosen);
    if (!found) throw new TypeError('vortStandin: no recording named ' + chosen);
    return found;
  };

  // A run replays its recording: standard output through the stream
  // translator, standard error into the tail, the exit last. An exit of
  // null is where the tool was stopped: the run waits there for a cancel.
  const replay = (runId, channel, recording) => {
    const translator = new StreamTranslator((message) => channel.send(message), 0);
    const tail = [];
    /** @type {Run} */
    const entry = { channel, timer: 0, finish: () => {} };
    state.runs.set(runId, entry);
    const finish = (code) => {
      drop(entry.timer);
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
        if (!options.instant && i < steps.length && steps[i].ms > 0) { entry.timer = later(next, steps[i].ms); return; }
      }
    };
    // The tool starts on a thread of its own, after the answer.
    entry.timer = later(next, wait(steps[0].ms));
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
    const valueText = JSON.stringify(text);
    const reply = answerText(id, false, valueText);
    const delivered = told(id, false, valueText);
    setTimeout(() => {
      if (delivered) delivered();
      document.dispatchEvent(new CustomEvent('vort:answer', { detail: reply }));
    }, 0);
  };

  const take = (text) => {
    const call = readPageCall(text);
    if (call.notACall) return refuseNow(call.id, T.invalidCall);
    note(call.id, call.command, text);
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

  // A new application behind the page: what the old one was doing ends, its
  // channels get nothing more; an installation under way is answered as an
  // interrupted one, status calls under way as the new one answers them.
  const reset = (newOptions) => {
    const asking = [...state.asking];
    const installs = [...state.installs];
    if (state.signIn) state.signIn.channel.end();
    for (const running of state.runs.values()) running.channel.end();
    for (const timer of timers) clearTimeout(timer);
    timers.clear();
    // Nor what was sent in this turn and is still on its way.
    const kept = outbox.filter((entry) => !entry.message);
    outbox.splice(0, outbox.length, ...kept);
    options = newOptions;
    state = newState();
    log = [];
    unanswered = new Map();
    runIds.restart();
    for (const job of installs) {
      job.channel.end();
      reject(job.id, T.installInterrupted);
    }
    for (const call of asking) status(call.id);
  };

  return {
    state: () => state.status,
    // The customer finished signing in: in the window (its sign-in ends
    // with the done marker) or in the terminal.
    finishSignIn: () => {
      if (state.signIn) stopSignIn(true);
      else if (state.status === 'signed-out') state.status = 'signed-in';
    },
    reset,
    calls: () => JSON.parse(JSON.stringify(log)),
  };
};
