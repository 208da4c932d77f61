// The native side's reading of a call's JSON text, as the application reads
// it (src/intake/call_json.cpp, intake.cpp): a strict JSON reader that
// refuses nesting deeper than the call depth, unpaired surrogate escapes and
// numbers too large for a double; and, for a text it refuses, the outline of
// its top level with the reason each member cannot be read, so that the id
// and the command name of such a call are still found.
//
// Values: JSON objects become null-prototype objects (a member "__proto__"
// is a member like any other), integers JS numbers, and numbers written with
// a fraction or an exponent JsonFloat, since the application tells the two
// apart (a run id must be an integer). A member name given twice keeps the
// last value, as the application's reader does; the names are listed under
// REPEATED.

/* exported readPageCall */

class JsonFloat {
  constructor(value) { this.value = value; }
}
const REPEATED = Symbol('repeated keys');

// Thrown by the strict reader; `why` is the application's reason, or empty
// for text that is no JSON at all.
class Unreadable extends Error {
  constructor(why) { super(why); this.why = why; }
}

const BOM = '\ufeff';
const isSpace = (c) => c === ' ' || c === '\t' || c === '\n' || c === '\r';
const SPECIAL = /["\\\u0000-\u001f]/g;
const hexAt = (text, at) => (/^[0-9a-fA-F]{4}$/.test(text.slice(at, at + 4)) ? parseInt(text.slice(at, at + 4), 16) : -1);

// Reads one JSON string token at `pos` (a quotation mark). Returns
// { end, value, surrogate } where `surrogate` is the first unpaired
// surrogate escape met ("\ud83d"), or throws on bad syntax.
const readString = (text, pos) => {
  let value = '';
  let surrogate = null;
  let i = pos + 1;
  for (;;) {
    // Whole stretches without escapes at once: attachments are megabytes.
    SPECIAL.lastIndex = i;
    const special = SPECIAL.exec(text);
    if (!special) throw new Unreadable('');
    value += text.slice(i, special.index);
    i = special.index;
    const c = text.charCodeAt(i);
    if (c === 0x22) return { end: i + 1, value, surrogate };
    if (c < 0x20) throw new Unreadable('');
    const escape = text[i + 1];
    if (escape === undefined) throw new Unreadable('');
    const simple = { '"': '"', '\\': '\\', '/': '/', b: '\b', f: '\f', n: '\n', r: '\r', t: '\t' }[escape];
    if (simple !== undefined) { value += simple; i += 2; continue; }
    if (escape !== 'u') throw new Unreadable('');
    const unit = hexAt(text, i + 2);
    if (unit < 0) throw new Unreadable('');
    const start = i;
    i += 6;
    if (unit >= 0xd800 && unit <= 0xdbff && text[i] === '\\' && text[i + 1] === 'u') {
      const low = hexAt(text, i + 2);
      if (low >= 0xdc00 && low <= 0xdfff) {
        value += String.fromCharCode(unit, low);
        i += 6;
        continue;
      }
    }
    if (unit >= 0xd800 && unit <= 0xdfff) {
      if (surrogate === null) surrogate = text.slice(start, start + 6);
      value += '\ufffd';
      continue;
    }
    value += String.fromCharCode(unit);
  }
};

const NUMBER = /-?(?:0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?/y;

// Reads one number token at `pos`: { end, value, overflow }.
const readNumber = (text, pos) => {
  NUMBER.lastIndex = pos;
  const match = NUMBER.exec(text);
  if (!match) throw new Unreadable('');
  const token = match[0];
  const n = Number(token);
  // An integer token beyond 64 bits is read as a double by the application.
  const integer = !match[1] && !match[2] && (n >= 0 ? n < 2 ** 64 : n >= -(2 ** 63));
  return { end: pos + token.length, value: integer ? n : new JsonFloat(n), overflow: !Number.isFinite(n) ? token : null };
};

// The strict reader: the value of `text`, or throws Unreadable with the
// application's reason (empty: not JSON). `depth`: how deep `text` sits in
// the call it comes from.
const readStrict = (text, depth = 0) => {
  // A byte-order mark may open the text, as the application's reader allows.
  let pos = text.startsWith(BOM) ? 1 : 0;
  const skip = () => { while (pos < text.length && isSpace(text[pos])) pos++; };
  // An explicit stack: a call nested a million deep must not end the page's
  // script on the stack.
  /** @type {any[]} */
  const stack = [];
  /** @type {any} */
  let result;
  let haveResult = false;
  const place = (value) => {
    if (!stack.length) { result = value; haveResult = true; return; }
    const top = stack[stack.length - 1];
    if (Array.isArray(top.value)) {
      top.value.push(value);
    } else {
      if (Object.prototype.hasOwnProperty.call(top.value, top.key)) top.repeated.add(top.key);
      top.value[top.key] = value;
    }
  };
  const memberName = () => {
    skip();
    if (text[pos] !== '"') throw new Unreadable('');
    const name = readString(text, pos);
    if (name.surrogate) throw new Unreadable(VORT.texts.unpairedSurrogate + name.surrogate);
    pos = name.end;
    skip();
    if (text[pos] !== ':') throw new Unreadable('');
    pos++;
    stack[stack.length - 1].key = name.value;
  };
  for (;;) {
    skip();
    const c = text[pos];
    if (c === '{' || c === '[') {
      if (depth + stack.length >= VORT.limits.maxCallDepth) throw new Unreadable(VORT.texts.tooDeep);
      pos++;
      const container = c === '{' ? { value: Object.create(null), key: '', repeated: new Set() } : { value: [] };
      stack.push(container);
      skip();
      if (text[pos] === (c === '{' ? '}' : ']')) {
        pos++;
        stack.pop();
        finish(container);
        place(container.value);
      } else {
        if (c === '{') memberName();
        continue;
      }
    } else if (c === '"') {
      const string = readString(text, pos);
      if (string.surrogate) throw new Unreadable(VORT.texts.unpairedSurrogate + string.surrogate);
      pos = string.end;
      place(string.value);
    } else if (c === '-' || (c >= '0' && c <= '9')) {
      const number = readNumber(text, pos);
      if (number.overflow) throw new Unreadable("number overflow parsing '" + number.overflow + "'");
      pos = number.end;
      place(number.value);
    } else if (text.startsWith('true', pos)) { pos += 4; place(true); }
    else if (text.startsWith('false', pos)) { pos += 5; place(false); }
    else if (text.startsWith('null', pos)) { pos += 4; place(null); }
    else throw new Unreadable('');
    // After a value: commas and closing brackets until the next value.
    for (;;) {
      if (!stack.length) {
        skip();
        if (pos !== text.length || !haveResult) throw new Unreadable('');
        return result;
      }
      skip();
      const top = stack[stack.length - 1];
      const object = !Array.isArray(top.value);
      if (text[pos] === ',') {
        pos++;
        if (object) memberName();
        break;
      }
      if (text[pos] !== (object ? '}' : ']')) throw new Unreadable('');
      pos++;
      stack.pop();
      finish(top);
      place(top.value);
    }
  }
};
function finish(container) {
  if (container.repeated && container.repeated.size) {
    Object.defineProperty(container.value, REPEATED, { value: [...container.repeated] });
  }
}

// The application's outline of a text the strict reader refuses: its top
// level's members (or elements), each with its text and why it cannot be
// read (empty when it can). Null when the text is no JSON at all.
const outline = (text, depth) => {
  let pos = text.startsWith(BOM) ? 1 : 0;
  let problem = '';
  const note = (why) => { if (!problem) problem = why; };
  const skip = () => { while (pos < text.length && isSpace(text[pos])) pos++; };
  const stringToken = () => {
    if (text[pos] !== '"') return false;
    const string = readString(text, pos);
    if (string.surrogate) note(VORT.texts.unpairedSurrogate + string.surrogate);
    pos = string.end;
    return true;
  };
  const memberName = () => {
    skip();
    if (!stringToken()) return false;
    skip();
    if (text[pos] !== ':') return false;
    pos++;
    return true;
  };
  // One value whose outermost container, if it is one, sits at `at`.
  const value = (at) => {
    const open = [];
    for (;;) {
      skip();
      const c = text[pos];
      if (c === '{' || c === '[') {
        if (at + open.length >= VORT.limits.maxCallDepth) note(VORT.texts.tooDeep);
        open.push(c === '{' ? '}' : ']');
        pos++;
        skip();
        if (text[pos] === open[open.length - 1]) { pos++; open.pop(); }
        else { if (c === '{' && !memberName()) return false; continue; }
      } else if (c === '"') {
        if (!stringToken()) return false;
      } else if (c === '-' || (c >= '0' && c <= '9')) {
        pos = readNumber(text, pos).end;
      } else if (text.startsWith('true', pos)) pos += 4;
      else if (text.startsWith('false', pos)) pos += 5;
      else if (text.startsWith('null', pos)) pos += 4;
      else return false;
      for (;;) {
        if (!open.length) return true;
        skip();
        if (text[pos] === ',') {
          pos++;
          if (open[open.length - 1] === '}' && !memberName()) return false;
          break;
        }
        if (text[pos] !== open[open.length - 1]) return false;
        pos++;
        open.pop();
      }
    }
  };
  try {
    const members = [];
    let kind = 'other';
    skip();
    if (text[pos] === '{' || text[pos] === '[') {
      const object = text[pos] === '{';
      kind = object ? 'object' : 'array';
      const close = object ? '}' : ']';
      pos++;
      skip();
      if (text[pos] === close) {
        pos++;
      } else {
        for (;;) {
          const member = { key: /** @type {string | null} */ (null), text: '', refusal: '' };
          problem = '';
          if (object) {
            const start = pos;
            if (!stringToken()) return null;
            if (!problem) member.key = readString(text, start).value;
            skip();
            if (text[pos] !== ':') return null;
            pos++;
          }
          skip();
          const start = pos;
          if (!value(depth + 1)) return null;
          member.text = text.slice(start, pos);
          member.refusal = problem;
          members.push(member);
          skip();
          if (text[pos] === ',') { pos++; skip(); continue; }
          if (text[pos] !== close) return null;
          pos++;
          break;
        }
      }
    } else if (!value(depth)) {
      return null;
    }
    skip();
    if (pos !== text.length) return null;
    for (const member of members) {
      if (member.refusal) continue;
      try { readStrict(member.text); } catch (e) { member.refusal = /** @type {Unreadable} */ (e).why; }
    }
    return { kind, members };
  } catch (e) {
    if (e instanceof Unreadable) return null;
    throw e;
  }
};

// The reader's own words for a text whose outline shows nothing (a lone
// string or number refused as a whole), in its form "parse error at line 1,
// column N: ...", for the two faults a page's JSON.stringify can produce.
const readerRefusal = (text) => {
  try {
    readStrict(text);
    return '';
  } catch (e) {
    const why = /** @type {Unreadable} */ (e).why;
    if (why.startsWith('number overflow')) return why;
  }
  const match = /\\u([dD][89a-fA-F][0-9a-fA-F]{2})/.exec(text) || /\\u([dD][c-fC-F][0-9a-fA-F]{2})/.exec(text);
  if (!match) return '';
  const unit = parseInt(match[1], 16);
  const high = unit <= 0xdbff;
  // A high surrogate is refused at the character after it, a low one at once.
  const end = match.index + 6 + (high ? 1 : 0);
  const what = high ? 'surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF'
    : 'surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF';
  return 'parse error at line 1, column ' + end + ': syntax error while parsing value - invalid string: ' +
         what + "; last read: '" + text.slice(0, end) + "'";
};

// Why a call's arguments cannot be read: { key, why }.
const unreadableArguments = (text) => {
  const found = outline(text, 1);
  if (found) {
    for (const member of found.members) {
      if (!member.refusal) continue;
      return { key: found.kind === 'object' ? member.key : null, why: member.refusal };
    }
  }
  return { key: null, why: readerRefusal(text) || 'they cannot be read' };
};

// A call in the page API's form, [id, "command", args]:
//   { id, command, args }                 readable
//   { id, command, unreadable: {key, why} }
//   { notACall: true, id }                anything else
const readPageCall = (text) => {
  /** @type {any} */
  let whole;
  try {
    whole = readStrict(text);
  } catch (e) {
    if (!(e instanceof Unreadable)) throw e;
    const found = outline(text, 0);
    if (!found || found.kind !== 'array' || !found.members.length || found.members[0].refusal) {
      return { notACall: true, id: null };
    }
    const id = readStrict(found.members[0].text);
    if (found.members.length !== 3) return { notACall: true, id };
    const [, command, args] = found.members;
    let name;
    if (!command.refusal) {
      name = readStrict(command.text);
    } else if (command.text.startsWith('"')) {
      name = readString(command.text, 0).value;  // U+FFFD where JSON could not carry it
    }
    if (typeof name !== 'string') return { notACall: true, id };
    if (!args.refusal) return { id, command: name, args: readStrict(args.text) };
    return { id, command: name, unreadable: unreadableArguments(args.text) };
  }
  if (!Array.isArray(whole) || !whole.length) return { notACall: true, id: null };
  if (whole.length !== 3 || typeof whole[1] !== 'string') return { notACall: true, id: whole[0] };
  return { id: whole[0], command: whole[1], args: whole[2] };
};

// The id as the application writes it back: a float in the shortest form
// that reads back the same, as its JSON writer does.
const writeJson = (value) => {
  if (value instanceof JsonFloat) return Number.isInteger(value.value) ? value.value.toFixed(1) : String(value.value);
  if (Array.isArray(value)) return '[' + value.map(writeJson).join(',') + ']';
  if (value && typeof value === 'object') {
    return '{' + Object.keys(value).sort().map((k) => JSON.stringify(k) + ':' + writeJson(value[k])).join(',') + '}';
  }
  return JSON.stringify(value);
};
